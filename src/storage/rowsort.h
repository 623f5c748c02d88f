#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "storage/packedrow.h"

struct SortKey
{
    QString field;
    bool descending = false;
    bool operator==(const SortKey&) const = default;
};

// A list's order over packed rows: the named columns, each ascending or descending. Cells compare
// as SQLite's ORDER BY gives them (Stored: a select's own order, in which a list read in parts is
// merged), or as CompareValues orders the values the list shows (Shown: a user's sort; texts by
// their UTF-16 units, a blob among them by its text). Both put NULL first, then the numbers by
// value, then the texts.
class RowOrder
{
public:
    enum class Cells
    {
        Stored,
        Shown
    };
    RowOrder(const QStringList& columns, const std::vector<SortKey>& keys, Cells cells = Cells::Stored);
    // Every key names a column of the list.
    bool Valid() const;
    // -1, 0 or 1.
    int Compare(const PackedRow& a, const PackedRow& b) const;
    bool Before(const PackedRow& a, const PackedRow& b) const { return Compare(a, b) < 0; }
    // Each key's column and whether it is descending.
    const std::vector<std::pair<int, bool>>& Keys() const { return m_keys; }
    Cells CellOrder() const { return m_cells; }

private:
    std::vector<std::pair<int, bool>> m_keys;
    Cells m_cells;
};

// A row's sort key cells laid out as words that order as the cells do: see KeyedSort.
struct LaidOutKey
{
    std::array<std::uint64_t, 6> words;
    std::uint32_t row;  // the row's place before the sort
    std::uint8_t whole; // bit k: column k's words hold the whole cell
};

// The one way rows are sorted (a list read, its own order put back, a user's sort). The rows lie
// in memory in the order they were read: comparing them where they lie costs cache misses at every
// step. Each row's key cells (the first kMaxColumns keys) are first laid out side by side as 16
// bytes a column that order as the cells do (the kind's rank, then the number, or a text's first
// 14 bytes and its length), so that most comparisons read that array and not the rows. Where the
// laid-out cells are equal but may not hold the whole value, or more keys follow, the rows are
// compared. A list with a cell that cannot be laid out is sorted on its rows. Either way the
// result of a stable sort by RowOrder.
class KeyedSort
{
public:
    static constexpr size_t kMaxColumns = 3;

    // Sorts the rows themselves. Where the cells were laid out, `keys` holds them in the rows' new
    // order (for merging parts without reading the rows); else it is left empty.
    static void Sort(ListVector<PackedRowPtr>& rows, const RowOrder& order, ListVector<LaidOutKey>& keys);
    // The rows' places in their sorted order; the rows stay where they are.
    static std::vector<std::uint32_t> Places(const ListVector<PackedRowPtr>& rows, const RowOrder& order);

    static constexpr int kUndecided = 2;
    // Two rows by their first `columns` laid-out cells: -1, 0, 1, or kUndecided when only the rows
    // can tell (`moreKeys`: the order has keys past those columns).
    static int Compare(const LaidOutKey& a, const LaidOutKey& b, size_t columns, bool moreKeys)
    {
        for (size_t k = 0; k < columns; ++k) {
            if (a.words[2 * k] != b.words[2 * k])
                return a.words[2 * k] < b.words[2 * k] ? -1 : 1;
            if (a.words[2 * k + 1] != b.words[2 * k + 1])
                return a.words[2 * k + 1] < b.words[2 * k + 1] ? -1 : 1;
            if (!(a.whole & b.whole & (1u << k)))
                return kUndecided;
        }
        return moreKeys ? kUndecided : 0;
    }
    // How many of the order's keys are laid out.
    static size_t Columns(const RowOrder& order)
    {
        return order.Keys().size() < kMaxColumns ? order.Keys().size() : kMaxColumns;
    }
};
