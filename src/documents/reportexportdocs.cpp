// The exports of the report grid as text documents: HTML, RTF and OpenDocument text.
#include "documents/reportexportparts.h"

#include <cmath>
#include <memory>

#include "common/define.h"
#include "documents/odspackage.h"
#include "documents/report/reporttext.h"

namespace LayoutExports {

namespace {

int PageEndRow(const ReportGrid& grid, size_t page)
{
    return page + 1 < grid.pageFirstRow.size() ? grid.pageFirstRow[page + 1] : grid.Rows();
}

QString HtmlEscape(const QString& text)
{
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return out;
}

QString CellCss(const ItemStyle& s)
{
    QStringList css;
    css << QStringLiteral("font-size:%1px").arg(s.font.pixelHeight);
    css << QStringLiteral("font-family:'%1'").arg(s.font.name);
    if (s.font.bold)
        css << QStringLiteral("font-weight:bold");
    if (s.font.italic)
        css << QStringLiteral("font-style:italic");
    if (s.align & Qt::AlignRight)
        css << QStringLiteral("text-align:right");
    else if (s.align & Qt::AlignHCenter)
        css << QStringLiteral("text-align:center");
    if (s.fill.isValid())
        css << QStringLiteral("background:%1").arg(s.fill.name());
    const QString border = QStringLiteral("1px solid %1").arg(s.frameColor.isValid() ? s.frameColor.name() : "#000000");
    if (s.frameSides & FrameLeft)
        css << QStringLiteral("border-left:") + border;
    if (s.frameSides & FrameRight)
        css << QStringLiteral("border-right:") + border;
    if (s.frameSides & FrameTop)
        css << QStringLiteral("border-top:") + border;
    if (s.frameSides & FrameBottom)
        css << QStringLiteral("border-bottom:") + border;
    return css.join(QLatin1Char(';'));
}

QByteArray RtfText(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            out += "\\line ";
        } else if (u == '\r') {
            continue;
        } else if (u < 0x80) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(qint16(u)) + '?';
        }
    }
    return out;
}

// A line of text as a paragraph's content. A reader of a text document drops the blanks at the
// start of a paragraph and all but the first of a run of them, so those go as <text:s/> (with
// their count), and a tab as <text:tab/>.
void AppendOdtLine(pugi::xml_node para, const QString& line)
{
    const QString text = XmlSafeText(line);
    QString run;
    const auto flush = [&para, &run] {
        if (!run.isEmpty())
            para.append_child(pugi::node_pcdata).set_value(run.toUtf8().constData());
        run.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\t')) {
            flush();
            para.append_child("text:tab");
            ++i;
            continue;
        }
        if (c != QLatin1Char(' ')) {
            run += c;
            ++i;
            continue;
        }
        qsizetype blanks = 0;
        while (i + blanks < text.size() && text.at(i + blanks) == QLatin1Char(' '))
            ++blanks;
        i += blanks;
        // One blank after a character other than a blank stays as it is.
        if (!run.isEmpty() || (para.last_child() && para.last_child().type() == pugi::node_pcdata)) {
            run += QLatin1Char(' ');
            --blanks;
        }
        if (blanks == 0)
            continue;
        flush();
        pugi::xml_node s = para.append_child("text:s");
        if (blanks > 1)
            s.append_attribute("text:c") = int(blanks);
    }
    flush();
}

// The report's paper as the text document's page: without it a reader lays the table on its own
// default page (portrait) and the columns past its edge are lost.
QByteArray OdtStyles(const ReportGrid& grid)
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("office:document-styles");
    for (const char* prefix : {"office", "style", "fo"})
        root.append_attribute((QByteArray("xmlns:") + prefix).constData()) =
            OdsNamespace(QLatin1String(prefix)).toUtf8().constData();
    root.append_attribute("office:version") = "1.2";
    pugi::xml_node layout = root.append_child("office:automatic-styles").append_child("style:page-layout");
    layout.append_attribute("style:name") = "pm1";
    pugi::xml_node props = layout.append_child("style:page-layout-properties");
    auto length = [&props](const char* name, double units) {
        props.append_attribute(name) = Inches(units).toUtf8().constData();
    };
    length("fo:page-width", grid.paper.width());
    length("fo:page-height", grid.paper.height());
    props.append_attribute("style:print-orientation") = grid.landscape ? "landscape" : "portrait";
    length("fo:margin-left", grid.margins.left());
    length("fo:margin-right", grid.margins.right());
    length("fo:margin-top", grid.margins.top());
    length("fo:margin-bottom", grid.margins.bottom());
    // "Standard" is the page style a text document's pages take unless told otherwise.
    pugi::xml_node master = root.append_child("office:master-styles").append_child("style:master-page");
    master.append_attribute("style:name") = "Standard";
    master.append_attribute("style:page-layout-name") = "pm1";
    return Saved(doc);
}

QByteArray OdtContent(const PreparedReport& report, const ReportGrid& grid)
{
    pugi::xml_document doc;
    pugi::xml_node root = DocumentContent(doc);
    pugi::xml_node styles = root.append_child("office:automatic-styles");
    double width = 0;
    for (int k = 0; k < grid.Columns(); ++k) {
        width += grid.ColumnWidth(k);
        pugi::xml_node s = styles.append_child("style:style");
        s.append_attribute("style:name") = QStringLiteral("co%1").arg(k).toUtf8().constData();
        s.append_attribute("style:family") = "table-column";
        s.append_child("style:table-column-properties").append_attribute("style:column-width") =
            Inches(grid.ColumnWidth(k)).toUtf8().constData();
    }
    for (const char* name : {"tb", "tbp"}) {
        pugi::xml_node s = styles.append_child("style:style");
        s.append_attribute("style:name") = name;
        s.append_attribute("style:family") = "table";
        pugi::xml_node props = s.append_child("style:table-properties");
        props.append_attribute("style:width") = Inches(width).toUtf8().constData();
        props.append_attribute("table:align") = "left";
        if (QByteArray(name) == "tbp")
            props.append_attribute("fo:break-before") = "page";
    }
    AddCellStyles(styles, report, "paragraph");
    pugi::xml_node text = root.append_child("office:body").append_child("office:text");
    for (size_t p = 0; p < grid.pageFirstRow.size(); ++p) {
        const int first = grid.pageFirstRow[p];
        const int last = PageEndRow(grid, p);
        pugi::xml_node table = text.append_child("table:table");
        table.append_attribute("table:name") = QStringLiteral("Pagina%1").arg(p + 1).toUtf8().constData();
        table.append_attribute("table:style-name") = p == 0 ? "tb" : "tbp";
        for (int k = 0; k < grid.Columns(); ++k)
            table.append_child("table:table-column").append_attribute("table:style-name") =
                QStringLiteral("co%1").arg(k).toUtf8().constData();
        Occupancy places(grid, first, last);
        for (int r = first; r < last; ++r) {
            pugi::xml_node row = table.append_child("table:table-row");
            for (int k = 0; k < grid.Columns(); ++k) {
                const int at = places.At(r, k);
                if (at == -2) {
                    row.append_child("table:covered-table-cell");
                    continue;
                }
                pugi::xml_node cell = row.append_child("table:table-cell");
                if (at == -1) {
                    cell.append_child("text:p");
                    continue;
                }
                const GridCell& c = grid.cells[size_t(at)];
                if (c.columnSpan > 1)
                    cell.append_attribute("table:number-columns-spanned") = c.columnSpan;
                if (c.rowSpan > 1)
                    cell.append_attribute("table:number-rows-spanned") = c.rowSpan;
                cell.append_attribute("office:value-type") = "string";
                for (const QString& line : c.text.split(QLatin1Char('\n'))) {
                    pugi::xml_node para = cell.append_child("text:p");
                    para.append_attribute("text:style-name") = QStringLiteral("ce%1").arg(c.style).toUtf8().constData();
                    AppendOdtLine(para, line);
                }
            }
        }
    }
    return Saved(doc);
}

} // namespace

QByteArray HtmlExport(const PreparedReport& report, const ReportGrid& grid, const QString& title, Ticker& ticker,
                      bool* cancelled)
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>\n"
                                  "<style>table{border-collapse:collapse;table-layout:fixed;margin-bottom:20px}"
                                  "td{overflow:hidden;padding:0 2px;white-space:nowrap;vertical-align:middle}"
                                  ".page{page-break-after:always}</style></head><body>\n")
                       .arg(title.toHtmlEscaped());
    double tableWidth = 0;
    for (int k = 0; k < grid.Columns(); ++k)
        tableWidth += grid.ColumnWidth(k);
    for (size_t p = 0; p < grid.pageFirstRow.size(); ++p) {
        const int first = grid.pageFirstRow[p];
        const int last = PageEndRow(grid, p);
        Occupancy places(grid, first, last);
        html += QStringLiteral("<div class=\"page\"><table style=\"width:%1px\"><colgroup>").arg(qRound(tableWidth));
        for (int k = 0; k < grid.Columns(); ++k)
            html += QStringLiteral("<col style=\"width:%1px\">").arg(qRound(grid.ColumnWidth(k)));
        html += QStringLiteral("</colgroup>\n");
        for (int r = first; r < last; ++r) {
            html += QStringLiteral("<tr style=\"height:%1px\">").arg(qRound(grid.rowHeights[size_t(r)]));
            for (int k = 0; k < grid.Columns(); ++k) {
                const int at = places.At(r, k);
                if (at == -2)
                    continue;
                if (at == -1) {
                    html += QStringLiteral("<td></td>");
                    continue;
                }
                const GridCell& c = grid.cells[size_t(at)];
                html += QStringLiteral("<td");
                if (c.columnSpan > 1)
                    html += QStringLiteral(" colspan=\"%1\"").arg(c.columnSpan);
                if (c.rowSpan > 1)
                    html += QStringLiteral(" rowspan=\"%1\"").arg(c.rowSpan);
                html += QStringLiteral(" style=\"%1\">%2</td>")
                            .arg(CellCss(report.styles[size_t(c.style)]), HtmlEscape(c.text));
            }
            html += QStringLiteral("</tr>\n");
        }
        html += QStringLiteral("</table></div>\n");
        if (!ticker.Tick()) {
            *cancelled = true;
            break;
        }
    }
    html += QStringLiteral("</body></html>\n");
    return html.toUtf8();
}

QByteArray RtfExport(const PreparedReport& report, const ReportGrid& grid, Ticker& ticker, bool* cancelled)
{
    // Fonts by name, in the order met.
    QStringList fonts;
    for (const ItemStyle& s : report.styles)
        if (!fonts.contains(s.font.name))
            fonts << s.font.name;
    if (fonts.isEmpty())
        fonts << QStringLiteral("Arial");
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
    for (int i = 0; i < fonts.size(); ++i)
        rtf += "{\\f" + QByteArray::number(i) + "\\fswiss " + RtfText(fonts[i]) + ";}";
    rtf += "}\n{\\info{\\author Norvalis}}\n";
    auto twips = [](double units) { return qRound(units * 15.0); };
    // Room left under a page's rows for the closing paragraph and a reader's rounding.
    constexpr int kSlack = 30;
    auto number = [](int value) { return QByteArray::number(value); };
    std::vector<std::unique_ptr<TextMeasure>> measures(report.styles.size());

    // Each page's rows in twips, rounded along the page so that they add up to its rounded height;
    // at least one each, as a height of 0 lets the row grow.
    std::vector<int> rowTwips(size_t(grid.Rows()), 0);
    int tallestPage = 0;
    for (size_t p = 0; p < grid.pageFirstRow.size(); ++p) {
        double bottom = 0;
        int laid = 0;
        for (int r = grid.pageFirstRow[p]; r < PageEndRow(grid, p); ++r) {
            bottom += grid.rowHeights[size_t(r)];
            rowTwips[size_t(r)] = std::max(1, twips(bottom) - laid);
            laid += rowTwips[size_t(r)];
        }
        tallestPage = std::max(tallestPage, laid);
    }
    // The report's paper, or a reader lays the table on its default page and loses the columns
    // past its edge. A page's rows fill the report's printable height to within a pixel: the
    // bottom margin gives up what the rows and the closing paragraph need beyond it, so that no
    // row is pushed onto a sheet of its own.
    if (!grid.paper.isEmpty()) {
        const int paperHeight = twips(grid.paper.height());
        const int top = twips(grid.margins.top());
        const int bottom =
            std::max(0, std::min(twips(grid.margins.bottom()), paperHeight - top - tallestPage - kSlack));
        const QByteArray w = number(twips(grid.paper.width()));
        const QByteArray h = number(paperHeight);
        const QByteArray l = number(twips(grid.margins.left()));
        const QByteArray r = number(twips(grid.margins.right()));
        const QByteArray t = number(top);
        const QByteArray b = number(bottom);
        rtf += "\\paperw" + w + "\\paperh" + h + "\\margl" + l + "\\margr" + r + "\\margt" + t + "\\margb" + b +
               (grid.landscape ? "\\landscape" : "") + "\n";
        rtf += "\\sectd" + QByteArray(grid.landscape ? "\\lndscpsxn" : "") + "\\pgwsxn" + w + "\\pghsxn" + h +
               "\\marglsxn" + l + "\\margrsxn" + r + "\\margtsxn" + t + "\\margbsxn" + b + "\n";
    }
    for (size_t p = 0; p < grid.pageFirstRow.size(); ++p) {
        const int first = grid.pageFirstRow[p];
        const int last = PageEndRow(grid, p);
        Occupancy places(grid, first, last);
        // The cell whose rows continue down each place, for the places below a cell's first row.
        std::vector<int> continued(places.places.size(), -1);
        for (int r = first; r < last; ++r)
            for (int k = 0; k < grid.Columns(); ++k)
                if (const int at = places.At(r, k); at >= 0)
                    for (int below = r + 1; below < std::min(last, r + grid.cells[size_t(at)].rowSpan); ++below)
                        if (continued[size_t((below - first) * places.columns + k)] == -1)
                            continued[size_t((below - first) * places.columns + k)] = at;
        for (int r = first; r < last; ++r) {
            QByteArray cells;
            QByteArray texts;
            // Every page after the first starts a sheet of its own.
            QByteArray paragraph = r == first && p > 0 ? "\\pard\\intbl\\pagebb " : "\\pard\\intbl ";
            for (int k = 0; k < grid.Columns();) {
                const int at = places.At(r, k);
                const int above = at == -2 ? continued[size_t((r - first) * places.columns + k)] : -1;
                int span = 1;
                // Rows of exact height cut what does not fit in them: a cell over several rows
                // joins them, an empty one holds the smallest type.
                QByteArray merge;
                QByteArray content = "\\fs2 ";
                if (at >= 0) {
                    const GridCell& c = grid.cells[size_t(at)];
                    span = c.columnSpan;
                    if (std::min(last, r + c.rowSpan) > r + 1)
                        merge = "\\clvmgf";
                    const ItemStyle& s = report.styles[size_t(c.style)];
                    const QByteArray align = (s.align & Qt::AlignRight)     ? "\\qr"
                                             : (s.align & Qt::AlignHCenter) ? "\\qc"
                                                                            : "\\ql";
                    // The text as the page shows it: one the item cannot hold ends after the last
                    // line it has room for, in "…". Its lines are set exactly as far apart as on
                    // the page, so that the rows hold them whole, and the marked line leaves a
                    // mark's width to spare: a reader that measures it a hair wider would wrap
                    // it onto a line the row has no room for.
                    std::unique_ptr<TextMeasure>& measure = measures[size_t(c.style)];
                    if (!measure)
                        measure = std::make_unique<TextMeasure>(s.font);
                    TextPlacement place = PlaceText(*measure, c.text, s, QRectF(QPointF(), c.size));
                    if (!place.whole && !place.lines.isEmpty()) {
                        QString& marked = place.lines.last();
                        const double room = place.box.width() / place.squeeze - measure->Width(u"…");
                        if (measure->Width(marked) > room)
                            marked = Elided(*measure, marked, room);
                    }
                    const QString shown = place.whole ? c.text : place.lines.join(QLatin1Char('\n'));
                    content = align + "\\sl-" + number(int(std::floor(place.lineHeight * 15.0))) + "\\slmult0\\f" +
                              QByteArray::number(std::max(0, int(fonts.indexOf(s.font.name)))) + "\\fs" +
                              QByteArray::number(qRound(s.font.pixelHeight * 1.5)) + (s.font.bold ? "\\b " : "\\b0 ") +
                              RtfText(shown);
                } else if (above >= 0 && grid.cells[size_t(above)].column == k) {
                    span = grid.cells[size_t(above)].columnSpan;
                    merge = "\\clvmrg";
                }
                const double right = grid.columnEdges[size_t(std::min(grid.Columns(), k + span))] - grid.columnEdges[0];
                cells += merge + "\\cellx" + number(twips(right));
                texts += paragraph + content + "\\cell ";
                paragraph = "\\pard\\intbl ";
                k += span;
            }
            // A negative height is exact: the row neither grows with its text nor shrinks.
            rtf += "\\trowd\\trgaph30\\trrh" + number(-rowTwips[size_t(r)]) + cells + "\n" + texts + "\\row\n";
        }
        if (!ticker.Tick()) {
            *cancelled = true;
            break;
        }
    }
    // A document ends in a paragraph after its last table: the least that a reader can lay out.
    rtf += "\\pard\\plain\\fs2\\sl-2\\slmult0 }\n";
    return rtf;
}

bool WriteOdt(const QString& path, const PreparedReport& report, const ReportGrid& grid, QString* error)
{
    return WritePackage(
        path, "application/vnd.oasis.opendocument.text",
        {{"content.xml", OdtContent(report, grid)},
         {"styles.xml", OdtStyles(grid)},
         {"META-INF/manifest.xml", Manifest("application/vnd.oasis.opendocument.text", {"content.xml", "styles.xml"})}},
        error);
}

} // namespace LayoutExports
