#include "app/grid.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QHeaderView>
#include <QListWidget>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "common/afterpaints.h"
#include "storage/packedrow.h"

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

bool Opaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------

GridScrollBar::GridScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

std::optional<GridScrollBar::Look> GridScrollBar::PictureLook(QStyleOptionSlider& option) const
{
    // The option QScrollBar::paintEvent draws with when no part of the bar is hovered or pressed.
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const qreal ratio = devicePixelRatio();
    if (underMouse() || isSliderDown() || QGuiApplication::mouseButtons() != Qt::NoButton ||
        testAttribute(Qt::WA_StyleSheet) || ratio != std::floor(ratio) ||
        style()->styleHint(QStyle::SH_ScrollBar_Transient, &option, this))
        return std::nullopt;
    Look look;
    look.rect = option.rect;
    look.slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    look.state = option.state;
    look.direction = option.direction;
    look.palette = option.palette.cacheKey();
    look.style = style();
    look.ratio = ratio;
    look.atMinimum = option.sliderPosition <= option.minimum;
    look.atMaximum = option.sliderPosition >= option.maximum;
    return look;
}

void GridScrollBar::sliderChange(SliderChange change)
{
    if (change != SliderOrientationChange && m_shown) {
        QStyleOptionSlider option;
        if (PictureLook(option) == m_shown)
            return; // nothing on the bar moves
    }
    QScrollBar::sliderChange(change);
}

const GridScrollBar::Picture& GridScrollBar::PictureOf(const Look& look, const QStyleOptionSlider& option)
{
    const auto kept =
        std::find_if(m_pictures.begin(), m_pictures.end(), [&](const Picture& p) { return p.look == look; });
    if (kept != m_pictures.end()) {
        std::rotate(m_pictures.begin(), kept, kept + 1);
        return m_pictures.front();
    }
    QImage image(option.rect.size() * look.ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(look.ratio);
    image.fill(Qt::transparent);
    {
        // Set up as a painter on the bar itself is.
        QPainter painter(&image);
        painter.setPen(palette().color(foregroundRole()));
        painter.setBackground(palette().brush(backgroundRole()));
        painter.setFont(font());
        painter.setLayoutDirection(layoutDirection());
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    }
    Picture picture{look, {}};
    // Only a picture that covers the bar whole stands for it: a see-through one would show what lay
    // behind the bar when it was drawn.
    if (Opaque(image))
        picture.pixmap = QPixmap::fromImage(image.convertToFormat(QImage::Format_RGB32));
    if (m_pictures.size() >= kPictures)
        m_pictures.pop_back();
    m_pictures.insert(m_pictures.begin(), std::move(picture));
    return m_pictures.front();
}

void GridScrollBar::paintEvent(QPaintEvent* event)
{
    QStyleOptionSlider option;
    const std::optional<Look> look = PictureLook(option);
    m_shown.reset();
    const Picture* picture = look ? &PictureOf(*look, option) : nullptr;
    if (!picture || picture->pixmap.isNull()) {
        QScrollBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture->pixmap);
    if ((QRegion(rect()) - event->region()).isEmpty())
        m_shown = look;
}

QSize GridHeader::sizeHint() const
{
    if (orientation() == Qt::Vertical && minimumWidth() == maximumWidth())
        return {maximumWidth(), defaultSectionSize()};
    if (orientation() == Qt::Horizontal && minimumHeight() == maximumHeight())
        return {defaultSectionSize(), maximumHeight()};
    return QHeaderView::sizeHint();
}

// ---------------------------------------------------------------------------------------------

// What the document-number columns hold: the advances of the characters met so far in the font
// measured, the widest value per column, and how far the rows have been measured.
struct GridModel::NumberMeasure
{
    // The advance of one character, asked of the font once: the Latin, Greek, Cyrillic and other
    // alphabetic ranges in a table, the rest kept as they come.
    class Advances
    {
    public:
        void Reset(const QFont& font)
        {
            metrics.emplace(font);
            low.assign(0x800, -1.0);
            high.clear();
        }
        qreal Of(char32_t code)
        {
            if (code == u'\r')
                return 0; // a cell shows a value on one line: "\r" goes, "\n" is a blank
            if (code == u'\n')
                code = u' ';
            if (code < low.size()) {
                qreal& kept = low[code];
                if (kept < 0)
                    kept = metrics->horizontalAdvance(QChar(char16_t(code)));
                return kept;
            }
            auto it = high.find(code);
            if (it == high.end())
                it = high.insert(code, code > 0xFFFF ? metrics->horizontalAdvance(QString::fromUcs4(&code, 1))
                                                     : metrics->horizontalAdvance(QChar(char16_t(code))));
            return *it;
        }
        // A cell's UTF-8 bytes (`ascii`: every byte a character). A malformed sequence counts as
        // the replacement character it is shown as.
        qreal OfUtf8(const char* bytes, qsizetype size, bool ascii)
        {
            qreal total = 0;
            const auto* p = reinterpret_cast<const unsigned char*>(bytes);
            const auto* end = p + size;
            while (p < end) {
                char32_t code = *p++;
                if (!ascii && code >= 0x80) {
                    const int more = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : -1;
                    code = more < 0 ? 0xFFFD : code & (0x3F >> more);
                    for (int i = 0; i < more; ++i) {
                        if (p == end || (*p & 0xC0) != 0x80) {
                            code = 0xFFFD;
                            break;
                        }
                        code = (code << 6) | (*p++ & 0x3F);
                    }
                }
                total += Of(code);
            }
            return total;
        }
        qreal OfText(const QString& text)
        {
            qreal total = 0;
            for (qsizetype i = 0; i < text.size(); ++i) {
                char32_t code = text[i].unicode();
                if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                    code = QChar::surrogateToUcs4(char16_t(code), text[++i].unicode());
                total += Of(code);
            }
            return total;
        }

    private:
        std::optional<QFontMetricsF> metrics;
        std::vector<qreal> low;
        QHash<char32_t, qreal> high;
    };

    std::optional<QFont> font; // none until a view asks
    Advances advances;
    std::vector<qreal> widest; // by column; only document-number columns grow
    int next = 0;              // the next row to measure
    bool measuring = false;    // rows are left to measure
    bool announceQueued = false;
    QTimer slice;
};

GridModel::GridModel(Dataset* dataset, QObject* parent)
    : DatasetModel(dataset, parent), m_measure(std::make_unique<NumberMeasure>())
{
    m_measure->slice.setSingleShot(true);
    m_measure->slice.setInterval(0);
    connect(&m_measure->slice, &QTimer::timeout, this, [this] { MeasureSlice(); });
    // Rows read anew (a load, a refresh, a filter or an order) are measured again from the first;
    // a row written or added alone.
    connect(this, &QAbstractItemModel::modelReset, this, [this] { StartMeasure(0); });
    connect(this, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        bool grew = false;
        for (int row = first; row <= last; ++row)
            grew = MeasureRow(row) || grew;
        if (grew)
            AnnounceWidened();
    });
    connect(this, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        bool grew = false;
        for (int row = from.row(); row <= to.row(); ++row)
            grew = MeasureRow(row) || grew;
        if (grew)
            AnnounceWidened();
    });
}

GridModel::~GridModel() = default;

int GridModel::WidestNumber(int column, const QFont& font) const
{
    if (column < 0 || column >= int(m_gridColumns.size()) || !m_gridColumns[size_t(column)].keepSerial)
        return 0;
    NumberMeasure& m = *m_measure;
    if (!m.font || *m.font != font) {
        // Another font: every row is measured again in it, the first slice now.
        m.font = font;
        m.advances.Reset(font);
        m.widest.assign(m_gridColumns.size(), 0);
        StartMeasure(0);
        m.slice.stop();
        MeasureSlice();
    }
    return column < int(m.widest.size()) ? int(std::ceil(m.widest[size_t(column)])) : 0;
}

void GridModel::NumberDrawnCut(int column, const QFont& font, int width) const
{
    NumberMeasure& m = *m_measure;
    if (!m.font || *m.font != font || column < 0 || column >= int(m.widest.size()) ||
        !m_gridColumns[size_t(column)].keepSerial || width <= std::ceil(m.widest[size_t(column)]))
        return;
    m.widest[size_t(column)] = width;
    AnnounceWidened();
}

bool GridModel::NumbersMeasured() const
{
    return m_measure->font && !m_measure->measuring;
}

void GridModel::StartMeasure(int firstRow) const
{
    NumberMeasure& m = *m_measure;
    if (!m.font)
        return; // no view has asked yet
    m.widest.resize(m_gridColumns.size(), 0);
    m.next = firstRow;
    m.measuring = true;
    // Once the paints already asked for are done: rows just read are shown first, then measured.
    RunAfterPaints(const_cast<GridModel*>(this), [this] {
        if (m_measure->measuring && !m_measure->slice.isActive())
            m_measure->slice.start();
    });
}

bool GridModel::MeasureRow(int row) const
{
    NumberMeasure& m = *m_measure;
    Dataset* dataset = GetDataset();
    if (!m.font || !dataset || row < 0 || row >= dataset->RecordCount())
        return false;
    bool grew = false;
    const PackedRow* listed = dataset->ListedRow(row);
    for (size_t c = 0; c < m_gridColumns.size(); ++c) {
        if (!m_gridColumns[c].keepSerial)
            continue;
        const int field = dataset->FieldIndex(m_gridColumns[c].field);
        if (field < 0)
            continue;
        qreal width = 0;
        const PackedRow::Kind kind = listed ? listed->KindAt(field) : PackedRow::Kind::Other;
        if (kind == PackedRow::Kind::Ascii || kind == PackedRow::Kind::Text) {
            qsizetype size = 0;
            const char* bytes = listed->BytesAt(field, &size);
            width = m.advances.OfUtf8(bytes, size, kind == PackedRow::Kind::Ascii);
        } else if (kind != PackedRow::Kind::Null) {
            width = m.advances.OfText(DisplayText(dataset->Value(row, field)));
        }
        if (width > m.widest[c]) {
            grew = grew || std::ceil(width) > std::ceil(m.widest[c]);
            m.widest[c] = width;
        }
    }
    return grew;
}

void GridModel::MeasureSlice() const
{
    NumberMeasure& m = *m_measure;
    Dataset* dataset = GetDataset();
    if (!m.font || !dataset || !m.measuring) {
        m.measuring = false;
        return;
    }
    bool any = false;
    for (const GridColumn& column : m_gridColumns)
        any = any || column.keepSerial;
    if (!any) {
        m.measuring = false;
        return;
    }
    // A few milliseconds at a time: the window answers between slices.
    constexpr qint64 kSliceNs = 4'000'000;
    QElapsedTimer clock;
    clock.start();
    bool grew = false;
    const int rows = dataset->RecordCount();
    while (m.next < rows) {
        grew = MeasureRow(m.next++) || grew;
        if ((m.next & 511) == 0 && clock.nsecsElapsed() > kSliceNs)
            break;
    }
    m.measuring = m.next < rows;
    if (m.measuring)
        m.slice.start();
    if (grew)
        AnnounceWidened();
}

void GridModel::AnnounceWidened() const
{
    NumberMeasure& m = *m_measure;
    if (m.announceQueued)
        return;
    m.announceQueued = true;
    // From the event loop: a paint or a fit may be what found it.
    QMetaObject::invokeMethod(
        const_cast<GridModel*>(this),
        [this] {
            m_measure->announceQueued = false;
            Q_EMIT const_cast<GridModel*>(this)->NumbersWidened();
        },
        Qt::QueuedConnection);
}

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

std::vector<int> FitColumnWidths(int available, const std::vector<int>& needs, const std::vector<bool>& stretch,
                                 const std::vector<bool>& hidden, const std::vector<int>& wants)
{
    std::vector<int> result = needs;
    const size_t n = needs.size();
    auto isHidden = [&](size_t i) { return i < hidden.size() && hidden[i]; };
    int used = 0;
    std::vector<size_t> growing;
    qint64 wanted = 0; // beyond the needs
    for (size_t i = 0; i < n; ++i) {
        if (isHidden(i))
            continue;
        used += needs[i];
        if (i < stretch.size() && stretch[i])
            growing.push_back(i);
        if (i < wants.size() && wants[i] > needs[i])
            wanted += wants[i] - needs[i];
    }
    if (growing.empty())
        for (size_t i = 0; i < n; ++i)
            if (!isHidden(i))
                growing.push_back(i);
    int left = available - used;
    // A column given less than half of what it wants more shows too little of a long document
    // number to tell two series apart ("FA…000000012" for both): the grid then scrolls sideways
    // and the columns that want more take it all, as they do in a grid that scrolls anyway.
    if (left <= 0 || 2 * qint64(left) < wanted) {
        for (size_t i = 0; i < n && i < wants.size(); ++i)
            if (!isHidden(i))
                result[i] = std::max(result[i], wants[i]);
        return result;
    }
    // The columns that want more grow first: all the way when there is room, else each by its part
    // (at least half of what it wants).
    if (wanted > 0) {
        const qint64 given = std::min<qint64>(wanted, left);
        for (size_t i = 0; i < n && i < wants.size(); ++i) {
            if (isHidden(i) || wants[i] <= needs[i])
                continue;
            const int more = int(qint64(wants[i] - needs[i]) * given / wanted);
            result[i] += more;
            left -= more;
        }
    }
    if (left <= 0 || growing.empty())
        return result;
    // The first columns of the share take the pixels the division leaves.
    const int share = left / int(growing.size());
    int rest = left % int(growing.size());
    for (const size_t i : growing)
        result[i] += share + (rest-- > 0 ? 1 : 0);
    return result;
}

QString WidestDigits(const QFontMetrics& metrics, const QString& sample)
{
    QChar widest = QLatin1Char('0');
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
            widest = QChar(digit);
    QString text = sample;
    for (QChar& c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            c = widest;
    return text;
}

namespace {
// How wide `text` is in `widget`'s font; with `widestDigits`, its digits all made the font's widest.
// A list fits its columns at each show, resize and font change and measures the same titles and
// samples each time: each is shaped once for a font and resolution, and kept.
int KeptAdvance(const QWidget* widget, const QString& text, bool widestDigits = false)
{
    struct FontWidths
    {
        QFont font;
        qreal dpi = 0;
        QHash<QString, int> widths[2]; // as written, with the widest digits
    };
    // A handful of fonts: the lists' and their headers', at each scale the window was shown at.
    static std::vector<FontWidths> kept;
    const QFontMetrics metrics = widget->fontMetrics();
    const QFont& font = widget->font();
    const qreal dpi = metrics.fontDpi();
    auto in =
        std::find_if(kept.begin(), kept.end(), [&](const FontWidths& k) { return k.dpi == dpi && k.font == font; });
    if (in == kept.end()) {
        if (kept.size() >= 16)
            kept.clear();
        kept.push_back({font, dpi, {}});
        in = kept.end() - 1;
    }
    QHash<QString, int>& widths = in->widths[widestDigits ? 1 : 0];
    if (const auto found = widths.constFind(text); found != widths.cend())
        return *found;
    const int advance = metrics.horizontalAdvance(widestDigits ? WidestDigits(metrics, text) : text);
    widths.insert(text, advance);
    return advance;
}
} // namespace

int ColumnNeed(const QTableView* view, const GridColumn& column)
{
    const QHeaderView* header = view->horizontalHeader();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // Titles are drawn in the header's font; a sort arrow may sit beside them.
    const int title = KeptAdvance(header, column.title) + 4 * margin +
                      header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) / 2;
    const int value = column.sample.isEmpty() ? 0 : KeptAdvance(view, column.sample, true) + 6 + 1;
    // A document number is never cut: two numbers cut alike would look alike.
    int number = 0;
    if (column.keepSerial)
        if (const auto* model = qobject_cast<const GridModel*>(view->model()))
            if (const int widest = model->WidestNumber(model->ColumnOf(column.field), view->font()); widest > 0)
                number = widest + 6 + 1;
    return std::max({title, value, number});
}

int ColumnWant(const QTableView* view, const GridColumn& column)
{
    if (column.wideSample.isEmpty())
        return 0;
    return KeptAdvance(view, column.wideSample) + 6 + 1;
}

int ListAvailableWidth(const QTableView* view)
{
    // As wide as the scroll area makes it.
    const int scrollBar = view->verticalScrollBar()->sizeHint().width();
    const int indicator = !view->verticalHeader()->isHidden() ? view->verticalHeader()->width() : 0;
    return view->width() - 2 * view->frameWidth() - indicator - scrollBar;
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

void FitListColumns(QTableView* view, const QHash<QString, int>& minimums)
{
    const auto* model = qobject_cast<const GridModel*>(view->model());
    if (!model)
        return;
    const std::vector<GridColumn>& columns = model->GridColumns();
    std::vector<int> needs;
    std::vector<int> wants;
    std::vector<bool> stretch;
    std::vector<bool> hidden;
    for (size_t i = 0; i < columns.size(); ++i) {
        needs.push_back(std::max(ColumnNeed(view, columns[i]), minimums.value(columns[i].field, 0)));
        wants.push_back(ColumnWant(view, columns[i]));
        stretch.push_back(columns[i].stretch);
        hidden.push_back(view->isColumnHidden(int(i)));
    }
    const std::vector<int> fitted = FitColumnWidths(ListAvailableWidth(view), needs, stretch, hidden, wants);
    for (int i = 0; i < int(fitted.size()); ++i)
        if (!hidden[size_t(i)] && view->columnWidth(i) != fitted[size_t(i)])
            view->setColumnWidth(i, fitted[size_t(i)]);
}

// ---------------------------------------------------------------------------------------------

DataGrid::DataGrid(QWidget* parent) : QTableView(parent)
{
    // Headers and scroll bars of the grids' own kind, set up as the stock ones are; the view's
    // slots follow the new bars as they followed the old.
    for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
        auto* header = new GridHeader(orientation, this);
        header->setSectionsClickable(true);
        header->setHighlightSections(true);
        auto* bar = new GridScrollBar(orientation, this);
        if (orientation == Qt::Vertical) {
            setVerticalHeader(header);
            setVerticalScrollBar(bar);
            connect(bar, &QScrollBar::actionTriggered, this, &DataGrid::verticalScrollbarAction);
            connect(bar, &QScrollBar::valueChanged, this, &DataGrid::verticalScrollbarValueChanged);
        } else {
            setHorizontalHeader(header);
            setHorizontalScrollBar(bar);
            connect(bar, &QScrollBar::actionTriggered, this, &DataGrid::horizontalScrollbarAction);
            connect(bar, &QScrollBar::valueChanged, this, &DataGrid::horizontalScrollbarValueChanged);
        }
        // The scroll area lays its bars out again after every change of a bar's range, and with
        // both bars shown that repaints both a second time for each letter typed into a filter.
        // Only a bar that comes or goes needs it.
        if (disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars())))
            connect(bar, &QScrollBar::rangeChanged, this,
                    [this, shown = bar->minimum() < bar->maximum()](int minimum, int maximum) mutable {
                        if ((minimum < maximum) == shown)
                            return;
                        shown = minimum < maximum;
                        QMetaObject::invokeMethod(this, "_q_showOrHideScrollBars", Qt::QueuedConnection);
                    });
    }
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line per row: a value that does not fit ends in "…" (with its tooltip), never wraps out of sight.
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setCornerButtonEnabled(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setFixedWidth(12); // the row indicator column
    horizontalHeader()->setFixedHeight(kRowHeight);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setTextElideMode(Qt::ElideRight);
    horizontalHeader()->setSortIndicatorShown(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (m_plain)
            return;
        const auto modifiers = QGuiApplication::keyboardModifiers();
        SortByColumn(section, modifiers & (Qt::ShiftModifier | Qt::ControlModifier));
    });
    // A document-number column dragged narrower than its widest number goes back to it: a number
    // cut there could look like another.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (!m_model || section < 0 || section >= int(m_model->GridColumns().size()) ||
            !m_model->GridColumns()[size_t(section)].keepSerial)
            return;
        const int need = ColumnNeed(this, m_model->GridColumns()[size_t(section)]);
        if (size < need)
            QMetaObject::invokeMethod(
                this,
                [this, section, need] {
                    if (columnWidth(section) < need)
                        setColumnWidth(section, need);
                },
                Qt::QueuedConnection);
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

void DataGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // The titles are drawn in the list's own font on every list (the desktop's header font
    // would otherwise apply to some and not to others).
    if (event->type() == QEvent::FontChange)
        horizontalHeader()->setFont(font());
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

StatusRowDelegate::StatusRowDelegate(Palette palette, QObject* parent)
    : QStyledItemDelegate(parent), m_palette(palette), m_shown(kShownTexts)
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
        // The style draws the cell and cuts what does not fit with "…"; a text of several lines
        // shows as one.
        QStyleOptionViewItem cell(option);
        initStyleOption(&cell, index);
        cell.text.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QChar::LineSeparator, QLatin1Char(' '))
            .remove(QLatin1Char('\r'));
        cell.textElideMode = Qt::ElideRight;
        cell.features &= ~QStyleOptionViewItem::WrapText;
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, option.widget);
        return;
    }
    painter->setFont(option.font);
    painter->setClipRect(option.rect);
    const bool keepSerial = KeepsSerial(index);
    const Shown& shown = ShownFor(option.font, painter->font(), text, option.rect.width(), keepSerial);
    // A number drawn cut where its column should hold it whole (a shaping wider than its letters'
    // advances): the column grows to it.
    if (keepSerial && shown.whole > shown.advance)
        if (const auto* grid = qobject_cast<const GridModel*>(index.model()))
            grid->NumberDrawnCut(index.column(), option.font, shown.whole);
    const int left = TextLeft(option.rect, shown.advance, alignment);
    // The baseline 2 px plus the font's ascent below the cell's top.
    const int baseline = option.rect.top() + 2 + m_shownAscent;
    if (shown.laidOut.text().isEmpty())
        painter->drawText(QPoint(left, baseline), shown.text);
    else
        painter->drawStaticText(QPointF(left, baseline - shown.ascent), shown.laidOut);
    painter->restore();
}

const StatusRowDelegate::Shown& StatusRowDelegate::ShownFor(const QFont& font, const QFont& drawn, const QString& text,
                                                            int cellWidth, bool keepSerial) const
{
    if (!m_shownFont || font != *m_shownFont || drawn != m_drawnFont) {
        m_shown.clear();
        m_shownFont = font;
        m_drawnFont = drawn;
        m_shownAscent = QFontMetrics(font).ascent();
    }
    ShownKey key{text, cellWidth, keepSerial};
    if (const Shown* kept = m_shown.object(key))
        return *kept;
    auto shown = std::make_unique<Shown>();
    const QFontMetrics metrics(font);
    shown->text = ShownText(metrics, text, cellWidth, keepSerial, &shown->advance);
    shown->whole = shown->advance;
    if (QString line = text;
        keepSerial && shown->text != line.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r')))
        shown->whole = metrics.horizontalAdvance(line); // a number cut
    if (!shown->text.contains(QChar::LineSeparator)) {
        shown->laidOut.setText(shown->text);
        shown->laidOut.setTextFormat(Qt::PlainText);
        shown->laidOut.prepare(QTransform(), drawn);
        // A laid-out text is placed by its top: its line's ascent, which a fallback font for some
        // of its letters may make taller than the font's own.
        QTextLayout layout(shown->text, drawn);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        shown->ascent = line.isValid() ? line.ascent() : 0;
    }
    const Shown& made = *shown;
    m_shown.insert(std::move(key), shown.release());
    return made;
}

QString StatusRowDelegate::ShownText(const QFontMetrics& metrics, const QString& text, int cellWidth, bool keepSerial)
{
    int advance = 0;
    return ShownText(metrics, text, cellWidth, keepSerial, &advance);
}

namespace {
// `line` cut to `room` before its serial digits (the last run of digits and what follows it),
// which stay whole; when even they do not fit beside "…", their end stays.
QString ElideKeepingSerial(const QFontMetrics& metrics, const QString& line, int room)
{
    qsizetype serial = line.size();
    while (serial > 0 && !line[serial - 1].isDigit())
        --serial;
    if (serial == 0)
        return metrics.elidedText(line, Qt::ElideMiddle, room);
    while (serial > 0 && line[serial - 1].isDigit())
        --serial;
    const QString tail = line.mid(serial);
    const QString ellipsis(QChar(0x2026));
    const int tailWidth = metrics.horizontalAdvance(tail);
    if (serial == 0 || tailWidth + metrics.horizontalAdvance(ellipsis) > room)
        return metrics.elidedText(line, Qt::ElideLeft, room);
    // The head as far as it fits before the serial, cut where its letters end.
    const QString head = line.left(serial);
    QString cut = metrics.elidedText(head + QChar(0x2026), Qt::ElideRight, room - tailWidth);
    if (!cut.endsWith(ellipsis))
        cut = ellipsis;
    return cut + tail;
}
} // namespace

QString StatusRowDelegate::ShownText(const QFontMetrics& metrics, const QString& text, int cellWidth, bool keepSerial,
                                     int* advance)
{
    // One line: a line break inside a value would otherwise draw nothing after it.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
    const int room = cellWidth - 6;
    *advance = metrics.horizontalAdvance(line);
    if (*advance <= room)
        return line;
    line = keepSerial ? ElideKeepingSerial(metrics, line, std::max(room, 0))
                      : metrics.elidedText(line, Qt::ElideRight, std::max(room, 0));
    *advance = metrics.horizontalAdvance(line);
    return line;
}

bool StatusRowDelegate::KeepsSerial(const QModelIndex& index)
{
    const auto* model = qobject_cast<const GridModel*>(index.model());
    if (!model || index.column() < 0 || index.column() >= int(model->GridColumns().size()))
        return false;
    return model->GridColumns()[size_t(index.column())].keepSerial;
}

QString StatusRowDelegate::CellToolTip(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return {};
    const QFontMetrics metrics(option.font);
    if (m_palette == Palette::Status ||
        index.model()->headerData(index.column(), Qt::Horizontal).toString() == kRowNumberTitle)
        return ShownText(metrics, text, option.rect.width(), KeepsSerial(index)) == text ? QString() : text;
    // The style's own drawing: its text margins are those of an item view.
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return metrics.horizontalAdvance(text) > option.rect.width() - 2 * margin || text.contains(QLatin1Char('\n'))
               ? text
               : QString();
}

bool StatusRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    if (!event || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QString tip = CellToolTip(cell, index);
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, view, option.rect);
    return true;
}
