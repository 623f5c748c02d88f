// The exports of the report grid as spreadsheets: OpenDocument, Excel XML and Excel workbooks.
#include "documents/reportexportparts.h"

#include <map>
#include <set>

#include <QFile>
#include <QLocale>

#include <xlsxwriter.h>

#include "documents/xlsxbook.h"

namespace LayoutExports {

namespace {

// Report units are 96 per inch and points 72 per inch, hence 0.75: 96 units give 72 points.
double Points(double units)
{
    return units * 0.75;
}

// A number as a spreadsheet stores it: "." and the shortest digits that read back the same value.
QByteArray NumberValue(double value)
{
    // 2.50 gives 2.5 and 0.1 gives 0.1, not its long binary expansion; very large or small values
    // use an exponent, as 1e+20.
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toUtf8();
}

// The number styles the cells need: (item style, decimals) of every cell that shows a number.
std::set<std::pair<int, int>> NumberStylesOf(const ReportGrid& grid)
{
    // The set both removes duplicates and orders the pairs, so each writer emits the same styles
    // in the same order; many cells of style 3 with 2 decimals give one entry.
    std::set<std::pair<int, int>> used;
    for (const GridCell& c : grid.cells)
        if (c.number)
            used.insert({c.style, c.number->decimals});
    return used;
}

// The spreadsheet number format of `decimals` places: "0", "0.00", ...
QByteArray NumberFormatCode(int decimals)
{
    // 3 gives 0.000; 0 gives 0, and so does any negative count.
    return decimals > 0 ? "0." + QByteArray(decimals, '0') : QByteArray("0");
}

QByteArray NumberCellStyleName(int style, int decimals)
{
    // Style 4 with 2 decimals is ce4n2. The n keeps these names apart from the plain ce<n> names:
    // without it the name would be ce42, the name of item style 42.
    return "ce" + QByteArray::number(style) + "n" + QByteArray::number(decimals);
}

// The data styles "N<d>" and the cell styles "ce<n>n<d>" of the number cells.
void AddNumberCellStyles(pugi::xml_node styles, const PreparedReport& report, const ReportGrid& grid)
{
    // One data style per distinct decimal count is shared by every item style that uses it: the
    // pairs (1,2) and (5,2) need only N2. Each c.style must be an index into report.styles.
    const std::set<std::pair<int, int>> used = NumberStylesOf(grid);
    std::set<int> places;
    for (const auto& [style, decimals] : used)
        places.insert(decimals);
    for (int decimals : places) {
        pugi::xml_node format = styles.append_child("number:number-style");
        format.append_attribute("style:name") = ("N" + QByteArray::number(decimals)).constData();
        pugi::xml_node number = format.append_child("number:number");
        number.append_attribute("number:decimal-places") = decimals;
        number.append_attribute("number:min-integer-digits") = 1;
    }
    for (const auto& [style, decimals] : used)
        AddCellStyle(styles, report.styles[size_t(style)], NumberCellStyleName(style, decimals), "table-cell",
                     "N" + QByteArray::number(decimals));
}

void AddParagraphs(pugi::xml_node cell, const QString& text)
{
    // Each line becomes its own paragraph: a\nb gives two, and an empty text still gives one empty
    // paragraph.
    for (const QString& line : text.split(QLatin1Char('\n')))
        cell.append_child("text:p").text() = XmlText(line).constData();
}

QByteArray OdsContent(const PreparedReport& report, const ReportGrid& grid)
{
    pugi::xml_document doc;
    pugi::xml_node root = DocumentContent(doc);
    pugi::xml_node styles = root.append_child("office:automatic-styles");
    // Column and row styles are named by position, co<k> and ro<r>, and the table below refers to
    // them by the same names.
    for (int k = 0; k < grid.Columns(); ++k) {
        pugi::xml_node s = styles.append_child("style:style");
        s.append_attribute("style:name") = QStringLiteral("co%1").arg(k).toUtf8().constData();
        s.append_attribute("style:family") = "table-column";
        s.append_child("style:table-column-properties").append_attribute("style:column-width") =
            Inches(grid.ColumnWidth(k)).toUtf8().constData();
    }
    for (int r = 0; r < grid.Rows(); ++r) {
        pugi::xml_node s = styles.append_child("style:style");
        s.append_attribute("style:name") = QStringLiteral("ro%1").arg(r).toUtf8().constData();
        s.append_attribute("style:family") = "table-row";
        pugi::xml_node props = s.append_child("style:table-row-properties");
        props.append_attribute("style:row-height") = Inches(grid.rowHeights[size_t(r)]).toUtf8().constData();
        // The search skips the first page's first row, so a break goes only before the first row
        // of each later page; pageFirstRow must not be empty.
        if (std::find(grid.pageFirstRow.begin() + 1, grid.pageFirstRow.end(), r) != grid.pageFirstRow.end())
            props.append_attribute("fo:break-before") = "page";
    }
    // Plain cell styles come first, then the number styles that refer to the N<d> data styles.
    AddCellStyles(styles, report, "table-cell");
    AddNumberCellStyles(styles, report, grid);
    pugi::xml_node table =
        root.append_child("office:body").append_child("office:spreadsheet").append_child("table:table");
    table.append_attribute("table:name") = "Raport";
    for (int k = 0; k < grid.Columns(); ++k)
        table.append_child("table:table-column").append_attribute("table:style-name") =
            QStringLiteral("co%1").arg(k).toUtf8().constData();
    // The occupancy covers all rows, so spans that cross the start of a page are still marked.
    Occupancy places(grid, 0, grid.Rows());
    for (int r = 0; r < grid.Rows(); ++r) {
        pugi::xml_node row = table.append_child("table:table-row");
        row.append_attribute("table:style-name") = QStringLiteral("ro%1").arg(r).toUtf8().constData();
        for (int k = 0; k < grid.Columns(); ++k) {
            const int at = places.At(r, k);
            // Each grid place gets an element, because ODS places cells by their order within the
            // row. A place under a span becomes a covered cell, and a free place an empty cell.
            if (at == -2) {
                row.append_child("table:covered-table-cell");
                continue;
            }
            pugi::xml_node cell = row.append_child("table:table-cell");
            if (at == -1)
                continue;
            const GridCell& c = grid.cells[size_t(at)];
            // A number cell takes the ce<n>n<d> style whose data style shows its decimals; any
            // other cell takes the plain ce<n>.
            cell.append_attribute("table:style-name") =
                (c.number ? NumberCellStyleName(c.style, c.number->decimals) : "ce" + QByteArray::number(c.style))
                    .constData();
            if (c.columnSpan > 1)
                cell.append_attribute("table:number-columns-spanned") = c.columnSpan;
            if (c.rowSpan > 1)
                cell.append_attribute("table:number-rows-spanned") = c.rowSpan;
            // A number cell carries its value as a float in office:value, and its shown text in
            // the paragraphs below.
            if (c.number) {
                cell.append_attribute("office:value-type") = "float";
                cell.append_attribute("office:value") = NumberValue(c.number->value).constData();
            } else {
                cell.append_attribute("office:value-type") = "string";
            }
            AddParagraphs(cell, c.text);
        }
    }
    return Saved(doc);
}

} // namespace

bool WriteOds(const QString& path, const PreparedReport& report, const ReportGrid& grid, QString* error)
{
    // The mimetype goes to WritePackage apart from the entries. The manifest lists only
    // content.xml, its default part.
    return WritePackage(path, "application/vnd.oasis.opendocument.spreadsheet",
                        {{"content.xml", OdsContent(report, grid)},
                         {"META-INF/manifest.xml", Manifest("application/vnd.oasis.opendocument.spreadsheet")}},
                        error);
}

QByteArray ExcelXmlExport(const PreparedReport& report, const ReportGrid& grid)
{
    pugi::xml_document doc;
    // The XML declaration and the mso-application instruction with progid Excel.Sheet mark the
    // file as Excel's XML spreadsheet.
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node pi = doc.append_child(pugi::node_pi);
    pi.set_name("mso-application");
    pi.set_value("progid=\"Excel.Sheet\"");
    pugi::xml_node book = doc.append_child("Workbook");
    book.append_attribute("xmlns") = "urn:schemas-microsoft-com:office:spreadsheet";
    book.append_attribute("xmlns:o") = "urn:schemas-microsoft-com:office:office";
    book.append_attribute("xmlns:x") = "urn:schemas-microsoft-com:office:excel";
    book.append_attribute("xmlns:ss") = "urn:schemas-microsoft-com:office:spreadsheet";
    pugi::xml_node styles = book.append_child("Styles");
    const auto addStyle = [&](const ItemStyle& s, const QByteArray& id, const QByteArray& numberFormat) {
        pugi::xml_node style = styles.append_child("Style");
        style.append_attribute("ss:ID") = id.constData();
        pugi::xml_node align = style.append_child("Alignment");
        align.append_attribute("ss:Horizontal") = (s.align & Qt::AlignRight)     ? "Right"
                                                  : (s.align & Qt::AlignHCenter) ? "Center"
                                                                                 : "Left";
        align.append_attribute("ss:Vertical") = "Center";
        pugi::xml_node font = style.append_child("Font");
        font.append_attribute("ss:FontName") = XmlText(s.font.name).constData();
        // Font size in points from the pixel height: 16 pixels give 12.
        font.append_attribute("ss:Size") = s.font.pixelHeight * 0.75;
        if (s.font.bold)
            font.append_attribute("ss:Bold") = 1;
        if (!numberFormat.isEmpty())
            style.append_child("NumberFormat").append_attribute("ss:Format") = numberFormat.constData();
    };
    // Plain styles are named s<i> after the item style's index. Number styles use the same
    // ce<n>n<d> names as the ODS export.
    for (size_t i = 0; i < report.styles.size(); ++i)
        addStyle(report.styles[i], "s" + QByteArray::number(qsizetype(i)), QByteArray());
    for (const auto& [style, decimals] : NumberStylesOf(grid))
        addStyle(report.styles[size_t(style)], NumberCellStyleName(style, decimals), NumberFormatCode(decimals));
    pugi::xml_node sheet = book.append_child("Worksheet");
    sheet.append_attribute("ss:Name") = "Raport";
    pugi::xml_node table = sheet.append_child("Table");
    for (int k = 0; k < grid.Columns(); ++k)
        table.append_child("Column").append_attribute("ss:Width") = Points(grid.ColumnWidth(k));
    const auto byRow = grid.CellsByRow();
    for (int r = 0; r < grid.Rows(); ++r) {
        pugi::xml_node row = table.append_child("Row");
        row.append_attribute("ss:Height") = Points(grid.rowHeights[size_t(r)]);
        // expected is the column just past the previous cell's span. A cell that does not start
        // there names its 1-based column with ss:Index: cells at column 0 spanning 2 and at column
        // 4 give no index, then ss:Index 5.
        int expected = 0;
        for (int index : byRow[size_t(r)]) {
            const GridCell& c = grid.cells[size_t(index)];
            pugi::xml_node cell = row.append_child("Cell");
            if (c.column != expected)
                cell.append_attribute("ss:Index") = c.column + 1;
            if (c.columnSpan > 1)
                cell.append_attribute("ss:MergeAcross") = c.columnSpan - 1;
            // Merges count only the extra cells: a span of 3 gives 2.
            if (c.rowSpan > 1)
                cell.append_attribute("ss:MergeDown") = c.rowSpan - 1;
            cell.append_attribute("ss:StyleID") =
                (c.number ? NumberCellStyleName(c.style, c.number->decimals) : "s" + QByteArray::number(c.style))
                    .constData();
            pugi::xml_node data = cell.append_child("Data");
            if (c.number) {
                data.append_attribute("ss:Type") = "Number";
                data.text() = NumberValue(c.number->value).constData();
            } else {
                data.append_attribute("ss:Type") = "String";
                data.text() = XmlText(c.text).constData();
            }
            expected = c.column + c.columnSpan;
        }
    }
    return Saved(doc);
}

bool XlsxExport(const PreparedReport& report, const ReportGrid& grid, const QString& path, const QString& tempFolder,
                QString* error)
{
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    // options.tmpdir points into tmp, which lives to the end of the function, past the close. An
    // empty folder gives null, the library's default.
    QByteArray tmp = QFile::encodeName(tempFolder);
    options.tmpdir = tmp.isEmpty() ? nullptr : tmp.data();
    lxw_workbook* book = workbook_new_opt(file.constData(), &options);
    if (!book) {
        *error = QStringLiteral("Fisierul Excel nu poate fi creat.");
        return false;
    }
    std::vector<lxw_format*> formats;
    std::map<std::pair<int, int>, lxw_format*> numberFormats;
    // Each call adds a new format, so formats are made once per item style and once per number
    // pair, never once per cell.
    const auto addFormat = [&](const ItemStyle& s) {
        lxw_format* f = workbook_add_format(book);
        format_set_font_name(f, XmlText(s.font.name).constData());
        format_set_font_size(f, s.font.pixelHeight * 0.75);
        if (s.font.bold)
            format_set_bold(f);
        format_set_align(f, (s.align & Qt::AlignRight)     ? LXW_ALIGN_RIGHT
                            : (s.align & Qt::AlignHCenter) ? LXW_ALIGN_CENTER
                                                           : LXW_ALIGN_LEFT);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        return f;
    };
    // A number format, keyed by (style, decimals), copies the item style's font and alignment and
    // adds a code such as 0.00.
    for (const auto& [style, decimals] : NumberStylesOf(grid)) {
        lxw_format* f = addFormat(report.styles[size_t(style)]);
        format_set_num_format(f, NumberFormatCode(decimals).constData());
        numberFormats[{style, decimals}] = f;
    }
    for (const ItemStyle& s : report.styles)
        formats.push_back(addFormat(s));
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Raport");
    for (int k = 0; k < grid.Columns(); ++k)
        worksheet_set_column_pixels(sheet, lxw_col_t(k), lxw_col_t(k), uint32_t(qRound(grid.ColumnWidth(k))), nullptr);
    // Row heights are rounded to whole pixels, at least 1: 0.4 rounds to 0 and becomes 1.
    for (int r = 0; r < grid.Rows(); ++r)
        worksheet_set_row_pixels(sheet, lxw_row_t(r), uint32_t(std::max(1, qRound(grid.rowHeights[size_t(r)]))),
                                 nullptr);
    for (const GridCell& c : grid.cells) {
        const QByteArray text = c.number ? QByteArray() : XmlText(c.text);
        // The lookup finds an existing format, since every number pair in the grid was added
        // above.
        lxw_format* f = c.number ? numberFormats[{c.style, c.number->decimals}] : formats[size_t(c.style)];
        // Only a cell's anchor is written: a merged text goes through merge_range, and a
        // single-cell text through write_string.
        if (c.columnSpan > 1 || c.rowSpan > 1)
            worksheet_merge_range(sheet, lxw_row_t(c.row), lxw_col_t(c.column), lxw_row_t(c.row + c.rowSpan - 1),
                                  lxw_col_t(c.column + c.columnSpan - 1), text.constData(), f);
        // A merged range holds a text; its first cell then gets the number.
        if (c.number)
            worksheet_write_number(sheet, lxw_row_t(c.row), lxw_col_t(c.column), c.number->value, f);
        else if (c.columnSpan == 1 && c.rowSpan == 1)
            worksheet_write_string(sheet, lxw_row_t(c.row), lxw_col_t(c.column), text.constData(), f);
    }
    // libxlsxwriter takes page breaks as a list ended by 0, so break rows of 0 are dropped and the
    // terminator is pushed last. With no breaks, only the terminator remains and the call is
    // skipped.
    std::vector<lxw_row_t> breaks;
    for (size_t p = 1; p < grid.pageFirstRow.size(); ++p)
        if (grid.pageFirstRow[p] > 0)
            breaks.push_back(lxw_row_t(grid.pageFirstRow[p]));
    breaks.push_back(0);
    if (breaks.size() > 1)
        worksheet_set_h_pagebreaks(sheet, breaks.data());
    // libxlsxwriter builds the file when the workbook is closed, so write failures can show here
    // rather than in the calls above.
    return CloseWorkbookChecked(book, path, tempFolder, error);
}

} // namespace LayoutExports
