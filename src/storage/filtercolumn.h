#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/packedrow.h"

// A filter column's texts: a few MB for a long list, mapped in one piece (ListMemory).
using ColumnText = std::basic_string<char, std::char_traits<char>, ListMemory<char>>;

// The cells one filter condition reads, laid out side by side: each row's cells at its slot (the
// same in every column of a list's filter, RowFilter keeps which row each slot is). Laid out in the
// order of the list's rows; a row written since gets a new slot at the end.
struct FilterColumn
{
    enum class Form : std::uint8_t
    {
        Text,      // the text a like condition reads, letters a-z folded to A-Z
        UpperText, // the same, upper-cased first
        Number,    // the number a <= condition compares
    };
    // Per slot: no value (the condition fails), the value is here, or the row must be asked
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
    std::vector<std::uint32_t> start; // text forms: slot s's UTF-8 text is bytes[start[s], start[s + 1])
    ColumnText bytes;
    // Where the texts go when the column is laid out again without the slots no row has any more:
    // kept, so that the two buffers take turns without mapping memory anew (many MB for a long list).
    ColumnText spare;
    std::vector<double> numbers;

    // A row's cell as a Number column holds it (of a column not stored encrypted): its state, and
    // its value in `number`.
    static std::uint8_t NumberCell(const PackedRow& row, int column, double* number)
    {
        switch (row.KindAt(column)) {
        case PackedRow::Kind::Int:
            *number = double(row.IntAt(column));
            return kValue;
        case PackedRow::Kind::Real:
            *number = row.RealAt(column);
            return kValue;
        case PackedRow::Kind::Null:
            return kNone;
        default:
            return kAskRow;
        }
    }
};
