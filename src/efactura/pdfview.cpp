#include "efactura/pdfview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include "anaf/batchpass.h"
#include "common/childprocess.h"
#include "common/maincontext.h"
#include "common/shell.h"
#include "efactura/invoicerows.h"
#include "efactura/onlinepdf.h"
#include "storage/dataset.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "tools/invoicetools.h"

namespace {

const QString kOk = QStringLiteral("ok");
const QString kViewer = QStringLiteral("PreviewPDF");
// The largest PDF the folder conversion is expected to leave for one invoice.
constexpr qint64 kMaxPdfBytes = 64LL * 1024 * 1024;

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
// user (only this system's own copies, under its data folder, get the stored version back).
QString StoredInvoiceFile(Tdm& dm, qint64 fileId)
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
    if (!IsInside(dm.DataFolder, cale))
        return QString();
    const QString restored = StoredFilePathAt(dm, fileId, cale);
    return restored == cale ? cale : QString();
}

// One offline run for the invoices of one folder that lack their PDF. The converter works on
// private copies, so that it neither sees nor overwrites anything else of the folder; each PDF it
// makes is then put beside its invoice unless a PDF appeared there meanwhile.
QString ConvertFolderInvoices(Tdm& dm, const QStringList& invoices)
{
    QTemporaryDir stage(QDir(dm.TempFolder).filePath(QStringLiteral("pdf-XXXXXX")));
    if (!stage.isValid())
        return QStringLiteral("Nu se poate face conversia din xml in PDF!!!");
    QStringList copies;
    for (const QString& invoice : invoices) {
        const QString copy = QDir(stage.path()).filePath(QFileInfo(invoice).fileName());
        copies << (QFile::copy(invoice, copy) ? copy : QString());
    }
    const QString result = ConvertFolderToPdf(dm, stage.path());
    for (int i = 0; i < invoices.size(); ++i) {
        if (copies[i].isEmpty())
            continue;
        QFile made(PdfPathFor(copies[i]));
        if (made.size() > kMaxPdfBytes || !made.open(QIODevice::ReadOnly))
            continue;
        const QString target = PdfPathFor(invoices[i]);
        QString error;
        if (!QFileInfo::exists(target) && !PlacePdf(target, made.readAll(), error))
            WriteLog(dm, LogCategory::ErrorUnlisted, QStringLiteral("Eroare salvare fisier pdf :") + error);
    }
    return result;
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
    const bool hadPdf = QFileInfo::exists(PdfPathFor(xmlPath));
    QString pdf = ConvertXmlToPdf(dm, xmlPath);
    if (!QFileInfo(pdf).isFile())
        pdf = ConvertXmlToPdfOnline(main, xmlPath);
    if (!QFileInfo(pdf).isFile()) {
        ShowMessageLogged(dm, QStringLiteral("Eroare creare PDF"));
        return kOk;
    }
    const QString viewer = PreviewPdfProgram(dm.AppFolder);
    if (viewer.isEmpty())
        return kOk;

    // Until the user closes it; the caller holds the busy state meanwhile.
    ChildCommand command;
    command.program = viewer;
    command.arguments = {pdf};
    command.workingFolder = dm.AppFolder;
    ChildProcess::RunPumping(command, {main.Ui(), {}, {}, 50});

    // Only a PDF made for this view goes: the user's own, and the received invoices', stay.
    if (!hadPdf && !InReceivedFolder(dm, pdf))
        QFile::remove(pdf);
    return kOk;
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
    pass.WalkList(list, walk, [&](Dataset& rows) {
        const qint64 fileId = rows.AsInt(QStringLiteral("idfisier"));
        if (fileId == 0)
            return;
        const QString xml = StoredInvoiceFile(dm, fileId);
        if (xml.isEmpty())
            return;
        if (QFileInfo::exists(PdfPathFor(xml))) {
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
        const QString result = ConvertFolderInvoices(dm, invoicesOf.value(folder));
        if (!result.trimmed().isEmpty())
            main.Ui().ShowMessage(result);
    }

    // Second pass: what the offline runs left without a PDF goes to the authority's service.
    pass.Restart(int(stored));
    pass.WalkList(list, walk, [&](Dataset& rows) {
        const qint64 fileId = rows.AsInt(QStringLiteral("idfisier"));
        if (fileId == 0)
            return;
        const QString xml = StoredInvoiceFile(dm, fileId);
        if (xml.isEmpty())
            return;
        if (!QFileInfo::exists(PdfPathFor(xml)))
            ConvertXmlToPdfOnline(main, xml);
        if (received && QFileInfo::exists(PdfPathFor(xml)))
            RaiseToPdfShown(dm, rows);
    });
}
