#include "efactura/details.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "anaf/maincontext.h"
#include "anaf/tokenaccess.h"
#include "common/busyscope.h"
#include "common/clock.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/resulttext.h"
#include "common/shell.h"
#include "efactura/archive.h"
#include "efactura/invoiceparser.h"
#include "efactura/invoicerows.h"
#include "efactura/messagelist.h"
#include "efactura/pdfview.h"
#include "storage/dataset.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "tools/invoicetools.h"

namespace {

const QString kOpenErrorCategory = QStringLiteral("Eroare deschidere fisier");

QString Text(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

// A private file for one view, in the program's own temporary folder, removed when the view ends.
// Only this name is ever removed, never the stored file's own path.
class ViewFile
{
public:
    ViewFile(Tdm& dm, const QString& suffix) : m_path(dm.MakeTempFileName(suffix)) {}
    ~ViewFile() { QFile::remove(m_path); }
    ViewFile(const ViewFile&) = delete;
    ViewFile& operator=(const ViewFile&) = delete;
    const QString& Path() const { return m_path; }

private:
    QString m_path;
};

// The stored XML of `fileId` readable at a path: its own path while it holds the stored bytes,
// else `copy` written with them. Raises when neither is possible.
QString ReadableStoredFile(Tdm& dm, qint64 fileId, const QString& copy)
{
    const QString path = StoredFilePathAt(dm, fileId, copy);
    if (path.startsWith(QLatin1Char('\n')))
        throw std::runtime_error(path.mid(1).toStdString());
    if (path.isEmpty() || !QFileInfo(path).isFile())
        throw std::runtime_error("Fisierul facturii nu poate fi citit din baza de date");
    return path;
}

QString StoredPath(Tdm& dm, qint64 fileId)
{
    return Text(dm.db.Scalar(QStringLiteral("select cale from fisiere where sters=0 and id=:id"),
                             {{QStringLiteral("id"), fileId}}));
}

qint64 StoredFileId(Tdm& dm, qint64 id)
{
    return InvoiceField(dm, id, QStringLiteral("idfisier")).toLongLong();
}

qint64 Status(Tdm& dm, qint64 id)
{
    return InvoiceField(dm, id, QStringLiteral("status")).toLongLong();
}

void SetStatus(Tdm& dm, Dataset& list, qint64 id, int status)
{
    WriteInvoiceRow(dm, list, id, {{QStringLiteral("status"), status}});
}

// A download on the way that raises is reported like one that failed.
QString Download(MainContext& main, Dataset& list, qint64 id, const QString& company, bool archiveOnly)
{
    Tdm& dm = main.Dm();
    if (!list.LocateId(id))
        return QString();
    try {
        return DownloadInvoiceArchive(main, InvoiceField(dm, id, QStringLiteral("id_anaf")),
                                      InvoiceField(dm, id, QStringLiteral("idincarcare")), company, list, archiveOnly);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// The sent row in status 4 whose error answer has no download id yet: the company's message list
// of the last "eFzile" days first (with both lists unfiltered, so every row can be matched), so
// that the answer's id can arrive. Its errors are not shown.
void RefreshMessagesForError(MainContext& main, const QString& company)
{
    Tdm& dm = main.Dm();
    main.Ui().BeginBusy(3);
    try {
        const MessageWindow window = MessageListWindow(Clock::Now(), MessageListDays(dm, QStringLiteral("1")));
        DatasetViewGuard sent(dm.qFacturi);
        DatasetViewGuard received(dm.qFactPrimite);
        dm.qFacturi.SetFilter(DatasetFilter());
        dm.qFactPrimite.SetFilter(DatasetFilter());
        FetchMessageList(main, window.start, window.end, company);
    } catch (const std::exception&) {
    }
}

// The downloads of a sent row, by its state.
void SentDownloads(MainContext& main, Dataset& list, qint64 id)
{
    Tdm& dm = main.Dm();
    const QString company = InvoiceField(dm, id, QStringLiteral("cif"));
    if (StoredFileId(dm, id) == 0) {
        const bool otherProgram = Status(dm, id) == InvoiceStatus::OtherProgram;
        const QString result = Download(main, list, id, company, false);
        if (result != ResultText::kOk)
            ShowMessageLogged(dm, WithCredentialsHint(result));
        else if (otherProgram)
            SetStatus(dm, list, id, InvoiceStatus::FromArchive);
        return;
    }
    if (Status(dm, id) == InvoiceStatus::Error) {
        if (InvoiceRowValues(dm, id).value(QStringLiteral("id_anaf")).isNull())
            RefreshMessagesForError(main, company);
        // Its refusal text is appended to the row's details.
        Download(main, list, id, company, true);
    }
    if (Status(dm, id) == InvoiceStatus::OtherProgram && Download(main, list, id, company, true) == ResultText::kOk)
        SetStatus(dm, list, id, InvoiceStatus::FromArchive);
}

// A sent row with an incomplete summary takes it from its stored XML; an XML that is no invoice
// marks the row as taken from an archive.
void RepairSentSummary(Tdm& dm, Dataset& list, qint64 id)
{
    const QVariantMap row = InvoiceRowValues(dm, id);
    if (row.isEmpty() || !IsSummaryIncomplete(row))
        return;
    ViewFile copy(dm, QStringLiteral(".xml"));
    const QString path = StoredFilePathAt(dm, StoredFileId(dm, id), copy.Path());
    const _ret_fact summary =
        path.isEmpty() || path.startsWith(QLatin1Char('\n')) ? _ret_fact() : ParseInvoiceXml(dm, path);
    if (summary.ok)
        WriteInvoiceRow(dm, list, id,
                        SummaryTransfer(summary, true, Text(row.value(QStringLiteral("cif"))),
                                        Text(row.value(QStringLiteral("cifcl")))));
    else
        SetStatus(dm, list, id, InvoiceStatus::FromArchive);
}

void ReportOpenError(Tdm& dm, Shell& shell, const QString& message)
{
    WriteLog(dm, kOpenErrorCategory, message);
    shell.ShowMessage(QStringLiteral("Eroare deschidere fisier!\n") + message);
}

void ShowXml(MainContext& main, Dataset& list, qint64 id, bool received, const InvoiceViewers& viewers)
{
    Tdm& dm = main.Dm();
    const qint64 fileId = StoredFileId(dm, id);
    {
        ViewFile copy(dm, QStringLiteral(".xml"));
        viewers.showFile(ReadableStoredFile(dm, fileId, copy.Path()));
    }
    if (!received)
        return;
    // Seen as XML: a received invoice whose file lies in the received invoices' folder.
    const QString cale = StoredPath(dm, fileId);
    const QString primite = QDir::cleanPath(dm.EFacturaFolder + QStringLiteral("/Primite")) + QLatin1Char('/');
    if (!cale.trimmed().isEmpty() && QDir::cleanPath(cale).startsWith(primite) &&
        Status(dm, id) < InvoiceStatus::Processed)
        SetStatus(dm, list, id, InvoiceStatus::Processed);
}

void ShowPdf(MainContext& main, Dataset& list, qint64 id, bool received)
{
    Tdm& dm = main.Dm();
    const qint64 fileId = StoredFileId(dm, id);
    {
        ViewFile copy(dm, QStringLiteral(".xml"));
        const QString path = ReadableStoredFile(dm, fileId, copy.Path());
        const QString result = ShowInvoicePdf(main, path);
        if (result != ResultText::kOk)
            ShowMessageLogged(dm, result);
    }
    if (!received || Status(dm, id) >= InvoiceStatus::ViewedPdf)
        return;
    // Shown as PDF: the PDF stays beside a received invoice's own file.
    const QString cale = StoredPath(dm, fileId);
    if (!cale.trimmed().isEmpty() && IsWholePdf(PdfPathFor(cale)) && Status(dm, id) < InvoiceStatus::ViewedPdf)
        SetStatus(dm, list, id, InvoiceStatus::ViewedPdf);
}

void ShowAnswer(Tdm& dm, qint64 id, const InvoiceViewers& viewers)
{
    const QVariantMap row = InvoiceRowValues(dm, id);
    ViewFile text(dm, QStringLiteral(".txt"));
    QSaveFile file(text.Path());
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray bytes = (Text(row.value(QStringLiteral("detalii"))) + QLatin1Char('\n') +
                              Text(row.value(QStringLiteral("stare"))) + QLatin1Char('\n'))
                                 .toUtf8();
    if (WriteAllBytes(file, bytes, nullptr) && CommitSaveFile(file))
        viewers.showFile(text.Path());
}

void ShowPdfWithIndexes(MainContext& main, qint64 id)
{
    Tdm& dm = main.Dm();
    const QString uploadIndex = InvoiceField(dm, id, QStringLiteral("idincarcare"));
    const QString downloadId = InvoiceField(dm, id, QStringLiteral("id_anaf"));
    // The note goes on a copy: the stored file itself never changes.
    ViewFile copy(dm, QStringLiteral(".xml"));
    const QString path = ReadableStoredFile(dm, StoredFileId(dm, id), copy.Path());
    if (path != copy.Path()) {
        QFile::remove(copy.Path());
        if (!QFile::copy(path, copy.Path()))
            throw std::runtime_error("Copia facturii nu poate fi scrisa");
    }
    if ((uploadIndex.trimmed().isEmpty() && downloadId.trimmed().isEmpty()) ||
        !AddIndexNote(copy.Path(), uploadIndex, downloadId)) {
        main.Ui().ShowMessage(QStringLiteral("Nota cu indexul de incarcare/descarcare nu poate fi adaugata facturii"));
        return;
    }
    const QString result = ShowInvoicePdf(main, copy.Path());
    if (result != ResultText::kOk)
        ShowMessageLogged(dm, result);
}

} // namespace

void InvoiceDetailsCommand(MainContext& main, Dataset& list, const InvoiceViewers& viewers)
{
    if (main.Busy())
        return;
    Tdm& dm = main.Dm();
    const bool received = &list == &dm.qFactPrimite;
    BusyScope busy(main.Ui(), 1);
    if (received)
        WriteLog(dm, LogCategory::Command, QStringLiteral("Detalii"));
    const qint64 id = CurrentRowId(list);
    if (id == 0)
        return;

    if (received) {
        if (StoredFileId(dm, id) == 0) {
            // Listed from the message list: the XML comes from the archive; the status stays.
            const QString result = Download(main, list, id, InvoiceField(dm, id, QStringLiteral("cifcl")), false);
            if (result != ResultText::kOk)
                ShowMessageLogged(dm, WithCredentialsHint(result));
        }
    } else {
        SentDownloads(main, list, id);
    }
    if (StoredFileId(dm, id) == 0)
        return;
    if (received)
        RepairReceivedSummary(dm, list, id);
    else
        RepairSentSummary(dm, list, id);

    const int choice = viewers.pickView();
    if (choice < 0)
        return;
    list.LocateId(id);
    try {
        switch (choice) {
        case InvoiceView::Xml:
            ShowXml(main, list, id, received, viewers);
            break;
        case InvoiceView::Pdf:
            ShowPdf(main, list, id, received);
            break;
        case InvoiceView::Answer:
            ShowAnswer(dm, id, viewers);
            break;
        case InvoiceView::PdfWithIndexes:
            ShowPdfWithIndexes(main, id);
            break;
        default:
            break;
        }
    } catch (const std::exception& error) {
        ReportOpenError(dm, main.Ui(), QString::fromUtf8(error.what()));
    }
}
