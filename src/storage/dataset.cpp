#include "dataset.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include <unordered_set>

#include <QHash>

#include <QLocale>

namespace {
QString ValueText(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return QString();
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        QString text = QString::number(d, 'g', 15);
        // SQLite writes a whole real with ".0"; filters see the same text.
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
            text += QStringLiteral(".0");
        return text;
    }
    return v.toString();
}

bool IsNumeric(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double || t == QMetaType::ULongLong ||
           t == QMetaType::Bool;
}

// Order of values as SQLite sorts them: NULL, numbers, texts, blobs.
int CompareValues(const QVariant& a, const QVariant& b)
{
    const bool an = a.isNull() || !a.isValid();
    const bool bn = b.isNull() || !b.isValid();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const bool anum = IsNumeric(a);
    const bool bnum = IsNumeric(b);
    if (anum && bnum) {
        if (a.typeId() != QMetaType::Double && b.typeId() != QMetaType::Double) {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (anum != bnum)
        return anum ? -1 : 1;
    return QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
}

char16_t FoldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// SQL LIKE over code units of any width (ASCII bytes or UTF-16): iterative wildcard match with
// one backtrack point for the last '%'.
template <typename Unit> bool LikeMatchUnits(const Unit* text, qsizetype size, const QString& pattern)
{
    const char16_t* pat = reinterpret_cast<const char16_t*>(pattern.utf16());
    const qsizetype patSize = pattern.size();
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < size) {
        if (p < patSize && pat[p] == u'%') {
            starP = p++;
            starT = t;
        } else if (p < patSize && (pat[p] == u'_' || FoldAscii(pat[p]) == FoldAscii(char16_t(text[t])))) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < patSize && pat[p] == u'%')
        ++p;
    return p == patSize;
}

// For a pattern "%text%" whose text is ASCII without wildcards: the text with a-z folded to
// A-Z (matching it is a plain search); a null array for any other pattern.
QByteArray FoldedInnerLiteral(const QString& pattern)
{
    if (pattern.size() < 2 || !pattern.startsWith(QLatin1Char('%')) || !pattern.endsWith(QLatin1Char('%')))
        return QByteArray();
    QByteArray literal("");
    for (qsizetype i = 1; i + 1 < pattern.size(); ++i) {
        const char16_t c = pattern.at(i).unicode();
        if (c >= 0x80 || c == u'%' || c == u'_')
            return QByteArray();
        literal.append(char(FoldAscii(c)));
    }
    return literal;
}

// Whether ASCII `text`, a-z folded to A-Z, holds `folded`.
bool ContainsFolded(const unsigned char* text, qsizetype size, const QByteArray& folded)
{
    const qsizetype m = folded.size();
    if (m == 0)
        return true;
    const auto* lit = reinterpret_cast<const unsigned char*>(folded.constData());
    for (qsizetype i = 0; i + m <= size; ++i) {
        if (FoldAscii(text[i]) != lit[0])
            continue;
        qsizetype k = 1;
        while (k < m && FoldAscii(text[i + k]) == lit[k])
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

// Two number cells (whole or real) by value.
int CompareNumberCells(const PackedRow& a, const PackedRow& b, int column)
{
    using Kind = PackedRow::Kind;
    const Kind ka = a.KindAt(column), kb = b.KindAt(column);
    if (ka == Kind::Int && kb == Kind::Int) {
        const qint64 x = a.IntAt(column), y = b.IntAt(column);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = ka == Kind::Int ? double(a.IntAt(column)) : a.RealAt(column);
    const double y = kb == Kind::Int ? double(b.IntAt(column)) : b.RealAt(column);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Two text or blob cells by their bytes.
int CompareByteCells(const PackedRow& a, const PackedRow& b, int column)
{
    qsizetype na = 0, nb = 0;
    const char* pa = a.BytesAt(column, &na);
    const char* pb = b.BytesAt(column, &nb);
    const int c = std::memcmp(pa, pb, size_t(std::min(na, nb)));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

// Cells exactly in SQLite's order (as ORDER BY gives them): NULL, numbers, texts in the binary
// order of their UTF-8 bytes, blobs. Values of other kinds (an edit buffer's) compare as
// CompareValues does.
int CompareStored(const PackedRow& a, const PackedRow& b, int column)
{
    using Kind = PackedRow::Kind;
    const Kind ka = a.KindAt(column), kb = b.KindAt(column);
    if (ka == Kind::Other || kb == Kind::Other)
        return CompareValues(a.Value(column), b.Value(column));
    const auto rank = [](Kind k) {
        switch (k) {
        case Kind::Null:
            return 0;
        case Kind::Int:
        case Kind::Real:
            return 1;
        case Kind::Ascii:
        case Kind::Text:
            return 2;
        default:
            return 3;
        }
    };
    const int ra = rank(ka), rb = rank(kb);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 0)
        return 0;
    return ra == 1 ? CompareNumberCells(a, b, column) : CompareByteCells(a, b, column);
}

// Cells in SQLite's order (as CompareValues) without making QVariants for the usual kinds.
int CompareCells(const PackedRow& a, const PackedRow& b, int column)
{
    using Kind = PackedRow::Kind;
    const Kind ka = a.KindAt(column), kb = b.KindAt(column);
    const auto number = [](Kind k) { return k == Kind::Int || k == Kind::Real; };
    if (number(ka) && number(kb))
        return CompareNumberCells(a, b, column);
    // ASCII bytes order as their UTF-16 units do.
    if (ka == Kind::Ascii && kb == Kind::Ascii)
        return CompareByteCells(a, b, column);
    return CompareValues(a.Value(column), b.Value(column));
}
} // namespace

DatasetFilter& DatasetFilter::Like(const QString& field, const QString& pattern, bool upper)
{
    m_conditions.push_back({field, FilterCondition::Op::Like, pattern, upper});
    return *this;
}

DatasetFilter& DatasetFilter::LessEq(const QString& field, double value)
{
    m_conditions.push_back({field, FilterCondition::Op::LessEq, value, false});
    return *this;
}

DatasetFilter& DatasetFilter::Equal(const QString& field, const QVariant& value)
{
    m_conditions.push_back({field, FilterCondition::Op::Equal, value, false});
    return *this;
}

QString DatasetFilter::Text() const
{
    QStringList parts;
    for (const FilterCondition& c : m_conditions) {
        const QString field = c.upper ? QStringLiteral("upper(%1)").arg(c.field) : c.field;
        switch (c.op) {
        case FilterCondition::Op::Like:
            parts << QStringLiteral("%1 like '%2'").arg(field, c.value.toString());
            break;
        case FilterCondition::Op::LessEq:
            parts << QStringLiteral("%1<=%2").arg(field, ValueText(c.value).remove(QStringLiteral(".0")));
            break;
        case FilterCondition::Op::Equal:
            parts << (IsNumeric(c.value) ? QStringLiteral("%1=%2").arg(field, c.value.toString())
                                         : QStringLiteral("%1='%2'").arg(field, c.value.toString()));
            break;
        }
    }
    return parts.join(QStringLiteral(" and "));
}

bool DatasetFilter::LikeMatch(const QString& text, const QString& pattern)
{
    return LikeMatchUnits(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), pattern);
}

namespace {
// A filter column's texts: a few MB for a long list, mapped in one piece (ListMemory).
using ColumnText = std::basic_string<char, std::char_traits<char>, ListMemory<char>>;
} // namespace

struct Dataset::FilterColumn
{
    enum class Form : std::uint8_t
    {
        Text,      // the text a like condition reads, letters a-z folded to A-Z
        UpperText, // the same, upper-cased first
        Number,    // the number a <= condition compares
    };
    // Per row: no value (the condition fails), the value is here, or the row must be asked
    // (a value of another kind, an encrypted column).
    enum State : std::uint8_t
    {
        kNone,
        kValue,
        kAskRow
    };
    int column = -1;
    Form form = Form::Text;
    std::vector<std::uint8_t> state;
    std::vector<std::uint32_t> start; // text forms: row r's UTF-8 text is bytes[start[r], start[r + 1])
    ColumnText bytes;
    std::vector<double> numbers;
};

Dataset::Dataset(Database& db, DatasetSpec definition, QObject* parent)
    : QObject(parent), m_db(db), m_spec(std::move(definition))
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

void Dataset::Close()
{
    ++m_rowsVersion;
    m_rows.clear();
    m_arena.Clear();
    m_view.clear();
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
    const QVariant key = CurrentRow() ? Field(m_spec.keyField) : QVariant();
    m_state = State::Browse;
    Load();
    RebuildView();
    if (key.isValid())
        LocateId(key);
}

void Dataset::RefreshRecords(const QVariantList& keys)
{
    if (!IsOpen() || keys.isEmpty())
        return;
    CheckBrowse("RefreshRecords");
    ++m_rowsVersion;
    const int keyIndex = FieldIndex(m_spec.keyField);
    if (keyIndex < 0 || m_spec.refreshSql.isEmpty())
        return;
    const auto integral = [](const QVariant& v) {
        const int t = v.typeId();
        return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::ULongLong;
    };

    // Find the listed rows of these keys in one pass: whole numbers compared as numbers (no text
    // is made per row), anything else as its text.
    QHash<qint64, qsizetype> numberKeys;
    QHash<QString, qsizetype> textKeys;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QVariant& key = keys.at(i);
        if (integral(key)) {
            numberKeys.insert(key.toLongLong(), i);
            continue;
        }
        const QString text = ValueText(key);
        textKeys.insert(text, i);
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        if (ok && QString::number(number) == text)
            numberKeys.insert(number, i);
    }
    std::vector<PackedRow*> listed(size_t(keys.size()), nullptr);
    for (auto& row : m_rows) {
        const QVariant value = row->Value(keyIndex);
        qsizetype at = -1;
        if (integral(value))
            at = numberKeys.value(value.toLongLong(), -1);
        else if (!textKeys.isEmpty())
            at = textKeys.value(ValueText(value), -1);
        if (at >= 0 && !listed[size_t(at)])
            listed[size_t(at)] = row.get();
    }

    // Read each row back with one prepared statement.
    Statement statement(m_db.Handle(), m_spec.refreshSql);
    std::vector<int> target;
    for (int c = 0; c < statement.ColumnCount(); ++c)
        target.push_back(FieldIndex(statement.ColumnName(c)));
    SqlParams blank;
    for (const QString& column : *m_columns)
        blank.insert(column, QVariant());

    const PackedRow* current = CurrentRow();
    std::vector<PackedRow*> gone;
    std::unordered_set<const PackedRow*> changed;
    bool viewChanged = false;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QVariant& key = keys.at(i);
        SqlParams params = blank;
        params.insert(m_spec.keyField, key);
        params.insert(QStringLiteral("OLD_") + m_spec.keyField, key);
        statement.Reset();
        statement.Bind(params);
        PackedRow* row = listed[size_t(i)];
        if (!statement.Step()) {
            if (row)
                gone.push_back(row);
            continue;
        }
        Row fresh(size_t(m_columns->size()));
        if (row)
            fresh = row->Values();
        fresh[size_t(keyIndex)] = key;
        for (size_t c = 0; c < target.size(); ++c)
            if (target[c] >= 0)
                fresh[size_t(target[c])] = statement.Column(int(c));
        if (row) {
            const bool wasVisible = Matches(*row);
            row->Assign(fresh);
            if (wasVisible != Matches(*row))
                viewChanged = true;
            else if (wasVisible)
                changed.insert(row);
            continue;
        }
        m_rows.push_back(NewRow(fresh));
        PackedRow* added = m_rows.back().get();
        listed[size_t(i)] = added;
        if (Matches(*added) && !viewChanged) {
            m_view.push_back(added);
            Q_EMIT RowInserted(RecordCount() - 1);
        } else if (Matches(*added)) {
            viewChanged = true;
        }
    }
    statement.Reset();

    const bool keepCurrent =
        current && std::none_of(gone.begin(), gone.end(), [&](const PackedRow* row) { return row == current; });
    const QVariant currentKey = keepCurrent ? current->Value(keyIndex) : QVariant();
    if (!gone.empty()) {
        // The view must not point at rows that are about to be freed.
        m_view.clear();
        m_current = -1;
        m_rows.erase(std::remove_if(
                         m_rows.begin(), m_rows.end(),
                         [&](const auto& row) { return std::find(gone.begin(), gone.end(), row.get()) != gone.end(); }),
                     m_rows.end());
        viewChanged = true;
    }
    if (viewChanged) {
        RebuildView();
        if (currentKey.isValid())
            LocateId(currentKey);
        return;
    }
    if (!changed.empty()) {
        for (size_t r = 0; r < m_view.size(); ++r)
            if (changed.count(m_view[r]))
                Q_EMIT RowChanged(int(r));
    }
    if (m_current < 0 && RecordCount() > 0) {
        m_current = 0;
        Q_EMIT CurrentChanged(m_current);
    }
}

namespace {

std::shared_ptr<QStringList> ColumnsOf(const Statement& st)
{
    auto columns = std::make_shared<QStringList>();
    for (int i = 0; i < st.ColumnCount(); ++i)
        columns->append(st.ColumnName(i));
    return columns;
}

void PackAll(Statement& st, ListVector<PackedRowPtr>& rows, RowArena& arena, size_t expectedRows = 0)
{
    const int n = st.ColumnCount();
    // Room for the rows the caller expects at most: the list does not grow by copies (each a
    // fresh allocation touched page by page).
    rows.reserve(rows.size() + expectedRows);
    if (expectedRows >= 1000)
        arena.ExpectMany();
    while (st.Step()) {
        PackedRowPtr row = NewArenaRow(arena);
        row->AssignColumns(st.Handle(), n, arena);
        rows.push_back(std::move(row));
    }
}

// A list's order over packed rows: the named columns, each ascending or descending.
class RowOrder
{
public:
    RowOrder(const QStringList& columns, const std::vector<SortKey>& keys)
    {
        for (const SortKey& key : keys) {
            int index = -1;
            for (int i = 0; i < columns.size() && index < 0; ++i)
                if (columns.at(i).compare(key.field, Qt::CaseInsensitive) == 0)
                    index = i;
            m_keys.emplace_back(index, key.descending);
        }
    }
    bool Valid() const
    {
        return !m_keys.empty() && std::none_of(m_keys.begin(), m_keys.end(), [](const auto& k) { return k.first < 0; });
    }
    bool Before(const PackedRow& a, const PackedRow& b) const
    {
        for (const auto& [column, descending] : m_keys) {
            const int c = CompareStored(a, b, column);
            if (c != 0)
                return descending ? c > 0 : c < 0;
        }
        return false;
    }
    // Each key's column and whether it is descending.
    const std::vector<std::pair<int, bool>>& Keys() const { return m_keys; }

private:
    std::vector<std::pair<int, bool>> m_keys;
};

// Sorts rows by a list's order (RowOrder) reading the rows themselves only where it must: each
// row's key cells are first laid out side by side as 16 bytes a column that order as the cells
// do (the kind's rank, then the number, or a text's first 14 bytes and its length), so that most
// comparisons read that array and not rows spread over the arena. Where a column's laid-out
// cells are equal but may not hold the whole value, the rows are compared whole. The same
// result as a stable sort by RowOrder::Before.
class KeyedSort
{
public:
    static constexpr size_t kMaxColumns = 3;

    // False (nothing done) for orders this cannot lay out: more columns than kMaxColumns, or a
    // cell of a kind it does not know. Sorted, the rows' keys are left in `into`.
    static bool Sort(Dataset::LoadedRows& into, const RowOrder& order)
    {
        ListVector<PackedRowPtr>& rows = into.rows;
        const auto& keys = order.Keys();
        if (keys.empty() || keys.size() > kMaxColumns)
            return false;
        ListVector<Dataset::LaidOutKey>& entries = into.sortKeys;
        entries.resize(rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            Dataset::LaidOutKey& e = entries[r];
            e.row = std::uint32_t(r);
            if (!LayRow(*rows[r], keys, e.words.data(), &e.whole)) {
                entries.clear();
                return false;
            }
        }
        // In place, with no buffer beside the keys: rows the order holds equal keep the order they
        // came in (their place before the sort decides), as a stable sort would.
        std::sort(entries.begin(), entries.end(), [&](const Dataset::LaidOutKey& a, const Dataset::LaidOutKey& b) {
            const int c = Compare(a, b, keys.size());
            if (c == kUndecided) {
                if (order.Before(*rows[a.row], *rows[b.row]))
                    return true;
                if (order.Before(*rows[b.row], *rows[a.row]))
                    return false;
            } else if (c != 0) {
                return c < 0;
            }
            return a.row < b.row;
        });
        ListVector<PackedRowPtr> sorted;
        sorted.reserve(rows.size());
        for (const Dataset::LaidOutKey& e : entries)
            sorted.push_back(std::move(rows[e.row]));
        rows = std::move(sorted);
        return true;
    }

    static constexpr int kUndecided = 2;
    // Two rows by their laid-out keys: -1, 0, 1, or kUndecided when only the rows can tell.
    static int Compare(const Dataset::LaidOutKey& a, const Dataset::LaidOutKey& b, size_t columns)
    {
        for (size_t k = 0; k < columns; ++k) {
            if (a.words[2 * k] != b.words[2 * k])
                return a.words[2 * k] < b.words[2 * k] ? -1 : 1;
            if (a.words[2 * k + 1] != b.words[2 * k + 1])
                return a.words[2 * k + 1] < b.words[2 * k + 1] ? -1 : 1;
            if (!(a.whole & b.whole & (1u << k)))
                return kUndecided;
        }
        return 0;
    }

private:
    static bool LayRow(const PackedRow& row, const std::vector<std::pair<int, bool>>& keys, std::uint64_t* out,
                       std::uint8_t* whole)
    {
        *whole = 0;
        for (size_t k = 0; k < keys.size(); ++k) {
            bool cellWhole = false;
            if (!Lay(row, keys[k].first, keys[k].second, out + 2 * k, &cellWhole))
                return false;
            if (cellWhole)
                *whole |= std::uint8_t(1u << k);
        }
        return true;
    }

    // Up to `count` bytes big-endian, padded with zeros.
    static std::uint64_t BigEndian(const unsigned char* bytes, qsizetype size, int count)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 8) | (i < size ? bytes[i] : 0);
        return v;
    }

    // The cell as two words whose order is the cell's order in CompareStored; `whole` when equal
    // words mean equal cells.
    static bool Lay(const PackedRow& row, int column, bool descending, std::uint64_t* out, bool* whole)
    {
        using Kind = PackedRow::Kind;
        std::uint64_t hi = 0, lo = 0;
        switch (row.KindAt(column)) {
        case Kind::Null:
            *whole = true;
            break;
        case Kind::Int:
        case Kind::Real: {
            const bool isInt = row.KindAt(column) == Kind::Int;
            double d = isInt ? double(row.IntAt(column)) : row.RealAt(column);
            if (d == 0)
                d = 0; // -0 equals 0
            std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
            bits = (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
            hi = (std::uint64_t(1) << 56) | (bits >> 8);
            lo = bits << 56;
            // Whole numbers past 2^53 may share a double.
            constexpr qint64 kExact = qint64(1) << 53;
            *whole = !isInt || (row.IntAt(column) >= -kExact && row.IntAt(column) <= kExact);
            break;
        }
        case Kind::Ascii:
        case Kind::Text:
        case Kind::Blob: {
            qsizetype size = 0;
            const auto* bytes = reinterpret_cast<const unsigned char*>(row.BytesAt(column, &size));
            const std::uint64_t rank = row.KindAt(column) == Kind::Blob ? 3 : 2;
            // The rank and the first 7 bytes; the next 7 and the length (15: longer than 14). Bytes
            // padded with zeros, then the length, order as memcmp and length do.
            hi = (rank << 56) | BigEndian(bytes, size, 7);
            lo = (size > 7 ? BigEndian(bytes + 7, size - 7, 7) << 8 : 0) | std::uint64_t(std::min<qsizetype>(size, 15));
            *whole = size <= 14;
            break;
        }
        default:
            return false;
        }
        out[0] = descending ? ~hi : hi;
        out[1] = descending ? ~lo : lo;
        return true;
    }
};

} // namespace

void Dataset::SetColumns(std::shared_ptr<QStringList> columns)
{
    m_fieldIndexes.clear();
    m_columns = std::move(columns);
    m_encrypted.assign(size_t(m_columns->size()), false);
    for (int i = 0; i < m_columns->size(); ++i)
        for (const QString& e : m_spec.encryptedFields)
            if (m_columns->at(i).compare(e, Qt::CaseInsensitive) == 0)
                m_encrypted[size_t(i)] = true;
}

void Dataset::Load()
{
    Statement st(m_db.Handle(), m_spec.selectSql);
    st.Bind(m_params);
    SetColumns(ColumnsOf(st));
    // The old rows go first: a reload does not hold two lists at once.
    ++m_rowsVersion;
    m_view.clear();
    m_rows.clear();
    m_arena.Clear();
    PackAll(st, m_rows, m_arena);
    m_loadOrderVersion = m_rowsVersion;
}

void Dataset::ReadRows(sqlite3* connection, const QString& sql, const SqlParams& params,
                       const std::vector<SortKey>& order, LoadedRows& into, size_t expectedRows)
{
    Statement st(connection, sql);
    st.Bind(params);
    into.columns = ColumnsOf(st);
    PackAll(st, into.rows, into.arena, expectedRows);
    if (order.empty())
        return;
    const RowOrder rowOrder(*into.columns, order);
    if (!rowOrder.Valid())
        throw DbError(QStringLiteral("The list's order names a column it does not have"));
    if (!KeyedSort::Sort(into, rowOrder))
        std::stable_sort(into.rows.begin(), into.rows.end(),
                         [&](const auto& a, const auto& b) { return rowOrder.Before(*a, *b); });
}

bool Dataset::MergeParts(std::vector<LoadedRows>& parts, const std::vector<SortKey>& loadOrder)
{
    if (parts.size() < 2)
        return !parts.empty();
    for (const LoadedRows& part : parts)
        if (!part.columns || *part.columns != *parts.front().columns)
            return false;
    const RowOrder order(*parts.front().columns, loadOrder);
    if (!order.Valid())
        return false;
    // Each part is in the list's order already: merge them, equal rows from the earlier part first.
    LoadedRows merged;
    merged.columns = parts.front().columns;
    size_t total = 0;
    for (const LoadedRows& part : parts)
        total += part.rows.size();
    merged.rows.reserve(total);
    // Parts sorted by their laid-out keys are merged by them, the rows read only on a tie.
    const size_t columns = order.Keys().size();
    const bool keyed = std::all_of(parts.begin(), parts.end(),
                                   [&](const LoadedRows& part) { return part.sortKeys.size() == part.rows.size(); });
    const auto before = [&](size_t p, size_t ap, size_t q, size_t aq) {
        if (keyed) {
            const int c = KeyedSort::Compare(parts[p].sortKeys[ap], parts[q].sortKeys[aq], columns);
            if (c != KeyedSort::kUndecided)
                return c < 0;
        }
        return order.Before(*parts[p].rows[ap], *parts[q].rows[aq]);
    };
    std::vector<size_t> at(parts.size(), 0);
    for (size_t n = 0; n < total; ++n) {
        size_t best = parts.size();
        for (size_t p = 0; p < parts.size(); ++p) {
            if (at[p] == parts[p].rows.size())
                continue;
            if (best == parts.size() || before(p, at[p], best, at[best]))
                best = p;
        }
        merged.rows.push_back(std::move(parts[best].rows[at[best]++]));
    }
    for (LoadedRows& part : parts)
        merged.arena.Adopt(std::move(part.arena));
    parts.clear();
    parts.push_back(std::move(merged));
    return true;
}

bool Dataset::OpenWith(std::vector<LoadedRows>& parts)
{
    if (!MergeParts(parts, m_spec.loadOrder))
        return false;
    SetColumns(parts.front().columns);
    ++m_rowsVersion;
    m_view.clear();
    m_rows = std::move(parts.front().rows);
    m_arena.Clear();
    m_arena.Adopt(std::move(parts.front().arena));
    parts.clear();
    m_loadOrderVersion = m_rowsVersion;
    m_state = State::Browse;
    RebuildView();
    return true;
}

struct ListLoad::Task
{
    size_t list;
    size_t part;
    QString sql;
    SqlParams params;
    std::vector<SortKey> order; // the part's rows ordered in memory
    size_t expectedRows = 0;    // at most, by the part's id range
};

ListLoad::ListLoad(const std::vector<Dataset*>& lists, size_t readFirst) : m_lists(lists), m_readFirst(readFirst)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Every thread opens a connection of its own (its schema, its caches): beyond four the
    // connections cost more than the threads save.
    constexpr unsigned kMaxThreads = 4;
    m_loaded.resize(lists.size());
    m_failed = std::vector<std::atomic<bool>>(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        Dataset& list = *lists[i];
        if (list.IsOpen() || list.m_pendingLoad)
            continue;
        // Other connections see only what is committed: inside a transaction, or on one core, the
        // lists open one by one as before (at Finish).
        if (!list.m_db.IsOpen() || list.m_db.TransactionDepth() > 0 || cores < 2) {
            m_tasks.clear();
            return;
        }
        const DatasetSpec& definition = list.m_spec;
        std::vector<std::pair<qint64, qint64>> ranges;
        if (!definition.partSql.isEmpty() && !definition.rangeSql.isEmpty() && !definition.loadOrder.empty()) {
            const std::vector<SqlRow> bounds = list.m_db.Select(definition.rangeSql);
            if (!bounds.empty() && bounds.front().values.size() >= 2 && !bounds.front().values[0].isNull() &&
                !bounds.front().values[1].isNull()) {
                const qint64 low = bounds.front().values[0].toLongLong();
                const qint64 high = bounds.front().values[1].toLongLong();
                constexpr qint64 kMaxParts = 4;
                const qint64 parts = std::min<qint64>({kMaxParts, qint64(cores), std::max<qint64>(1, high - low + 1)});
                const qint64 width = (high - low) / parts + 1;
                for (qint64 first = low; first <= high; first += width)
                    ranges.emplace_back(first, std::min(high, first + width - 1));
            }
        }
        if (ranges.size() < 2) {
            m_tasks.push_back({i, 0, definition.selectSql, list.m_params, {}, 0});
            m_loaded[i].resize(1);
            continue;
        }
        for (size_t p = 0; p < ranges.size(); ++p) {
            SqlParams params = list.m_params;
            params.insert(QStringLiteral("part_first"), ranges[p].first);
            // The last part has no upper end: rows stored after the range was taken (while a list
            // waits its turn) are read too.
            params.insert(QStringLiteral("part_last"),
                          p + 1 == ranges.size() ? std::numeric_limits<qint64>::max() : ranges[p].second);
            m_tasks.push_back({i, p, definition.partSql, params, definition.loadOrder,
                               size_t(ranges[p].second - ranges[p].first + 1)});
        }
        m_loaded[i].resize(ranges.size());
    }
    if (m_tasks.empty())
        return;
    m_partsLeft = std::vector<std::atomic<size_t>>(lists.size());
    m_done.assign(lists.size(), false);
    for (size_t i = 0; i < lists.size(); ++i)
        m_partsLeft[i] = m_loaded[i].size();
    // The tasks are in the order of the lists.
    m_heldFrom =
        size_t(std::find_if(m_tasks.begin(), m_tasks.end(), [&](const Task& t) { return t.list >= readFirst; }) -
               m_tasks.begin());
    m_released = m_heldFrom == m_tasks.size();
    for (Dataset* list : lists)
        list->m_pendingLoad = this;
    const size_t threads = std::min<size_t>({m_tasks.size(), size_t(cores), size_t(kMaxThreads)});
    for (size_t t = 0; t < threads; ++t)
        m_threads.emplace_back([this]() { Work(); });
}

ListLoad::~ListLoad()
{
    // Lists still held back are not read for nothing.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dropped = !m_released;
    }
    m_changed.notify_all();
    Join();
    for (Dataset* list : m_lists)
        if (list->m_pendingLoad == this)
            list->m_pendingLoad = nullptr;
}

void ListLoad::Join()
{
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void ListLoad::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

void ListLoad::Work()
{
    // One read connection per database for all the tasks this thread takes.
    std::vector<std::pair<const Database*, std::unique_ptr<ReadConnection>>> connections;
    for (size_t t = m_next++; t < m_tasks.size(); t = m_next++) {
        if (t >= m_heldFrom) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this]() { return m_released || m_dropped; });
            if (m_dropped)
                return;
        }
        const Task& task = m_tasks[t];
        const Dataset& list = *m_lists[task.list];
        try {
            auto it = std::find_if(connections.begin(), connections.end(),
                                   [&](const auto& c) { return c.first == &list.m_db; });
            if (it == connections.end()) {
                connections.emplace_back(&list.m_db, std::make_unique<ReadConnection>(list.m_db));
                it = connections.end() - 1;
            }
            Dataset::ReadRows(it->second->Handle(), task.sql, task.params, task.order, m_loaded[task.list][task.part],
                              task.expectedRows);
        } catch (...) {
            m_failed[task.list] = true;
        }
        // The thread that reads a list's last part merges the parts.
        if (--m_partsLeft[task.list] == 0) {
            if (!m_failed[task.list] && !Dataset::MergeParts(m_loaded[task.list], list.m_spec.loadOrder))
                m_failed[task.list] = true;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done[task.list] = true;
            }
            m_changed.notify_all();
        }
    }
}

void ListLoad::OpenLoaded(size_t i)
{
    Dataset& list = *m_lists[i];
    list.m_pendingLoad = nullptr;
    if (!list.IsOpen()) {
        // A failed read is done again the usual way, which reports what went wrong.
        if (m_failed[i] || !list.OpenWith(m_loaded[i]))
            list.Open();
    }
    m_loaded[i].clear();
}

void ListLoad::FinishList(Dataset& list)
{
    const auto at = std::find(m_lists.begin(), m_lists.end(), &list);
    if (m_finished || at == m_lists.end() || list.m_pendingLoad != this) {
        list.Open();
        return;
    }
    const size_t i = size_t(at - m_lists.begin());
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_released && i >= m_readFirst && !m_done[i]) {
            // A list still held back is wanted now: the rest are read with it.
            m_released = true;
            m_changed.notify_all();
        }
        m_changed.wait(lock, [&]() { return m_done[i]; });
    }
    OpenLoaded(i);
}

void ListLoad::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    Release();
    Join();
    for (size_t i = 0; i < m_lists.size(); ++i)
        if (m_lists[i]->m_pendingLoad == this)
            OpenLoaded(i);
    for (Dataset* list : m_lists)
        list->Open();
}

void OpenDatasets(const std::vector<Dataset*>& lists)
{
    ListLoad(lists).Finish();
}

void Dataset::ResolveFilter()
{
    m_filterIndex.clear();
    m_filterPatterns.clear();
    m_filterLiterals.clear();
    for (const FilterCondition& c : m_filter.Conditions()) {
        m_filterIndex.push_back(FieldIndex(c.field));
        const QString pattern = c.op == FilterCondition::Op::Like ? c.value.toString() : QString();
        m_filterPatterns.push_back(pattern);
        m_filterLiterals.push_back(FoldedInnerLiteral(pattern));
    }
}

bool Dataset::MatchesLike(const PackedRow& row, int column, size_t condition) const
{
    // The patterns are resolved with the filter's field indexes; a row matched before that (no
    // rebuild since the filter was set) gets its own copy.
    const bool resolved = condition < m_filterPatterns.size();
    QString unresolved;
    if (!resolved)
        unresolved = m_filter.Conditions()[condition].value.toString();
    const QString& pattern = resolved ? m_filterPatterns[condition] : unresolved;
    const bool encrypted = !m_encrypted.empty() && m_encrypted[size_t(column)] && m_cipher;
    if (!encrypted && row.KindAt(column) == PackedRow::Kind::Ascii) {
        // Upper-casing ASCII text changes nothing the matcher does not fold already.
        qsizetype size = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(row.BytesAt(column, &size));
        if (resolved && !m_filterLiterals[condition].isNull())
            return ContainsFolded(bytes, size, m_filterLiterals[condition]);
        return LikeMatchUnits(bytes, size, pattern);
    }
    const QVariant v = Decrypted(column, row.Value(column));
    if (v.isNull())
        return false;
    QString text = ValueText(v);
    if (m_filter.Conditions()[condition].upper)
        text = text.toUpper();
    return DatasetFilter::LikeMatch(text, pattern);
}

bool Dataset::MatchesCondition(const PackedRow& row, size_t k) const
{
    const FilterCondition& c = m_filter.Conditions()[k];
    const int i = k < m_filterIndex.size() ? m_filterIndex[k] : FieldIndex(c.field);
    if (i < 0)
        return false;
    const bool plain = m_encrypted.empty() || !m_encrypted[size_t(i)] || !m_cipher;
    if (c.op == FilterCondition::Op::Like)
        return MatchesLike(row, i, k);
    if (c.op == FilterCondition::Op::LessEq && plain &&
        (row.KindAt(i) == PackedRow::Kind::Int || row.KindAt(i) == PackedRow::Kind::Real)) {
        const double d = row.KindAt(i) == PackedRow::Kind::Int ? double(row.IntAt(i)) : row.RealAt(i);
        return d <= c.value.toDouble();
    }
    const QVariant v = Decrypted(i, row.Value(i));
    switch (c.op) {
    case FilterCondition::Op::Like:
        break;
    case FilterCondition::Op::LessEq: {
        if (v.isNull())
            return false;
        bool ok = false;
        const double d = IsNumeric(v) ? v.toDouble() : QLocale::c().toDouble(v.toString().trimmed(), &ok);
        if (!IsNumeric(v) && !ok)
            return false; // a text compares above every number, as SQLite orders them
        return d <= c.value.toDouble();
    }
    case FilterCondition::Op::Equal:
        if (v.isNull() || CompareValues(v, c.value) != 0)
            if (ValueText(v) != ValueText(c.value))
                return false;
        break;
    }
    return true;
}

bool Dataset::Matches(const PackedRow& row) const
{
    if (!m_filtered)
        return true;
    for (size_t k = 0; k < m_filter.Conditions().size(); ++k)
        if (!MatchesCondition(row, k))
            return false;
    return true;
}

namespace {

void FoldAsciiBytes(char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] >= 'a' && bytes[i] <= 'z')
            bytes[i] = char(bytes[i] - 32);
}

// For a pattern "%text%" whose text has no wildcard: the text as UTF-8 with a-z folded to A-Z
// (matching it is a plain search in a folded text); a null array for any other pattern.
QByteArray FoldedInnerLiteralUtf8(const QString& pattern)
{
    if (pattern.size() < 2 || !pattern.startsWith(QLatin1Char('%')) || !pattern.endsWith(QLatin1Char('%')))
        return QByteArray();
    const QStringView inner = QStringView(pattern).mid(1, pattern.size() - 2);
    for (const QChar c : inner)
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c.isSurrogate())
            return QByteArray();
    QByteArray literal = inner.toUtf8();
    if (literal.isNull())
        literal = QByteArray("");
    FoldAsciiBytes(literal.data(), size_t(literal.size()));
    return literal;
}

bool HasSurrogate(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
}

// Copies bytes with a-z folded to A-Z (other bytes as they are), eight at a time: a filter
// column of a long list is a few MB of them.
void CopyFoldedAscii(const char* from, size_t size, char* to)
{
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + k, 8);
        // Per byte below 0x80: its high bit set by the sums when it is at least 'a', and when it
        // is above 'z' (no sum carries into the next byte).
        const std::uint64_t low7 = word & ~kHigh;
        const std::uint64_t fromA = low7 + 0x1f1f1f1f1f1f1f1full;
        const std::uint64_t pastZ = low7 + 0x0505050505050505ull;
        const std::uint64_t letters = fromA & ~pastZ & ~word & kHigh;
        word -= letters >> 2; // 0x20 off each letter
        std::memcpy(to + k, &word, 8);
    }
    for (; k < size; ++k) {
        const auto c = static_cast<unsigned char>(from[k]);
        to[k] = char(c - (static_cast<unsigned char>(c - 'a') < 26 ? 32 : 0));
    }
}

// The filter column's form of a UTF-8 cell straight from its bytes, written at `out` (never
// more bytes than the cell's): a-z folded to A-Z and, with `upper`, every letter upper-cased
// first, as the text's QString would give it. Done here for texts of one- and two-byte
// characters whose upper case is one character by the simple mapping (the Latin letters below
// U+0250 but ß, ŉ and ǰ: Romanian names and most of Europe's); any other text (false) takes the
// general way through QString.
bool FoldLatin(const unsigned char* text, qsizetype size, bool upper, char* out, size_t* written)
{
    char* at = out;
    for (qsizetype k = 0; k < size; ++k) {
        const unsigned char lead = text[k];
        if (lead < 0x80) {
            *at++ = char(lead - (static_cast<unsigned char>(lead - 'a') < 26 ? 32 : 0));
            continue;
        }
        // A two-byte character, not overlong; anything longer goes the general way.
        if (lead < 0xc2 || lead > 0xdf || k + 1 >= size || (text[k + 1] & 0xc0) != 0x80)
            return false;
        char16_t c = char16_t(((lead & 0x1f) << 6) | (text[++k] & 0x3f));
        if (upper) {
            if (c >= 0x250 || c == 0xdf || c == 0x149 || c == 0x1f0)
                return false;
            c = QChar::toUpper(c);
            if (c >= 0x800)
                return false;
        }
        if (c < 0x80) {
            *at++ = char(c - (c >= u'a' && c <= u'z' ? 32 : 0));
        } else {
            *at++ = char(0xc0 | (c >> 6));
            *at++ = char(0x80 | (c & 0x3f));
        }
    }
    *written = size_t(at - out);
    return true;
}

} // namespace

namespace {

// Per row of a laid-out text column, whether its text holds `literal`: one pass over the whole
// column (a search per row costs its set-up each time), a found text ending the search in its row.
std::vector<std::uint8_t> RowsHolding(const std::vector<std::uint32_t>& start, const ColumnText& bytes,
                                      const QByteArray& literal)
{
    const size_t rows = start.size() - 1;
    std::vector<std::uint8_t> found(rows, 0);
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    const auto* needle = reinterpret_cast<const unsigned char*>(literal.constData());
    const size_t m = size_t(literal.size());
    // Horspool's shifts, once for the column.
    size_t shift[256];
    for (size_t& s : shift)
        s = m;
    for (size_t i = 0; i + 1 < m; ++i)
        shift[needle[i]] = m - 1 - i;
    const unsigned char last = needle[m - 1];
    // A text of mostly ASCII holds few bytes above 0x7f: a needle with one (a letter with a
    // diacritic) is looked for by that byte, each find then checked whole.
    size_t rare = m;
    for (size_t i = 0; i < m; ++i)
        if (needle[i] >= 0x80)
            rare = i;
    size_t row = 0;
    size_t at = 0;
    while (at + m <= size) {
        size_t hit = size;
        if (m == 1) {
            const void* p = std::memchr(text + at, last, size - at);
            hit = p ? size_t(static_cast<const unsigned char*>(p) - text) : size;
        } else if (rare < m) {
            for (size_t from = at + rare; from < size;) {
                const void* p = std::memchr(text + from, needle[rare], size - from);
                if (!p)
                    break;
                const size_t i = size_t(static_cast<const unsigned char*>(p) - text) - rare;
                if (i + m <= size && std::memcmp(text + i, needle, m) == 0) {
                    hit = i;
                    break;
                }
                from = i + rare + 1;
            }
        } else {
            for (size_t i = at; i + m <= size; i += shift[text[i + m - 1]]) {
                if (text[i + m - 1] == last && std::memcmp(text + i, needle, m - 1) == 0) {
                    hit = i;
                    break;
                }
            }
        }
        if (hit == size)
            break;
        while (start[row + 1] <= hit)
            ++row;
        if (hit + m <= start[row + 1]) {
            found[row] = 1;
            at = start[row + 1]; // the rest of this row does not matter
        } else {
            at = hit + 1; // across two rows' texts: no match
        }
    }
    return found;
}

} // namespace

const Dataset::FilterColumn* Dataset::ColumnFor(size_t k, bool make)
{
    const FilterCondition& c = m_filter.Conditions()[k];
    const int i = m_filterIndex[k];
    if (i < 0)
        return nullptr;
    FilterColumn::Form form;
    if (c.op == FilterCondition::Op::Like)
        form = c.upper ? FilterColumn::Form::UpperText : FilterColumn::Form::Text;
    else if (c.op == FilterCondition::Op::LessEq)
        form = FilterColumn::Form::Number;
    else
        return nullptr;
    for (const auto& column : m_filterColumns)
        if (column->column == i && column->form == form)
            return column.get();
    if (!make)
        return nullptr;

    auto made = std::make_unique<FilterColumn>();
    FilterColumn& column = *made;
    column.column = i;
    column.form = form;
    const size_t n = m_rows.size();
    column.state.resize(n);
    const bool encrypted = !m_encrypted.empty() && m_encrypted[size_t(i)] && m_cipher;
    using Kind = PackedRow::Kind;
    if (form == FilterColumn::Form::Number) {
        column.numbers.resize(n);
        for (size_t r = 0; r < n; ++r) {
            const PackedRow& row = *m_rows[r];
            const Kind kind = row.KindAt(i);
            std::uint8_t state = FilterColumn::kAskRow;
            if (!encrypted && kind == Kind::Int) {
                column.numbers[r] = double(row.IntAt(i));
                state = FilterColumn::kValue;
            } else if (!encrypted && kind == Kind::Real) {
                column.numbers[r] = row.RealAt(i);
                state = FilterColumn::kValue;
            } else if (kind == Kind::Null) {
                state = FilterColumn::kNone;
            }
            column.state[r] = state;
        }
    } else {
        column.start.resize(n + 1);
        const bool upper = form == FilterColumn::Form::UpperText;
        // The texts' sizes first: the column is made in one piece and written in place, not grown
        // by copies (only a text of the general way may come out longer than its cell).
        size_t ahead = 0; // the bytes of the cells not written yet
        for (size_t r = 0; r < n; ++r) {
            const Kind kind = m_rows[r]->KindAt(i);
            qsizetype size = 0;
            if (!encrypted && (kind == Kind::Ascii || kind == Kind::Text))
                m_rows[r]->BytesAt(i, &size);
            ahead += size_t(size);
        }
        column.bytes.resize(ahead);
        size_t at = 0;
        for (size_t r = 0; r < n; ++r) {
            const PackedRow& row = *m_rows[r];
            if (at > std::numeric_limits<std::uint32_t>::max())
                return nullptr;
            column.start[r] = std::uint32_t(at);
            std::uint8_t state = FilterColumn::kValue;
            const Kind kind = row.KindAt(i);
            qsizetype size = 0;
            const char* bytes =
                !encrypted && (kind == Kind::Ascii || kind == Kind::Text) ? row.BytesAt(i, &size) : nullptr;
            ahead -= size_t(size);
            size_t written = 0;
            if (bytes && kind == Kind::Ascii) {
                // Upper-casing ASCII text changes nothing the folding does not.
                CopyFoldedAscii(bytes, size_t(size), column.bytes.data() + at);
                at += size_t(size);
            } else if (bytes && FoldLatin(reinterpret_cast<const unsigned char*>(bytes), size, upper,
                                          column.bytes.data() + at, &written)) {
                at += written;
            } else {
                // What MatchesLike reads of the row, made once.
                const QVariant v = Decrypted(i, row.Value(i));
                if (v.isNull()) {
                    state = FilterColumn::kNone;
                } else {
                    QString text = ValueText(v);
                    if (upper)
                        text = text.toUpper();
                    if (HasSurrogate(text)) {
                        state = FilterColumn::kAskRow;
                    } else {
                        const QByteArray utf8 = text.toUtf8();
                        // Room for this text and, after it, the cells still to come.
                        const size_t needed = at + size_t(utf8.size()) + ahead;
                        if (needed > column.bytes.size())
                            column.bytes.resize(needed + needed / 16);
                        CopyFoldedAscii(utf8.constData(), size_t(utf8.size()), column.bytes.data() + at);
                        at += size_t(utf8.size());
                    }
                }
            }
            column.state[r] = state;
        }
        if (at > std::numeric_limits<std::uint32_t>::max())
            return nullptr;
        column.bytes.resize(at);
        column.start[n] = std::uint32_t(at);
    }
    m_filterColumns.push_back(std::move(made));
    return m_filterColumns.back().get();
}

bool Dataset::FilterByColumns(const std::vector<std::uint32_t>* order)
{
    // Only text searches (the filter boxes: "%text%") are worth laying columns out for; a filter
    // without one (the boxes emptied) reads the columns laid out already, which stay while the
    // rows do.
    const auto& conditions = m_filter.Conditions();
    std::vector<QByteArray> literals(conditions.size());
    bool textSearch = false;
    for (size_t k = 0; k < conditions.size(); ++k) {
        if (conditions[k].op == FilterCondition::Op::Like) {
            literals[k] = FoldedInnerLiteralUtf8(m_filterPatterns[k]);
            textSearch = textSearch || !literals[k].isNull();
        }
    }
    // Columns laid out for other rows are dropped; those of these rows are laid out as the text
    // searches need them (laying one out costs about what matching every row one by one would).
    if (m_lastFilterVersion != m_rowsVersion) {
        m_filterColumns.clear();
        m_lastFilterVersion = m_rowsVersion;
    }
    struct Check
    {
        size_t condition;
        const FilterColumn* column;
        QByteArray literal;
        double limit;
        std::vector<std::uint8_t> found; // text: per row, whether its text holds the literal
    };
    std::vector<Check> checks;
    std::vector<size_t> byRow;
    for (size_t k = 0; k < conditions.size(); ++k) {
        const FilterCondition& c = conditions[k];
        const QByteArray& literal = literals[k];
        if (c.op == FilterCondition::Op::Like && literal.isNull()) {
            byRow.push_back(k);
            continue;
        }
        const FilterColumn* column = ColumnFor(k, textSearch);
        if (!column) {
            byRow.push_back(k);
            continue;
        }
        checks.push_back({k, column, literal, c.value.toDouble(), {}});
    }
    if (checks.empty())
        return false;

    const size_t n = m_rows.size();
    for (Check& check : checks)
        if (check.column->form != FilterColumn::Form::Number && !check.literal.isEmpty())
            check.found = RowsHolding(check.column->start, check.column->bytes, check.literal);
    for (size_t at = 0; at < n; ++at) {
        const size_t r = order ? (*order)[at] : at;
        bool pass = true;
        for (const Check& check : checks) {
            const FilterColumn& column = *check.column;
            const std::uint8_t state = column.state[r];
            if (state == FilterColumn::kNone) {
                pass = false;
            } else if (state == FilterColumn::kAskRow) {
                pass = MatchesCondition(*m_rows[r], check.condition);
            } else if (column.form == FilterColumn::Form::Number) {
                pass = column.numbers[r] <= check.limit;
            } else if (!check.literal.isEmpty()) {
                pass = check.found[r] != 0;
            }
            if (!pass)
                break;
        }
        for (size_t k = 0; pass && k < byRow.size(); ++k)
            pass = MatchesCondition(*m_rows[r], byRow[k]);
        if (pass)
            m_view.push_back(m_rows[r].get());
    }
    return true;
}

void Dataset::RebuildView()
{
    ResolveFilter();
    const PackedRow* keep = CurrentRow();
    m_view.clear();
    m_view.reserve(m_rows.size());
    // A sorted list is filtered in its order: the rows are sorted once for the filters that follow.
    const std::vector<std::uint32_t>* order = m_sort.empty() ? nullptr : &SortedRows();
    const size_t n = m_rows.size();
    if (!m_filtered || m_filter.IsEmpty()) {
        for (size_t at = 0; at < n; ++at)
            m_view.push_back(m_rows[order ? (*order)[at] : at].get());
    } else if (!FilterByColumns(order)) {
        m_view.clear();
        for (size_t at = 0; at < n; ++at) {
            PackedRow* row = m_rows[order ? (*order)[at] : at].get();
            if (Matches(*row))
                m_view.push_back(row);
        }
    }
    m_current = m_view.empty() ? -1 : 0;
    if (keep) {
        const auto it = std::find(m_view.begin(), m_view.end(), keep);
        if (it != m_view.end())
            m_current = int(it - m_view.begin());
    }
    m_viewVersion = m_rowsVersion;
    Q_EMIT LayoutReset();
    Q_EMIT CurrentChanged(m_current);
}

const std::vector<std::uint32_t>& Dataset::SortedRows()
{
    if (m_sortedVersion == m_rowsVersion && m_sortedBy == m_sort && m_sortedRows.size() == m_rows.size())
        return m_sortedRows;
    // The rows lie in memory in the order they were read: comparing them where they lie costs
    // cache misses at every step of the sort. Each key's cells are gathered once, numbers and ASCII
    // texts where the comparison reads them; any other pair of cells is compared on the rows.
    // A stable sort of all rows, filtered afterwards, gives what a stable sort of the filtered
    // rows gives.
    using Kind = PackedRow::Kind;
    struct KeyCells
    {
        int column;
        bool descending;
        std::vector<std::uint8_t> kinds;
        std::vector<std::uint64_t> payloads; // numbers as the row holds them; texts: offset and size in `bytes`
        std::string bytes;
    };
    const size_t n = m_rows.size();
    std::vector<KeyCells> keys;
    for (const SortKey& k : m_sort) {
        const int i = FieldIndex(k.field);
        if (i < 0)
            continue;
        KeyCells key{i, k.descending, std::vector<std::uint8_t>(n), std::vector<std::uint64_t>(n), {}};
        key.bytes.reserve(n * 16);
        for (size_t r = 0; r < n; ++r) {
            const PackedRow& row = *m_rows[r];
            const Kind kind = row.KindAt(i);
            key.kinds[r] = std::uint8_t(kind);
            if (kind == Kind::Int) {
                const qint64 v = row.IntAt(i);
                std::memcpy(&key.payloads[r], &v, 8);
            } else if (kind == Kind::Real) {
                const double v = row.RealAt(i);
                std::memcpy(&key.payloads[r], &v, 8);
            } else if (kind == Kind::Ascii) {
                qsizetype size = 0;
                const char* bytes = row.BytesAt(i, &size);
                key.payloads[r] = std::uint64_t(key.bytes.size()) | (std::uint64_t(size) << 32);
                key.bytes.append(bytes, size_t(size));
            }
        }
        if (key.bytes.size() > std::numeric_limits<std::uint32_t>::max())
            key.kinds.assign(n, std::uint8_t(Kind::Other)); // compared on the rows
        keys.push_back(std::move(key));
    }
    const auto compare = [&](const KeyCells& key, std::uint32_t a, std::uint32_t b) {
        const Kind ka = Kind(key.kinds[a]), kb = Kind(key.kinds[b]);
        const auto number = [](Kind k) { return k == Kind::Int || k == Kind::Real; };
        if (number(ka) && number(kb)) {
            if (ka == Kind::Int && kb == Kind::Int) {
                qint64 x, y;
                std::memcpy(&x, &key.payloads[a], 8);
                std::memcpy(&y, &key.payloads[b], 8);
                return x < y ? -1 : (x > y ? 1 : 0);
            }
            double x, y;
            if (ka == Kind::Int) {
                qint64 v;
                std::memcpy(&v, &key.payloads[a], 8);
                x = double(v);
            } else {
                std::memcpy(&x, &key.payloads[a], 8);
            }
            if (kb == Kind::Int) {
                qint64 v;
                std::memcpy(&v, &key.payloads[b], 8);
                y = double(v);
            } else {
                std::memcpy(&y, &key.payloads[b], 8);
            }
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if (ka == Kind::Ascii && kb == Kind::Ascii) {
            const std::uint64_t pa = key.payloads[a], pb = key.payloads[b];
            const size_t na = size_t(pa >> 32), nb = size_t(pb >> 32);
            const int c = std::memcmp(key.bytes.data() + (pa & 0xffffffffu), key.bytes.data() + (pb & 0xffffffffu),
                                      std::min(na, nb));
            if (c != 0)
                return c < 0 ? -1 : 1;
            return na < nb ? -1 : (na > nb ? 1 : 0);
        }
        return CompareCells(*m_rows[a], *m_rows[b], key.column);
    };
    std::vector<std::uint32_t> order(n);
    for (size_t r = 0; r < n; ++r)
        order[r] = std::uint32_t(r);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (const KeyCells& key : keys) {
            const int c = compare(key, a, b);
            if (c != 0)
                return key.descending ? c > 0 : c < 0;
        }
        return false;
    });
    m_sortedRows = std::move(order);
    m_sortedBy = m_sort;
    m_sortedVersion = m_rowsVersion;
    return m_sortedRows;
}

void Dataset::SetFilter(const DatasetFilter& filter)
{
    // The same filter again over the same rows gives the same view (a list's show handler and its
    // filter boxes both apply it): 100,000 rows are not matched again for nothing.
    if (IsOpen() && m_viewVersion == m_rowsVersion && filter == m_filter)
        return;
    m_filter = filter;
    if (IsOpen())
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
    if (m_filtered == on)
        return;
    m_filtered = on;
    if (IsOpen())
        RebuildView();
}

void Dataset::SetSort(const std::vector<SortKey>& keys)
{
    m_sort = keys;
    if (!IsOpen())
        return;
    if (keys.empty() && !RestoreLoadOrder()) {
        // Back to the select's own order, which only the select knows.
        const QVariant key = CurrentRow() ? Field(m_spec.keyField) : QVariant();
        Load();
        RebuildView();
        if (key.isValid())
            LocateId(key);
        return;
    }
    RebuildView();
}

bool Dataset::RestoreLoadOrder()
{
    // A sort orders the view, never the rows: they stay in the order they were read, but for rows
    // written or added since, which a stable sort by that order puts in their places. A list of
    // 100,000 rows is not read again for that.
    if (m_spec.loadOrder.empty())
        return false;
    if (m_loadOrderVersion == m_rowsVersion)
        return true; // nothing written since
    const RowOrder order(*m_columns, m_spec.loadOrder);
    if (!order.Valid())
        return false;
    const auto before = [&order](const PackedRowPtr& a, const PackedRowPtr& b) { return order.Before(*a, *b); };
    if (!std::is_sorted(m_rows.begin(), m_rows.end(), before)) {
        std::stable_sort(m_rows.begin(), m_rows.end(), before);
        ++m_rowsVersion;
    }
    m_loadOrderVersion = m_rowsVersion;
    return true;
}

void Dataset::SetView(const DatasetFilter& filter, bool filtered, const std::vector<SortKey>& sort)
{
    if (!IsOpen()) {
        m_filter = filter;
        m_filtered = filtered;
        m_sort = sort;
        return;
    }
    if (m_viewVersion == m_rowsVersion && filter == m_filter && filtered == m_filtered && sort == m_sort)
        return;
    m_filter = filter;
    m_filtered = filtered;
    SetSort(sort);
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
    m_bufferOldKey = row->Value(FieldIndex(m_spec.keyField));
    m_state = State::Edit;
}

void Dataset::Append()
{
    CheckBrowse("Append");
    m_buffer.assign(size_t(m_columns->size()), QVariant());
    for (auto it = m_spec.newRowDefaults.constBegin(); it != m_spec.newRowDefaults.constEnd(); ++it) {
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
    params.insert(QStringLiteral("OLD_") + m_spec.keyField, oldKey);
    return params;
}

bool Dataset::ReadBack(Row& row, const QVariant& key)
{
    if (m_spec.refreshSql.isEmpty())
        return false;
    const std::vector<SqlRow> rows = m_db.Select(m_spec.refreshSql, ParamsFor(row, key));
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
    const int keyIndex = FieldIndex(m_spec.keyField);
    Row row = m_buffer;
    ++m_rowsVersion;
    if (m_state == State::Edit) {
        m_db.Execute(m_spec.updateSql, ParamsFor(row, m_bufferOldKey));
        ReadBack(row, keyIndex >= 0 ? row[size_t(keyIndex)] : QVariant());
        PackedRow* target = const_cast<PackedRow*>(CurrentRow());
        m_state = State::Browse;
        if (!target)
            return;
        target->Assign(row);
        if (!Matches(*target)) {
            const int removed = m_current;
            m_view.erase(m_view.begin() + removed);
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
    m_db.Execute(m_spec.insertSql, ParamsFor(row, QVariant()));
    if (keyIndex >= 0 && row[size_t(keyIndex)].isNull())
        row[size_t(keyIndex)] = m_db.LastInsertRowId();
    ReadBack(row, keyIndex >= 0 ? row[size_t(keyIndex)] : QVariant());
    m_state = State::Browse;
    m_rows.push_back(NewRow(row));
    PackedRow* added = m_rows.back().get();
    if (Matches(*added)) {
        m_view.push_back(added);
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
    const int keyIndex = FieldIndex(m_spec.keyField);
    m_db.Execute(m_spec.deleteSql, ParamsFor(row->Values(), keyIndex >= 0 ? row->Value(keyIndex) : QVariant()));
    ++m_rowsVersion;
    const int removed = m_current;
    m_view.erase(m_view.begin() + removed);
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [row](const auto& p) { return p.get() == row; });
    if (it != m_rows.end())
        m_rows.erase(it);
    if (m_current >= RecordCount())
        m_current = RecordCount() - 1;
    Q_EMIT RowRemoved(removed);
    Q_EMIT CurrentChanged(m_current);
}

void Dataset::PlaceRow(const QVariant& key)
{
    const int keyIndex = FieldIndex(m_spec.keyField);
    if (m_state != State::Browse || keyIndex < 0 || m_spec.loadOrder.empty())
        return;
    const RowOrder order(*m_columns, m_spec.loadOrder);
    if (!order.Valid())
        return;
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& row) {
        const QVariant v = row->Value(keyIndex);
        return CompareValues(v, key) == 0 || (!v.isNull() && ValueText(v) == ValueText(key));
    });
    if (it == m_rows.end())
        return;
    PackedRowPtr row = std::move(*it);
    m_rows.erase(it);
    const auto at =
        std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& other) { return order.Before(*row, *other); });
    m_rows.insert(at, std::move(row));
    ++m_rowsVersion;
    RebuildView();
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
