#pragma once

#include <functional>
#include <vector>

#include <QStyledItemDelegate>
#include <QTableView>

#include "storage/datasetmodel.h"

// The grid of the lists: a read-only, whole-row view over a dataset. A click on a title sorts
// the loaded rows (Ctrl+click adds a further sort column) keeping the current row; titles can be
// moved and resized; the top-left corner opens the column chooser; rows are 20 px high. A column
// titled "Nr. crt." shows the row's position counting from 1.
class DataGrid : public QTableView
{
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);

    // Shows `dataset` with the given columns (an empty list shows every field).
    void SetDataset(Dataset* dataset, const std::vector<DatasetModel::Column>& columns = {});
    Dataset* GetDataset() const;
    DatasetModel* Model() const { return m_model; }

    // The column (visual order not considered) showing `field`; -1 when absent.
    int ColumnOf(const QString& field) const;
    // Sorts by one more column (`add`) or by this column alone; a second click reverses it.
    void SortByColumn(int column, bool add);
    // Opens the chooser of visible columns.
    void ChooseColumns();

    static constexpr int kRowHeight = 20;
    static inline const QString kRowNumberTitle = QStringLiteral("Nr. crt.");

private:
    void FollowCurrentRow(int row);
    DatasetModel* m_model = nullptr;
    bool m_syncing = false;
};

// Draws the rows of the invoice lists in the colour of their status, and the row number of a
// "Nr. crt." column.
class StatusRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class Palette
    {
        SentInvoices,
        ReceivedInvoices,
        Declarations,
        None
    };

    explicit StatusRowDelegate(Palette palette, QObject* parent = nullptr);

    // The background and text colours of a row by its status; invalid colours leave the default.
    struct Colours
    {
        QColor background;
        QColor text;
    };
    static Colours ColoursFor(Palette palette, const QVariant& status);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    Palette m_palette;
};
