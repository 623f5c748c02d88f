#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <QStringList>

#include "storage/dataset.h"
#include "storage/packedrow.h"

// Cells in SQLite's order (as CompareValues) without making QVariants for the usual kinds.
int CompareCells(const PackedRow& a, const PackedRow& b, int column);

// A list's order over packed rows: the named columns, each ascending or descending.
class RowOrder
{
public:
    RowOrder(const QStringList& columns, const std::vector<SortKey>& keys);
    bool Valid() const;
    bool Before(const PackedRow& a, const PackedRow& b) const;
    // Each key's column and whether it is descending.
    const std::vector<std::pair<int, bool>>& Keys() const { return m_keys; }

private:
    std::vector<std::pair<int, bool>> m_keys;
};

// A row's sort key cells laid out as words that order as the cells do (up to three columns):
// see KeyedSort.
struct LaidOutKey
{
    std::array<std::uint64_t, 6> words;
    std::uint32_t row;  // the row's place before the sort
    std::uint8_t whole; // bit k: column k's words hold the whole cell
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
    // cell of a kind it does not know. Sorted, the rows' keys are left in `keys`.
    static bool Sort(ListVector<PackedRowPtr>& rows, const RowOrder& order, ListVector<LaidOutKey>& keys);

    static constexpr int kUndecided = 2;
    // Two rows by their laid-out keys: -1, 0, 1, or kUndecided when only the rows can tell.
    static int Compare(const LaidOutKey& a, const LaidOutKey& b, size_t columns)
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
};
