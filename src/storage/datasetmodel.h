#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

#include "storage/dataset.h"

// Shows a dataset in a grid. Columns are the dataset's fields, or the chosen ones with titles.
// Only the rows a view asks for are read, so a long list costs what is visible.
class DatasetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Column
    {
        QString field;
        QString title;
    };

    explicit DatasetModel(Dataset* dataset, QObject* parent = nullptr);

    // Chosen columns; an empty list shows every field under its own name.
    void SetColumns(const std::vector<Column>& columns);
    const std::vector<Column>& Columns() const { return m_columns; }
    QString FieldOfColumn(int column) const;
    Dataset* GetDataset() const { return m_dataset; }
    // Detaches (nullptr) or attaches a dataset, as a data source does.
    void SetDataset(Dataset* dataset);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The display text of a value as grids show it (numbers with "." as decimal separator).
    static QString DisplayText(const QVariant& value);

private:
    void Connect();
    QPointer<Dataset> m_dataset;
    std::vector<Column> m_columns;
    std::vector<int> m_fieldIndex;
    void ResolveColumns();
};
