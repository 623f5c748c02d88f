#include "documents/reportexports.h"

#include <QFileInfo>

#include "documents/reportexportparts.h"

using namespace LayoutExports;

const LayoutExportFormat& FormatOf(LayoutExport kind)
{
    static const std::vector<LayoutExportFormat> formats{
        {LayoutExport::Pdf, QStringLiteral("Document PDF (*.pdf)"), QStringLiteral("pdf"), true},
        {LayoutExport::Ods, QStringLiteral("Document ODS (*.ods)"), QStringLiteral("ods"), false},
        {LayoutExport::Xlsx, QStringLiteral("Document Excel (*.xlsx)"), QStringLiteral("xlsx"), false},
        {LayoutExport::Odt, QStringLiteral("Document ODT (*.odt)"), QStringLiteral("odt"), false},
        {LayoutExport::Rtf, QStringLiteral("Document RTF (*.rtf)"), QStringLiteral("rtf"), true},
        {LayoutExport::ExcelXml, QStringLiteral("Document Excel XML (*.xml)"), QStringLiteral("xml"), false},
        {LayoutExport::Html, QStringLiteral("Document HTML (*.html *.htm)"), QStringLiteral("html"), true},
        {LayoutExport::Text, QStringLiteral("Fisier text (*.txt)"), QStringLiteral("txt"), true},
        {LayoutExport::Csv, QStringLiteral("Fisier CSV (*.csv)"), QStringLiteral("csv"), true},
        {LayoutExport::Bmp, QStringLiteral("Imagine BMP (*.bmp)"), QStringLiteral("bmp"), true},
        {LayoutExport::Jpeg, QStringLiteral("Imagine JPG (*.jpg *.jpeg)"), QStringLiteral("jpg"), true},
        {LayoutExport::Tiff, QStringLiteral("Imagine TIF (*.tif *.tiff)"), QStringLiteral("tif"), true},
        {LayoutExport::Gif, QStringLiteral("Imagine GIF (*.gif)"), QStringLiteral("gif"), true},
        {LayoutExport::Dbf, QStringLiteral("Fisier DBF (*.dbf)"), QStringLiteral("dbf"), false},
    };
    return formats[size_t(kind)];
}

QString PicturePagePath(const QString& path, int index, int count)
{
    if (count <= 1 || index == 0)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return QStringLiteral("%1_%2%3").arg(stem).arg(index + 1).arg(suffix.isEmpty() ? QString() : "." + suffix);
}

ExportOutcome ExportLayout(LayoutExport kind, const PreparedReport& report, const std::vector<int>& pages,
                           const QString& path, ReportMonitor* monitor, const QString& tempFolder)
{
    ExportOutcome out;
    if (pages.empty()) {
        out.error = QStringLiteral("Nu este nicio pagina de exportat.");
        return out;
    }
    Ticker ticker(monitor, int(pages.size()));
    if (kind == LayoutExport::Bmp || kind == LayoutExport::Jpeg || kind == LayoutExport::Tiff ||
        kind == LayoutExport::Gif)
        return WritePictures(kind, report, pages, path, ticker);

    PartFile part(path);
    bool ok = false;
    if (kind == LayoutExport::Pdf) {
        QByteArray pdf;
        ok = WritePdf(report, pages, &pdf, ticker, &out.cancelled, &out.error) && part.Write(pdf, &out.error);
    } else {
        const ReportGrid grid = BuildReportGrid(report, pages);
        switch (kind) {
        case LayoutExport::Text:
            ok = part.Write(TextExport(report, grid), &out.error);
            break;
        case LayoutExport::Csv:
            ok = part.Write(CsvExport(grid), &out.error);
            break;
        case LayoutExport::Dbf:
            ok = part.Write(DbfTable(grid), &out.error);
            break;
        case LayoutExport::Html:
            ok = part.Write(HtmlExport(report, grid, QFileInfo(path).completeBaseName(), ticker, &out.cancelled),
                            &out.error);
            break;
        case LayoutExport::Rtf:
            ok = part.Write(RtfExport(report, grid, ticker, &out.cancelled), &out.error);
            break;
        case LayoutExport::ExcelXml:
            ok = part.Write(ExcelXmlExport(report, grid), &out.error);
            break;
        case LayoutExport::Xlsx:
            ok = XlsxExport(report, grid, part.Path(), tempFolder, &out.error);
            break;
        case LayoutExport::Ods:
            ok = WriteOds(part.Path(), report, grid, &out.error);
            break;
        case LayoutExport::Odt:
            ok = WriteOdt(part.Path(), report, grid, &out.error);
            break;
        default:
            break;
        }
        // The libraries name their own step only.
        if (!ok && !out.cancelled &&
            (kind == LayoutExport::Xlsx || kind == LayoutExport::Ods || kind == LayoutExport::Odt))
            out.error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(path, out.error);
        // The grid formats are written at once; the pages still count for the progress window.
        if (ok && kind != LayoutExport::Html && kind != LayoutExport::Rtf)
            for (size_t i = 0; i < pages.size() && !out.cancelled; ++i)
                if (!ticker.Tick())
                    out.cancelled = true;
    }
    if (out.cancelled || !ok)
        return out;
    if (!part.Commit(&out.error))
        return out;
    out.written = true;
    out.files << path;
    return out;
}
