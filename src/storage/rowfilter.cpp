#include "storage/rowfilter.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <limits>

#include <QLocale>

#include "storage/datasetvalues.h"

namespace {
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

void RowFilter::Resolve()
{
    m_index.clear();
    m_patterns.clear();
    m_literals.clear();
    for (const FilterCondition& c : m_filter.Conditions()) {
        m_index.push_back(m_list.ColumnIndex(c.field));
        const QString pattern = c.op == FilterCondition::Op::Like ? c.value.toString() : QString();
        m_patterns.push_back(pattern);
        m_literals.push_back(FoldedInnerLiteral(pattern));
    }
}

bool RowFilter::MatchesLike(const PackedRow& row, int column, size_t condition) const
{
    // The patterns are resolved with the filter's field indexes; a row matched before that (no
    // rebuild since the filter was set) gets its own copy.
    const bool resolved = condition < m_patterns.size();
    QString unresolved;
    if (!resolved)
        unresolved = m_filter.Conditions()[condition].value.toString();
    const QString& pattern = resolved ? m_patterns[condition] : unresolved;
    const bool encrypted = Encrypted(column);
    if (!encrypted && row.KindAt(column) == PackedRow::Kind::Ascii) {
        // Upper-casing ASCII text changes nothing the matcher does not fold already.
        qsizetype size = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(row.BytesAt(column, &size));
        if (resolved && !m_literals[condition].isNull())
            return ContainsFolded(bytes, size, m_literals[condition]);
        return LikeMatchUnits(bytes, size, pattern);
    }
    const QVariant v = m_list.ShownValue(column, row.Value(column));
    if (v.isNull())
        return false;
    QString text = ValueText(v);
    if (m_filter.Conditions()[condition].upper)
        text = text.toUpper();
    return DatasetFilter::LikeMatch(text, pattern);
}

bool RowFilter::MatchesCondition(const PackedRow& row, size_t k) const
{
    const FilterCondition& c = m_filter.Conditions()[k];
    const int i = k < m_index.size() ? m_index[k] : m_list.ColumnIndex(c.field);
    if (i < 0)
        return false;
    const bool plain = !Encrypted(i);
    if (c.op == FilterCondition::Op::Like)
        return MatchesLike(row, i, k);
    if (c.op == FilterCondition::Op::LessEq && plain &&
        (row.KindAt(i) == PackedRow::Kind::Int || row.KindAt(i) == PackedRow::Kind::Real)) {
        const double d = row.KindAt(i) == PackedRow::Kind::Int ? double(row.IntAt(i)) : row.RealAt(i);
        return d <= c.value.toDouble();
    }
    const QVariant v = m_list.ShownValue(i, row.Value(i));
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

bool RowFilter::Matches(const PackedRow& row) const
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

namespace {

// Whether a LIKE pattern is made of wildcards alone: it then asks only for a text of at least
// (or, without "%", exactly) `least` characters.
bool WildcardsOnly(const QString& pattern, size_t* least, bool* exact)
{
    size_t ones = 0;
    bool any = false;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('_'))
            ++ones;
        else if (c == QLatin1Char('%'))
            any = true;
        else
            return false;
    }
    *least = ones;
    *exact = !any;
    return true;
}

// The UTF-16 length of a laid-out text (UTF-8 without surrogate pairs: those are read from their
// rows), as LIKE's "_" counts its characters.
size_t Utf16Length(const char* bytes, size_t size)
{
    size_t units = 0;
    for (size_t k = 0; k < size; ++k)
        units += (static_cast<unsigned char>(bytes[k]) & 0xc0) != 0x80 ? 1 : 0;
    return units;
}

// The form of the column a condition reads; false for a condition read row by row.
bool ColumnForm(const FilterCondition& c, FilterColumn::Form* form)
{
    if (c.op == FilterCondition::Op::Like)
        *form = c.upper ? FilterColumn::Form::UpperText : FilterColumn::Form::Text;
    else if (c.op == FilterCondition::Op::LessEq)
        *form = FilterColumn::Form::Number;
    else
        return false;
    return true;
}

} // namespace

const FilterColumn* RowFilter::ColumnFor(size_t k, bool make)
{
    const int i = m_index[k];
    FilterColumn::Form form;
    if (i < 0 || !ColumnForm(m_filter.Conditions()[k], &form))
        return nullptr;
    return Column(i, form, make);
}

void RowFilter::PrepareTextSearch(const QString& field, bool upper)
{
    const int i = m_list.ColumnIndex(field);
    if (i < 0)
        return;
    Column(i, upper ? FilterColumn::Form::UpperText : FilterColumn::Form::Text, true);
    // The filter the search joins (the list's own rules, other boxes' texts) is read through its
    // columns too, as SelectByColumns lays them out.
    if (!m_filtered)
        return;
    for (const FilterCondition& c : m_filter.Conditions()) {
        const int column = m_list.ColumnIndex(c.field);
        FilterColumn::Form form;
        if (column < 0 || !ColumnForm(c, &form))
            continue;
        if (c.op == FilterCondition::Op::Like && FoldedInnerLiteralUtf8(c.value.toString()).isNull())
            continue;
        Column(column, form, true);
    }
}

const FilterColumn* RowFilter::Column(int i, FilterColumn::Form form, bool make)
{
    const ListVector<PackedRowPtr>& rows = m_list.ListRows();
    SyncColumns();
    for (const auto& column : m_columns)
        if (column->column == i && column->form == form)
            return column.get();
    if (!make)
        return nullptr;
    if (m_columns.empty()) {
        // The rows the columns are laid out for, each at the slot of its place: RowChanged follows
        // them from here.
        m_columnRows.resize(rows.size());
        m_slots.resize(rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            m_columnRows[r] = rows[r].get();
            m_slots[r] = std::uint32_t(r);
        }
        m_slotCount = rows.size();
        m_slotsByPlace = true;
        m_rowsSince.clear();
    }
    // The row of each slot: the rows themselves while the slots are their places, else looked up
    // (a slot a written row has left holds no row).
    std::vector<const PackedRow*> slotRows;
    if (!m_slotsByPlace) {
        slotRows.assign(m_slotCount, nullptr);
        for (size_t r = 0; r < m_slots.size(); ++r)
            slotRows[m_slots[r]] = m_columnRows[r];
    }
    const bool byPlace = m_slotsByPlace;
    const auto rowAt = [&](size_t slot) -> const PackedRow* { return byPlace ? rows[slot].get() : slotRows[slot]; };
    const bool encrypted = Encrypted(i);
    // A long list read in parts has its rows far apart in memory: each row's object, block and cell
    // are then asked for some rows ahead of their turn, so that the waits for memory overlap instead
    // of adding up. Rows that lie one after the other (read by one statement) need no such help.
    size_t jumps = 0;
    for (size_t s = 1; s < std::min<size_t>(m_slotCount, 257); ++s) {
        const auto before = reinterpret_cast<std::uintptr_t>(rowAt(s - 1));
        const auto after = reinterpret_cast<std::uintptr_t>(rowAt(s));
        jumps += after < before || after - before > 4096 ? 1 : 0;
    }
    const bool scattered = jumps > 64;
    const auto prefetch = [&](size_t slot, size_t slots, bool text) {
        if (!scattered)
            return;
        if (slot + 32 < slots)
            if (const PackedRow* row = rowAt(slot + 32))
                __builtin_prefetch(row);
        if (slot + 24 < slots)
            if (const PackedRow* row = rowAt(slot + 24))
                row->PrefetchBlock();
        if (slot + 16 < slots)
            if (const PackedRow* row = rowAt(slot + 16))
                row->PrefetchCell(i);
        if (text && !encrypted && slot + 8 < slots)
            if (const PackedRow* row = rowAt(slot + 8);
                row && (row->KindAt(i) == PackedRow::Kind::Ascii || row->KindAt(i) == PackedRow::Kind::Text))
                row->PrefetchText(i);
    };

    ++m_columnsMade;
    auto made = std::make_unique<FilterColumn>();
    FilterColumn& column = *made;
    column.column = i;
    column.form = form;
    const size_t n = m_slotCount;
    // Room for the slots of rows written later (past that many the columns are laid out again).
    const size_t room = n + n / 8 + 256;
    column.state.reserve(room);
    column.state.resize(n);
    using Kind = PackedRow::Kind;
    if (form == FilterColumn::Form::Number) {
        column.numbers.reserve(room);
        column.numbers.resize(n);
        for (size_t r = 0; r < n; ++r) {
            prefetch(r, n, false);
            const PackedRow* at = rowAt(r);
            if (!at) {
                column.state[r] = FilterColumn::kNone;
                continue;
            }
            const PackedRow& row = *at;
            if (encrypted)
                column.state[r] = row.KindAt(i) == Kind::Null ? FilterColumn::kNone : FilterColumn::kAskRow;
            else
                column.state[r] = FilterColumn::NumberCell(row, i, &column.numbers[r]);
        }
    } else {
        column.start.reserve(room + 1);
        column.start.resize(n + 1);
        const bool upper = form == FilterColumn::Form::UpperText;
        // The texts' sizes first: the column is made in one piece and written in place, not grown
        // by copies (only a text of the general way may come out longer than its cell).
        size_t ahead = 0; // the bytes of the cells not written yet
        for (size_t r = 0; r < n; ++r) {
            prefetch(r, n, false);
            const PackedRow* row = rowAt(r);
            const Kind kind = row ? row->KindAt(i) : Kind::Null;
            qsizetype size = 0;
            if (!encrypted && (kind == Kind::Ascii || kind == Kind::Text))
                row->BytesAt(i, &size);
            ahead += size_t(size);
        }
        // A little room for the texts of rows written later: past it the column grows as a string does.
        column.bytes.reserve(ahead + 65536);
        column.bytes.resize(ahead);
        size_t at = 0;
        for (size_t r = 0; r < n; ++r) {
            if (at > std::numeric_limits<std::uint32_t>::max())
                return nullptr;
            column.start[r] = std::uint32_t(at);
            prefetch(r, n, true);
            const PackedRow* slotRow = rowAt(r);
            if (!slotRow) {
                column.state[r] = FilterColumn::kNone;
                continue;
            }
            const PackedRow& row = *slotRow;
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
                const QVariant v = m_list.ShownValue(i, row.Value(i));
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
    m_columns.push_back(std::move(made));
    return m_columns.back().get();
}

std::uint8_t RowFilter::LayOutCell(const FilterColumn& column, const PackedRow& row, ColumnText& bytes,
                                   double* number) const
{
    // One row's cell as Column lays out a whole column.
    using Kind = PackedRow::Kind;
    const int i = column.column;
    const bool encrypted = Encrypted(i);
    const Kind kind = row.KindAt(i);
    if (column.form == FilterColumn::Form::Number) {
        if (encrypted)
            return kind == Kind::Null ? FilterColumn::kNone : FilterColumn::kAskRow;
        return FilterColumn::NumberCell(row, i, number);
    }
    const bool upper = column.form == FilterColumn::Form::UpperText;
    const size_t at = bytes.size();
    qsizetype size = 0;
    const char* cell = !encrypted && (kind == Kind::Ascii || kind == Kind::Text) ? row.BytesAt(i, &size) : nullptr;
    if (cell) {
        bytes.resize(at + size_t(size));
        if (kind == Kind::Ascii) {
            CopyFoldedAscii(cell, size_t(size), bytes.data() + at);
            return FilterColumn::kValue;
        }
        size_t written = 0;
        if (FoldLatin(reinterpret_cast<const unsigned char*>(cell), size, upper, bytes.data() + at, &written)) {
            bytes.resize(at + written);
            return FilterColumn::kValue;
        }
        bytes.resize(at);
    }
    const QVariant v = m_list.ShownValue(i, row.Value(i));
    if (v.isNull())
        return FilterColumn::kNone;
    QString text = ValueText(v);
    if (upper)
        text = text.toUpper();
    if (HasSurrogate(text))
        return FilterColumn::kAskRow;
    const QByteArray utf8 = text.toUtf8();
    bytes.resize(at + size_t(utf8.size()));
    CopyFoldedAscii(utf8.constData(), size_t(utf8.size()), bytes.data() + at);
    return FilterColumn::kValue;
}

bool RowFilter::AppendCell(FilterColumn& column, const PackedRow& row) const
{
    double number = 0;
    column.state.push_back(LayOutCell(column, row, column.bytes, &number));
    if (column.form == FilterColumn::Form::Number) {
        column.numbers.push_back(number);
        return true;
    }
    if (column.bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    column.start.push_back(std::uint32_t(column.bytes.size()));
    return true;
}

bool RowFilter::RelayColumn(FilterColumn& column, const ListVector<std::uint32_t>& from)
{
    const ListVector<PackedRowPtr>& rows = m_list.ListRows();
    const size_t n = from.size();
    // Room for the slots of rows written later, as a column laid out from the rows has.
    const size_t room = n + n / 8 + 256;
    std::vector<std::uint8_t> state;
    state.reserve(room);
    state.resize(n);
    if (column.form == FilterColumn::Form::Number) {
        std::vector<double> numbers;
        numbers.reserve(room);
        numbers.resize(n);
        ColumnText none;
        for (size_t r = 0; r < n; ++r) {
            if (from[r] == kLaidOutAgain) {
                state[r] = LayOutCell(column, *rows[r], none, &numbers[r]);
            } else {
                state[r] = column.state[from[r]];
                numbers[r] = column.numbers[from[r]];
            }
        }
        column.state.swap(state);
        column.numbers.swap(numbers);
        return true;
    }
    constexpr size_t kLimit = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> start;
    start.reserve(room + 1);
    start.resize(n + 1);
    ColumnText& bytes = column.spare;
    bytes.clear();
    // Room for the texts of rows written later, kept for the next time: the two buffers take turns
    // without being mapped again.
    if (bytes.capacity() < column.bytes.size() + 4096)
        bytes.reserve(column.bytes.size() + column.bytes.size() / 8 + 65536);
    for (size_t r = 0; r < n;) {
        if (from[r] == kLaidOutAgain) {
            start[r] = std::uint32_t(bytes.size());
            double unused = 0;
            state[r] = LayOutCell(column, *rows[r], bytes, &unused);
            if (bytes.size() > kLimit)
                return false;
            ++r;
            continue;
        }
        // A run of rows that lay together before: their texts are copied in one piece.
        size_t end = r + 1;
        while (end < n && from[end] != kLaidOutAgain && from[end] == from[end - 1] + 1)
            ++end;
        const std::uint32_t first = from[r];
        const std::uint32_t begin = column.start[first];
        const std::uint32_t finish = column.start[from[end - 1] + 1];
        const size_t at = bytes.size();
        if (at + (finish - begin) > kLimit)
            return false;
        bytes.append(column.bytes.data() + begin, finish - begin);
        for (size_t k = r; k < end; ++k) {
            start[k] = std::uint32_t(column.start[first + (k - r)] - begin + at);
            state[k] = column.state[first + (k - r)];
        }
        r = end;
    }
    start[n] = std::uint32_t(bytes.size());
    column.state.swap(state);
    column.start.swap(start);
    column.bytes.swap(column.spare);
    return true;
}

void RowFilter::SyncColumns()
{
    const ListVector<PackedRowPtr>& rows = m_list.ListRows();
    if (m_columns.empty() || (m_rowsSince.empty() && m_columnRows.size() == rows.size()))
        return;
    // The rows written since, asked about for every row: a bit per hash answers most of them.
    std::vector<const PackedRow*> since = m_rowsSince;
    const std::less<const PackedRow*> less;
    std::sort(since.begin(), since.end(), less);
    since.erase(std::unique(since.begin(), since.end()), since.end());
    const auto hash = [](const PackedRow* row) {
        const auto v = reinterpret_cast<std::uintptr_t>(row);
        return size_t((v >> 4) ^ (v >> 16)) & 4095;
    };
    std::bitset<4096> maybe;
    for (const PackedRow* row : since)
        maybe.set(hash(row));
    const auto written = [&](const PackedRow* row) {
        return maybe.test(hash(row)) && std::binary_search(since.begin(), since.end(), row, less);
    };
    // Each row's slot: where its cells lie already, or, for a row written since, a new one at the
    // end of the columns, its cells laid out there. The other rows keep their order among
    // themselves (rows are written, added, moved and taken out one by one, each marked); anything
    // else drops the columns.
    const auto& before = m_columnRows;
    const size_t n = rows.size();
    ListVector<std::uint32_t> slots(n);
    std::vector<size_t> again;
    bool byPlace = true;
    size_t old = 0;
    bool fits = true;
    for (size_t r = 0; r < n && fits; ++r) {
        const PackedRow* row = rows[r].get();
        if (old < before.size() && before[old] == row) {
            // Where it was among the others (most rows): its cells stay, unless it was written.
            ++old;
            if (written(row)) {
                again.push_back(r);
            } else {
                slots[r] = m_slots[old - 1];
                byPlace = byPlace && slots[r] == r;
            }
            continue;
        }
        if (written(row)) {
            again.push_back(r);
            continue;
        }
        while (old < before.size() && written(before[old]))
            ++old;
        fits = old < before.size() && before[old] == row;
        if (fits)
            slots[r] = m_slots[old++];
        byPlace = byPlace && slots[r] == r;
    }
    while (fits && old < before.size() && written(before[old]))
        ++old;
    fits = fits && old == before.size();
    // The slots no row has any more (those the written rows left) cost room and a search's time:
    // past a few the columns are laid out again without them, in the rows' order.
    const size_t unused = m_slotCount + again.size() - n;
    if (fits && unused > std::max<size_t>(256, n / 8)) {
        for (const size_t r : again)
            slots[r] = kLaidOutAgain;
        for (size_t c = 0; fits && c < m_columns.size(); ++c)
            fits = RelayColumn(*m_columns[c], slots);
        for (size_t r = 0; r < n; ++r)
            slots[r] = std::uint32_t(r);
        m_slotCount = n;
        byPlace = true;
    } else if (fits) {
        for (const size_t r : again) {
            slots[r] = std::uint32_t(m_slotCount++);
            byPlace = byPlace && slots[r] == r;
            for (size_t c = 0; fits && c < m_columns.size(); ++c)
                fits = AppendCell(*m_columns[c], *rows[r]);
        }
        byPlace = byPlace && m_slotCount == n;
    }
    if (!fits || m_slotCount > std::numeric_limits<std::uint32_t>::max() / 2) {
        RowsChanged();
        return;
    }
    m_columnRows.resize(n);
    for (size_t r = 0; r < n; ++r)
        m_columnRows[r] = rows[r].get();
    m_slots = std::move(slots);
    m_slotsByPlace = byPlace;
    m_rowsSince.clear();
}

bool RowFilter::SelectByColumns(const std::vector<std::uint32_t>* order, ListVector<PackedRow*>& view)
{
    // Only text searches (the filter boxes: "%text%") are worth laying columns out for; a filter
    // without one (the boxes emptied) reads the columns laid out already, which stay while the
    // rows do.
    const auto& conditions = m_filter.Conditions();
    std::vector<QByteArray> literals(conditions.size());
    bool textSearch = false;
    for (size_t k = 0; k < conditions.size(); ++k) {
        if (conditions[k].op == FilterCondition::Op::Like) {
            literals[k] = FoldedInnerLiteralUtf8(m_patterns[k]);
            textSearch = textSearch || !literals[k].isNull();
        }
    }
    // The columns of these rows are laid out as the text searches need them (laying one out costs
    // about what matching every row one by one would); a change of the rows drops them.
    struct Check
    {
        size_t condition;
        const FilterColumn* column;
        QByteArray literal;
        double limit;
        std::vector<std::uint8_t> found; // text: per row, whether its text holds the literal
        // A pattern of wildcards alone ("_%": a text of at least one character) is a test of the
        // text's length, read from the laid-out column.
        bool length = false;
        size_t least = 0;
        bool exact = false;
    };
    std::vector<Check> checks;
    std::vector<size_t> byRow;
    for (size_t k = 0; k < conditions.size(); ++k) {
        const FilterCondition& c = conditions[k];
        const QByteArray& literal = literals[k];
        size_t least = 0;
        bool exact = false;
        const bool length =
            c.op == FilterCondition::Op::Like && literal.isNull() && WildcardsOnly(m_patterns[k], &least, &exact);
        if (c.op == FilterCondition::Op::Like && literal.isNull() && !length) {
            byRow.push_back(k);
            continue;
        }
        // A number column costs one pass over the rows, as matching them would, and serves every
        // later filter (the sent list's own status rule is in each of them).
        const FilterColumn* column = ColumnFor(k, textSearch || length || c.op == FilterCondition::Op::LessEq);
        if (!column) {
            byRow.push_back(k);
            continue;
        }
        checks.push_back({k, column, literal, c.value.toDouble(), {}, length, least, exact});
    }
    if (checks.empty())
        return false;

    // The columns are up to date with the rows now (ColumnFor): row r's cells lie at its slot.
    const ListVector<PackedRowPtr>& rows = m_list.ListRows();
    const size_t n = rows.size();
    const bool byPlace = m_slotsByPlace;
    const std::uint32_t* slots = m_slots.data();
    for (Check& check : checks)
        if (check.column->form != FilterColumn::Form::Number && !check.literal.isEmpty())
            check.found = RowsHolding(check.column->start, check.column->bytes, check.literal);
    for (size_t at = 0; at < n; ++at) {
        const size_t r = order ? (*order)[at] : at;
        const size_t slot = byPlace ? r : slots[r];
        bool pass = true;
        for (const Check& check : checks) {
            const FilterColumn& column = *check.column;
            const std::uint8_t state = column.state[slot];
            if (state == FilterColumn::kNone) {
                pass = false;
            } else if (state == FilterColumn::kAskRow) {
                pass = MatchesCondition(*rows[r], check.condition);
            } else if (column.form == FilterColumn::Form::Number) {
                pass = column.numbers[slot] <= check.limit;
            } else if (check.length) {
                const size_t units =
                    Utf16Length(column.bytes.data() + column.start[slot], column.start[slot + 1] - column.start[slot]);
                pass = check.exact ? units == check.least : units >= check.least;
            } else if (!check.literal.isEmpty()) {
                pass = check.found[slot] != 0;
            }
            if (!pass)
                break;
        }
        for (size_t k = 0; pass && k < byRow.size(); ++k)
            pass = MatchesCondition(*rows[r], byRow[k]);
        if (pass)
            view.push_back(rows[r].get());
    }
    return true;
}

void RowFilter::Select(const std::vector<std::uint32_t>* order, ListVector<PackedRow*>& view)
{
    Resolve();
    const ListVector<PackedRowPtr>& rows = m_list.ListRows();
    const size_t n = rows.size();
    if (!m_filtered || m_filter.IsEmpty()) {
        for (size_t at = 0; at < n; ++at)
            view.push_back(rows[order ? (*order)[at] : at].get());
        return;
    }
    const size_t before = view.size();
    if (SelectByColumns(order, view))
        return;
    view.resize(before);
    for (size_t at = 0; at < n; ++at) {
        PackedRow* row = rows[order ? (*order)[at] : at].get();
        if (Matches(*row))
            view.push_back(row);
    }
}

void RowFilter::AdoptColumns(std::vector<FilterColumn>& columns)
{
    const ListVector<PackedRowPtr>& rows = m_list.ListRows();
    const size_t n = rows.size();
    for (FilterColumn& made : columns) {
        const bool fits = made.form == FilterColumn::Form::Number && made.column >= 0 && made.state.size() == n &&
                          made.numbers.size() == n && !Encrypted(made.column);
        if (!fits || std::any_of(m_columns.begin(), m_columns.end(),
                                 [&](const auto& c) { return c->column == made.column && c->form == made.form; }))
            continue;
        if (m_columns.empty()) {
            m_columnRows.resize(n);
            m_slots.resize(n);
            for (size_t r = 0; r < n; ++r) {
                m_columnRows[r] = rows[r].get();
                m_slots[r] = std::uint32_t(r);
            }
            m_slotCount = n;
            m_slotsByPlace = true;
            m_rowsSince.clear();
        } else if (!m_slotsByPlace || m_slotCount != n || !m_rowsSince.empty()) {
            continue;
        }
        // Room for the slots of rows written later, as a column laid out here has.
        made.state.reserve(n + n / 8 + 256);
        made.numbers.reserve(n + n / 8 + 256);
        ++m_columnsMade;
        m_columns.push_back(std::make_unique<FilterColumn>(std::move(made)));
    }
    columns.clear();
}

void RowFilter::RowsChanged()
{
    // Given back, not kept: a long list's columns are many MB.
    m_columns = decltype(m_columns)();
    m_columnRows = decltype(m_columnRows)();
    m_slots = decltype(m_slots)();
    m_slotCount = 0;
    m_slotsByPlace = true;
    m_rowsSince = decltype(m_rowsSince)();
}

void RowFilter::RowChanged(const PackedRow* row)
{
    if (m_columns.empty()) {
        RowsChanged();
        return;
    }
    m_rowsSince.push_back(row);
    // Past a few, laying the columns out again costs less than following each row.
    if (m_rowsSince.size() > std::max<size_t>(64, m_columnRows.size() / 16))
        RowsChanged();
}
