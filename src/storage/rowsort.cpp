#include "storage/rowsort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "storage/datasetvalues.h"

namespace {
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

// Up to `count` bytes big-endian, padded with zeros.
std::uint64_t BigEndian(const unsigned char* bytes, qsizetype size, int count)
{
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i)
        v = (v << 8) | (i < size ? bytes[i] : 0);
    return v;
}

// The cell as two words whose order is the cell's order in CompareStored; `whole` when equal
// words mean equal cells.
bool Lay(const PackedRow& row, int column, bool descending, std::uint64_t* out, bool* whole)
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

bool LayRow(const PackedRow& row, const std::vector<std::pair<int, bool>>& keys, std::uint64_t* out,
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

} // namespace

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

RowOrder::RowOrder(const QStringList& columns, const std::vector<SortKey>& keys)
{
    for (const SortKey& key : keys) {
        int index = -1;
        for (int i = 0; i < columns.size() && index < 0; ++i)
            if (columns.at(i).compare(key.field, Qt::CaseInsensitive) == 0)
                index = i;
        m_keys.emplace_back(index, key.descending);
    }
}

bool RowOrder::Valid() const
{
    return !m_keys.empty() && std::none_of(m_keys.begin(), m_keys.end(), [](const auto& k) { return k.first < 0; });
}

bool RowOrder::Before(const PackedRow& a, const PackedRow& b) const
{
    for (const auto& [column, descending] : m_keys) {
        const int c = CompareStored(a, b, column);
        if (c != 0)
            return descending ? c > 0 : c < 0;
    }
    return false;
}

bool KeyedSort::Sort(ListVector<PackedRowPtr>& rows, const RowOrder& order, ListVector<LaidOutKey>& entries)
{
    const auto& keys = order.Keys();
    if (keys.empty() || keys.size() > kMaxColumns)
        return false;
    entries.resize(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        LaidOutKey& e = entries[r];
        e.row = std::uint32_t(r);
        if (!LayRow(*rows[r], keys, e.words.data(), &e.whole)) {
            entries.clear();
            return false;
        }
    }
    // In place, with no buffer beside the keys: rows the order holds equal keep the order they
    // came in (their place before the sort decides), as a stable sort would.
    std::sort(entries.begin(), entries.end(), [&](const LaidOutKey& a, const LaidOutKey& b) {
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
    for (const LaidOutKey& e : entries)
        sorted.push_back(std::move(rows[e.row]));
    rows = std::move(sorted);
    return true;
}
