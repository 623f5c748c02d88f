#include "app/invoicelist.h"

#include <QClipboard>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QVBoxLayout>

#include "anaf/maincontext.h"
#include "app/grid.h"
#include "common/shell.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/tdm.h"

namespace {
const QString kUpload = QStringLiteral("idincarcare");
const QString kDownload = QStringLiteral("id_anaf");

struct BoxSpec
{
    const char* name; // between "trimise_"/"primite_" and "_filter"
    const char* field;
    bool upper;
};

// In the order the conditions are joined.
const BoxSpec kBoxes[] = {
    {"dataf", "data_f", false},   {"numarf", "numar_f", true},    {"ciff", "cif", false},
    {"cif", "cifcl", false},      {"datat", "incarcat", false},   {"nrinc", "idincarcare", false},
    {"nrdesc", "id_anaf", false}, {"partener", "partener", true}, {"adaugat", "adaugat", true},
};

// The widest values the lists show: the largest a user can have (totals of 9,999,999,999.99 and
// their negatives, 13-digit tax codes, 10-digit indexes, 16-character UITs). The columns are made
// wide enough for them in the font in use; a longer value ends in "…" and shows whole in its tooltip.
const QString kRowNumberSample = QStringLiteral("999999");
const QString kDateSample = QStringLiteral("2026-12-31");
const QString kTimeSample = QStringLiteral("2026-12-31 23:59:59");
const QString kTaxCodeSample = QStringLiteral("1234567890123");
const QString kIndexSample = QStringLiteral("5012345623");
const QString kNumberSample = QStringLiteral("FCT-2026-0001");
const QString kTotalSample = QStringLiteral("-9999999999.99");
const QString kUitSample = QStringLiteral("7H2K9P4M3R1T6W8Z");
const QString kNameSample = QStringLiteral("Exemplu Distributie SRL");
// Document numbers run much longer than the sample where a series carries a place or a kind: the
// columns grow towards one of 30 characters when the window has room, and whatever the window they
// are never narrower than the widest number their list holds (GridModel::WidestNumber), the grid
// scrolling sideways instead: two numbers cut alike would look alike.
const QString kLongNumberSample = QStringLiteral("FACT-ȘTEFĂNEȘTI-2026-000000012");

// The document number columns among `columns`: sized for real numbers, cut keeping their serial.
std::vector<GridColumn> WithNumberColumns(std::vector<GridColumn> columns)
{
    for (GridColumn& column : columns)
        if (column.field == QLatin1String("numar_f") || column.field == QLatin1String("numar_a")) {
            column.wideSample = kLongNumberSample;
            column.keepSerial = true;
        }
    return columns;
}

std::vector<GridColumn> InvoiceColumns(InvoiceListPanel::Kind kind)
{
    const bool sent = kind == InvoiceListPanel::Kind::Sent;
    const Qt::Alignment left = Qt::AlignLeft;
    const Qt::Alignment centre = Qt::AlignHCenter;
    return WithNumberColumns({
        {QString(), kRowNumberTitle, 36, centre, {}, false, kRowNumberSample},
        {QStringLiteral("data_f"), QStringLiteral("Data factura"), sent ? 83 : 47, centre, {}, false, kDateSample},
        {QStringLiteral("numar_f"), QStringLiteral("Numar factura"), sent ? 88 : 53, centre, {}, false, kNumberSample},
        {QStringLiteral("cif"), QStringLiteral("C.I.F. furnizor"), sent ? 97 : 79, centre, {}, false, kTaxCodeSample},
        {QStringLiteral("cifcl"), QStringLiteral("C.I.F. client"), sent ? 105 : 87, centre, {}, false, kTaxCodeSample},
        {QStringLiteral("incarcat"),
         QStringLiteral("Data transmisie"),
         sent ? 115 : 94,
         centre,
         {},
         false,
         kTimeSample},
        {kUpload, QStringLiteral("Numar incarcare"), sent ? 47 : 105, centre, {}, false, kIndexSample},
        {kDownload, QStringLiteral("Numar descarcare"), sent ? 60 : 121, centre, {}, false, kIndexSample},
        {QStringLiteral("partener"),
         sent ? QStringLiteral("Partener") : QStringLiteral("Furnizor"),
         sent ? 154 : 152,
         left,
         {},
         false,
         kNameSample,
         true},
        {QStringLiteral("total"), sent ? QStringLiteral("Total") : QStringLiteral("Total factura"), sent ? 33 : 42,
         left, Qt::AlignRight, false, kTotalSample},
        {QStringLiteral("adaugat"),
         sent ? QStringLiteral("Data adaugarii") : QStringLiteral("Data descarcarii"),
         sent ? 60 : 62,
         left,
         {},
         false,
         kTimeSample},
    });
}

std::vector<GridColumn> DeclarationColumns(int tip)
{
    const Qt::Alignment centre = Qt::AlignHCenter;
    // The declaration lists share what is left evenly over their columns.
    std::vector<GridColumn> columns = {
        {QStringLiteral("id"), kRowNumberTitle, tip == 3 ? 42 : 30, centre, {}, false, kRowNumberSample}};
    if (tip == 0 || tip == 1) {
        columns.push_back(
            {QStringLiteral("data_a"), QStringLiteral("Data document"), 85, centre, centre, false, kDateSample, true});
        columns.push_back(
            {QStringLiteral("numar_a"), QStringLiteral("Numar document"), 97, centre, {}, false, kNumberSample, true});
    }
    columns.push_back(
        {QStringLiteral("cif"), QStringLiteral("C.I.F. furnizor"), 108, centre, {}, false, kTaxCodeSample, true});
    columns.push_back(
        {QStringLiteral("incarcat"), QStringLiteral("Data transmisie"), 120, centre, {}, false, kTimeSample, true});
    columns.push_back(
        {QStringLiteral("idincarcare"), QStringLiteral("numar incarcare"), 120, centre, {}, false, kIndexSample, true});
    columns.push_back(
        {QStringLiteral("uit"), QStringLiteral("Cod UIT"), tip <= 1 ? 200 : 297, centre, {}, false, kUitSample, true});
    if (tip == 0)
        columns.push_back({QStringLiteral("status_confirmare_h"), QStringLiteral("Status confirmare"), 64, centre,
                           centre, true, QStringLiteral("<->")});
    return WithNumberColumns(std::move(columns));
}

// Blanks and control characters at both ends do not count as a filter.
bool IsBlank(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

// Whether the user moves into a box (a click, Tab, a shortcut) to type into it; a click also
// serves a box that kept the focus while its list was read again. The focus a window gives its
// first box as it opens or comes back is no sign of that, and the start does not pay for it.
bool UserEntersBox(const QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        return true;
    if (event->type() != QEvent::FocusIn)
        return false;
    const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason;
}

// Refits a declaration grid whenever it is resized.
class FitOnResize : public QObject
{
public:
    explicit FitOnResize(QTableView* view) : QObject(view), m_view(view)
    {
        setObjectName(kName);
        view->installEventFilter(this);
    }
    static inline const QString kName = QStringLiteral("fitOnResize");
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_view && event->type() == QEvent::FontChange)
            m_view->horizontalHeader()->setFont(m_view->font()); // titles in the list's font, as in every list
        if (watched == m_view &&
            (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::FontChange))
            FitListColumns(m_view);
        return false;
    }

private:
    QTableView* m_view;
};
} // namespace

InvoiceListPanel::InvoiceListPanel(Kind kind, MainContext& main, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_main(main)
{
    const QString prefix = kind == Kind::Sent ? QStringLiteral("trimise_") : QStringLiteral("primite_");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    m_filterRow = new QWidget(this);
    layout->addWidget(m_filterRow);
    for (const BoxSpec& box : kBoxes) {
        auto* edit = new QLineEdit(m_filterRow);
        const QString key = prefix + QLatin1String(box.name) + QStringLiteral("_filter");
        edit->setObjectName(key);
        m_boxes.push_back({QLatin1String(box.field), key, box.upper, edit});
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this] { m_shown = true; });
        connect(edit, &QLineEdit::textChanged, this, [this] {
            try {
                RebuildFilter();
            } catch (const std::exception& e) {
                m_main.Ui().ShowMessage(QString::fromStdString(e.what()));
            }
        });
    }
    m_filterRow->setFixedHeight(m_boxes.front().edit->sizeHint().height());

    m_grid = new DataGrid(this);
    m_grid->setObjectName(kind == Kind::Sent ? QStringLiteral("dbgEfact") : QStringLiteral("dbgEfactP"));
    m_grid->SetDataset(&List(), InvoiceColumns(kind));
    // A longer number than the columns were fitted to: they fit again.
    connect(m_grid->Model(), &GridModel::NumbersWidened, this, &InvoiceListPanel::FitColumns);
    m_grid->setItemDelegate(new StatusRowDelegate(StatusRowDelegate::Palette::Status, m_grid));
    layout->addWidget(m_grid, 1);

    m_buttonRow = new QHBoxLayout();
    layout->addLayout(m_buttonRow);

    QHeaderView* header = m_grid->horizontalHeader();
    connect(header, &QHeaderView::sectionResized, this, &InvoiceListPanel::AlignFilters);
    connect(header, &QHeaderView::sectionMoved, this, &InvoiceListPanel::AlignFilters);
    connect(header, &QHeaderView::geometriesChanged, this, &InvoiceListPanel::AlignFilters);
    connect(m_grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, &InvoiceListPanel::AlignFilters);
    connect(m_grid, &DataGrid::ColumnsChosen, this, &InvoiceListPanel::FitColumns);
    // The grid's own size is what the columns share (the panel's may settle before it).
    m_grid->installEventFilter(this);
}

InvoiceListPanel::~InvoiceListPanel()
{
    // The grid outlives the boxes while the widget tears down; its header must not realign them.
    m_grid->horizontalHeader()->disconnect(this);
    m_grid->horizontalScrollBar()->disconnect(this);
}

QTableView* InvoiceListPanel::Grid() const
{
    return m_grid;
}

Dataset& InvoiceListPanel::List() const
{
    return m_kind == Kind::Sent ? m_main.Dm().qFacturi : m_main.Dm().qFactPrimite;
}

QLineEdit* InvoiceListPanel::FilterBox(const QString& field) const
{
    for (const Box& box : m_boxes)
        if (box.field == field)
            return box.edit;
    return nullptr;
}

QRect InvoiceListPanel::ColumnRect(const QString& field, const QWidget* widget) const
{
    const int column = m_grid->ColumnOf(field);
    if (column < 0 || m_grid->isColumnHidden(column))
        return {};
    const QHeaderView* header = m_grid->horizontalHeader();
    const QPoint topLeft(header->sectionViewportPosition(column) + m_grid->viewport()->x(), header->y());
    QRect rect(m_grid->mapTo(const_cast<InvoiceListPanel*>(this), topLeft),
               QSize(header->sectionSize(column) + 2, header->height()));
    if (widget && widget != this)
        rect.moveTopLeft(widget->mapFromGlobal(mapToGlobal(rect.topLeft()))); // a child or an ancestor
    return rect;
}

void InvoiceListPanel::AlignFilters()
{
    for (const Box& box : m_boxes) {
        const QRect cell = ColumnRect(box.field, m_filterRow);
        if (cell.isNull()) {
            box.edit->hide(); // its column was hidden through the column chooser
            continue;
        }
        box.edit->setGeometry(cell.left(), 0, cell.width(), m_filterRow->height());
        box.edit->show();
    }
    Q_EMIT FiltersAligned();
}

void InvoiceListPanel::FitColumns()
{
    FitListColumns(m_grid, m_minimumWidths);
    AlignFilters();
}

int InvoiceListPanel::NeededWidth() const
{
    int total = m_grid->width() - ListAvailableWidth(m_grid);
    const std::vector<GridColumn>& columns = m_grid->Model()->GridColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (!m_grid->isColumnHidden(int(i)))
            total += std::max(ColumnNeed(m_grid, columns[i]), m_minimumWidths.value(columns[i].field, 0));
    return total;
}

int InvoiceListPanel::WantedWidth() const
{
    int total = NeededWidth();
    const std::vector<GridColumn>& columns = m_grid->Model()->GridColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (!m_grid->isColumnHidden(int(i)))
            total += std::max(0, ColumnWant(m_grid, columns[i]) - std::max(ColumnNeed(m_grid, columns[i]),
                                                                           m_minimumWidths.value(columns[i].field, 0)));
    return total;
}

void InvoiceListPanel::SetColumnMinimum(const QString& field, int width)
{
    m_minimumWidths.insert(field, width);
    FitColumns();
}

void InvoiceListPanel::RebuildFilter()
{
    DatasetFilter filter;
    for (const Box& box : m_boxes) {
        const QString text = box.edit->text();
        if (IsBlank(text))
            continue;
        filter.Like(box.field, QLatin1Char('%') + (box.upper ? text.toUpper() : text) + QLatin1Char('%'), box.upper);
    }
    if (m_kind == Kind::Sent)
        m_main.Dm().AddSentListRule(filter);
    List().ApplyFilter(filter);
}

void InvoiceListPanel::SetBoxTexts(const QStringList& texts)
{
    for (size_t i = 0; i < m_boxes.size(); ++i) {
        QSignalBlocker block(m_boxes[i].edit);
        m_boxes[i].edit->setText(texts.value(int(i)));
    }
}

void InvoiceListPanel::ListShow()
{
    AlignFilters();
    const bool wasShown = m_shown;
    m_shown = true;
    try {
        // A list on screen is open, or opens by itself once the start's background read has read it.
        if (isVisible() && !List().IsOpen() && !List().Loading())
            List().Open();
        // Boxes already on screen hold what the user typed since: newer than the kept texts.
        if (wasShown || !ReadConfig(m_main.Dm(), ConfigKeys::SaveFilters))
            return;
        QStringList texts;
        for (const Box& box : m_boxes)
            texts << GetConfigValue(m_main.Dm(), box.key, QString());
        SetBoxTexts(texts);
        RebuildFilter();
    } catch (const std::exception& e) {
        m_main.Ui().ShowMessage(QString::fromStdString(e.what()));
    }
}

void InvoiceListPanel::ListHide()
{
    const bool wasShown = m_shown;
    m_shown = false;
    try {
        // A list that is not on screen holds empty boxes: keeping those would wipe its kept texts.
        if (wasShown && ReadConfig(m_main.Dm(), ConfigKeys::SaveFilters))
            for (const Box& box : m_boxes)
                SetConfigValue(m_main.Dm(), box.key, box.edit->text());
    } catch (const std::exception& e) {
        m_main.Ui().ShowMessage(QString::fromStdString(e.what()));
    }
    bool changed = false;
    for (const Box& box : m_boxes)
        changed = changed || !box.edit->text().isEmpty();
    SetBoxTexts({});
    try {
        if (changed)
            RebuildFilter();
    } catch (const std::exception& e) {
        m_main.Ui().ShowMessage(QString::fromStdString(e.what()));
    }
}

void InvoiceListPanel::CopyField(const QString& field)
{
    Dataset& list = List();
    if (!list.IsOpen() || list.Eof())
        return;
    QGuiApplication::clipboard()->setText(list.AsString(field));
}

void InvoiceListPanel::CopyUploadIndex()
{
    CopyField(kUpload);
}

void InvoiceListPanel::CopyDownloadIndex()
{
    CopyField(kDownload);
}

void InvoiceListPanel::DeleteReceivedInvoice()
{
    if (m_main.Busy())
        return;
    if (!m_main.Ui().AskYesNo(QStringLiteral("ATENTIE!"), QStringLiteral("Doriti sa stergeti factura selectata?"),
                              false))
        return;
    Dataset& list = List();
    if (list.Eof())
        return;
    try {
        list.Delete();
    } catch (const std::exception& e) {
        m_main.Ui().ShowMessage(QString::fromStdString(e.what()));
    }
}

void InvoiceListPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FitColumns();
}

bool InvoiceListPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && event->type() == QEvent::Resize)
        FitColumns();
    if (UserEntersBox(event)) {
        // The columns the box's search reads are laid out now, not on the first keystroke.
        for (const Box& box : m_boxes) {
            if (box.edit != watched)
                continue;
            try {
                List().PrepareTextFilter(box.field, box.upper);
            } catch (const std::exception& e) {
                m_main.Ui().ShowMessage(QString::fromStdString(e.what()));
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void InvoiceListPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FitColumns();
}

void InvoiceListPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FitColumns();
}

void ConfigureDeclarationGrid(QTableView* grid, Dataset& dataset, int tip)
{
    const std::vector<GridColumn> columns = DeclarationColumns(tip);
    auto* model = new GridModel(&dataset, grid);
    model->SetGridColumns(columns);
    QAbstractItemModel* old = grid->model();
    grid->setModel(model);
    if (old && old->parent() == grid)
        old->deleteLater();
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->horizontalHeader()->setSectionsMovable(false);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->horizontalHeader()->setSectionsClickable(false);
    // As in the invoice lists: plain titles on every sheet, whatever row is selected, and one line
    // per row.
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    grid->setWordWrap(false);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(DataGrid::kRowHeight);
    grid->verticalHeader()->setMinimumSectionSize(DataGrid::kRowHeight);
    grid->verticalHeader()->setFixedWidth(12);
    grid->horizontalHeader()->setFixedHeight(DataGrid::kRowHeight);
    grid->setItemDelegate(new StatusRowDelegate(StatusRowDelegate::Palette::Status, grid));
    ApplyColumnLayout(grid, columns);
    BindCurrentRow(grid, &dataset);
    if (!grid->findChild<QObject*>(FitOnResize::kName, Qt::FindDirectChildrenOnly))
        new FitOnResize(grid);
    QObject::connect(model, &GridModel::NumbersWidened, grid, [grid] { FitListColumns(grid); });
    grid->horizontalHeader()->setFont(grid->font());
    FitListColumns(grid);
}
