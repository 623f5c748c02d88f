#include "storage/dataset.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include <QHash>
#include <QLocale>

#include "common/define.h"
#include "storage/datasetvalues.h"
#include "storage/readrows.h"
#include "storage/rowsort.h"

Dataset::Dataset(Database& db, DatasetDefinition definition, QObject* parent)
    : QObject(parent), m_db(db), m_definition(std::move(definition))
{
}

Dataset::~Dataset()
{
    // The rows first: they lie in the arena.
    m_view.clear();
    m_rows.clear();
}

void Dataset::Open()
{
    // A list still being read in the background is taken from there.
    if (m_pendingLoad)
        m_pendingLoad->Finish();
    if (IsOpen())
        return;
    Load();
    m_state = State::Browse;
    RebuildView();
}

bool Dataset::OpenWith(std::vector<LoadedRows>& parts)
{
    if (!MergeParts(parts, m_definition.loadOrder))
        return false;
    SetColumns(parts.front().columns);
    MarkRowsChanged();
    m_keys = KeyIndex();
    m_view.clear();
    m_rows = std::move(parts.front().rows);
    m_arena.Clear();
    m_arena.Adopt(std::move(parts.front().arena));
    m_rowFilter.AdoptColumns(parts.front().filterColumns);
    parts.clear();
    m_cached.inLoadOrder = true;
    m_state = State::Browse;
    RebuildView();
    return true;
}

void Dataset::Close()
{
    MarkRowsChanged();
    m_keys = KeyIndex();
    m_rows.clear();
    m_arena.Clear();
    m_view.clear();
    ViewPlacesMoved();
    m_current = -1;
    m_state = State::Inactive;
    Q_EMIT LayoutReset();
}

void Dataset::Refresh()
{
    if (!IsOpen()) {
        Open();
        return;
    }
    const QVariant key = CurrentRow() ? Field(m_definition.keyField) : QVariant();
    m_state = State::Browse;
    Load();
    RebuildView();
    if (key.isValid())
        LocateId(key);
}

namespace {
bool Integral(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::ULongLong;
}

// Whether two cells hold the same value of the same kind.
bool SameCell(const QVariant& before, const QVariant& after)
{
    return before.isNull() == after.isNull() && before.typeId() == after.typeId() && before == after;
}
} // namespace

// One RefreshRecords call's keys and rows, handed from step to step.
struct Dataset::RefreshBatch
{
    int keyIndex = -1;
    bool placing = false; // the list keeps an order (loadOrder)
    QVariantList keys;    // each once
    // The place in `keys` of each key by its number (whole numbers) or its text (anything else).
    QHash<qint64, qsizetype> numberKeys;
    QHash<QString, qsizetype> textKeys;
    // Per key: its listed row (or none), the row read back, whether it was read back, whether its
    // place in the list's order changes.
    std::vector<PackedRow*> listed;
    std::vector<Row> fresh;
    std::vector<bool> found;
    std::vector<bool> moves;
    std::vector<const PackedRow*> gone; // listed rows not read back
    std::vector<size_t> places;         // in m_rows, of the rows that leave their places
    // A view in order kept as it is, and per key whether its row left it and whether it showed it.
    bool viewInOrder = false;
    std::vector<char> relocated;
    std::vector<char> wasShown;
    std::vector<const PackedRow*> changed; // shown, and shown where they were
    std::vector<PackedRow*> addedRows;     // per key, the row added for it
    bool viewChanged = false;
};

void Dataset::RefreshRecords(const QVariantList& requested)
{
    if (!IsOpen() || requested.isEmpty())
        return;
    CheckBrowse("RefreshRecords");
    RefreshBatch batch;
    batch.keyIndex = FieldIndex(m_definition.keyField);
    const QString& sql = m_definition.keySql.isEmpty() ? m_definition.refreshSql : m_definition.keySql;
    if (batch.keyIndex < 0 || sql.isEmpty())
        return;

    CollectKeysOnce(requested, batch);
    FindListedRows(batch);
    ReadRowsBack(sql, batch);
    const bool wasInLoadOrder = m_cached.inLoadOrder;
    const PackedRow* current = CurrentRow();
    FindLeavingRows(batch);
    TakeMovedRowsOutOfView(batch);
    WriteRowsBack(batch);
    const bool keepCurrent = current && std::find(batch.gone.begin(), batch.gone.end(), current) == batch.gone.end();
    const PackedRow* kept = keepCurrent ? current : nullptr;
    if (!batch.places.empty())
        PlaceLeavingRows(batch, wasInLoadOrder);
    if (batch.viewInOrder && RowsInPlaceOrder()) {
        ShowRowsInViewOrder(batch, kept);
        return;
    }
    ShowRefreshedRows(batch, kept);
}

// The keys, each once: whole numbers compared as numbers (no text is made per row), anything else
// as its text. A key named twice (3 and 3, or 3 and "3") is one row: it is read back once, so it is
// never appended a second time.
void Dataset::CollectKeysOnce(const QVariantList& requested, RefreshBatch& batch) const
{
    QVariantList& keys = batch.keys;
    QHash<qint64, qsizetype>& numberKeys = batch.numberKeys;
    QHash<QString, qsizetype>& textKeys = batch.textKeys;
    for (const QVariant& key : requested) {
        const qsizetype i = keys.size();
        if (Integral(key)) {
            if (numberKeys.contains(key.toLongLong()))
                continue;
            numberKeys.insert(key.toLongLong(), i);
            keys.push_back(key);
            continue;
        }
        const QString text = ValueText(key);
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        const bool numeric = ok && QString::number(number) == text;
        if (textKeys.contains(text) || (numeric && numberKeys.contains(number)))
            continue;
        textKeys.insert(text, i);
        if (numeric)
            numberKeys.insert(number, i);
        keys.push_back(key);
    }
}

// The listed row of each key, through the keys laid out by value: a few rows of 400,000 are found
// without visiting the others.
void Dataset::FindListedRows(RefreshBatch& batch) const
{
    const int keyIndex = batch.keyIndex;
    if (!m_keys.made || m_keys.column != keyIndex)
        MakeKeyIndex(keyIndex);
    std::vector<PackedRow*>& listed = batch.listed;
    listed.assign(size_t(batch.keys.size()), nullptr);
    for (auto it = batch.numberKeys.cbegin(); it != batch.numberKeys.cend(); ++it)
        listed[size_t(it.value())] = m_keys.numbers.Find(it.key());
    for (PackedRow* row : m_keys.others) {
        const QVariant value = row->Value(keyIndex);
        const qsizetype at = Integral(value)            ? batch.numberKeys.value(value.toLongLong(), -1)
                             : batch.textKeys.isEmpty() ? -1
                                                        : batch.textKeys.value(ValueText(value), -1);
        if (at >= 0 && !listed[size_t(at)])
            listed[size_t(at)] = row;
    }
}

// Each row read back with one prepared statement, before any listed row changes.
void Dataset::ReadRowsBack(const QString& sql, RefreshBatch& batch) const
{
    const int keyIndex = batch.keyIndex;
    const QVariantList& keys = batch.keys;
    Statement statement(m_db.Handle(), sql);
    std::vector<int> target;
    for (int c = 0; c < statement.ColumnCount(); ++c)
        target.push_back(FieldIndex(statement.ColumnName(c)));
    SqlParams blank;
    for (const QString& column : *m_columns)
        blank.insert(column, QVariant());
    batch.fresh.resize(size_t(keys.size()));
    batch.found.assign(size_t(keys.size()), false);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QVariant& key = keys.at(i);
        SqlParams params = blank;
        params.insert(m_definition.keyField, key);
        params.insert(QStringLiteral("OLD_") + m_definition.keyField, key);
        statement.Reset();
        statement.Bind(params);
        if (!statement.Step())
            continue;
        batch.found[size_t(i)] = true;
        Row& values = batch.fresh[size_t(i)];
        const PackedRow* row = batch.listed[size_t(i)];
        values = row ? row->Values() : Row(size_t(m_columns->size()));
        values[size_t(keyIndex)] = key;
        for (size_t c = 0; c < target.size(); ++c)
            if (target[c] >= 0)
                values[size_t(target[c])] = statement.Column(int(c));
    }
    statement.Reset();
}

// The rows that leave their places: those gone and, in a list that keeps an order, those whose
// place in it changes and those written earlier whose place was not known. Their places are found
// while every row still has the cells it was placed by.
void Dataset::FindLeavingRows(RefreshBatch& batch) const
{
    batch.placing = !m_definition.loadOrder.empty();
    const std::vector<PackedRow*>& listed = batch.listed;
    batch.moves.assign(size_t(batch.keys.size()), false);
    std::vector<const PackedRow*> leaving;
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!listed[i])
            continue;
        if (!batch.found[i])
            batch.gone.push_back(listed[i]);
        else if (!SameLoadPlace(*listed[i], batch.fresh[i]))
            batch.moves[i] = true;
        else
            continue;
        leaving.push_back(listed[i]);
    }
    if (batch.placing)
        leaving.insert(leaving.end(), m_cached.unplaced.begin(), m_cached.unplaced.end());
    batch.places = PlacesOf(leaving);
}

// A user's sort orders by the values shown: a row whose sorted cells change moves.
bool Dataset::SortedAlike(const PackedRow& row, const Row& values) const
{
    for (const SortKey& key : m_sort) {
        const int column = FieldIndex(key.field);
        if (column >= 0 && !SameCell(row.Value(column), values[size_t(column)]))
            return false;
    }
    return true;
}

// A view that stands in order is not built again: the rows whose place in it changes (gone, or
// moved by the list's order or the user's sort) leave it now, found by the cells they were placed
// by, and come back (ShowRowsInViewOrder) where the order puts them.
void Dataset::TakeMovedRowsOutOfView(RefreshBatch& batch)
{
    const std::vector<PackedRow*>& listed = batch.listed;
    batch.viewInOrder = batch.placing && ViewInOrder();
    batch.relocated.assign(size_t(batch.keys.size()), 0);
    batch.wasShown.assign(size_t(batch.keys.size()), 0);
    if (!batch.viewInOrder)
        return;
    std::vector<int> out;
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!listed[i])
            continue;
        const int at = ViewPlaceOf(listed[i]);
        batch.wasShown[i] = at >= 0;
        batch.relocated[i] = !batch.found[i] || batch.moves[i] || !SortedAlike(*listed[i], batch.fresh[i]);
        if (batch.relocated[i] && at >= 0)
            out.push_back(at);
    }
    std::sort(out.begin(), out.end(), std::greater<>());
    for (const int at : out) {
        m_view.erase(m_view.begin() + at);
        ViewPlacesMoved();
        Q_EMIT RowRemoved(at);
    }
}

// The rows read back: written where they stand, or added at the end.
void Dataset::WriteRowsBack(RefreshBatch& batch)
{
    const std::vector<PackedRow*>& listed = batch.listed;
    batch.addedRows.assign(size_t(batch.keys.size()), nullptr);
    batch.viewChanged = !batch.places.empty();
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!batch.found[i])
            continue;
        PackedRow* row = listed[i];
        if (row) {
            const bool wasVisible = m_rowFilter.Matches(*row);
            const bool sortedLike = SortedAlike(*row, batch.fresh[i]);
            UnindexKey(row);
            row->Assign(batch.fresh[i]);
            IndexKey(row);
            MarkRowChanged(row, !batch.moves[i]);
            if (batch.moves[i] || !sortedLike || wasVisible != m_rowFilter.Matches(*row))
                batch.viewChanged = true;
            else if (wasVisible)
                batch.changed.push_back(row);
            continue;
        }
        m_rows.push_back(NewRow(batch.fresh[i]));
        PackedRow* added = m_rows.back().get();
        batch.addedRows[i] = added;
        IndexKey(added);
        MarkRowChanged(added, false);
        if (batch.placing)
            batch.places.push_back(m_rows.size() - 1);
        batch.viewChanged = true;
    }
}

// The rows added or moved, and those written earlier whose place was not known, go where the list's
// order puts them: the list then stands as a full read gives it. The rows gone are freed.
void Dataset::PlaceLeavingRows(RefreshBatch& batch, bool wasInLoadOrder)
{
    const std::vector<const PackedRow*>& gone = batch.gone;
    if (!gone.empty()) {
        // The view must not point at rows that are about to be freed (a view in order has let them
        // go already).
        if (!batch.viewInOrder) {
            m_view.clear();
            ViewPlacesMoved();
            m_current = -1;
        }
        for (const PackedRow* row : gone)
            UnindexKey(row);
        auto& unplaced = m_cached.unplaced;
        unplaced.erase(std::remove_if(unplaced.begin(), unplaced.end(),
                                      [&](const PackedRow* row) {
                                          return std::find(gone.begin(), gone.end(), row) != gone.end();
                                      }),
                       unplaced.end());
    }
    ListVector<PackedRowPtr> taken = TakeRowsAt(batch.places);
    ListVector<PackedRowPtr> toPlace;
    for (PackedRowPtr& row : taken)
        if (std::find(gone.begin(), gone.end(), row.get()) == gone.end())
            toPlace.push_back(std::move(row));
    taken.clear();
    if (!toPlace.empty())
        PlaceRows(toPlace, wasInLoadOrder);
}

// The rows that left the view, and those it shows or hides now, go in or out where the view's order
// puts them; the rows between shift by one. `kept` (or none) stays the current row.
void Dataset::ShowRowsInViewOrder(RefreshBatch& batch, const PackedRow* kept)
{
    const std::vector<PackedRow*>& listed = batch.listed;
    m_cached.viewInOrder = true;
    m_cached.viewStrayRow = nullptr;
    const auto showAt = [&](PackedRow* row) {
        const size_t to = ViewPlaceFor(*row);
        m_view.insert(m_view.begin() + ptrdiff_t(to), row);
        ViewPlacesMoved();
        row->SetViewPlace(std::uint32_t(to));
        Q_EMIT RowInserted(int(to));
    };
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!batch.found[i])
            continue;
        PackedRow* row = listed[i] ? listed[i] : batch.addedRows[i];
        const bool shown = m_rowFilter.Matches(*row);
        if (!listed[i] || batch.relocated[i] || !batch.wasShown[i]) {
            if (shown)
                showAt(row);
        } else if (!shown) {
            const int at = ViewPlaceOf(row);
            if (at >= 0) {
                m_view.erase(m_view.begin() + at);
                ViewPlacesMoved();
                Q_EMIT RowRemoved(at);
            }
        } else {
            batch.changed.push_back(row);
        }
    }
    m_cached.viewBuilt = true; // as RebuildView would build it
    for (const int row : ViewPlacesOf(batch.changed))
        Q_EMIT RowChanged(row);
    const int was = m_current;
    m_current = kept ? ViewPlaceOf(kept) : -1;
    if (m_current < 0 && RecordCount() > 0)
        m_current = 0;
    if (m_current != was || kept != CurrentRow())
        Q_EMIT CurrentChanged(m_current);
}

// The view built again where rows came, went or moved in it; else the rows written where they are
// shown reported changed. `kept` (or none) stays the current row.
void Dataset::ShowRefreshedRows(const RefreshBatch& batch, const PackedRow* kept)
{
    if (batch.viewChanged) {
        RebuildView(kept);
        return;
    }
    for (const int row : ViewPlacesOf(batch.changed))
        Q_EMIT RowChanged(row);
    if (m_current < 0 && RecordCount() > 0) {
        m_current = 0;
        Q_EMIT CurrentChanged(m_current);
    }
}

void Dataset::ForgetNumberKeys() const
{
    m_keys.made = false;
    m_keys.column = -1;
    m_keys.numbers = RowsByNumber();
    m_keys.others.clear();
    m_keys.repeated = false;
    m_keys.repeats.clear();
}

void Dataset::MakeKeyIndex(int keyIndex) const
{
    ForgetNumberKeys();
    m_keys.column = keyIndex;
    m_keys.numbers.Reserve(m_rows.size());
    m_keys.made = true;
    // The rows lie far apart in memory, and so do the keys' places in the table: each is asked for
    // some rows ahead of its turn, so that the waits for memory overlap.
    const size_t n = m_rows.size();
    for (size_t r = 0; r < n; ++r) {
        if (r + 24 < n)
            __builtin_prefetch(m_rows[r + 24].get());
        if (r + 16 < n)
            m_rows[r + 16]->PrefetchBlock();
        if (r + 8 < n)
            m_rows[r + 8]->PrefetchCell(keyIndex);
        if (r + 4 < n && m_rows[r + 4]->KindAt(keyIndex) == PackedRow::Kind::Int)
            m_keys.numbers.Prefetch(m_rows[r + 4]->IntAt(keyIndex));
        PackedRow* row = m_rows[r].get();
        switch (row->KindAt(keyIndex)) {
        case PackedRow::Kind::Null:
            break;
        case PackedRow::Kind::Int:
            // The first listed keeps a key that several rows have; the others are kept beside it.
            if (!m_keys.numbers.Insert(row->IntAt(keyIndex), row)) {
                m_keys.repeated = true;
                m_keys.repeats[row->IntAt(keyIndex)].push_back(row);
            }
            break;
        default:
            m_keys.others.push_back(row);
            break;
        }
    }
}

namespace {
// A cell's text as a text index holds it: the hash of its text, case folded, mixed so that its high
// bits (a table's place) spread.
quint64 TextHash(const QString& folded)
{
    return quint64(qHash(folded, size_t(0))) * 0x9E3779B97F4A7C15ull;
}

quint64 IndexedText(const QVariant& value, bool asNumber)
{
    return TextHash((asNumber ? NumberText(value) : value.toString()).toCaseFolded());
}

void EraseRow(std::vector<PackedRow*>& rows, const PackedRow* row)
{
    rows.erase(std::remove(rows.begin(), rows.end(), row), rows.end());
}
} // namespace

const Dataset::TextIndex& Dataset::TextIndexOf(int column, bool asNumber) const
{
    for (const TextIndex& index : m_keys.texts)
        if (index.column == column && index.asNumber == asNumber)
            return index;
    TextIndex index;
    index.column = column;
    index.asNumber = asNumber;
    index.rows.Reserve(m_rows.size());
    for (const PackedRowPtr& row : m_rows) {
        if (row->KindAt(column) == PackedRow::Kind::Null)
            continue;
        index.rows.Insert(IndexedText(row->Value(column), asNumber), row.get());
    }
    m_keys.texts.push_back(std::move(index));
    return m_keys.texts.back();
}

void Dataset::IndexKey(PackedRow* row)
{
    for (TextIndex& index : m_keys.texts)
        if (row->KindAt(index.column) != PackedRow::Kind::Null)
            index.rows.Insert(IndexedText(row->Value(index.column), index.asNumber), row);
    if (!m_keys.made)
        return;
    switch (row->KindAt(m_keys.column)) {
    case PackedRow::Kind::Null:
        return;
    case PackedRow::Kind::Int:
        // The first listed keeps a key that several rows have.
        if (!m_keys.numbers.Insert(row->IntAt(m_keys.column), row)) {
            m_keys.repeated = true;
            m_keys.repeats[row->IntAt(m_keys.column)].push_back(row);
        }
        return;
    default:
        m_keys.others.push_back(row);
        return;
    }
}

void Dataset::UnindexKey(const PackedRow* row)
{
    for (TextIndex& index : m_keys.texts) {
        if (row->KindAt(index.column) == PackedRow::Kind::Null)
            continue;
        index.rows.Erase(IndexedText(row->Value(index.column), index.asNumber), row);
    }
    if (!m_keys.made)
        return;
    switch (row->KindAt(m_keys.column)) {
    case PackedRow::Kind::Null:
        return;
    case PackedRow::Kind::Int: {
        const qint64 key = row->IntAt(m_keys.column);
        const auto repeats = m_keys.repeats.find(key);
        if (m_keys.numbers.Find(key) != row) {
            if (repeats != m_keys.repeats.end()) {
                EraseRow(repeats.value(), row);
                if (repeats->empty())
                    m_keys.repeats.erase(repeats);
            }
            return;
        }
        // Another row of the same key takes its place (the first listed) when the index is made
        // again.
        if (repeats != m_keys.repeats.end())
            ForgetNumberKeys();
        else
            m_keys.numbers.Erase(key, row);
        return;
    }
    default:
        m_keys.others.erase(std::remove(m_keys.others.begin(), m_keys.others.end(), row), m_keys.others.end());
        return;
    }
}

size_t RowsByNumber::Home(qint64 key) const
{
    // Fibonacci hashing: ids that follow each other spread over the table.
    return size_t((quint64(key) * 0x9E3779B97F4A7C15ull) >> (64 - m_bits));
}

void RowsByNumber::Reserve(size_t count)
{
    int bits = 4;
    while ((size_t(1) << bits) * 4 < (count + 1) * 5)
        ++bits;
    if (bits <= m_bits)
        return;
    ListVector<Entry> old(size_t(1) << bits, Entry{0, nullptr});
    old.swap(m_entries);
    m_bits = bits;
    m_count = 0;
    for (const Entry& entry : old)
        if (entry.row)
            Insert(entry.key, entry.row);
}

void RowsByNumber::Prefetch(qint64 key) const
{
    if (!m_entries.empty())
        __builtin_prefetch(&m_entries[Home(key)]);
}

PackedRow* RowsByNumber::Find(qint64 key) const
{
    if (m_entries.empty())
        return nullptr;
    const size_t mask = m_entries.size() - 1;
    for (size_t i = Home(key);; i = (i + 1) & mask) {
        const Entry& entry = m_entries[i];
        if (!entry.row)
            return nullptr;
        if (entry.key == key)
            return entry.row;
    }
}

bool RowsByNumber::Insert(qint64 key, PackedRow* row)
{
    Reserve(m_count + 1);
    const size_t mask = m_entries.size() - 1;
    for (size_t i = Home(key);; i = (i + 1) & mask) {
        Entry& entry = m_entries[i];
        if (!entry.row) {
            entry = {key, row};
            ++m_count;
            return true;
        }
        if (entry.key == key)
            return false;
    }
}

void RowsByNumber::Erase(qint64 key, const PackedRow* row)
{
    if (m_entries.empty())
        return;
    const size_t mask = m_entries.size() - 1;
    size_t i = Home(key);
    while (m_entries[i].row && m_entries[i].key != key)
        i = (i + 1) & mask;
    if (m_entries[i].row != row || !row)
        return;
    // The entries after it that could not have their own place move up into the gap, so that every
    // entry stays reachable from its own place.
    for (size_t j = (i + 1) & mask; m_entries[j].row; j = (j + 1) & mask) {
        const size_t home = Home(m_entries[j].key);
        const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!between) {
            m_entries[i] = m_entries[j];
            i = j;
        }
    }
    m_entries[i] = {0, nullptr};
    --m_count;
}

void RowsByHash::Reserve(size_t count)
{
    m_entries.reserve(count);
    Grow(count);
}

void RowsByHash::Grow(size_t count)
{
    int bits = 4;
    while ((size_t(1) << bits) < count)
        ++bits;
    if (bits <= m_bits)
        return;
    m_bits = bits;
    m_heads.assign(size_t(1) << bits, kNone);
    // The chains are made again for the new places; the free entries stay free.
    for (std::uint32_t e = 0; e < m_entries.size(); ++e) {
        Entry& entry = m_entries[e];
        if (!entry.row)
            continue;
        std::uint32_t& head = m_heads[Home(entry.hash)];
        entry.next = head;
        head = e;
    }
}

void RowsByHash::Insert(quint64 hash, PackedRow* row)
{
    Grow(m_count + 1);
    std::uint32_t e = m_free;
    if (e != kNone) {
        m_free = m_entries[e].next;
    } else {
        e = std::uint32_t(m_entries.size());
        m_entries.push_back({});
    }
    std::uint32_t& head = m_heads[Home(hash)];
    m_entries[e] = {hash, row, head};
    head = e;
    ++m_count;
}

void RowsByHash::Find(quint64 hash, std::vector<PackedRow*>& rows) const
{
    if (m_heads.empty())
        return;
    for (std::uint32_t e = m_heads[Home(hash)]; e != kNone; e = m_entries[e].next)
        if (m_entries[e].hash == hash)
            rows.push_back(m_entries[e].row);
}

void RowsByHash::Erase(quint64 hash, const PackedRow* row)
{
    if (m_heads.empty() || !row)
        return;
    for (std::uint32_t* link = &m_heads[Home(hash)]; *link != kNone; link = &m_entries[*link].next) {
        Entry& entry = m_entries[*link];
        if (entry.hash != hash || entry.row != row)
            continue;
        const std::uint32_t e = *link;
        *link = entry.next;
        entry = {0, nullptr, m_free};
        m_free = e;
        --m_count;
        return;
    }
}

namespace {
// The places in `all` of `rows` (ascending, each once): found by their cells with `order` when
// given (every row of `all` lies in it), else by one look at every row's address.
template <typename Rows>
std::vector<size_t> PlacesIn(const Rows& all, const std::vector<const PackedRow*>& rows, const RowOrder* order)
{
    using Entry = typename Rows::value_type;
    std::vector<size_t> places;
    if (rows.empty())
        return places;
    bool found = order != nullptr;
    for (size_t k = 0; found && k < rows.size(); ++k) {
        const PackedRow& row = *rows[k];
        const auto first = std::lower_bound(all.begin(), all.end(), row,
                                            [&](const Entry& a, const PackedRow& b) { return order->Before(*a, b); });
        const auto last = std::upper_bound(first, all.end(), row,
                                           [&](const PackedRow& a, const Entry& b) { return order->Before(a, *b); });
        const auto at = std::find_if(first, last, [&](const Entry& p) { return &*p == &row; });
        found = at != last;
        if (found)
            places.push_back(size_t(at - all.begin()));
    }
    if (!found) {
        places.clear();
        std::vector<const PackedRow*> wanted = rows;
        const std::less<const PackedRow*> less;
        std::sort(wanted.begin(), wanted.end(), less);
        for (size_t r = 0; r < all.size(); ++r) {
            const PackedRow* row = &*all[r];
            if (!less(row, wanted.front()) && !less(wanted.back(), row) &&
                std::binary_search(wanted.begin(), wanted.end(), row, less))
                places.push_back(r);
        }
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}
} // namespace

std::vector<size_t> Dataset::PlacesOf(const std::vector<const PackedRow*>& rows) const
{
    // In a list whose rows all lie in its order, each is found by its cells (by the key too, where
    // equal rows are known to lie by it).
    const RowOrder order(*m_columns, RowsInPlaceOrder() ? PlaceKeys() : m_definition.loadOrder);
    const bool inOrder =
        !m_definition.loadOrder.empty() && order.Valid() && m_cached.inLoadOrder && m_cached.unplaced.empty();
    return PlacesIn(m_rows, rows, inOrder ? &order : nullptr);
}

std::vector<int> Dataset::ViewPlacesOf(const std::vector<const PackedRow*>& rows) const
{
    std::vector<int> places;
    for (const PackedRow* row : rows)
        if (const int at = ViewPlaceOf(row); at >= 0)
            places.push_back(at);
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

std::vector<SortKey> Dataset::PlaceKeys() const
{
    std::vector<SortKey> keys = m_definition.loadOrder;
    const QString& key = m_definition.keyField;
    if (!keys.empty() && FieldIndex(key) >= 0 && std::none_of(keys.begin(), keys.end(), [&](const SortKey& k) {
            return k.field.compare(key, Qt::CaseInsensitive) == 0;
        }))
        keys.push_back({key, false});
    return keys;
}

bool Dataset::RowsInPlaceOrder() const
{
    if (m_definition.loadOrder.empty() || !m_cached.inLoadOrder || !m_cached.unplaced.empty())
        return false;
    if (m_cached.byKey < 0) {
        // Once after a read: the rows lie there as the read gave them.
        const RowOrder order(*m_columns, PlaceKeys());
        m_cached.byKey = order.Valid() && std::is_sorted(m_rows.begin(), m_rows.end(),
                                                         [&](const PackedRowPtr& a, const PackedRowPtr& b) {
                                                             return order.Before(*a, *b);
                                                         })
                             ? 1
                             : 0;
    }
    return m_cached.byKey == 1;
}

namespace {
// The order of a view built from rows in their place order: the user's sort (the keys the list has
// a column for, by the values shown), then the place order.
class ViewOrder
{
public:
    ViewOrder(const QStringList& columns, const std::vector<SortKey>& sort, const std::vector<SortKey>& place)
        : m_shown(columns, Known(columns, sort), RowOrder::Cells::Shown), m_place(columns, place)
    {
    }
    bool Before(const PackedRow& a, const PackedRow& b) const
    {
        const int c = m_shown.Compare(a, b);
        return c != 0 ? c < 0 : m_place.Before(a, b);
    }

private:
    static std::vector<SortKey> Known(const QStringList& columns, const std::vector<SortKey>& keys)
    {
        std::vector<SortKey> known;
        for (const SortKey& key : keys)
            if (columns.contains(key.field, Qt::CaseInsensitive))
                known.push_back(key);
        return known;
    }
    RowOrder m_shown;
    RowOrder m_place;
};

// Past this many places looked up by their cells in one view, every row's place is noted at once.
constexpr int kLookupsByCells = 64;
} // namespace

bool Dataset::ViewInOrder() const
{
    return m_cached.viewInOrder && !m_cached.viewStrayRow && RowsInPlaceOrder();
}

int Dataset::ViewPlaceOf(const PackedRow* row) const
{
    if (!row)
        return -1;
    const auto noted = [&]() {
        const std::uint32_t at = row->ViewPlace();
        return at < m_view.size() && m_view[at] == row ? int(at) : -1;
    };
    if (const int at = noted(); at >= 0 || m_viewPlacesMade)
        return at;
    if (m_viewLookups < kLookupsByCells && ViewInOrder()) {
        ++m_viewLookups;
        const ViewOrder order(*m_columns, m_sort, PlaceKeys());
        auto it = std::lower_bound(m_view.begin(), m_view.end(), row,
                                   [&](const PackedRow* a, const PackedRow* b) { return order.Before(*a, *b); });
        for (; it != m_view.end() && !order.Before(*row, **it); ++it) {
            if (*it == row) {
                row->SetViewPlace(std::uint32_t(it - m_view.begin()));
                return int(it - m_view.begin());
            }
        }
        return -1;
    }
    for (size_t r = 0; r < m_view.size(); ++r)
        m_view[r]->SetViewPlace(std::uint32_t(r));
    m_viewPlacesMade = true;
    return noted();
}

size_t Dataset::ViewPlaceFor(const PackedRow& row) const
{
    const ViewOrder order(*m_columns, m_sort, PlaceKeys());
    return size_t(std::upper_bound(m_view.begin(), m_view.end(), &row,
                                   [&](const PackedRow* a, const PackedRow* b) { return order.Before(*a, *b); }) -
                  m_view.begin());
}

bool Dataset::RowsWithKey(const QVariant& key, std::vector<PackedRow*>& rows) const
{
    rows.clear();
    const int column = FieldIndex(m_definition.keyField);
    if (column < 0 || StoredEncrypted(column) || key.isNull() || !key.isValid())
        return false;
    // The whole number a row's key must hold to match: the same value, or the same text.
    std::optional<qint64> number;
    const int type = key.typeId();
    if (Integral(key) || type == QMetaType::Bool) {
        number = key.toLongLong();
    } else if (type == QMetaType::Double) {
        const double d = key.toDouble();
        if (!std::isfinite(d) || std::fabs(d) >= 9007199254740992.0) // 2^53: not every whole number is a double
            return false;
        if (d == std::trunc(d))
            number = qint64(d);
    } else if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        const QString text = ValueText(key);
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        if (ok && QString::number(n) == text)
            number = n;
    } else {
        return false;
    }
    if (!m_keys.made || m_keys.column != column)
        MakeKeyIndex(column);
    if (number) {
        if (PackedRow* row = m_keys.numbers.Find(*number))
            rows.push_back(row);
        if (const auto it = m_keys.repeats.constFind(*number); it != m_keys.repeats.constEnd())
            rows.insert(rows.end(), it->begin(), it->end());
    }
    if (!m_keys.others.empty()) {
        const QString text = ValueText(key);
        for (PackedRow* row : m_keys.others) {
            const QVariant v = row->Value(column);
            if (CompareValues(v, key) == 0 || ValueText(v) == text)
                rows.push_back(row);
        }
    }
    return true;
}

std::vector<int> Dataset::ViewRowsWithText(const QString& field, const QString& text, bool asNumber) const
{
    std::vector<int> places;
    const int column = FieldIndex(field);
    if (column < 0)
        return places;
    const auto same = [&](const QVariant& v) {
        return !v.isNull() && (asNumber ? NumberText(v) : v.toString()).compare(text, Qt::CaseInsensitive) == 0;
    };
    if (StoredEncrypted(column)) {
        for (int r = 0; r < RecordCount(); ++r)
            if (same(Value(r, column)))
                places.push_back(r);
        return places;
    }
    std::vector<PackedRow*> rows;
    TextIndexOf(column, asNumber).rows.Find(TextHash(text.toCaseFolded()), rows);
    for (const PackedRow* row : rows)
        if (same(row->Value(column)))
            if (const int at = ViewPlaceOf(row); at >= 0)
                places.push_back(at);
    std::sort(places.begin(), places.end());
    return places;
}

bool Dataset::SameLoadPlace(const PackedRow& row, const std::vector<QVariant>& fresh) const
{
    if (m_definition.loadOrder.empty())
        return true;
    // The key too: among equal rows a row lies by it.
    for (const SortKey& key : PlaceKeys()) {
        const int column = FieldIndex(key.field);
        if (column < 0 || size_t(column) >= fresh.size())
            return false;
        if (!SameCell(row.Value(column), fresh[size_t(column)]))
            return false;
    }
    return true;
}

bool Dataset::PlaceRows(ListVector<PackedRowPtr>& rows, bool restInOrder)
{
    const RowOrder order(*m_columns, PlaceKeys());
    const auto before = [&order](const PackedRowPtr& a, const PackedRowPtr& b) { return order.Before(*a, *b); };
    const bool valid = !m_definition.loadOrder.empty() && order.Valid();
    if (valid && (restInOrder || std::is_sorted(m_rows.begin(), m_rows.end(), before))) {
        // Among the rows equal to it by its order cells, each goes by its key, where a full read
        // puts it: where each goes is found among the rows as they lie, then all are put there in
        // one pass from the end (the rows in between move once, whatever the number placed).
        std::stable_sort(rows.begin(), rows.end(), before);
        std::vector<size_t> at(rows.size());
        for (size_t k = 0; k < rows.size(); ++k)
            at[k] = size_t(std::upper_bound(m_rows.begin(), m_rows.end(), rows[k], before) - m_rows.begin());
        size_t from = m_rows.size();
        m_rows.resize(m_rows.size() + rows.size());
        auto to = m_rows.end();
        for (size_t k = rows.size(); k-- > 0;) {
            to = std::move_backward(m_rows.begin() + ptrdiff_t(at[k]), m_rows.begin() + ptrdiff_t(from), to);
            from = at[k];
            *--to = std::move(rows[k]);
        }
        rows.clear();
        m_cached.inLoadOrder = true;
        m_cached.unplaced.clear();
        return true;
    }
    for (auto& row : rows)
        m_rows.push_back(std::move(row));
    rows.clear();
    // The other rows are out of order too: all of them are sorted, once (a stable sort keeps the
    // rows' own order among equals, as a full read does).
    if (!valid)
        return false;
    MarkRowsChanged();
    ListVector<LaidOutKey> laidOut;
    KeyedSort::Sort(m_rows, order, laidOut);
    m_cached.inLoadOrder = true;
    m_cached.byKey = 1;
    return true;
}

void Dataset::SetColumns(std::shared_ptr<QStringList> columns)
{
    m_fieldIndexes.clear();
    m_columns = std::move(columns);
    m_encrypted.assign(size_t(m_columns->size()), false);
    for (int i = 0; i < m_columns->size(); ++i)
        for (const QString& e : m_definition.encryptedFields)
            if (m_columns->at(i).compare(e, Qt::CaseInsensitive) == 0)
                m_encrypted[size_t(i)] = true;
}

void Dataset::Load()
{
    Statement st(m_db.Handle(), m_definition.selectSql);
    st.Bind(m_params);
    SetColumns(ColumnsOf(st));
    // The old rows go first: a reload does not hold two lists at once.
    MarkRowsChanged();
    m_keys = KeyIndex();
    m_view.clear();
    ViewPlacesMoved();
    m_rows.clear();
    m_arena.Clear();
    PackAll(st, m_rows, m_arena);
    m_cached.inLoadOrder = true;
}

void Dataset::MarkRowsChanged()
{
    m_showsAll = false;
    m_cached = RowCaches();
    m_rowFilter.RowsChanged();
}

void Dataset::MarkRowChanged(const PackedRow* row, bool inPlace)
{
    RowCaches kept;
    kept.inLoadOrder = m_cached.inLoadOrder;
    kept.unplaced = std::move(m_cached.unplaced);
    kept.byKey = m_cached.byKey;
    if (kept.inLoadOrder && !inPlace) {
        kept.unplaced.push_back(row);
        // Past a few, sorting the rows once costs less than placing each.
        if (kept.unplaced.size() > std::max<size_t>(64, m_rows.size() / 16)) {
            kept.inLoadOrder = false;
            kept.unplaced.clear();
        }
    }
    m_cached = std::move(kept);
    m_rowFilter.RowChanged(row);
    if (m_showsAll) {
        RowFilter filter(*this);
        filter.SetFilter(m_showsAllFilter);
        filter.SetFiltered(true);
        m_showsAll = filter.Matches(*row);
    }
}

const std::vector<std::uint32_t>& Dataset::SortedRows()
{
    if (m_cached.sorted && m_cached.sortedBy == m_sort)
        return m_cached.sortedRows;
    // A stable sort of all rows, filtered afterwards, gives what a stable sort of the filtered rows
    // gives. A key the list has no column for is passed over.
    std::vector<SortKey> keys;
    for (const SortKey& key : m_sort)
        if (FieldIndex(key.field) >= 0)
            keys.push_back(key);
    m_cached.sortedRows = KeyedSort::Places(m_rows, RowOrder(*m_columns, keys, RowOrder::Cells::Shown));
    m_cached.sortedBy = m_sort;
    m_cached.sorted = true;
    return m_cached.sortedRows;
}

void Dataset::SetSort(const std::vector<SortKey>& keys)
{
    m_sort = keys;
    if (!IsOpen())
        return;
    if (keys.empty() && !RestoreLoadOrder()) {
        // Back to the select's own order, which only the select knows.
        const QVariant key = CurrentRow() ? Field(m_definition.keyField) : QVariant();
        Load();
        RebuildView();
        if (key.isValid())
            LocateId(key);
        return;
    }
    RebuildView();
}

ListVector<PackedRowPtr> Dataset::TakeRowsAt(const std::vector<size_t>& places)
{
    ListVector<PackedRowPtr> taken;
    if (places.empty())
        return taken;
    taken.reserve(places.size());
    // The rows between two places taken close up, once.
    auto kept = m_rows.begin() + ptrdiff_t(places.front());
    for (size_t k = 0; k < places.size(); ++k) {
        const auto at = m_rows.begin() + ptrdiff_t(places[k]);
        taken.push_back(std::move(*at));
        const auto next = k + 1 < places.size() ? m_rows.begin() + ptrdiff_t(places[k + 1]) : m_rows.end();
        kept = std::move(at + 1, next, kept);
    }
    m_rows.erase(kept, m_rows.end());
    for (const auto& row : taken)
        MarkRowChanged(row.get(), true);
    return taken;
}

bool Dataset::RestoreLoadOrder()
{
    // A sort orders the view, never the rows: they stay in the order they were read, but for rows
    // written or added since, which a stable sort by that order puts in their places. A list of
    // 100,000 rows is not read again for that.
    if (m_definition.loadOrder.empty())
        return false;
    if (m_cached.inLoadOrder && m_cached.unplaced.empty())
        return true; // nothing written since
    if (m_cached.inLoadOrder && RowOrder(*m_columns, m_definition.loadOrder).Valid()) {
        // A few rows written since: those are put in their places.
        ListVector<PackedRowPtr> taken = TakeRowsAt(PlacesOf(m_cached.unplaced));
        return PlaceRows(taken, true);
    }
    const RowOrder order(*m_columns, PlaceKeys());
    if (!order.Valid())
        return false;
    const auto before = [&order](const PackedRowPtr& a, const PackedRowPtr& b) { return order.Before(*a, *b); };
    if (!std::is_sorted(m_rows.begin(), m_rows.end(), before)) {
        MarkRowsChanged();
        ListVector<LaidOutKey> keys;
        KeyedSort::Sort(m_rows, order, keys);
    }
    m_cached.inLoadOrder = true;
    m_cached.byKey = 1;
    return true;
}

void Dataset::SetView(const DatasetFilter& filter, bool filtered, const std::vector<SortKey>& sort)
{
    if (!IsOpen()) {
        m_rowFilter.SetFilter(filter);
        m_rowFilter.SetFiltered(filtered);
        m_sort = sort;
        return;
    }
    if (m_cached.viewBuilt && filter == Filter() && filtered == Filtered() && sort == m_sort)
        return;
    m_rowFilter.SetFilter(filter);
    m_rowFilter.SetFiltered(filtered);
    SetSort(sort);
}

void Dataset::RebuildView()
{
    RebuildView(CurrentRow());
}

void Dataset::RebuildView(const PackedRow* keep)
{
    m_view.clear();
    // With room for rows added later: a few new rows do not make the view's array anew.
    if (m_view.capacity() < m_rows.size())
        m_view.reserve(m_rows.size() + m_rows.size() / 16);
    // A sorted list is filtered in its order: the rows are sorted once for the filters that follow.
    const std::vector<std::uint32_t>* order = m_sort.empty() ? nullptr : &SortedRows();
    m_rowFilter.Select(order, m_view);
    if (Filtered() && !Filter().IsEmpty()) {
        m_showsAll = m_view.size() == m_rows.size();
        m_showsAllFilter = Filter();
    }
    m_current = m_view.empty() ? -1 : 0;
    ViewPlacesMoved();
    m_cached.viewBuilt = true;
    m_cached.viewInOrder = true;
    m_cached.viewStrayRow = nullptr;
    if (keep) {
        const auto it = std::find(m_view.begin(), m_view.end(), keep);
        if (it != m_view.end())
            m_current = int(it - m_view.begin());
    }
    Q_EMIT LayoutReset();
    Q_EMIT CurrentChanged(m_current);
}

void Dataset::SetFilter(const DatasetFilter& filter)
{
    // The same filter again over the same rows gives the same view (a list's show handler and its
    // filter boxes both apply it): 100,000 rows are not matched again for nothing.
    if (IsOpen() && m_cached.viewBuilt && filter == Filter())
        return;
    // Nor does another filter while filtering is off, or one that hides no row in place of another
    // such (an import sets the list's filter aside and back around every file).
    const bool same =
        IsOpen() && m_cached.viewBuilt && (!Filtered() || (ShowsAllRows(Filter()) && ShowsAllRows(filter)));
    m_rowFilter.SetFilter(filter);
    if (IsOpen() && !same)
        RebuildView();
}

void Dataset::ApplyFilter(const DatasetFilter& filter)
{
    if (filter.IsEmpty()) {
        SetFiltered(false);
        SetFilter(DatasetFilter());
    } else {
        SetFilter(filter);
        SetFiltered(true);
    }
}

void Dataset::SetFiltered(bool on)
{
    if (Filtered() == on)
        return;
    m_rowFilter.SetFiltered(on);
    // A filter that hides no row shows every row, on or off.
    if (IsOpen() && !(m_cached.viewBuilt && ShowsAllRows(Filter())))
        RebuildView();
}

void Dataset::PrepareTextFilter(const QString& field, bool upper)
{
    if (IsOpen())
        m_rowFilter.PrepareTextSearch(field, upper);
}

void Dataset::SetRecNo(int row)
{
    if (row < 0 || row >= RecordCount())
        row = RecordCount() > 0 ? std::clamp(row, 0, RecordCount() - 1) : -1;
    if (m_current != row) {
        m_current = row;
        Q_EMIT CurrentChanged(m_current);
    }
}

void Dataset::First()
{
    m_current = m_view.empty() ? -1 : 0;
    Q_EMIT CurrentChanged(m_current);
}

void Dataset::Next()
{
    if (m_current >= 0 && m_current < RecordCount())
        ++m_current; // past the last row means Eof
    Q_EMIT CurrentChanged(m_current);
}

bool Dataset::Locate(const QString& field, const QVariant& value)
{
    const int i = FieldIndex(field);
    if (i < 0)
        throw DbError(QStringLiteral("Field '%1' not found").arg(field));
    // By the key: the rows that hold it, and the first of them the view shows.
    std::vector<PackedRow*> withKey;
    if (i == FieldIndex(m_definition.keyField) && RowsWithKey(value, withKey)) {
        int first = -1;
        for (const PackedRow* row : withKey)
            if (const int at = ViewPlaceOf(row); at >= 0 && (first < 0 || at < first))
                first = at;
        if (first < 0)
            return false;
        m_current = first;
        Q_EMIT CurrentChanged(m_current);
        return true;
    }
    for (size_t r = 0; r < m_view.size(); ++r) {
        const QVariant v = Decrypted(i, m_view[r]->Value(i));
        if (CompareValues(v, value) == 0 || (!v.isNull() && ValueText(v) == ValueText(value))) {
            m_current = int(r);
            Q_EMIT CurrentChanged(m_current);
            return true;
        }
    }
    return false;
}

int Dataset::FieldIndex(const QString& name) const
{
    // Loops over rows ask for the same few names over and over.
    if (const auto it = m_fieldIndexes.constFind(name); it != m_fieldIndexes.constEnd())
        return it.value();
    int found = -1;
    for (int i = 0; i < m_columns->size() && found < 0; ++i)
        if (m_columns->at(i).compare(name, Qt::CaseInsensitive) == 0)
            found = i;
    if (m_fieldIndexes.size() < 256)
        m_fieldIndexes.insert(name, found);
    return found;
}

const PackedRow* Dataset::CurrentRow() const
{
    if (m_current < 0 || m_current >= RecordCount())
        return nullptr;
    return m_view[size_t(m_current)];
}

QVariant Dataset::Decrypted(int column, const QVariant& raw) const
{
    if (!m_encrypted.empty() && m_encrypted[size_t(column)] && m_cipher && !raw.isNull())
        return m_cipher->Decrypt(raw.toString());
    return raw;
}

QVariant Dataset::Field(const QString& name) const
{
    const int i = FieldIndex(name);
    if (i < 0)
        throw DbError(QStringLiteral("Field '%1' not found").arg(name));
    if (m_state == State::Edit || m_state == State::Insert)
        return Decrypted(i, m_buffer[size_t(i)]);
    const PackedRow* row = CurrentRow();
    return row ? Decrypted(i, row->Value(i)) : QVariant();
}

bool Dataset::IsNull(const QString& name) const
{
    // A listed row's cell is NULL by its kind alone: no value is made for it.
    if (m_state == State::Browse) {
        const int i = FieldIndex(name);
        const PackedRow* row = CurrentRow();
        if (i >= 0 && row && row->KindAt(i) != PackedRow::Kind::Other)
            return row->KindAt(i) == PackedRow::Kind::Null;
    }
    return Field(name).isNull();
}

QString Dataset::AsString(const QString& name) const
{
    return ValueText(Field(name));
}

namespace {
double FloatOf(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString)
        return QLocale::c().toDouble(v.toString().trimmed());
    return v.toDouble();
}
} // namespace

qint64 Dataset::AsInt(const QString& name) const
{
    const QVariant v = Field(name);
    if (v.typeId() == QMetaType::Double)
        return qint64(v.toDouble());
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : qint64(QLocale::c().toDouble(v.toString().trimmed()));
    }
    return v.toLongLong();
}

double Dataset::AsFloat(const QString& name) const
{
    return FloatOf(Field(name));
}

QVariant Dataset::Value(int row, int column) const
{
    if (row < 0 || row >= RecordCount() || column < 0 || column >= m_columns->size())
        return QVariant();
    return Decrypted(column, m_view[size_t(row)]->Value(column));
}

QVariant Dataset::Value(int row, const QString& name) const
{
    return Value(row, FieldIndex(name));
}

bool Dataset::IsNull(int row, int column) const
{
    // A listed row's cell is NULL by its kind alone: no value is made for it.
    if (row >= 0 && row < RecordCount() && column >= 0 && column < m_columns->size()) {
        const PackedRow& packed = *m_view[size_t(row)];
        if (packed.KindAt(column) != PackedRow::Kind::Other)
            return packed.KindAt(column) == PackedRow::Kind::Null;
    }
    return Value(row, column).isNull();
}

double Dataset::AsFloat(int row, int column) const
{
    // Numbers straight from a listed row's cell: no value is made for them.
    if (row >= 0 && row < RecordCount() && column >= 0 && column < m_columns->size() &&
        (m_encrypted.empty() || !m_encrypted[size_t(column)] || !m_cipher)) {
        const PackedRow& packed = *m_view[size_t(row)];
        switch (packed.KindAt(column)) {
        case PackedRow::Kind::Null:
            return 0;
        case PackedRow::Kind::Int:
            return double(packed.IntAt(column));
        case PackedRow::Kind::Real:
            return packed.RealAt(column);
        default:
            break;
        }
    }
    return FloatOf(Value(row, column));
}

QString Dataset::AsString(int row, int column) const
{
    return ValueText(Value(row, column));
}

const PackedRow* Dataset::ListedRow(int row) const
{
    if (row < 0 || row >= RecordCount())
        return nullptr;
    if (m_cipher && std::find(m_encrypted.begin(), m_encrypted.end(), true) != m_encrypted.end())
        return nullptr;
    return m_view[size_t(row)];
}

std::vector<int> Dataset::RowsInMemoryOrder() const
{
    // A listed row's object lies just before its cells (rows read from the database, in the
    // arena); a row written since has its cells elsewhere and is read where its object lies.
    std::vector<std::pair<const PackedRow*, int>> places(m_view.size());
    for (size_t r = 0; r < m_view.size(); ++r)
        places[r] = {m_view[r], int(r)};
    std::sort(places.begin(), places.end(),
              [](const auto& a, const auto& b) { return std::less<const PackedRow*>()(a.first, b.first); });
    std::vector<int> rows(places.size());
    for (size_t i = 0; i < places.size(); ++i)
        rows[i] = places[i].second;
    return rows;
}

void Dataset::CheckBrowse(const char* what) const
{
    if (m_state != State::Browse)
        throw DbError(QStringLiteral("Dataset not in browse mode (%1)").arg(QLatin1String(what)));
}

void Dataset::Edit()
{
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    CheckBrowse("Edit");
    const PackedRow* row = CurrentRow();
    if (!row)
        throw DbError(QStringLiteral("No current record"));
    m_buffer = row->Values();
    m_bufferOldKey = row->Value(FieldIndex(m_definition.keyField));
    m_state = State::Edit;
}

void Dataset::Append()
{
    CheckBrowse("Append");
    m_buffer.assign(size_t(m_columns->size()), QVariant());
    for (auto it = m_definition.newRowDefaults.constBegin(); it != m_definition.newRowDefaults.constEnd(); ++it) {
        const int i = FieldIndex(it.key());
        if (i >= 0)
            m_buffer[size_t(i)] = it.value();
    }
    m_bufferOldKey = QVariant();
    m_state = State::Insert;
}

void Dataset::SetField(const QString& name, const QVariant& value)
{
    if (m_state != State::Edit && m_state != State::Insert)
        throw DbError(QStringLiteral("Dataset not in edit or insert mode"));
    const int i = FieldIndex(name);
    if (i < 0)
        throw DbError(QStringLiteral("Field '%1' not found").arg(name));
    if (m_encrypted[size_t(i)] && m_cipher && !value.isNull())
        m_buffer[size_t(i)] = m_cipher->Encrypt(value.toString());
    else
        m_buffer[size_t(i)] = value;
}

SqlParams Dataset::ParamsFor(const Row& row, const QVariant& oldKey) const
{
    SqlParams params;
    for (int i = 0; i < m_columns->size(); ++i)
        params.insert(m_columns->at(i), row[size_t(i)]);
    params.insert(QStringLiteral("OLD_") + m_definition.keyField, oldKey);
    return params;
}

bool Dataset::ReadBack(Row& row, const QVariant& key)
{
    if (m_definition.refreshSql.isEmpty())
        return false;
    const std::vector<SqlRow> rows = m_db.Select(m_definition.refreshSql, ParamsFor(row, key));
    if (rows.empty())
        return false;
    const SqlRow& fresh = rows.front();
    for (int i = 0; i < m_columns->size(); ++i) {
        const int j = fresh.IndexOf(m_columns->at(i));
        if (j >= 0)
            row[size_t(i)] = fresh.values[size_t(j)];
    }
    return true;
}

void Dataset::Post()
{
    if (m_state == State::Browse || m_state == State::Inactive)
        return;
    const int keyIndex = FieldIndex(m_definition.keyField);
    Row row = m_buffer;
    if (m_state == State::Edit) {
        m_db.Execute(m_definition.updateSql, ParamsFor(row, m_bufferOldKey));
        ReadBack(row, keyIndex >= 0 ? row[size_t(keyIndex)] : QVariant());
        PackedRow* target = const_cast<PackedRow*>(CurrentRow());
        m_state = State::Browse;
        if (!target)
            return;
        const bool samePlace = SameLoadPlace(*target, row);
        UnindexKey(target);
        target->Assign(row);
        IndexKey(target);
        MarkRowChanged(target, samePlace);
        if (!m_rowFilter.Matches(*target)) {
            const int removed = m_current;
            m_view.erase(m_view.begin() + removed);
            ViewPlacesMoved();
            if (m_current >= RecordCount())
                m_current = RecordCount() - 1;
            Q_EMIT RowRemoved(removed);
            Q_EMIT CurrentChanged(m_current);
        } else {
            Q_EMIT RowChanged(m_current);
        }
        return;
    }
    // Insert
    m_db.Execute(m_definition.insertSql, ParamsFor(row, QVariant()));
    if (keyIndex >= 0 && row[size_t(keyIndex)].isNull())
        row[size_t(keyIndex)] = m_db.LastInsertRowId();
    ReadBack(row, keyIndex >= 0 ? row[size_t(keyIndex)] : QVariant());
    m_state = State::Browse;
    m_rows.push_back(NewRow(row));
    PackedRow* added = m_rows.back().get();
    IndexKey(added);
    // The view stays in order but for the row appended to it (PlaceRow puts it in its place).
    const bool viewInOrder = m_cached.viewInOrder && !m_cached.viewStrayRow && m_cached.unplaced.empty();
    // Unsorted, the view built again would show it last too.
    const bool viewBuilt = m_cached.viewBuilt && m_sort.empty();
    MarkRowChanged(added, false);
    m_cached.viewBuilt = viewBuilt;
    if (m_rowFilter.Matches(*added)) {
        m_view.push_back(added);
        added->SetViewPlace(std::uint32_t(m_view.size() - 1));
        m_cached.viewInOrder = viewInOrder;
        m_cached.viewStrayRow = added;
        m_current = RecordCount() - 1;
        Q_EMIT RowInserted(m_current);
        Q_EMIT CurrentChanged(m_current);
    }
}

void Dataset::Cancel()
{
    if (m_state == State::Edit || m_state == State::Insert)
        m_state = State::Browse;
    m_buffer.clear();
}

void Dataset::Delete()
{
    CheckBrowse("Delete");
    const PackedRow* row = CurrentRow();
    if (!row)
        throw DbError(QStringLiteral("No current record"));
    const int keyIndex = FieldIndex(m_definition.keyField);
    m_db.Execute(m_definition.deleteSql, ParamsFor(row->Values(), keyIndex >= 0 ? row->Value(keyIndex) : QVariant()));
    // Found among the rows by its cells where they lie in order.
    const std::vector<size_t> at = PlacesOf({row});
    UnindexKey(row);
    // A row taken out leaves the others in their order.
    const bool viewInOrder = m_cached.viewInOrder;
    const bool viewBuilt = m_cached.viewBuilt;
    const PackedRow* stray = m_cached.viewStrayRow == row ? nullptr : m_cached.viewStrayRow;
    MarkRowChanged(row, true);
    m_cached.viewBuilt = viewBuilt;
    auto& unplaced = m_cached.unplaced;
    unplaced.erase(std::remove(unplaced.begin(), unplaced.end(), row), unplaced.end());
    const int removed = m_current;
    m_view.erase(m_view.begin() + removed);
    ViewPlacesMoved();
    m_cached.viewInOrder = viewInOrder;
    m_cached.viewStrayRow = stray;
    if (!at.empty())
        m_rows.erase(m_rows.begin() + ptrdiff_t(at.front()));
    if (m_current >= RecordCount())
        m_current = RecordCount() - 1;
    Q_EMIT RowRemoved(removed);
    Q_EMIT CurrentChanged(m_current);
}

void Dataset::PlaceRow(const QVariant& key)
{
    const int keyIndex = FieldIndex(m_definition.keyField);
    if (m_state != State::Browse || keyIndex < 0 || m_definition.loadOrder.empty())
        return;
    if (!RowOrder(*m_columns, m_definition.loadOrder).Valid())
        return;
    const RowOrder order(*m_columns, PlaceKeys());
    // The first listed row of the key: through the keys laid out by value (a row just appended is
    // the last one); a key they cannot answer for is looked for in every row.
    auto it = m_rows.end();
    std::vector<PackedRow*> withKey;
    if (RowsWithKey(key, withKey)) {
        if (withKey.size() == 1 && !m_rows.empty() && m_rows.back().get() == withKey.front()) {
            it = m_rows.end() - 1;
        } else if (!withKey.empty()) {
            const std::vector<size_t> places = PlacesOf(std::vector<const PackedRow*>(withKey.begin(), withKey.end()));
            if (!places.empty())
                it = m_rows.begin() + ptrdiff_t(places.front());
        }
    } else {
        it = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& row) {
            const QVariant v = row->Value(keyIndex);
            return CompareValues(v, key) == 0 || (!v.isNull() && ValueText(v) == ValueText(key));
        });
    }
    if (it == m_rows.end())
        return;
    const PackedRow* placed = it->get();
    const PackedRow* current = CurrentRow();
    // The view can take the row in its place without being built again when, the row aside, it
    // stands in order.
    const bool viewInOrder =
        m_cached.viewInOrder && (!m_cached.viewStrayRow || m_cached.viewStrayRow == placed) && m_state == State::Browse;
    MarkRowChanged(placed, true);
    auto& unplaced = m_cached.unplaced;
    unplaced.erase(std::remove(unplaced.begin(), unplaced.end(), placed), unplaced.end());
    PackedRowPtr row = std::move(*it);
    m_rows.erase(it);
    // Among rows in order, its place is found by halves; else at the first row it comes before.
    const bool restInOrder = RowsInPlaceOrder();
    const auto before = [&](const PackedRowPtr& a, const PackedRowPtr& b) { return order.Before(*a, *b); };
    const auto at = restInOrder ? std::upper_bound(m_rows.begin(), m_rows.end(), row, before)
                                : std::find_if(m_rows.begin(), m_rows.end(),
                                               [&](const auto& other) { return order.Before(*row, *other); });
    m_rows.insert(at, std::move(row));
    if (!viewInOrder || !restInOrder) {
        RebuildView();
        return;
    }
    // The row leaves its place in the view and goes where the view's order puts it.
    int from = -1;
    if (const std::uint32_t noted = placed->ViewPlace(); noted < m_view.size() && m_view[noted] == placed)
        from = int(noted);
    else if (const auto shown = std::find(m_view.begin(), m_view.end(), placed); shown != m_view.end())
        from = int(shown - m_view.begin());
    if (from >= 0) {
        m_view.erase(m_view.begin() + from);
        ViewPlacesMoved();
        m_cached.viewInOrder = true;
        const size_t to = ViewPlaceFor(*placed);
        if (int(to) != from) {
            Q_EMIT RowRemoved(from);
            m_view.insert(m_view.begin() + ptrdiff_t(to), const_cast<PackedRow*>(placed));
            placed->SetViewPlace(std::uint32_t(to));
            Q_EMIT RowInserted(int(to));
        } else {
            m_view.insert(m_view.begin() + ptrdiff_t(to), const_cast<PackedRow*>(placed));
            placed->SetViewPlace(std::uint32_t(to));
        }
    }
    m_cached.viewInOrder = true;
    m_cached.viewStrayRow = nullptr;
    m_cached.viewBuilt = true; // as RebuildView would build it
    const int was = m_current;
    m_current = current ? ViewPlaceOf(current) : -1;
    if (m_current < 0 && !m_view.empty())
        m_current = 0;
    if (m_current != was || current != CurrentRow())
        Q_EMIT CurrentChanged(m_current);
}

DatasetViewGuard::DatasetViewGuard(Dataset& list)
    : m_list(list), m_filter(list.Filter()), m_filtered(list.Filtered()), m_sort(list.Sort()),
      m_wasEditing(list.GetState() == Dataset::State::Edit || list.GetState() == Dataset::State::Insert)
{
    if (list.IsOpen() && !list.Eof())
        m_key = list.Field(list.Definition().keyField);
}

DatasetViewGuard::~DatasetViewGuard()
{
    try {
        if (!m_wasEditing)
            m_list.Cancel();
        // One rebuild of the view, or none when it stands as it was; the row below is chosen
        // afterwards anyway.
        m_list.SetView(m_filter, m_filtered, m_sort);
        if (m_toFirst || !m_key.isValid() || !m_list.LocateId(m_key))
            m_list.First();
    } catch (...) {
        // Nothing may leave a destructor; the list keeps whatever view it reached.
    }
}
