#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QCache>
#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>
#include <QStaticText>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>

#include "storage/datasetmodel.h"

// One column of a list grid.
struct GridColumn
{
    QString field; // empty: no field (the row number column)
    QString title;
    int width = 64;
    Qt::Alignment titleAlignment = Qt::AlignHCenter;
    Qt::Alignment cellAlignment = {}; // none: by the value (numbers right, texts left)
    bool hidden = false;
    // The widest value the column shows in everyday use ("2026-12-31 23:59:59", a 13-digit tax
    // code): the column is made wide enough for it in the grid's font. Empty: the title decides.
    QString sample{};
    // Takes its share of the width left over once every column has what it needs (the names).
    bool stretch = false;
    // A longer value the column shows whole where the window leaves room (a 30-character invoice
    // number): out of the width left over, the column grows towards it before the stretching
    // columns share the rest; where that leaves it less than half of the way, the grid scrolls
    // sideways and it is shown whole (FitColumnWidths). Empty: none.
    QString wideSample{};
    // A document number: the column needs the width of the widest number its list holds
    // (GridModel::WidestNumber), so that no number is ever cut and two numbers never look alike; a
    // cell narrower than that (a column the user drags narrower) cuts inside the text, never in the
    // serial digits (the last run of digits, where numbers of one series differ).
    bool keepSerial = false;
};

// The title of the column that shows each row's position in the list, counting from 1.
inline const QString kRowNumberTitle = QStringLiteral("Nr. crt.");

// A DatasetModel that knows the grid's titles and alignments and numbers the "Nr. crt." column.
class GridModel : public DatasetModel
{
    Q_OBJECT
public:
    explicit GridModel(Dataset* dataset, QObject* parent = nullptr);
    ~GridModel() override;

    void SetGridColumns(const std::vector<GridColumn>& columns);
    const std::vector<GridColumn>& GridColumns() const { return m_gridColumns; }
    int ColumnOf(const QString& field) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // How wide, in `font`, the widest value is that the document-number column `column`
    // (GridColumn::keepSerial) holds among the rows measured so far; 0 for any other column. A
    // value's width is the sum of its characters' own advances (what a drawn text takes, or a
    // little more where the font kerns). The rows are measured a slice of a few milliseconds at a
    // time: the first slice at once (a list of some ten thousand rows whole), the rest while the
    // window is idle; again after the rows are read anew, a row as it is written or added. What a
    // column holds only grows while the model lives: typing a filter never narrows a column under
    // its box. NumbersWidened tells the views when it grew.
    int WidestNumber(int column, const QFont& font) const;
    // A cell of the document-number column `column` was drawn cut, its whole text `width` wide in
    // `font`: what the column holds grows to it (a shaping the sum of advances missed).
    void NumberDrawnCut(int column, const QFont& font, int width) const;
    // Whether every row has been measured since the rows last changed (in the font last asked for).
    bool NumbersMeasured() const;

Q_SIGNALS:
    // A document-number column holds a wider value than before: its views fit their columns again.
    void NumbersWidened();

private:
    struct NumberMeasure;
    void StartMeasure(int firstRow) const;
    // Measures rows from the next one not measured for at most a slice; schedules the rest.
    void MeasureSlice() const;
    // Measures one row (a row written or added); true when a column grew.
    bool MeasureRow(int row) const;
    void AnnounceWidened() const;

    std::vector<GridColumn> m_gridColumns;
    std::unique_ptr<NumberMeasure> m_measure;
};

// The scroll bars of the list grids. A grid lays its scroll bars out again whenever its rows change
// (every letter typed into a filter box), and with both bars shown that repaints both even when
// nothing on them moved; the style's drawing of a bar (gradients down the whole groove) is costly.
// So a bar keeps the pictures of its last few looks and puts one back while what it shows (its size,
// the slider's place, its state and colours) is one of them, and a change of range or value that
// moves nothing on it repaints nothing. A bar under the mouse or held down paints as usual.
class GridScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit GridScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the bar's picture depends on.
    struct Look
    {
        QRect rect;
        QRect slider;
        QStyle::State state;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 palette = 0;
        const QStyle* style = nullptr;
        qreal ratio = 1;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    struct Picture
    {
        Look look;
        QPixmap pixmap; // none: the bar's drawing did not cover it whole, so it paints as usual
    };
    // The look of the bar as it would paint now, with its style option; none when it paints as
    // usual (under the mouse, held down, styled by a style sheet, a fractional scale, a style whose
    // bars come and go).
    std::optional<Look> PictureLook(QStyleOptionSlider& option) const;
    // The picture of `look`, drawn now when it is not kept; the latest first.
    const Picture& PictureOf(const Look& look, const QStyleOptionSlider& option);

    // The slider moves between a few places as a filter is typed and erased: one picture each.
    static constexpr size_t kPictures = 16;
    std::vector<Picture> m_pictures;
    std::optional<Look> m_shown; // the look the last paint put on the whole bar
};

// The header of the list grids. A header of fixed breadth (the row indicator column, the title
// row) answers its size hint from that breadth: the grid asks it after every change of its rows,
// and the stock answer measures up to 200 sections' titles.
class GridHeader : public QHeaderView
{
    Q_OBJECT
public:
    using QHeaderView::QHeaderView;
    QSize sizeHint() const override;
};

// The grid of the lists: a read-only, whole-row view over a dataset whose current row follows
// the selection both ways. A click on a title sorts the loaded rows by that column (ascending,
// then descending on a repeated click; Shift or Ctrl adds the column to the sort) keeping the
// current row; titles can be moved and resized; the top-left corner opens the column chooser;
// rows are 20 px high.
class DataGrid : public QTableView
{
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);

    void SetDataset(Dataset* dataset, const std::vector<GridColumn>& columns);
    Dataset* GetDataset() const;
    GridModel* Model() const { return m_model; }
    int ColumnOf(const QString& field) const { return m_model ? m_model->ColumnOf(field) : -1; }

    // The declaration and companies grids: the user cannot move or resize columns, nor sort.
    void SetPlain(bool plain);
    void SortByColumn(int column, bool add);
    // Opens the chooser of the visible columns (modal).
    void ChooseColumns();

    static constexpr int kRowHeight = 20;

Q_SIGNALS:
    // The user changed which columns are visible.
    void ColumnsChosen();

protected:
    void changeEvent(QEvent* event) override;

private:
    GridModel* m_model = nullptr;
    bool m_plain = false;
};

// Keeps a view's selected row and its dataset's current row the same.
void BindCurrentRow(QTableView* view, Dataset* dataset);

// Applies the columns' design widths and hidden flags to a view over a GridModel.
void ApplyColumnLayout(QTableView* view, const std::vector<GridColumn>& columns);

// The width rule of the six invoice and declaration lists. Each column first gets what it needs
// (`needs`: its title and its sample whole in the fonts in use); out of the width left over in
// `available`, the columns that want more (`wants`, their wide samples whole) grow towards it, by
// shares as large as what each still wants when there is not enough for all; what remains is shared
// by the stretching columns (all of them when none stretches). When the needs exceed the width, or
// what is left over is less than half of what the columns want more, every column keeps its need,
// the columns that want more take their wants whole, and the grid scrolls: no value is ever cut to
// fit, and a document number is never cut to a few letters. Hidden columns (`hidden`) get nothing
// and keep their entry.
std::vector<int> FitColumnWidths(int available, const std::vector<int>& needs, const std::vector<bool>& stretch,
                                 const std::vector<bool>& hidden, const std::vector<int>& wants = {});
// `sample` with every digit made the font's widest one: a number of that many digits at its widest
// (fonts whose digits differ in width draw some values wider than the sample itself).
QString WidestDigits(const QFontMetrics& metrics, const QString& sample);
// What a column of `view` needs to show its title and its sample whole: the wider of the title in
// the header's font (with the header's margins) and the sample in the cells' font (3 px each side
// and the grid line); for a document-number column also the widest number its list holds.
int ColumnNeed(const QTableView* view, const GridColumn& column);
// What a column of `view` would take to show its wide sample whole (0 without one).
int ColumnWant(const QTableView* view, const GridColumn& column);
// The width the lists' columns have to share: the grid less its frame, row indicator and a
// vertical scroll bar (kept free, so the columns do not move when one appears).
int ListAvailableWidth(const QTableView* view);
// The companies list: the first column keeps its width, the others share the rest.
std::vector<int> KeepFirstColumnWidths(int outerWidth, const std::vector<int>& widths);
// Sets the widths of a view over a GridModel by FitColumnWidths (hidden columns keep their
// state). `minimums` raises a column's need by field (a button that sits over the column).
void FitListColumns(QTableView* view, const QHash<QString, int>& minimums = {});

// Draws the list rows: the background by the row's status (invoice and declaration lists), the
// text 2 px below the top and 3 px from the edge of its alignment, on one line. Text wider than its
// cell ends in "…", and the cell's tooltip then holds it whole.
class StatusRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class Palette
    {
        Status, // the invoice and declaration lists: colours by `status`
        None    // normal drawing; only the placement of the row number
    };

    explicit StatusRowDelegate(Palette palette, QObject* parent = nullptr);

    struct Colours
    {
        QColor selected;
        QColor other;
    };
    // The row colours of a status value; NULL and anything unreadable count as 0.
    static Colours ColoursFor(const QVariant& status);
    // The left edge of a text `textWidth` wide in a cell, by the column's alignment.
    static int TextLeft(const QRect& cell, int textWidth, Qt::Alignment alignment);
    // What a cell `cellWidth` wide shows of `text`: the text itself when it fits between the 3 px
    // margins, else as much as fits followed by "…". `keepSerial` (document numbers): the cut falls
    // before the serial digits, which stay whole ("FACT-ȘT…-0000000012"); a cell too narrow even for
    // them keeps their end.
    static QString ShownText(const QFontMetrics& metrics, const QString& text, int cellWidth, bool keepSerial = false);
    // The tooltip of a cell: its whole text when the cell shows it cut, else empty.
    QString CellToolTip(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // What a cell shows of a text, how wide that is, and the shown text laid out for drawing.
    // Measuring, cutting and shaping the texts takes most of a row's paint, and the rows on screen
    // paint again and again (a filter typed and erased, a selection moved), so the answers are kept
    // by text and cell width while the fonts stay.
    struct Shown
    {
        QString text;
        int advance = 0;
        int whole = 0;       // a document number's whole advance, where it was cut (else `advance`)
        QStaticText laidOut; // empty for a text that a laid-out text would show on two lines
        qreal ascent = 0;    // from the laid-out text's top to its baseline (fallback fonts included)
    };
    struct ShownKey
    {
        QString text;
        int cellWidth = 0;
        bool keepSerial = false;
        bool operator==(const ShownKey&) const = default;
        friend size_t qHash(const ShownKey& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.text, key.cellWidth, key.keepSerial);
        }
    };
    // `font` measures (the option's font), `drawn` draws (the painter's, set from it).
    const Shown& ShownFor(const QFont& font, const QFont& drawn, const QString& text, int cellWidth,
                          bool keepSerial) const;
    static QString ShownText(const QFontMetrics& metrics, const QString& text, int cellWidth, bool keepSerial,
                             int* advance);
    // Whether the column of `index` shows document numbers (GridColumn::keepSerial).
    static bool KeepsSerial(const QModelIndex& index);
    // Enough for many screens of rows; the texts least lately drawn make room.
    static constexpr qsizetype kShownTexts = 4096;

    Palette m_palette;
    mutable QCache<ShownKey, Shown> m_shown;
    mutable std::optional<QFont> m_shownFont; // none until the first paint
    mutable QFont m_drawnFont;
    mutable int m_shownAscent = 0; // the measuring font's ascent in whole pixels
};
