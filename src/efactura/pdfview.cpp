#include "efactura/pdfview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "anaf/batchpass.h"
#include "anaf/maincontext.h"
#include "common/childprocess.h"
#include "common/resulttext.h"
#include "common/shell.h"
#include "efactura/invoicerows.h"
#include "efactura/onlinepdf.h"
#include "storage/dataset.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "tools/invoicetools.h"

namespace {

const QString kViewer = QStringLiteral("PreviewPDF");
const QString kChangedFileText = QStringLiteral("Fisier modificat dupa salvare, fara PDF: ");
const QString kChangedFilesText =
    QStringLiteral("Fisierele urmatoare au fost modificate dupa salvare si nu au fost transformate in PDF:\n");

bool IsInside(const QString& folder, const QString& path)
{
    const QString root = QDir::cleanPath(folder) + QLatin1Char('/');
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).startsWith(root);
}

// The received invoices live under the e-Factura "Primite" folder: their PDFs are kept.
bool InReceivedFolder(Tdm& dm, const QString& path)
{
    return IsInside(dm.EFacturaFolder + QStringLiteral("/Primite"), path);
}

// The stored invoice of a row at its recorded path, or "" when the row is skipped: no live file
// row, nothing at the path, or a file there that is no longer the stored one and belongs to the
// user (only this system's own copies, under its data folder, get the stored version back). The
// user's changed files are added to `changed`.
QString StoredInvoiceFile(Tdm& dm, qint64 fileId, QStringList& changed)
{
    const auto rows = dm.db.Select(QStringLiteral("select cale,crc from fisiere where sters=0 and id=:id"),
                                   {{QStringLiteral("id"), fileId}});
    if (rows.empty())
        return QString();
    const QString cale = rows.front().Value(QStringLiteral("cale")).toString();
    if (cale.trimmed().isEmpty() || !QFileInfo(cale).isFile())
        return QString();
    if (FileMd5Hex(dm, cale) == rows.front().Value(QStringLiteral("crc")).toString())
        return cale;
    if (!IsInside(dm.DataFolder, cale)) {
        if (!changed.contains(cale))
            changed << cale;
        return QString();
    }
    const QString restored = StoredFilePathAt(dm, fileId, cale);
    return restored == cale ? cale : QString();
}

// The files left alone because the user changed them since they were stored: each in the log,
// and named at the end (the first few, then their count).
void ReportChangedFiles(Tdm& dm, const QStringList& changed)
{
    if (changed.isEmpty())
        return;
    constexpr int kNamed = 20;
    QStringList rows;
    for (const QString& path : changed)
        rows << kChangedFileText + path;
    WriteLogRows(dm, LogCategory::ErrorUnlisted, rows);
    QString message = kChangedFilesText + changed.mid(0, kNamed).join(QLatin1Char('\n'));
    if (changed.size() > kNamed)
        message += QStringLiteral("\n... si inca %1").arg(changed.size() - kNamed);
    dm.shell.ShowMessage(message);
}

void RaiseToPdfShown(Tdm& dm, Dataset& list)
{
    if (list.AsInt(QStringLiteral("status")) < InvoiceStatus::ViewedPdf)
        WriteInvoiceRow(dm, list, CurrentRowId(list), {{QStringLiteral("status"), InvoiceStatus::ViewedPdf}});
}

} // namespace

QString PreviewPdfProgram(const QString& appFolder)
{
    for (const QString& folder : {appFolder, QCoreApplication::applicationDirPath()}) {
        const QFileInfo program(QDir(folder).filePath(kViewer));
        if (program.isFile())
            return program.absoluteFilePath();
    }
    return QString();
}

QString ShowInvoicePdf(MainContext& main, const QString& xmlPath)
{
    Tdm& dm = main.Dm();
    // Anything at the PDF's name before (a PDF of the user's, or half of one that was made again)
    // stays after the view.
    const bool hadPdf = QFileInfo::exists(PdfPathFor(xmlPath));
    QString pdf = ConvertXmlToPdf(dm, xmlPath);
    if (!IsWholePdf(pdf))
        pdf = ConvertXmlToPdfOnline(main, xmlPath);
    if (!IsWholePdf(pdf)) {
        ShowMessageLogged(dm, QStringLiteral("Eroare creare PDF"));
        return ResultText::kOk;
    }
    const QString viewer = PreviewPdfProgram(dm.AppFolder);
    if (viewer.isEmpty())
        return ResultText::kOk;

    // Until the user closes it; the caller holds the busy state meanwhile.
    ChildCommand command;
    command.program = viewer;
    command.arguments = {pdf};
    command.workingFolder = dm.AppFolder;
    ChildProcess::RunPumping(command, {main.Ui(), {}, {}, 50});

    // Only a PDF made for this view goes: the user's own, and the received invoices', stay.
    if (!hadPdf && !InReceivedFolder(dm, pdf))
        QFile::remove(pdf);
    return ResultText::kOk;
}

void ConvertAllToPdf(MainContext& main, Dataset& list)
{
    Tdm& dm = main.Dm();
    const bool received = &list == &dm.qFactPrimite;
    if (main.Busy())
        return;
    if (received)
        WriteLog(dm, LogCategory::Command, QStringLiteral("Transforma toate in PDF"));
    BatchPass pass(main, received ? list.RecordCount() : 1);
    if (!pass.Started())
        return;

    const qint64 stored = dm.db
                              .Scalar(QStringLiteral("select count(id) from facturi where sters=0 and tip=:tip and "
                                                     "length(trim(idfisier))<>0"),
                                      {{QStringLiteral("tip"), received ? 1 : 0}})
                              .toLongLong();
    if (stored == 0) {
        ShowStatus(dm, QString());
        return;
    }

    // Every row with a stored file, whatever the user's filter boxes show.
    ListWalk walk;
    walk.endOnFirstRow = true;
    walk.select = [](const Dataset& rows, int row) { return !rows.Value(row, QStringLiteral("idfisier")).isNull(); };
    if (!received)
        pass.Restart(int(stored));

    // First pass: the folders that hold invoices without their PDF, in the order first met.
    QStringList folders;
    QHash<QString, QStringList> invoicesOf;
    QStringList changed;
    // The row's invoice file where it is stored (empty: none).
    const auto invoiceXml = [&](Dataset& rows) {
        const qint64 fileId = rows.AsInt(QStringLiteral("idfisier"));
        return fileId == 0 ? QString() : StoredInvoiceFile(dm, fileId, changed);
    };
    pass.WalkList(list, walk, [&](Dataset& rows) {
        const QString xml = invoiceXml(rows);
        if (xml.isEmpty())
            return;
        if (IsWholePdf(PdfPathFor(xml))) {
            if (received)
                RaiseToPdfShown(dm, rows);
            return;
        }
        const QString folder = QFileInfo(xml).absolutePath();
        if (!invoicesOf.contains(folder))
            folders << folder;
        if (!invoicesOf[folder].contains(xml))
            invoicesOf[folder] << xml;
    });

    for (const QString& folder : folders) {
        const QString result = ConvertInvoicesToPdf(dm, folder, invoicesOf.value(folder), PdfPlacement::KeepWholePdf);
        if (!result.trimmed().isEmpty())
            main.Ui().ShowMessage(result);
    }

    // Second pass: what the offline runs left without a PDF goes to the authority's service.
    pass.Restart(int(stored));
    pass.WalkList(list, walk, [&](Dataset& rows) {
        const QString xml = invoiceXml(rows);
        if (xml.isEmpty())
            return;
        if (!IsWholePdf(PdfPathFor(xml)))
            ConvertXmlToPdfOnline(main, xml);
        if (received && IsWholePdf(PdfPathFor(xml)))
            RaiseToPdfShown(dm, rows);
    });
    ReportChangedFiles(dm, changed);
}
