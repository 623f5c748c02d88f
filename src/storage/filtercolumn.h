#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/packedrow.h"

// A filter column's texts: a few MB for a long list, mapped in one piece (ListMemory).
using ColumnText = std::basic_string<char, std::char_traits<char>, ListMemory<char>>;

// The cells one filter condition reads, laid out in the order of the list's rows.
struct FilterColumn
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
    // The texts as they were before the column was last brought up to date for rows written: their
    // memory is written again the next time, not mapped anew (a long list's column is many MB).
    ColumnText spare;
    std::vector<double> numbers;
};
