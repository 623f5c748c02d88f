#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "storage/database.h"
#include "storage/filtercolumn.h"
#include "storage/packedrow.h"
#include "storage/rowsort.h"

// What one connection read of a list (all of it, or one part): filled on any thread.
struct LoadedRows
{
    std::shared_ptr<QStringList> columns;
    RowArena arena; // before the rows: they may lie in it
    ListVector<PackedRowPtr> rows;
    // Where the rows were sorted by their laid-out keys: those keys in the rows' order, for
    // merging the parts without reading the rows.
    ListVector<LaidOutKey> sortKeys;
    // Number columns of the list's filter laid out as the rows were read (the cells then near at
    // hand), in the rows' order: the list opens without reading every row again for them.
    std::vector<FilterColumn> filterColumns;
};

// The result columns of a statement, by name.
std::shared_ptr<QStringList> ColumnsOf(const Statement& st);
// Packs every row the statement gives into `rows`, kept in `arena`; `expectedRows` is room made
// at once for a list whose size is known (at most).
void PackAll(Statement& st, ListVector<PackedRowPtr>& rows, RowArena& arena, size_t expectedRows = 0);
// Reads a select's rows; with an order, sorts them by it in memory. The columns named in
// `numberFields` (none stored encrypted) are laid out as a filter's Number columns.
void ReadRows(sqlite3* connection, const QString& sql, const SqlParams& params, const std::vector<SortKey>& order,
              LoadedRows& into, size_t expectedRows = 0, const QStringList& numberFields = {});
// Merges parts (each ordered by loadOrder) into one, in that order; false when they do not fit
// together. Any thread.
bool MergeParts(std::vector<LoadedRows>& parts, const std::vector<SortKey>& loadOrder);
