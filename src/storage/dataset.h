#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "storage/database.h"
#include "storage/packedrow.h"
#include "storage/rowfilter.h"
#include "storage/rowsort.h"

// Encrypts and decrypts the values of a dataset's encrypted columns.
class FieldCipher
{
public:
    virtual ~FieldCipher() = default;
    virtual QString Encrypt(const QString& plain) const = 0;
    virtual QString Decrypt(const QString& stored) const = 0;
};

// What a dataset runs. Parameters are bound by name: every column of the edited row is
// available as ":column", the key of the row as it was read as ":OLD_<key>".
struct DatasetDefinition
{
    QString selectSql;
    QString refreshSql; // reads one row back after insert and update (":OLD_<key>" = its key now)
    QString insertSql;
    QString updateSql;
    QString deleteSql;
    QString keyField = QStringLiteral("id");
    QStringList encryptedFields;
    QVariantMap newRowDefaults; // the table's column defaults for Append
    // A long list may load in parts side by side (OpenDatasets): partSql is selectSql without its
    // ORDER BY for the ids from :part_first to :part_last, rangeSql gives the lowest and the
    // highest id, and loadOrder is selectSql's ORDER BY, by which each part is ordered in memory
    // (in SQLite's order of values) and the parts merged back into one list. A list that is not
    // split may name its order too: PlaceRow keeps a written row in it.
    QString partSql;
    QString rangeSql;
    std::vector<SortKey> loadOrder;
    // selectSql's rows of one key (":OLD_<key>"), without ORDER BY: what RefreshRecords reads, so
    // that a row the select no longer gives (deleted, of another list) leaves the list as a full
    // read would leave it out. Empty: refreshSql is read.
    QString keySql;
};

class ListLoad;
struct LoadedRows;

// Rows by a whole number (their key): open addressing, probed in line, at most four fifths full.
// A long list's keys go in at one table write each, without an allocation per row.
class RowsByNumber
{
public:
    void Reserve(size_t count);
    PackedRow* Find(qint64 key) const;
    // Asks the memory for the place of `key` ahead of a Find or Insert of it.
    void Prefetch(qint64 key) const;
    // Puts `row` under `key` unless a row is there already (false then).
    bool Insert(qint64 key, PackedRow* row);
    // Takes `key` out when `row` is under it.
    void Erase(qint64 key, const PackedRow* row);

private:
    struct Entry
    {
        qint64 key;
        PackedRow* row; // none: a free entry
    };
    size_t Home(qint64 key) const;
    ListVector<Entry> m_entries;
    size_t m_count = 0;
    int m_bits = 0;
};

// Rows by a 64-bit hash of a value (many rows may share one: a column of equal texts): chained in
// arrays, about 28 bytes a row, no allocation per row; a row goes in at once however many share its
// hash. A hash's rows are confirmed by their values.
class RowsByHash
{
public:
    void Reserve(size_t count);
    void Insert(quint64 hash, PackedRow* row);
    // Takes `row` out from under `hash` (a look at the rows of its chain).
    void Erase(quint64 hash, const PackedRow* row);
    // The rows under `hash` (and no other), appended to `rows`.
    void Find(quint64 hash, std::vector<PackedRow*>& rows) const;

private:
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);
    struct Entry
    {
        quint64 hash;
        PackedRow* row;
        std::uint32_t next; // the next entry of the chain, or of the free entries
    };
    size_t Home(quint64 hash) const { return size_t(hash >> (64 - m_bits)); }
    // Places for `count` rows: the chains made again over more places when there are fewer.
    void Grow(size_t count);
    ListVector<std::uint32_t> m_heads; // each place's chain
    ListVector<Entry> m_entries;
    std::uint32_t m_free = kNone;
    size_t m_count = 0;
    int m_bits = 0;
};

// A background read of lists (ListLoad): a list it has not opened yet waits for it before use.
class PendingLoad
{
public:
    virtual void Finish() = 0;

protected:
    ~PendingLoad() = default;
};

// A list over one SELECT: rows in memory, an optional filter and order, a current row, fields by
// name, and edit/append/post/delete that write through the definition's statements by key and read
// the row back. Row work inside loops should go by id (LocateId), not by whatever row is current.
class Dataset : public QObject, private FilteredRows
{
    Q_OBJECT
public:
    enum class State
    {
        Inactive,
        Browse,
        Edit,
        Insert
    };

    Dataset(Database& db, DatasetDefinition definition, QObject* parent = nullptr);
    ~Dataset() override;

    // A free integer, as data components carry (the cash-register documents read it).
    int Tag = 0;

    void SetCipher(const FieldCipher* cipher)
    {
        m_cipher = cipher;
        MarkRowsChanged(); // the filter reads the values decrypted
    }
    void SetParams(const SqlParams& params) { m_params = params; }
    const DatasetDefinition& Definition() const { return m_definition; }

    void Open();
    void Close();
    bool IsOpen() const { return m_state != State::Inactive; }
    // Being read in the background (ListLoad): not open yet; Open() would wait for the read.
    bool Loading() const { return m_pendingLoad != nullptr; }
    // What a background read of lists (ListLoad) works with: the database and the parameters the
    // list is read with, the read that has it (set by that read, cleared when it lets the list go),
    // and the opening with that read's rows.
    Database& Db() const { return m_db; }
    const SqlParams& Params() const { return m_params; }
    bool LoadedBy(const PendingLoad* load) const { return m_pendingLoad == load; }
    void SetPendingLoad(PendingLoad* load) { m_pendingLoad = load; }
    // Opens the list with the rows of a load (parts in order of part, each ordered by loadOrder);
    // false (the list left as it was) when the parts do not fit together.
    bool OpenWith(std::vector<LoadedRows>& parts);
    // Reads all rows again and goes back to the row with the same key when it is still there.
    void Refresh();
    // Reads only the rows with these keys again (keySql, else the refresh statement): a listed row
    // is updated, a row not listed yet is added, a row the statement no longer finds leaves the
    // list; rows added or whose place in the list's order changed go where loadOrder puts them, so
    // the list stands as a full read would give it. Costs what changed, not a reload: the filter's
    // laid-out columns are kept, brought up to date for these rows; a view in order takes those rows
    // out and in at their places (RowRemoved, RowInserted) without being built again; the current
    // row stays.
    void RefreshRecords(const QVariantList& keys);

    void SetFilter(const DatasetFilter& filter);
    // Sets `filter` and switches filtering on, or, for an empty one, off with no filter kept.
    void ApplyFilter(const DatasetFilter& filter);
    const DatasetFilter& Filter() const { return m_rowFilter.Filter(); }
    void SetFiltered(bool on);
    bool Filtered() const { return m_rowFilter.Filtered(); }
    QString FilterText() const { return m_rowFilter.Filter().Text(); }
    // Lays out the columns a text search of `field` (upper-cased with `upper`) joined to the filter
    // in use reads, as a filter box's first keystroke would: done when the box takes the focus,
    // that keystroke does not wait for them. Nothing is done for a list not open or a column laid
    // out already.
    void PrepareTextFilter(const QString& field, bool upper);
    // How many filter columns were laid out since the list was made (tests watch it).
    int FilterColumnsMade() const { return m_rowFilter.ColumnsMade(); }

    // Orders the rows in memory (stable); an empty list gives back the select's own order (for a
    // list that names it in loadOrder, without reading the rows again).
    void SetSort(const std::vector<SortKey>& keys);
    const std::vector<SortKey>& Sort() const { return m_sort; }
    // The filter, its switch and the order at once: one rebuild of the view, none when nothing
    // changed.
    void SetView(const DatasetFilter& filter, bool filtered, const std::vector<SortKey>& sort);

    // Navigation over the visible rows (filter applied).
    int RecordCount() const { return int(m_view.size()); }
    int RecNo() const { return m_current; } // 0-based, -1 when there is no row
    void SetRecNo(int row);
    void First();
    void Next();
    bool Eof() const { return m_current < 0 || m_current >= RecordCount(); }
    // Makes current the first visible row whose `field` holds `value` (the same value, or the same
    // text). By the key field, the row is found through the list's keys and its place in the view,
    // at the same cost at any length of the list and in any order; by any other field, by a look at
    // every row.
    bool Locate(const QString& field, const QVariant& value);
    bool LocateId(const QVariant& key) { return Locate(m_definition.keyField, key); }
    // The visible rows (their places in the view, ascending) whose `field` is not NULL and reads as
    // `text` whatever the letter case: as the value's own text, or, with `asNumber`, as NumberText
    // gives it (a whole real without its fraction). Found through the column's texts, laid out when
    // first asked for and kept as rows change: a match by several columns looks at the few rows
    // that hold one of them, not at every row.
    std::vector<int> ViewRowsWithText(const QString& field, const QString& text, bool asNumber = false) const;

    QStringList FieldNames() const { return *m_columns; }
    int FieldIndex(const QString& name) const;
    bool HasField(const QString& name) const { return FieldIndex(name) >= 0; }

    // The current row's value (the edit buffer while editing). Encrypted columns come decrypted.
    QVariant Field(const QString& name) const;
    QString AsString(const QString& name) const;
    qint64 AsInt(const QString& name) const;
    double AsFloat(const QString& name) const;
    bool IsNull(const QString& name) const;
    // Any visible row, for grids and loops.
    QVariant Value(int row, int column) const;
    QVariant Value(int row, const QString& name) const;
    // IsNull, AsFloat and AsString of any visible row by column index (FieldIndex), as listed (an
    // edit buffer is not read): a loop over the rows looks no name up and makes no row current.
    bool IsNull(int row, int column) const;
    double AsFloat(int row, int column) const;
    QString AsString(int row, int column) const;
    // The visible rows (their places in the view) in the order their cells lie in memory: a pass
    // that reads every row of a long list goes fastest in this order, the view's own order
    // (sorted, merged from parts read side by side) jumping about in memory at every row.
    std::vector<int> RowsInMemoryOrder() const;
    // A visible row's cells as listed, for a pass over a long list that reads them without making
    // a value each (PackedRow's KindAt, IntAt, RealAt, BytesAt); valid until the list changes.
    // Null for a row out of range, and for a list whose encrypted columns would read as stored:
    // such a list is read through Value.
    const PackedRow* ListedRow(int row) const;

    State GetState() const { return m_state; }
    void Edit();
    void Append();
    void SetField(const QString& name, const QVariant& value);
    // Writes the edit buffer (insert or update) and reads the row back. Raises DbError.
    void Post();
    void Cancel();
    // Runs the delete statement for the current row and takes it out of the list.
    void Delete();
    // Moves the row with this key to where the list's order puts it (the select's order as
    // loadOrder names it, then the user's sort), so that a row added or changed since the load
    // stands where a refresh would show it, whether the filter shows it or not; among equal rows it
    // goes after those with a lower key and before those with a higher one, as a full read gives
    // them. The current row stays current. Nothing moves in a list without a loadOrder.
    void PlaceRow(const QVariant& key);

Q_SIGNALS:
    void LayoutReset();        // rows, filter or order changed as a whole
    void RowChanged(int row);  // one visible row changed
    void RowInserted(int row); // a visible row was inserted at `row`
    void RowRemoved(int row);  // a visible row was removed from `row`
    void CurrentChanged(int row);

private:
    using Row = std::vector<QVariant>; // an edit buffer; listed rows are packed
    // Every path that changes the rows (a value, a row added or taken out, their order in memory)
    // calls this as it changes them: what was made from them (m_cached, the filter's columns) is
    // dropped.
    void MarkRowsChanged();
    // The same for one row written, added, moved or about to be taken out: the filter's laid-out
    // columns are kept and brought up to date for that row alone when next read (what else was
    // made from the rows is dropped). `inPlace`: the rows stay in loadOrder as far as this row goes
    // (its order cells unchanged, or it was put where the order puts it).
    void MarkRowChanged(const PackedRow* row, bool inPlace);
    // Puts `rows` (taken out of m_rows) back where loadOrder puts them, among rows equal to it by the
    // key (`restInOrder`: m_rows are known to be in that order; else they are looked at, and sorted
    // with the others when they are not). False (the rows appended) for a list without loadOrder.
    bool PlaceRows(ListVector<PackedRowPtr>& rows, bool restInOrder);
    // Takes the rows at `places` (ascending) out of m_rows, the others keeping their order, each
    // marked as about to be placed.
    ListVector<PackedRowPtr> TakeRowsAt(const std::vector<size_t>& places);
    // The places in m_rows of `rows` (ascending, each once): found by their cells where every row
    // lies in loadOrder, else by one look at every row's address.
    std::vector<size_t> PlacesOf(const std::vector<const PackedRow*>& rows) const;
    // The same for the view: the places of those of `rows` it shows.
    std::vector<int> ViewPlacesOf(const std::vector<const PackedRow*>& rows) const;
    // The listed rows by key (RefreshRecords): made from the rows when first needed, then kept as
    // rows are added, taken out or written; made anew with the rows.
    void MakeKeyIndex(int keyIndex) const;
    void IndexKey(PackedRow* row);
    void UnindexKey(const PackedRow* row);
    // The rows whose key `key` matches as Locate matches it, through the keys laid out by value;
    // false for a key or a key column they cannot answer for (then every row is looked at).
    bool RowsWithKey(const QVariant& key, std::vector<PackedRow*>& rows) const;
    // The order in which m_rows lie: loadOrder, then the key (a full read gives equal rows by id).
    std::vector<SortKey> PlaceKeys() const;
    // Whether the rows lie in PlaceKeys' order exactly (no row waiting for its place): looked at once
    // after a read, then known as rows are placed.
    bool RowsInPlaceOrder() const;
    // Whether the view stands as RebuildView would build it from rows in PlaceKeys' order: then it is
    // ordered by the user's sort, then by PlaceKeys, and a row's place in it is found by its cells.
    bool ViewInOrder() const;
    // A visible row's place in the view; -1 for a row it does not show.
    int ViewPlaceOf(const PackedRow* row) const;
    // Where `row` goes in a view in order (ViewInOrder, the row not in it).
    size_t ViewPlaceFor(const PackedRow& row) const;
    // The view changed other than at its end: the rows' places in it are to be looked up again.
    void ViewPlacesMoved()
    {
        m_viewPlacesMade = false;
        m_viewLookups = 0;
    }
    // Whether `fresh` sorts where `row` does by loadOrder and its key (those cells unchanged).
    bool SameLoadPlace(const PackedRow& row, const std::vector<QVariant>& fresh) const;
    // RefreshRecords' steps, in their order, over one call's keys and rows (RefreshBatch).
    struct RefreshBatch;
    void CollectKeysOnce(const QVariantList& requested, RefreshBatch& batch) const;
    void FindListedRows(RefreshBatch& batch) const;
    void ReadRowsBack(const QString& sql, RefreshBatch& batch) const;
    void FindLeavingRows(RefreshBatch& batch) const;
    void TakeMovedRowsOutOfView(RefreshBatch& batch);
    void WriteRowsBack(RefreshBatch& batch);
    void PlaceLeavingRows(RefreshBatch& batch, bool wasInLoadOrder);
    void ShowRowsInViewOrder(RefreshBatch& batch, const PackedRow* kept);
    void ShowRefreshedRows(const RefreshBatch& batch, const PackedRow* kept);
    // Whether the cells of `row` that the user's sort orders by hold what `values` holds.
    bool SortedAlike(const PackedRow& row, const Row& values) const;
    void Load();
    void SetColumns(std::shared_ptr<QStringList> columns);
    // The rows in loadOrder again, in memory; false for a list without one.
    bool RestoreLoadOrder();
    void RebuildView();
    // The same, `keep` (a row of m_rows, or none) staying the current row when it is still visible.
    void RebuildView(const PackedRow* keep);
    // The indexes of m_rows in the order of m_sort (stable), kept while the rows and the order stay.
    const std::vector<std::uint32_t>& SortedRows();
    // What the filter reads of the list.
    const ListVector<PackedRowPtr>& ListRows() const override { return m_rows; }
    int ColumnIndex(const QString& name) const override { return FieldIndex(name); }
    bool StoredEncrypted(int column) const override
    {
        return !m_encrypted.empty() && m_encrypted[size_t(column)] && m_cipher;
    }
    QVariant ShownValue(int column, const QVariant& stored) const override { return Decrypted(column, stored); }
    bool ReadBack(Row& row, const QVariant& key);
    SqlParams ParamsFor(const Row& row, const QVariant& oldKey) const;
    QVariant Decrypted(int column, const QVariant& raw) const;
    const PackedRow* CurrentRow() const;
    void CheckBrowse(const char* what) const;

    Database& m_db;
    DatasetDefinition m_definition;
    const FieldCipher* m_cipher = nullptr;
    SqlParams m_params;
    std::shared_ptr<QStringList> m_columns = std::make_shared<QStringList>();
    mutable QHash<QString, int> m_fieldIndexes; // FieldIndex's answers for the columns above
    std::vector<bool> m_encrypted;
    RowArena m_arena;                // the loaded rows and their cells
    ListVector<PackedRowPtr> m_rows; // stable addresses while the view reorders; see MarkRowsChanged
    ListVector<PackedRow*> m_view;
    // Every row of the view knows its place in it (PackedRow::ViewPlace).
    mutable bool m_viewPlacesMade = false;
    mutable int m_viewLookups = 0; // places looked up by the cells since the view last changed
    int m_current = -1;
    State m_state = State::Inactive;
    Row m_buffer;
    QVariant m_bufferOldKey;
    RowFilter m_rowFilter{*this};
    std::vector<SortKey> m_sort;
    // What is made from the rows and kept while they stay as they are (the filter keeps its own).
    struct RowCaches
    {
        // SortedRows' answer and the order it was made for.
        bool sorted = false;
        std::vector<std::uint32_t> sortedRows;
        std::vector<SortKey> sortedBy;
        bool viewBuilt = false; // the view was built from these rows
        // m_rows lie in loadOrder, but for the rows in `unplaced` (written or added since, their
        // place not known): those few are put in their places, the list is not sorted again.
        bool inLoadOrder = false;
        std::vector<const PackedRow*> unplaced;
        // Whether the rows in loadOrder lie by key among equal ones too (PlaceKeys): -1 not known.
        int byKey = -1;
        // The view stands as RebuildView built it from the rows as they lie, but for `viewStrayRow`
        // (a row appended to it since, or none).
        bool viewInOrder = false;
        const PackedRow* viewStrayRow = nullptr;
    };
    mutable RowCaches m_cached;
    // A column's rows by their text, case folded (ViewRowsWithText).
    struct TextIndex
    {
        int column = -1;
        bool asNumber = false;
        RowsByHash rows;
    };
    struct KeyIndex
    {
        bool made = false;
        int column = -1;
        RowsByNumber numbers;           // rows keyed by a whole number, the first listed of each
        std::vector<PackedRow*> others; // rows keyed by any other value (not NULL)
        bool repeated = false;          // a whole number keys more than one row
        // The other rows of a whole number that keys more than one row.
        QHash<qint64, std::vector<PackedRow*>> repeats;
        std::vector<TextIndex> texts;
    };
    void ForgetNumberKeys() const;
    const TextIndex& TextIndexOf(int column, bool asNumber) const;
    mutable KeyIndex m_keys;
    // A filter known to hide no row: a view built with it showed every row, and every row written,
    // added or moved since passes it. Switching it on or off, or for an empty one, leaves the view
    // as it is (an import sets the list's filter aside and back around every file).
    bool m_showsAll = false;
    DatasetFilter m_showsAllFilter;
    // Whether the view with `filter` on shows every row, as far as that is known.
    bool ShowsAllRows(const DatasetFilter& filter) const
    {
        return filter.IsEmpty() || (m_showsAll && filter == m_showsAllFilter);
    }
    PendingLoad* m_pendingLoad = nullptr; // reading this list in the background
};

// Opens the lists that are not open yet, reading them side by side (ListLoad, storage/listload.h).
void OpenDatasets(const std::vector<Dataset*>& lists);

// Sets a list's view aside while a pass changes it: the filter, its switch, the order and the
// current row (by key) are put back when the guard ends, on every path out of the pass. An edit
// left open by a failure is cancelled first; a current row that is gone gives the first row.
class DatasetViewGuard
{
public:
    explicit DatasetViewGuard(Dataset& list);
    ~DatasetViewGuard();
    DatasetViewGuard(const DatasetViewGuard&) = delete;
    DatasetViewGuard& operator=(const DatasetViewGuard&) = delete;

    // The rows are given back on the first row instead of the remembered one.
    void ReturnToFirstRow() { m_toFirst = true; }

private:
    Dataset& m_list;
    DatasetFilter m_filter;
    bool m_filtered;
    std::vector<SortKey> m_sort;
    QVariant m_key;
    bool m_wasEditing;
    bool m_toFirst = false;
};
