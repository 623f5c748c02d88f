/*
 * Turns the text items of the chosen pages into a table. The left and right edges of every
 * non-empty text item on all those pages are collapsed into one set of column edges. Each page
 * then collapses its own top and bottom edges into rows appended after the previous page's rows.
 * Each item is snapped to the nearest edges to get its anchor cell and spans. Items anchored in
 * the same cell are joined into one. The paper comes from the first page taken.
 */
#include "documents/report/reportgrid.h"

#include <algorithm>
#include <cmath>

namespace {

// Edges no more than this apart (in 1/96 inch) count as one edge.
constexpr double kTolerance = 1.0;

// Sorts, then keeps an edge only when it lies more than kTolerance past the last kept one: {10,
// 10.5, 11.2, 20} gives {10, 11.2, 20}, since 10.5 is compared with 10 and 11.2 is also compared
// with 10.
std::vector<double> Collapse(std::vector<double> edges)
{
    std::sort(edges.begin(), edges.end());
    std::vector<double> out;
    for (double e : edges)
        if (out.empty() || e - out.back() > kTolerance)
            out.push_back(e);
    return out;
}

// Index of the first edge at or above value minus kTolerance, or the last index when none is; with
// {10, 11.2, 20}, 19.5 gives 2. Callers pass at least two edges.
int Nearest(const std::vector<double>& edges, double value)
{
    const auto it = std::lower_bound(edges.begin(), edges.end(), value - kTolerance);
    if (it == edges.end())
        return int(edges.size()) - 1;
    return int(it - edges.begin());
}

} // namespace

std::vector<std::vector<int>> ReportGrid::CellsByRow() const
{
    // Every cell's row lies in 0..Rows()-1, as BuildReportGrid assigns it.
    std::vector<std::vector<int>> rows(static_cast<size_t>(Rows()));
    for (size_t i = 0; i < cells.size(); ++i)
        rows[size_t(cells[i].row)].push_back(int(i));
    return rows;
}

std::vector<bool> ReportGrid::UsedColumns() const
{
    std::vector<bool> used(size_t(std::max(0, Columns())), false);
    for (const GridCell& c : cells)
        used[size_t(c.column)] = true;
    return used;
}

ReportGrid BuildReportGrid(const PreparedReport& report, const std::vector<int>& pages)
{
    ReportGrid grid;
    std::vector<double> xs;
    for (int p : pages)
        for (const PageItem& item : report.Page(p)->items)
            if (item.kind == PageItem::Kind::Text && !item.text.isEmpty()) {
                xs.push_back(item.rect.left());
                xs.push_back(item.rect.right());
            }
    grid.columnEdges = Collapse(xs);
    if (!pages.empty()) {
        const std::shared_ptr<const PreparedPage> first = report.Page(pages.front());
        grid.paper = first->size;
        grid.landscape = first->landscape;
        grid.margins = first->margins;
    }
    // Fewer than two column edges means no column, so the grid is returned with no rows or cells.
    if (grid.columnEdges.size() < 2) {
        grid.columnEdges.clear();
        return grid;
    }
    // A table laid on the paper starts at the left margin: it must find room between the margins.
    grid.margins.setLeft(std::clamp(grid.columnEdges.front(), 0.0, std::max(0.0, grid.margins.left())));
    // The right margin is at most the room right of the last edge, and never below zero.
    grid.margins.setRight(
        std::clamp(grid.paper.width() - grid.columnEdges.back(), 0.0, std::max(0.0, grid.margins.right())));
    for (int p : pages) {
        const std::shared_ptr<const PreparedPage> laidOut = report.Page(p);
        const PreparedPage& page = *laidOut;
        std::vector<const PageItem*> items;
        std::vector<double> ys;
        for (const PageItem& item : page.items)
            if (item.kind == PageItem::Kind::Text && !item.text.isEmpty()) {
                items.push_back(&item);
                ys.push_back(item.rect.top());
                ys.push_back(item.rect.bottom());
            }
        // Pushed before the check below, so a page without text still records a first row, equal
        // to the next page's.
        grid.pageFirstRow.push_back(grid.Rows());
        const std::vector<double> rowEdges = Collapse(ys);
        if (rowEdges.size() < 2)
            continue;
        const int firstRow = grid.Rows();
        // n row edges give n-1 rows.
        for (size_t r = 0; r + 1 < rowEdges.size(); ++r)
            grid.rowHeights.push_back(rowEdges[r + 1] - rowEdges[r]);
        std::vector<GridCell> pageCells;
        for (const PageItem* item : items) {
            GridCell c;
            c.row = Nearest(rowEdges, item->rect.top());
            const int bottom = std::max(c.row + 1, Nearest(rowEdges, item->rect.bottom()));
            // The rightmost edge would give index Columns(), which is past the last column, so it
            // is clipped.
            c.column = std::min(Nearest(grid.columnEdges, item->rect.left()), grid.Columns() - 1);
            const int right = std::max(c.column + 1, Nearest(grid.columnEdges, item->rect.right()));
            // Spans are clipped to the edges. With rowEdges {0, 20, 40}, an item from 0 to 40 gets
            // row 0, bottom 2 and span 2.
            c.rowSpan = std::min(bottom, int(rowEdges.size()) - 1) - c.row;
            c.columnSpan = std::min(right, grid.Columns()) - c.column;
            // Rows are page-local until here; the offset keeps cells of different pages from ever
            // merging.
            c.row += firstRow;
            c.text = item->text;
            c.size = item->rect.size();
            c.number = item->number;
            c.style = item->style;
            pageCells.push_back(std::move(c));
        }
        // A stable sort keeps the page order of items in one cell, so their joined text reads in
        // that order.
        std::stable_sort(pageCells.begin(), pageCells.end(), [](const GridCell& a, const GridCell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        // Two items starting in the same cell share it.
        for (GridCell& c : pageCells) {
            if (!grid.cells.empty() && grid.cells.back().row == c.row && grid.cells.back().column == c.column) {
                grid.cells.back().text += QLatin1Char(' ') + c.text;
                grid.cells.back().number.reset(); // two texts are no number
                continue;
            }
            grid.cells.push_back(std::move(c));
        }
    }
    return grid;
}
