#pragma once

#include <optional>
#include <vector>

#include <QMarginsF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "documents/report/pagemodel.h"

// The built pages as a table, for the exports that write rows and columns (spreadsheets, text,
// CSV, HTML, RTF, DBF). Column edges come from the left and right edges of the text items of all
// the pages taken (edges closer than a pixel are one); each page adds its own rows. An item
// sits in the cell of its top-left corner and spans to its right and bottom edges.
struct GridCell
{
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    QString text;
    QSizeF size;                       // the item's own, for the exports that lay its text out as the page does
    std::optional<ShownNumber> number; // the number the text shows, for spreadsheets (PageItem::number)
    int style = 0;
};

struct ReportGrid
{
    std::vector<double> columnEdges; // 1/96 inch, left to right
    std::vector<double> rowHeights;  // 1/96 inch, one per row
    std::vector<int> pageFirstRow;   // the first row of each page taken
    std::vector<GridCell> cells;     // by row, then column
    // The paper of the first page taken, for the formats that have pages of their own: its size,
    // orientation and margins, the side margins narrowed where the page's texts reach past them.
    QSizeF paper;
    bool landscape = false;
    QMarginsF margins;

    int Rows() const { return int(rowHeights.size()); }
    int Columns() const { return columnEdges.empty() ? 0 : int(columnEdges.size()) - 1; }
    double ColumnWidth(int column) const { return columnEdges[size_t(column) + 1] - columnEdges[size_t(column)]; }
    // The cells anchored in each row (indexes into `cells`).
    std::vector<std::vector<int>> CellsByRow() const;
    // Which columns hold the start of at least one cell.
    std::vector<bool> UsedColumns() const;
};

// `pages` are 0-based page numbers of `report`.
ReportGrid BuildReportGrid(const PreparedReport& report, const std::vector<int>& pages);
