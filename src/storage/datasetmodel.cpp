/*
 * Presents a Dataset as a Qt table model whose cells are read from the dataset only when a view
 * asks for them. ResolveColumns builds m_fieldIndex, which maps each view column to a dataset
 * field index, and data() and columnCount() rely only on that map. Dataset signals become model
 * notifications. Replacing the dataset or the column list rebuilds the map inside a model reset.
 */
#include "storage/datasetmodel.h"

#include <QLocale>

DatasetModel::DatasetModel(Dataset* dataset, QObject* parent) : QAbstractTableModel(parent), m_dataset(dataset)
{
    Connect();
    ResolveColumns();
}

void DatasetModel::Connect()
{
    if (!m_dataset)
        return;
    // A layout reset may change the fields, so the map is rebuilt between begin and end of the
    // reset and views never see a stale one.
    connect(m_dataset, &Dataset::LayoutReset, this, [this] {
        beginResetModel();
        ResolveColumns();
        endResetModel();
    });
    connect(m_dataset, &Dataset::RowChanged, this,
            [this](int row) { Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1)); });
    connect(m_dataset, &Dataset::RowInserted, this, [this](int row) {
        beginInsertRows(QModelIndex(), row, row);
        endInsertRows();
    });
    connect(m_dataset, &Dataset::RowRemoved, this, [this](int row) {
        beginRemoveRows(QModelIndex(), row, row);
        endRemoveRows();
    });
}

void DatasetModel::SetDataset(Dataset* dataset)
{
    beginResetModel();
    // Drops every old connection before Connect attaches the new dataset, so signals from the old
    // one no longer reach this model.
    if (m_dataset)
        disconnect(m_dataset, nullptr, this, nullptr);
    m_dataset = dataset;
    Connect();
    ResolveColumns();
    endResetModel();
}

void DatasetModel::SetColumns(const std::vector<Column>& columns)
{
    beginResetModel();
    m_columns = columns;
    ResolveColumns();
    endResetModel();
}

void DatasetModel::ResolveColumns()
{
    m_fieldIndex.clear();
    // With no chosen columns each field maps to itself: three fields give {0, 1, 2}.
    if (m_columns.empty()) {
        if (m_dataset)
            for (int i = 0; i < m_dataset->FieldNames().size(); ++i)
                m_fieldIndex.push_back(i);
        return;
    }
    for (const Column& c : m_columns)
        m_fieldIndex.push_back(m_dataset ? m_dataset->FieldIndex(c.field) : -1);
}

QString DatasetModel::FieldOfColumn(int column) const
{
    if (!m_columns.empty())
        return column >= 0 && column < int(m_columns.size()) ? m_columns[size_t(column)].field : QString();
    return m_dataset && column >= 0 && column < m_dataset->FieldNames().size() ? m_dataset->FieldNames().at(column)
                                                                               : QString();
}

int DatasetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_dataset ? 0 : m_dataset->RecordCount();
}

int DatasetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_fieldIndex.size());
}

QString DatasetModel::DisplayText(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return QString();
    // Doubles use the C locale with 15 significant digits, so the separator is "." in any user
    // locale.
    if (value.typeId() == QMetaType::Double)
        return QLocale::c().toString(value.toDouble(), 'g', 15);
    return value.toString();
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const
{
    if (!m_dataset || !index.isValid() || index.column() >= int(m_fieldIndex.size()))
        return QVariant();
    const int field = m_fieldIndex[size_t(index.column())];
    // A negative index marks an unresolved field; its cells stay empty.
    if (field < 0)
        return QVariant();
    const QVariant value = m_dataset->Value(index.row(), field);
    switch (role) {
    case Qt::DisplayRole:
        return DisplayText(value);
    case Qt::EditRole:
        return value;
    default:
        return QVariant();
    }
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (!m_columns.empty())
        return section >= 0 && section < int(m_columns.size()) ? m_columns[size_t(section)].title : QString();
    return FieldOfColumn(section);
}
