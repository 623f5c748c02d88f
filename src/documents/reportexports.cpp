/*
 * Dispatches each export format from one table of rows, each pairing a LayoutExport value with its
 * dialog texts and a write function. ExportLayout refuses an empty page list, then sets up a
 * Ticker for progress and an ExportJob that refers to its own outcome, and calls the row's write.
 * Grid formats build one ReportGrid of all pages and write a single part file through OneFile,
 * which commits it only when the fill succeeded and nothing was cancelled. PDF paints page by page
 * into a part file, and pictures write one file per page. Two static asserts keep the table
 * aligned with the enum, so FormatOf can index it directly.
 */
#include "documents/reportexports.h"

#include <iterator>

#include <QFileInfo>

#include "documents/reportexportparts.h"

using namespace LayoutExports;

namespace {

// One file written beside the target and renamed over it once `fill` has written it whole.
template <typename Fill> void OneFile(ExportJob& job, Fill fill)
{
    // The part file is a local, so it is destroyed on every early return. Commit is tried only
    // when fill succeeded and the export was not cancelled, since HTML, RTF and PDF can set
    // cancelled themselves. written and files change only after a successful commit.
    PartFile part(job.path);
    if (!fill(part) || job.out.cancelled || !part.Commit(&job.out.error))
        return;
    job.out.written = true;
    job.out.files << job.path;
}

// The grid formats written at once still count their pages for the progress window; false when
// the user stopped the export.
bool CountPages(ExportJob& job)
{
    // Called once the whole file is written, so the progress window runs through all pages at the
    // end rather than while writing.
    for (size_t i = 0; i < job.pages.size(); ++i)
        if (!job.ticker.Tick()) {
            job.out.cancelled = true;
            return false;
        }
    return true;
}

// The libraries name their own step only.
bool NamingTheFile(ExportJob& job, bool ok)
{
    // A failed library step with message M becomes a message naming the file path, followed by M.
    // A cancelled job keeps its message unchanged.
    if (!ok && !job.out.cancelled)
        job.out.error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(job.path, job.out.error);
    return ok;
}

// A format written from the report grid of the pages: `Fill` writes the part file.
using GridFill = bool (*)(ExportJob& job, const ReportGrid& grid, PartFile& part);
// One template instance per fill function gives a plain function with no state, which fits the
// row's write pointer. The grid is built once from all chosen pages.
template <GridFill Fill> void GridFormat(ExportJob& job)
{
    const ReportGrid grid = BuildReportGrid(job.report, job.pages);
    OneFile(job, [&](PartFile& part) { return Fill(job, grid, part); });
}

bool TextFill(ExportJob& job, const ReportGrid& grid, PartFile& part)
{
    return part.Write(TextExport(job.report, grid), &job.out.error) && CountPages(job);
}

bool CsvFill(ExportJob& job, const ReportGrid& grid, PartFile& part)
{
    return part.Write(CsvExport(grid), &job.out.error) && CountPages(job);
}

bool DbfFill(ExportJob& job, const ReportGrid& grid, PartFile& part)
{
    return part.Write(DbfTable(grid), &job.out.error) && CountPages(job);
}

bool ExcelXmlFill(ExportJob& job, const ReportGrid& grid, PartFile& part)
{
    return part.Write(ExcelXmlExport(job.report, grid), &job.out.error) && CountPages(job);
}

// HTML and RTF count their pages as they write them.
bool HtmlFill(ExportJob& job, const ReportGrid& grid, PartFile& part)
{
    // completeBaseName keeps everything before the last dot: /out/report.v2.html gives report.v2.
    const QString title = QFileInfo(job.path).completeBaseName();
    return part.Write(HtmlExport(job.report, grid, title, job.ticker, &job.out.cancelled), &job.out.error);
}

bool RtfFill(ExportJob& job, const ReportGrid& grid, PartFile& part)
{
    return part.Write(RtfExport(job.report, grid, job.ticker, &job.out.cancelled), &job.out.error);
}

bool XlsxFill(ExportJob& job, const ReportGrid& grid, PartFile& part)
{
    // These libraries write the file themselves at the part's path instead of going through
    // PartFile::Write; OneFile's Commit then renames what they wrote.
    return NamingTheFile(job, XlsxExport(job.report, grid, part.Path(), job.tempFolder, &job.out.error)) &&
           CountPages(job);
}

bool OdsFill(ExportJob& job, const ReportGrid& grid, PartFile& part)
{
    return NamingTheFile(job, WriteOds(part.Path(), job.report, grid, &job.out.error)) && CountPages(job);
}

bool OdtFill(ExportJob& job, const ReportGrid& grid, PartFile& part)
{
    return NamingTheFile(job, WriteOdt(part.Path(), job.report, grid, &job.out.error)) && CountPages(job);
}

// PDF is painted page by page and counts its pages itself.
void PdfFormat(ExportJob& job)
{
    // WritePdf returns false on cancel, so nothing is written and OneFile commits nothing.
    OneFile(job, [&job](PartFile& part) {
        QByteArray pdf;
        return WritePdf(job.report, job.pages, &pdf, job.ticker, &job.out.cancelled, &job.out.error) &&
               part.Write(pdf, &job.out.error);
    });
}

// A picture file per page.
void PictureFormat(ExportJob& job)
{
    // The picture writer commits its own files and returns a whole outcome, so that outcome
    // replaces the job's instead of going through OneFile.
    job.out = WritePictures(job.kind, job.report, job.pages, job.path, job.ticker);
}

using F = LayoutExport;
constexpr LayoutExportFormat kFormats[] = {
    {F::Pdf, "Document PDF (*.pdf)", "pdf", true, "Export PDF", "Epdf", "Document PDF", PdfFormat},
    {F::Ods, "Document ODS (*.ods)", "ods", false, "Export ODS", "Eods", "Document ODS", GridFormat<OdsFill>},
    {F::Xlsx, "Document Excel (*.xlsx)", "xlsx", false, "Export Excel", "Exlss", "Document Excel",
     GridFormat<XlsxFill>},
    {F::Odt, "Document ODT (*.odt)", "odt", false, "Export ODT", "Eodt", "Document ODT", GridFormat<OdtFill>},
    {F::Rtf, "Document RTF (*.rtf)", "rtf", true, "Export RTF", "Ertf", "Document RTF", GridFormat<RtfFill>},
    {F::ExcelXml, "Document Excel XML (*.xml)", "xml", false, "Export Excel XML", "Exml", "Document Excel XML",
     GridFormat<ExcelXmlFill>},
    {F::Html, "Document HTML (*.html *.htm)", "html", true, "Export HTML", "Ehtml", "Document HTML",
     GridFormat<HtmlFill>},
    {F::Text, "Fisier text (*.txt)", "txt", true, "Export text", "Etxts", "Fisier text simplu", GridFormat<TextFill>},
    {F::Csv, "Fisier CSV (*.csv)", "csv", true, "Export CSV", "Ecsvs", "Fisier cvs (texte separate de virgula)",
     GridFormat<CsvFill>},
    {F::Bmp, "Imagine BMP (*.bmp)", "bmp", true, "Export BMP", "Ebmp", "Imagine BMP", PictureFormat},
    {F::Jpeg, "Imagine JPG (*.jpg *.jpeg)", "jpg", true, "Export JPG", "Ejpg", "Imagine JPG", PictureFormat},
    {F::Tiff, "Imagine TIF (*.tif *.tiff)", "tif", true, "Export TIF", "Etif", "Imagine TIF", PictureFormat},
    {F::Gif, "Imagine GIF (*.gif)", "gif", true, "Export GIF", "Egif", "Imagine GIF", PictureFormat},
    {F::Dbf, "Fisier DBF (*.dbf)", "dbf", false, "Export DBF", "Edbf", "Fisier DBF", GridFormat<DbfFill>},
};

// A format added to LayoutExport without its row, or a row out of place, stops the build.
static_assert(std::size(kFormats) == size_t(LayoutExport::Count), "one row per LayoutExport value");
// FormatOf indexes the table by the enum's value, so row i must carry kind i; this is checked at
// compile time.
constexpr bool RowsInEnumOrder()
{
    for (size_t i = 0; i < std::size(kFormats); ++i)
        if (size_t(kFormats[i].kind) != i)
            return false;
    return true;
}
static_assert(RowsInEnumOrder(), "the rows in the order of LayoutExport");

} // namespace

const LayoutExportFormat& FormatOf(LayoutExport kind)
{
    // kind must be a format, not Count; the assert stops only debug builds.
    Q_ASSERT(size_t(kind) < std::size(kFormats));
    return kFormats[size_t(kind)];
}

std::span<const LayoutExportFormat> LayoutExportFormats()
{
    return kFormats;
}

QString PicturePagePath(const QString& path, int index, int count)
{
    // With 5 pages, out/page.png stays out/page.png for index 0 and becomes out/page_3.png for
    // index 2. A single page keeps the path unchanged.
    if (count <= 1 || index == 0)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // suffix is only what follows the last dot, so a.tar.gz gives a.tar_2.gz. With no suffix the
    // number goes at the end: out/page gives out/page_2.
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return QStringLiteral("%1_%2%3").arg(stem).arg(index + 1).arg(suffix.isEmpty() ? QString() : "." + suffix);
}

ExportOutcome ExportLayout(LayoutExport kind, const PreparedReport& report, const std::vector<int>& pages,
                           const QString& path, ReportMonitor* monitor, const QString& tempFolder)
{
    ExportOutcome out;
    // An empty list is refused here because the PDF writer reads the first page and the progress
    // counts come from the number of pages.
    if (pages.empty()) {
        out.error = QStringLiteral("Nu este nicio pagina de exportat.");
        return out;
    }
    Ticker ticker(monitor, int(pages.size()));
    // The job holds references to out and to the ticker, so the writers fill out directly and it
    // is returned once write ends.
    ExportJob job{kind, report, pages, path, tempFolder, ticker, out};
    FormatOf(kind).write(job);
    return out;
}
