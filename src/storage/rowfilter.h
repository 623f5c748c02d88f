#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "storage/filtercolumn.h"
#include "storage/packedrow.h"

// One condition of an in-memory filter.
struct FilterCondition
{
    enum class Op
    {
        Like,   // SQL LIKE: % any run, _ one character; ASCII letters compare without case
        LessEq, // numeric <=
        Equal,  // numeric or text =
    };
    QString field;
    Op op = Op::Like;
    QVariant value;
    bool upper = false; // compare upper-cased (the text form shows upper(field))
    bool operator==(const FilterCondition&) const = default;
};

// A structured filter: conditions joined by "and", evaluated in memory. A user's text is a
// value here and never becomes SQL.
class DatasetFilter
{
public:
    DatasetFilter() = default;
    DatasetFilter& Like(const QString& field, const QString& pattern, bool upper = false);
    DatasetFilter& LessEq(const QString& field, double value);
    DatasetFilter& Equal(const QString& field, const QVariant& value);

    bool IsEmpty() const { return m_conditions.empty(); }
    const std::vector<FilterCondition>& Conditions() const { return m_conditions; }
    // The display form, e.g. "data_f like '%2024%' and upper(partener) like '%ABC%' and status<=11".
    QString Text() const;

    static bool LikeMatch(const QString& text, const QString& pattern);
    bool operator==(const DatasetFilter&) const = default;

private:
    std::vector<FilterCondition> m_conditions;
};

// What a RowFilter reads of the list it filters. The list answers; the filter keeps no copy.
class FilteredRows
{
public:
    // The rows as they lie in memory: the filter's laid-out columns follow this order.
    virtual const ListVector<PackedRowPtr>& ListRows() const = 0;
    // A field's column by name (without case), -1 when the list has none.
    virtual int ColumnIndex(const QString& name) const = 0;
    // Whether a column's cells are stored other than the list shows them (encrypted): such cells
    // are read through ShownValue, never as bytes.
    virtual bool StoredEncrypted(int column) const = 0;
    virtual QVariant ShownValue(int column, const QVariant& stored) const = 0;

protected:
    ~FilteredRows() = default;
};

// A list's filter: the conditions and their switch, which rows pass them, and the columns laid
// out for matching a long list fast (kept while the rows stay, following a few rows written).
class RowFilter
{
public:
    explicit RowFilter(const FilteredRows& rows) : m_list(rows) {}
    RowFilter(const RowFilter&) = delete;
    RowFilter& operator=(const RowFilter&) = delete;

    const DatasetFilter& Filter() const { return m_filter; }
    void SetFilter(const DatasetFilter& filter) { m_filter = filter; }
    bool Filtered() const { return m_filtered; }
    void SetFiltered(bool on) { m_filtered = on; }

    // Whether a row passes (every row does while filtering is off).
    bool Matches(const PackedRow& row) const;
    // The rows that pass, appended to `view` in `order` (indexes of the list's rows), or in the
    // order the rows lie without one.
    void Select(const std::vector<std::uint32_t>* order, ListVector<PackedRow*>& view);
    // Lays out the columns a text search of `field` (upper-cased with `upper`) joined to the
    // filter in use reads; nothing for a field the list has not or a column laid out already.
    void PrepareTextSearch(const QString& field, bool upper);
    // How many columns were laid out since the filter was made.
    int ColumnsMade() const { return m_columnsMade; }
    // Takes Number columns laid out elsewhere for the list's rows as they are now (a row's cells at
    // its place, FilterColumn::NumberCell), those of a column stored encrypted left out.
    void AdoptColumns(std::vector<FilterColumn>& columns);

    // The list's rows changed as a whole (read again, sorted, a value of any row): the laid-out
    // columns are dropped.
    void RowsChanged();
    // One row was written, added, moved or is about to be taken out: the columns are kept and
    // brought up to date for it when next read; past a few such rows they are dropped.
    void RowChanged(const PackedRow* row);

private:
    static constexpr std::uint32_t kLaidOutAgain = ~std::uint32_t(0);
    void Resolve(); // field index of each condition, once per selection
    bool MatchesCondition(const PackedRow& row, size_t condition) const;
    bool MatchesLike(const PackedRow& row, int column, size_t condition) const;
    // The passing rows by the cells of the filtered columns laid out in list order; false when the
    // conditions cannot be served so (the rows are then matched one by one).
    bool SelectByColumns(const std::vector<std::uint32_t>* order, ListVector<PackedRow*>& view);
    // The laid-out column a condition reads; laid out now with `make`, else only when it is there.
    const FilterColumn* ColumnFor(size_t condition, bool make);
    // The laid-out column of `column` in `form`, brought up to date with the rows (a row's cells at
    // its slot, m_slots): laid out now with `make`, else only when it is there. Valid until the
    // rows or the filter's columns change.
    const FilterColumn* Column(int column, FilterColumn::Form form, bool make);
    // The laid-out columns brought up to date with the list's rows (after RowChanged), or dropped
    // when they cannot be: the rows written since get their cells laid out again, at new slots.
    void SyncColumns();
    // `column` laid out again with row r's cells at slot r: from the column's slot from[r], or from
    // the row (kLaidOutAgain). False when its texts no longer fit a column.
    bool RelayColumn(FilterColumn& column, const ListVector<std::uint32_t>& from);
    // A new slot at the end of `column`, holding `row`'s cell. False when its text no longer fits.
    bool AppendCell(FilterColumn& column, const PackedRow& row) const;
    // One row's cell in `column`'s form: its state, its text appended to `bytes` or its number.
    std::uint8_t LayOutCell(const FilterColumn& column, const PackedRow& row, ColumnText& bytes, double* number) const;
    bool Encrypted(int column) const { return m_list.StoredEncrypted(column); }

    const FilteredRows& m_list;
    DatasetFilter m_filter;
    bool m_filtered = false;
    std::vector<int> m_index;
    std::vector<QString> m_patterns;    // each Like condition's pattern, once per selection
    std::vector<QByteArray> m_literals; // "%text%" of ASCII text: the text folded, else empty
    // The cells the filter reads, column by column in the order of the list's rows: a list of
    // 100,000 rows lies in memory in the order it was read, not in list order, and visiting each
    // row's own cells costs a cache miss or two a row. Built when a text search first reads them
    // (typing in a filter box), kept while the rows stay (a box emptied and typed into again,
    // another box).
    std::vector<std::unique_ptr<FilterColumn>> m_columns;
    // The rows as they stood when the columns were laid out or last brought up to date, the slot of
    // each one's cells in the columns, and the rows written, added, moved or taken out since
    // (RowChanged): the columns follow a few written rows by laying out their cells alone, the
    // other rows keeping theirs where they are.
    ListVector<const PackedRow*> m_columnRows;
    ListVector<std::uint32_t> m_slots;
    size_t m_slotCount = 0;     // the slots of every column, some left by rows written since
    bool m_slotsByPlace = true; // each row's slot is its place
    std::vector<const PackedRow*> m_rowsSince;
    int m_columnsMade = 0;
};
