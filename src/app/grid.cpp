#include "app/grid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
bool IsNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

qint64 StatusValue(const QVariant& status)
{
    if (status.isNull() || !status.isValid())
        return 0;
    if (IsNumber(status))
        return qint64(status.toDouble());
    bool ok = false;
    const QString text = status.toString().trimmed();
    const qint64 whole = text.toLongLong(&ok);
    if (ok)
        return whole;
    const double real = text.toDouble(&ok);
    return ok ? qint64(real) : 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------

GridModel::GridModel(Dataset* dataset, QObject* parent) : DatasetModel(dataset, parent) {}

void GridModel::SetGridColumns(const std::vector<GridColumn>& columns)
{
    m_gridColumns = columns;
    std::vector<Column> plain;
    for (const GridColumn& c : columns)
        plain.push_back({c.field, c.title});
    SetColumns(plain);
}

int GridModel::ColumnOf(const QString& field) const
{
    for (size_t i = 0; i < m_gridColumns.size(); ++i)
        if (!field.isEmpty() && m_gridColumns[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= int(m_gridColumns.size()))
        return DatasetModel::data(index, role);
    const GridColumn& column = m_gridColumns[size_t(index.column())];
    if (column.title == kRowNumberTitle && role == Qt::DisplayRole)
        return QString::number(index.row() + 1);
    if (role == Qt::TextAlignmentRole) {
        Qt::Alignment horizontal = column.cellAlignment;
        if (!horizontal)
            horizontal = IsNumber(DatasetModel::data(index, Qt::EditRole)) ? Qt::AlignRight : Qt::AlignLeft;
        return QVariant::fromValue(Qt::Alignment(horizontal | Qt::AlignTop));
    }
    return DatasetModel::data(index, role);
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    if (role == Qt::TextAlignmentRole && section >= 0 && section < int(m_gridColumns.size()))
        return QVariant::fromValue(Qt::Alignment(m_gridColumns[size_t(section)].titleAlignment | Qt::AlignVCenter));
    return DatasetModel::headerData(section, orientation, role);
}

// ---------------------------------------------------------------------------------------------

void BindCurrentRow(QTableView* view, Dataset* dataset)
{
    QPointer<Dataset> ds(dataset);
    QObject::connect(
        view->selectionModel(), &QItemSelectionModel::currentRowChanged, view, [ds](const QModelIndex& current) {
            if (ds && current.isValid() && ds->GetState() == Dataset::State::Browse && ds->RecNo() != current.row())
                ds->SetRecNo(current.row());
        });
    auto follow = [view, ds](int row) {
        if (!ds || !view->model() || row < 0 || row >= view->model()->rowCount())
            return;
        if (view->currentIndex().row() == row && view->selectionModel()->isRowSelected(row, {}))
            return;
        const int column = std::max(0, view->currentIndex().column());
        view->selectionModel()->setCurrentIndex(view->model()->index(row, column),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    QObject::connect(dataset, &Dataset::CurrentChanged, view, follow);
    follow(dataset->RecNo());
}

void ApplyColumnLayout(QTableView* view, const std::vector<GridColumn>& columns)
{
    for (size_t i = 0; i < columns.size(); ++i) {
        view->setColumnWidth(int(i), columns[i].width);
        view->setColumnHidden(int(i), columns[i].hidden);
    }
}

std::vector<int> ListColumnWidths(int outerWidth, const QStringList& titles, const std::vector<int>& widths)
{
    std::vector<int> result = widths;
    const int n = int(widths.size());
    if (n < 2 || titles.size() != n || titles.first() != kRowNumberTitle)
        return result;
    if (titles.last() == QLatin1String("Status confirmare")) {
        if (n < 3)
            return result;
        const int share = (outerWidth - widths.front() - widths.back() - 40) / (n - 2);
        for (int i = 1; i < n - 1; ++i)
            result[size_t(i)] = share;
        return result;
    }
    result[0] = 39;
    const int share = (outerWidth - 39 - 40) / (n - 1);
    for (int i = 1; i < n; ++i)
        result[size_t(i)] = share;
    return result;
}

std::vector<int> KeepFirstColumnWidths(int outerWidth, const std::vector<int>& widths)
{
    std::vector<int> result = widths;
    const int n = int(widths.size());
    if (n < 2)
        return result;
    const int share = (outerWidth - widths.front() - 40) / (n - 1);
    for (int i = 1; i < n; ++i)
        result[size_t(i)] = share;
    return result;
}

void FitListColumns(QTableView* view)
{
    QAbstractItemModel* model = view->model();
    if (!model)
        return;
    QStringList titles;
    std::vector<int> widths;
    for (int i = 0; i < model->columnCount(); ++i) {
        titles << model->headerData(i, Qt::Horizontal).toString();
        widths.push_back(view->isColumnHidden(i) ? -1 : view->columnWidth(i));
    }
    const std::vector<int> fitted = ListColumnWidths(view->width(), titles, widths);
    for (int i = 0; i < int(fitted.size()); ++i)
        if (!view->isColumnHidden(i) && fitted[size_t(i)] > 0)
            view->setColumnWidth(i, fitted[size_t(i)]);
}

// ---------------------------------------------------------------------------------------------

DataGrid::DataGrid(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(true);
    setCornerButtonEnabled(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setFixedWidth(12); // the row indicator column
    horizontalHeader()->setFixedHeight(kRowHeight);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSortIndicatorShown(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (m_plain)
            return;
        const auto modifiers = QGuiApplication::keyboardModifiers();
        SortByColumn(section, modifiers & (Qt::ShiftModifier | Qt::ControlModifier));
    });
    // The top-left corner opens the column chooser instead of selecting everything.
    if (auto* corner = findChild<QAbstractButton*>()) {
        corner->disconnect();
        connect(corner, &QAbstractButton::clicked, this, [this] {
            if (!m_plain)
                ChooseColumns();
        });
    }
}

void DataGrid::SetDataset(Dataset* dataset, const std::vector<GridColumn>& columns)
{
    auto* model = new GridModel(dataset, this);
    model->SetGridColumns(columns);
    setModel(model);
    delete m_model;
    m_model = model;
    ApplyColumnLayout(this, columns);
    if (dataset)
        BindCurrentRow(this, dataset);
}

Dataset* DataGrid::GetDataset() const
{
    return m_model ? m_model->GetDataset() : nullptr;
}

void DataGrid::SetPlain(bool plain)
{
    m_plain = plain;
    horizontalHeader()->setSectionsMovable(!plain);
    horizontalHeader()->setSectionsClickable(!plain);
    horizontalHeader()->setSectionResizeMode(plain ? QHeaderView::Fixed : QHeaderView::Interactive);
}

void DataGrid::SortByColumn(int column, bool add)
{
    Dataset* dataset = GetDataset();
    if (!dataset || !m_model)
        return;
    const QString field = m_model->FieldOfColumn(column);
    if (field.isEmpty() || !dataset->HasField(field))
        return;
    std::vector<SortKey> keys = dataset->Sort();
    auto it = std::find_if(keys.begin(), keys.end(),
                           [&](const SortKey& k) { return k.field.compare(field, Qt::CaseInsensitive) == 0; });
    if (add) {
        if (it != keys.end())
            it->descending = !it->descending;
        else
            keys.push_back({field, false});
    } else {
        const bool descending = it != keys.end() && it == keys.begin() && !it->descending;
        keys = {{field, descending}};
    }
    dataset->SetSort(keys);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(m_model->ColumnOf(keys.front().field),
                                         keys.front().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void DataGrid::ChooseColumns()
{
    if (!m_model)
        return;
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Select columns"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    for (int i = 0; i < m_model->columnCount(); ++i) {
        auto* item = new QListWidgetItem(m_model->headerData(i, Qt::Horizontal).toString(), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(isColumnHidden(i) ? Qt::Unchecked : Qt::Checked);
    }
    layout->addWidget(list);
    auto* ok = new QPushButton(QStringLiteral("&OK"), &dialog);
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, &dialog, [&] {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                return dialog.accept();
        QMessageBox::warning(&dialog, dialog.windowTitle(), QStringLiteral("At least one column must be visible!"));
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (int i = 0; i < list->count(); ++i)
        setColumnHidden(i, list->item(i)->checkState() != Qt::Checked);
    Q_EMIT ColumnsChosen();
}

// ---------------------------------------------------------------------------------------------

StatusRowDelegate::StatusRowDelegate(Palette palette, QObject* parent) : QStyledItemDelegate(parent), m_palette(palette)
{
}

StatusRowDelegate::Colours StatusRowDelegate::ColoursFor(const QVariant& status)
{
    switch (StatusValue(status)) {
    case 1:
        return {QColor(0xFFD700), QColor(0xFFFF00)};
    case 2:
        return {QColor(0xFF8C00), QColor(0xFFA500)};
    case 3:
        return {QColor(0x32CD32), QColor(0x00FF00)};
    case 4:
        return {QColor(0xFF0000), QColor(0xFF4500)};
    case 5:
        return {QColor(0x1E90FF), QColor(0x00BFFF)};
    case 6:
        return {QColor(0x32CD32), QColor(0x008000)};
    case 7:
        return {QColor(0x37CD32), QColor(0x058000)};
    case 12:
        return {QColor(0x00FFFF), QColor(0xB0E0E6)};
    case 13:
        return {QColor(0x00FF7F), QColor(0x00FA9A)};
    default:
        return {QColor(0xE0FFFF), QColor(0xFFFFFF)};
    }
}

int StatusRowDelegate::TextLeft(const QRect& cell, int textWidth, Qt::Alignment alignment)
{
    const int right = cell.left() + cell.width(); // exclusive, as the cell rectangles of the lists are
    if (alignment & Qt::AlignRight)
        return right - textWidth - 3;
    if (alignment & Qt::AlignHCenter)
        return cell.left() + (cell.width() - textWidth) / 2;
    return cell.left() + 3;
}

void StatusRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const DatasetModel*>(index.model());
    const bool rowNumber = index.model()->headerData(index.column(), Qt::Horizontal).toString() == kRowNumberTitle;
    const bool selected = option.state & QStyle::State_Selected;
    QString text;
    try {
        text = index.data(Qt::DisplayRole).toString();
    } catch (...) {
        text.clear(); // a value that cannot be read draws an empty cell
    }
    const Qt::Alignment alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();

    painter->save();
    if (m_palette == Palette::Status) {
        QVariant status;
        if (model && model->GetDataset())
            status = model->GetDataset()->Value(index.row(), QStringLiteral("status"));
        const Colours colours = ColoursFor(status);
        painter->fillRect(option.rect, selected ? colours.selected : colours.other);
        painter->setPen(Qt::black);
    } else if (rowNumber) {
        QStyleOptionViewItem plain(option);
        initStyleOption(&plain, index);
        plain.text.clear();
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, option.widget);
        painter->setPen(selected ? option.palette.color(QPalette::HighlightedText)
                                 : option.palette.color(QPalette::Text));
    } else {
        painter->restore();
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->setFont(option.font);
    painter->setClipRect(option.rect);
    const QFontMetrics metrics(option.font);
    const int width = metrics.horizontalAdvance(text);
    const QRect inner = option.rect.adjusted(3, 2, -3, 0);
    if (width <= inner.width() || !text.contains(QLatin1Char(' '))) {
        const int left = TextLeft(option.rect, width, alignment);
        painter->drawText(QPoint(left, option.rect.top() + 2 + metrics.ascent()), text);
    } else {
        // Text wider than its cell wraps at the blanks (a row tall enough shows the next lines).
        painter->drawText(inner, int(Qt::AlignTop | (alignment & Qt::AlignHorizontal_Mask)) | Qt::TextWordWrap, text);
    }
    painter->restore();
}
