#include "storage/readrows.h"

#include <algorithm>

std::shared_ptr<QStringList> ColumnsOf(const Statement& st)
{
    auto columns = std::make_shared<QStringList>();
    for (int i = 0; i < st.ColumnCount(); ++i)
        columns->append(st.ColumnName(i));
    return columns;
}

void PackAll(Statement& st, ListVector<PackedRowPtr>& rows, RowArena& arena, size_t expectedRows)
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

namespace {
// `field`'s column laid out as a filter's Number column over `rows`, in their order.
FilterColumn NumberColumn(const ListVector<PackedRowPtr>& rows, int column)
{
    FilterColumn laid;
    laid.column = column;
    laid.form = FilterColumn::Form::Number;
    // With the room a list's filter keeps for rows written later (RowFilter::AdoptColumns).
    laid.state.reserve(rows.size() + rows.size() / 8 + 256);
    laid.numbers.reserve(rows.size() + rows.size() / 8 + 256);
    laid.state.resize(rows.size());
    laid.numbers.resize(rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        laid.state[r] = FilterColumn::NumberCell(*rows[r], column, &laid.numbers[r]);
    return laid;
}
} // namespace

void ReadRows(sqlite3* connection, const QString& sql, const SqlParams& params, const std::vector<SortKey>& order,
              LoadedRows& into, size_t expectedRows, const QStringList& numberFields)
{
    Statement st(connection, sql);
    st.Bind(params);
    into.columns = ColumnsOf(st);
    PackAll(st, into.rows, into.arena, expectedRows);
    // Laid out in the order the rows were read, which is the order they lie in memory.
    for (const QString& field : numberFields) {
        const auto at = std::find_if(into.columns->begin(), into.columns->end(), [&](const QString& name) {
            return name.compare(field, Qt::CaseInsensitive) == 0;
        });
        if (at != into.columns->end())
            into.filterColumns.push_back(NumberColumn(into.rows, int(at - into.columns->begin())));
    }
    if (order.empty())
        return;
    const RowOrder rowOrder(*into.columns, order);
    if (!rowOrder.Valid())
        throw DbError(QStringLiteral("The list's order names a column it does not have"));
    KeyedSort::Sort(into.rows, rowOrder, into.sortKeys);
    // The columns follow the rows into their order: by the sort's own record of where each row
    // was, else laid out again.
    const bool followed = into.sortKeys.size() == into.rows.size();
    for (FilterColumn& laid : into.filterColumns) {
        if (!followed) {
            laid = NumberColumn(into.rows, laid.column);
            continue;
        }
        std::vector<std::uint8_t> state;
        std::vector<double> numbers;
        state.reserve(laid.state.capacity());
        numbers.reserve(laid.numbers.capacity());
        state.resize(laid.state.size());
        numbers.resize(laid.numbers.size());
        for (size_t r = 0; r < state.size(); ++r) {
            state[r] = laid.state[into.sortKeys[r].row];
            numbers[r] = laid.numbers[into.sortKeys[r].row];
        }
        laid.state.swap(state);
        laid.numbers.swap(numbers);
    }
}

bool MergeParts(std::vector<LoadedRows>& parts, const std::vector<SortKey>& loadOrder)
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
    const size_t columns = KeyedSort::Columns(order);
    const bool moreKeys = order.Keys().size() > columns;
    const bool keyed = std::all_of(parts.begin(), parts.end(),
                                   [&](const LoadedRows& part) { return part.sortKeys.size() == part.rows.size(); });
    std::vector<size_t> at(parts.size(), 0);
    // Whether part p's next row goes before part q's: by the order, an equal row from the earlier
    // part first; a part with no rows left goes last.
    const auto wins = [&](size_t p, size_t q) {
        const bool pLeft = at[p] < parts[p].rows.size();
        const bool qLeft = at[q] < parts[q].rows.size();
        if (!pLeft || !qLeft)
            return pLeft;
        int c = KeyedSort::kUndecided;
        if (keyed)
            c = KeyedSort::Compare(parts[p].sortKeys[at[p]], parts[q].sortKeys[at[q]], columns, moreKeys);
        if (c == KeyedSort::kUndecided)
            c = order.Compare(*parts[p].rows[at[p]], *parts[q].rows[at[q]]);
        return c != 0 ? c < 0 : p < q;
    };
    // The filter's columns laid out in every part follow the rows; any other is left to be laid
    // out at its first use.
    const bool alike = std::all_of(parts.begin(), parts.end(), [&](const LoadedRows& part) {
        if (part.filterColumns.size() != parts.front().filterColumns.size())
            return false;
        for (size_t c = 0; c < part.filterColumns.size(); ++c)
            if (part.filterColumns[c].column != parts.front().filterColumns[c].column ||
                part.filterColumns[c].state.size() != part.rows.size())
                return false;
        return true;
    });
    const size_t laid = alike ? parts.front().filterColumns.size() : 0;
    for (size_t c = 0; c < laid; ++c) {
        merged.filterColumns.emplace_back();
        merged.filterColumns.back().column = parts.front().filterColumns[c].column;
        merged.filterColumns.back().form = FilterColumn::Form::Number;
        merged.filterColumns.back().state.reserve(total + total / 8 + 256);
        merged.filterColumns.back().numbers.reserve(total + total / 8 + 256);
    }
    // A tournament over the parts (a loser tree): each row taken costs one comparison per level,
    // not one per part. Leaves past the last part are parts with no rows left.
    size_t leaves = 1;
    while (leaves < parts.size())
        leaves *= 2;
    std::vector<size_t> losers(leaves, 0); // losers[1..leaves-1]: the loser at each inner node
    {
        std::vector<size_t> winners(2 * leaves);
        for (size_t leaf = 0; leaf < leaves; ++leaf)
            winners[leaves + leaf] = std::min(leaf, parts.size()); // parts.size(): no part, never wins
        const auto beats = [&](size_t p, size_t q) {
            if (q >= parts.size())
                return true;
            if (p >= parts.size())
                return false;
            return wins(p, q);
        };
        for (size_t node = leaves - 1; node >= 1; --node) {
            const size_t a = winners[2 * node];
            const size_t b = winners[2 * node + 1];
            const bool aWins = beats(a, b);
            winners[node] = aWins ? a : b;
            losers[node] = aWins ? b : a;
        }
        losers[0] = winners[1];
    }
    for (size_t n = 0; n < total; ++n) {
        const size_t best = losers[0];
        for (size_t c = 0; c < laid; ++c) {
            merged.filterColumns[c].state.push_back(parts[best].filterColumns[c].state[at[best]]);
            merged.filterColumns[c].numbers.push_back(parts[best].filterColumns[c].numbers[at[best]]);
        }
        merged.rows.push_back(std::move(parts[best].rows[at[best]++]));
        // The part just taken from plays its way up again.
        size_t winner = best;
        for (size_t node = (leaves + best) / 2; node >= 1; node /= 2) {
            const size_t other = losers[node];
            if (other < parts.size() && !wins(winner, other)) {
                losers[node] = winner;
                winner = other;
            }
        }
        losers[0] = winner;
    }
    for (LoadedRows& part : parts)
        merged.arena.Adopt(std::move(part.arena));
    parts.clear();
    parts.push_back(std::move(merged));
    return true;
}
