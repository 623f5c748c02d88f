#pragma once

#include <vector>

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
};

// The title of the column that shows each row's position in the list, counting from 1.
inline const QString kRowNumberTitle = QStringLiteral("Nr. crt.");

// A DatasetModel that knows the grid's titles and alignments and numbers the "Nr. crt." column.
class GridModel : public DatasetModel
{
    Q_OBJECT
public:
    explicit GridModel(Dataset* dataset, QObject* parent = nullptr);

    void SetGridColumns(const std::vector<GridColumn>& columns);
    const std::vector<GridColumn>& GridColumns() const { return m_gridColumns; }
    int ColumnOf(const QString& field) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<GridColumn> m_gridColumns;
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

private:
    GridModel* m_model = nullptr;
    bool m_plain = false;
};

// Keeps a view's selected row and its dataset's current row the same.
void BindCurrentRow(QTableView* view, Dataset* dataset);

// Applies the columns' design widths and hidden flags to a view over a GridModel.
void ApplyColumnLayout(QTableView* view, const std::vector<GridColumn>& columns);

// The width rule of the six invoice and declaration lists, for a grid `outerWidth` wide whose
// columns have these titles and widths (a hidden column's width is given as -1, as it counts).
// A list starting with "Nr. crt." and ending with "Status confirmare" keeps both ends and shares
// the rest; one starting with "Nr. crt." gives it 39 and shares the rest; others stay as they are.
std::vector<int> ListColumnWidths(int outerWidth, const QStringList& titles, const std::vector<int>& widths);
// The companies list: the first column keeps its width, the others share the rest.
std::vector<int> KeepFirstColumnWidths(int outerWidth, const std::vector<int>& widths);
// Sets a view's widths by ListColumnWidths (hidden columns keep their state).
void FitListColumns(QTableView* view);

// Draws the list rows: the background by the row's status (invoice and declaration lists), the
// text 2 px below the top and 3 px from the edge of its alignment; text wider than its cell wraps
// at its blanks.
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

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Palette m_palette;
};
