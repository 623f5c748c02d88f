// The table the row-and-column exports are written from, on a crafted page, and the dBASE III
// table made from it.
#include "documents/report/reportgrid.h"

#include <gtest/gtest.h>

#include "documents/reportexports.h"
#include "documents/reportprint.h"

namespace {

// Builds a text item from its box and text only; every other field keeps its default, so the items
// share whatever style index that default names.
PageItem Text(double left, double top, double width, double height, const QString& text)
{
    PageItem item;
    item.rect = QRectF(left, top, width, height);
    item.text = text;
    return item;
}

// A title over two columns, a header row, two data rows (edges off by less than a pixel), and
// a line and an empty text that take no place in the table.
PreparedReport Crafted()
{
    // A single default style is pushed, and no item here sets its own style.
    PreparedReport report;
    report.styles.push_back(ItemStyle{});
    PreparedPage page;
    page.size = QSizeF(794, 1123);
    // The text tops 10, 30, 50 and 70 make four rows. The left edges 10 and 110 make two columns;
    // 110.3 and the width 100.4 stay within a pixel of them. The empty text at 300 is not a cell.
    page.items = {Text(10, 10, 200, 20, "Titlu lung"), Text(10, 30, 100, 20, "Numar"),
                  Text(110, 30, 100.4, 20, "Suma"),    Text(10, 50, 100, 20, "A-1"),
                  Text(110.3, 50, 100, 20, "12.50"),   Text(10, 70, 100, 20, "B-2"),
                  Text(110, 70, 100, 20, "7.25"),      Text(300, 10, 50, 20, "")};
    // A line item with no height, below the texts; it adds neither a row nor a column.
    PageItem line;
    line.kind = PageItem::Kind::Line;
    line.rect = QRectF(0, 95, 700, 0);
    page.items.push_back(line);
    // The same page is added twice, so a grid over pages {0, 1} holds the seven texts twice and
    // its second page starts one page's rows further down.
    report.AddPage(page);
    report.AddPage(page);
    return report;
}

} // namespace

TEST(ReportGrid, CellsSpansAndPages)
{
    const PreparedReport report = Crafted();
    const ReportGrid grid = BuildReportGrid(report, {0, 1});
    ASSERT_EQ(grid.Columns(), 2);
    EXPECT_NEAR(grid.ColumnWidth(0), 100, 0.5);
    // Each page gives four rows (tops 10, 30, 50, 70), so page 1 starts at row 4.
    ASSERT_EQ(grid.Rows(), 8); // four rows a page
    EXPECT_EQ(grid.pageFirstRow, (std::vector<int>{0, 4}));
    // Seven texts with content on each of the two pages give 14 cells; the empty text and the line
    // are dropped.
    ASSERT_EQ(grid.cells.size(), 14u);
    EXPECT_EQ(grid.cells[0].text, "Titlu lung");
    // The title runs from 10 to 210, across both column edges, so it spans two columns.
    EXPECT_EQ(grid.cells[0].columnSpan, 2);
    // Cells run title, Numar, Suma, A-1, 12.50, so index 4 is "12.50". It falls in column 1
    // although its left edge is 110.3.
    EXPECT_EQ(grid.cells[4].text, "12.50");
    EXPECT_EQ(grid.cells[4].row, 2);
    EXPECT_EQ(grid.cells[4].column, 1);
    // Index 7 is the first cell of the second page, the repeated title, in that page's first row,
    // 4.
    EXPECT_EQ(grid.cells[7].text, "Titlu lung");
    EXPECT_EQ(grid.cells[7].row, 4);

    // With no pages there is nothing to take columns from.
    EXPECT_EQ(BuildReportGrid(report, {}).Columns(), 0);
}

TEST(ReportGrid, DbfTableHeaderAndRecords)
{
    const PreparedReport report = Crafted();
    // Only page 0, so its four rows become four records.
    const QByteArray dbf = DbfTable(BuildReportGrid(report, {0}));
    ASSERT_GT(dbf.size(), 32);
    EXPECT_EQ(uchar(dbf[0]), 0x03);
    const auto le16 = [&](int at) { return uchar(dbf[at]) | (uchar(dbf[at + 1]) << 8); };
    // The record count is four, one per grid row of the single page.
    EXPECT_EQ(le16(4), 4);               // records
    // The header is 32 bytes, plus 32 bytes per field descriptor for the two columns, plus one
    // terminator byte: 97.
    EXPECT_EQ(le16(8), 32 + 2 * 32 + 1); // header size
    // One flag byte per record, then column 0 sized by "Titlu lung" (10) and column 1 by "12.50"
    // (5). The spanning title counts only toward its first column.
    EXPECT_EQ(le16(10), 1 + 10 + 5);     // record size: the longest texts of each column
    // The first field descriptor starts at 32: name FIELD1, type at 11, length at 16.
    EXPECT_EQ(dbf.mid(32, 6), QByteArray("FIELD1"));
    EXPECT_EQ(dbf[32 + 11], 'C');
    EXPECT_EQ(uchar(dbf[32 + 16]), 10);
    // The descriptor terminator sits at 32 + 2 × 32 = 96.
    EXPECT_EQ(uchar(dbf[96]), 0x0D);
    // The first record starts at 97: a blank flag, then the title padded to 10, then five blanks
    // for the second field that the span covers.
    EXPECT_EQ(dbf.mid(97, 16), QByteArray(" Titlu lung     "));
    // The third record, the first data row: "A-1" padded on the right to 10, then "12.50" filling
    // its 5.
    EXPECT_EQ(dbf.mid(97 + 16 * 2, 16), QByteArray(" A-1       12.50"));
    EXPECT_EQ(uchar(dbf.back()), 0x1A);
}

// PagesToPrint is asked for 5 pages with current page 3, and returns zero-based indexes. Odd and
// Even refer to one-based page numbers. "4-" runs to the last page. "0,9,x" has no valid page, so
// nothing is printed.
TEST(PrintPages, RangesAndOrder)
{
    const struct
    {
        PrintSettings::Range range;
        const char* pages;
        PrintSettings::Which which;
        bool reverse;
        std::vector<int> expected;
    } cases[] = {
        {PrintSettings::Range::All, "", PrintSettings::Which::All, false, {0, 1, 2, 3, 4}},
        {PrintSettings::Range::All, "", PrintSettings::Which::Odd, false, {0, 2, 4}},
        {PrintSettings::Range::All, "", PrintSettings::Which::Even, true, {3, 1}},
        {PrintSettings::Range::Pages, "2, 4-5", PrintSettings::Which::All, false, {1, 3, 4}},
        {PrintSettings::Range::Pages, "4-", PrintSettings::Which::All, false, {3, 4}},
        {PrintSettings::Range::Pages, "0,9,x", PrintSettings::Which::All, false, {}},
        {PrintSettings::Range::Current, "", PrintSettings::Which::All, false, {2}},
    };
    for (const auto& c : cases) {
        PrintSettings s;
        s.range = c.range;
        s.pages = c.pages;
        s.which = c.which;
        s.reverse = c.reverse;
        EXPECT_EQ(PagesToPrint(s, 5, 3), c.expected) << c.pages;
    }
}
