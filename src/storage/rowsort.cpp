#include "storage/rowsort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include <QByteArray>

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

// Cells as CompareValues orders their values, without making QVariants for the usual kinds.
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

// Up to `count` bytes big-endian, padded with zeros.
std::uint64_t BigEndian(const unsigned char* bytes, qsizetype size, int count)
{
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i)
        v = (v << 8) | (i < size ? bytes[i] : 0);
    return v;
}

// Whether QString::fromUtf8 takes these bytes as they are: well-formed UTF-8 (no overlong form, no
// surrogate, nothing past U+10FFFF) that does not start with a byte order mark, which it drops.
bool DecodesAsIs(const unsigned char* bytes, qsizetype size)
{
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        return false;
    for (qsizetype i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xbf; // the second byte's range
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        } else {
            return false;
        }
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// A UTF-8 byte mapped so that texts order by their bytes as by their UTF-16 units: the lead bytes
// of U+E000..U+FFFF (0xee, 0xef) after those of the characters past U+FFFF (0xf0..0xf4), whose
// surrogate units come before U+E000. No well-formed text holds 0xf5 or 0xf6.
unsigned char InUtf16Order(unsigned char byte)
{
    return byte == 0xee || byte == 0xef ? static_cast<unsigned char>(byte + 7) : byte;
}

// A text or blob cell's bytes as two words: the rank and the first 7 bytes; the next 7 and the
// length (15: longer than 14). Bytes padded with zeros, then the length, order as memcmp and
// length do. `whole` when equal words mean equal bytes.
void LayBytes(std::uint64_t rank, const unsigned char* bytes, qsizetype size, std::uint64_t* hi, std::uint64_t* lo,
              bool* whole)
{
    *hi = (rank << 56) | BigEndian(bytes, size, 7);
    *lo = (size > 7 ? BigEndian(bytes + 7, size - 7, 7) << 8 : 0) | std::uint64_t(std::min<qsizetype>(size, 15));
    *whole = size <= 14;
}

// A text or blob cell of other than ASCII bytes as the list shows it: the UTF-8 of the text QString
// makes of it, its bytes mapped to order as UTF-16 units, ranked among the texts.
void LayShownText(const PackedRow& row, int column, std::uint64_t* hi, std::uint64_t* lo, bool* whole)
{
    qsizetype size = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.BytesAt(column, &size));
    QByteArray decoded;
    if (!DecodesAsIs(bytes, size)) {
        decoded = row.Value(column).toString().toUtf8();
        bytes = reinterpret_cast<const unsigned char*>(decoded.constData());
        size = decoded.size();
    }
    unsigned char mapped[14];
    for (qsizetype i = 0; i < std::min<qsizetype>(size, 14); ++i)
        mapped[i] = InUtf16Order(bytes[i]);
    LayBytes(2, mapped, size, hi, lo, whole);
}

// The cell as two words whose order is the cell's order in `cells`; `whole` when equal words mean
// equal cells. False for a cell of another kind (an edit buffer's value).
bool Lay(const PackedRow& row, int column, bool descending, RowOrder::Cells cells, std::uint64_t* out, bool* whole)
{
    using Kind = PackedRow::Kind;
    std::uint64_t hi = 0, lo = 0;
    const Kind kind = row.KindAt(column);
    switch (kind) {
    case Kind::Null:
        *whole = true;
        break;
    case Kind::Int:
    case Kind::Real: {
        const bool isInt = kind == Kind::Int;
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
        if (cells == RowOrder::Cells::Shown && kind != Kind::Ascii) {
            LayShownText(row, column, &hi, &lo, whole);
            break;
        }
        qsizetype size = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(row.BytesAt(column, &size));
        LayBytes(kind == Kind::Blob ? 3 : 2, bytes, size, &hi, &lo, whole);
        break;
    }
    default:
        return false;
    }
    out[0] = descending ? ~hi : hi;
    out[1] = descending ? ~lo : lo;
    return true;
}

// Every row's key cells laid out and sorted; false (nothing left in `keys`) when a cell cannot be.
bool SortKeys(const ListVector<PackedRowPtr>& rows, const RowOrder& order, ListVector<LaidOutKey>& keys)
{
    const auto& orderKeys = order.Keys();
    const size_t columns = KeyedSort::Columns(order);
    const bool moreKeys = orderKeys.size() > columns;
    keys.resize(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        LaidOutKey& key = keys[r];
        key.row = std::uint32_t(r);
        key.whole = 0;
        for (size_t k = 0; k < columns; ++k) {
            bool cellWhole = false;
            if (!Lay(*rows[r], orderKeys[k].first, orderKeys[k].second, order.CellOrder(), key.words.data() + 2 * k,
                     &cellWhole)) {
                keys.clear();
                return false;
            }
            if (cellWhole)
                key.whole |= std::uint8_t(1u << k);
        }
    }
    // In place, with no buffer beside the keys: rows the order holds equal keep the order they
    // came in (their place before the sort decides), as a stable sort would.
    std::sort(keys.begin(), keys.end(), [&rows, &order, columns, moreKeys](const LaidOutKey& a, const LaidOutKey& b) {
        int c = KeyedSort::Compare(a, b, columns, moreKeys);
        if (c == KeyedSort::kUndecided)
            c = order.Compare(*rows[a.row], *rows[b.row]);
        return c != 0 ? c < 0 : a.row < b.row;
    });
    return true;
}

} // namespace

RowOrder::RowOrder(const QStringList& columns, const std::vector<SortKey>& keys, Cells cells) : m_cells(cells)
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

int RowOrder::Compare(const PackedRow& a, const PackedRow& b) const
{
    for (const auto& [column, descending] : m_keys) {
        const int c = m_cells == Cells::Stored ? CompareStored(a, b, column) : CompareCells(a, b, column);
        if (c != 0)
            return descending ? -c : c;
    }
    return 0;
}

void KeyedSort::Sort(ListVector<PackedRowPtr>& rows, const RowOrder& order, ListVector<LaidOutKey>& keys)
{
    if (!SortKeys(rows, order, keys)) {
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return order.Before(*a, *b); });
        return;
    }
    ListVector<PackedRowPtr> sorted;
    sorted.reserve(rows.size());
    for (const LaidOutKey& key : keys)
        sorted.push_back(std::move(rows[key.row]));
    rows = std::move(sorted);
}

std::vector<std::uint32_t> KeyedSort::Places(const ListVector<PackedRowPtr>& rows, const RowOrder& order)
{
    std::vector<std::uint32_t> places(rows.size());
    if (order.Keys().empty()) {
        std::iota(places.begin(), places.end(), 0u);
        return places;
    }
    ListVector<LaidOutKey> keys;
    if (SortKeys(rows, order, keys)) {
        for (size_t i = 0; i < keys.size(); ++i)
            places[i] = keys[i].row;
        return places;
    }
    std::iota(places.begin(), places.end(), 0u);
    std::stable_sort(places.begin(), places.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return order.Before(*rows[a], *rows[b]); });
    return places;
}
