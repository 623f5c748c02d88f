/*
 * Uploads sent invoices to the authority's e-Factura service and records each reply on the
 * sent-invoice row. UploadPendingInvoices walks the pending rows inside a batch pass and calls
 * UploadCurrentInvoice for each. That function copies the stored file into the company folder,
 * checks the copy's MD5 against the stored crc, and hands the copy to UploadInvoiceFile.
 * UploadInvoiceFile posts the copy, saves the raw reply to a file and reads it back through
 * ApplyUploadReply. UploadNowCommand does the same for the selected row. Errors are gathered into
 * a result text where "ok" means none, and the callers put a failure into the row's stare column.
 */
#include "efactura/upload.h"

#include <stdexcept>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "anaf/authoritycall.h"
#include "anaf/authoritysession.h"
#include "anaf/batchpass.h"
#include "anaf/maincontext.h"
#include "anaf/replyreader.h"
#include "anaf/tokenaccess.h"
#include "common/clock.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/resulttext.h"
#include "efactura/invoiceparser.h"
#include "efactura/invoicerows.h"
#include "efactura/status.h"
#include "storage/companyfolders.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// Records an upload reply on the row; raises for a reply that cannot be read.
void ApplyUploadReply(Tdm& dm, qint64 rowId, const QString& replyFile, QString& result)
{
    // The reply is read back from the saved file rather than from memory, so the row is written
    // from exactly what was kept on disk.
    XmlReply reply;
    QString error;
    if (!reply.LoadFile(replyFile, error))
        throw std::runtime_error(error.toStdString());
    // A reply that says neither yes nor why not is no answer: reported, not taken for success.
    const std::optional<QString> execution = reply.RootAttribute("ExecutionStatus");
    if (!execution)
        throw std::runtime_error("Raspunsul nu contine ExecutionStatus");
    const QString dateResponse = reply.RootAttribute("dateResponse").value_or(QString());
    // Only "0" counts as acceptance. Any other value, even a non-numeric one, takes the refusal
    // branch and its Errors text is recorded.
    if (*execution == QLatin1String("0")) {
        const QString index = reply.RootAttribute("index_incarcare").value_or(QString());
        // A false return means the row with this id could not be written. It is reported as the
        // invoice no longer being in the sent list, and the caller turns it into an error.
        if (!WriteInvoiceRow(dm, dm.qFacturi, rowId,
                             {{QStringLiteral("incarcat"), AuthorityTimeText(dateResponse)},
                              {QStringLiteral("idincarcare"), index},
                              {QStringLiteral("detalii"), dateResponse},
                              {QStringLiteral("status"), InvoiceStatus::Uploaded}}))
            throw std::runtime_error("Factura nu mai exista in lista facturilor trimise");
        return;
    }
    const QString message = RefusalMessage(reply, "Raspunsul nu contine elementul Errors");
    if (!WriteInvoiceRow(dm, dm.qFacturi, rowId,
                         {{QStringLiteral("detalii"), message}, {QStringLiteral("status"), InvoiceStatus::Error}}))
        throw std::runtime_error("Factura nu mai exista in lista facturilor trimise");
    // The refusal text goes both into the row's detalii and into the result returned to the
    // caller.
    GatherError(result, message);
}

// Writes the file to upload: the stored file's own copy when it is unchanged, else its stored bytes.
// "" when the copy is in place, else why it is not (a full disk, a folder that cannot be written).
QString PrepareUploadCopy(Tdm& dm, const QString& cale, const QString& crc, const QVariant& bytes,
                          const QString& destination)
{
    // QSaveFile writes to a temporary file and replaces the destination only on commit. A failed
    // copy therefore leaves any earlier file at the destination as it was, and cancelWriting
    // discards the temporary.
    QSaveFile copy(destination);
    if (!copy.open(QIODevice::WriteOnly))
        return copy.errorString();
    QString error;
    bool written = false;
    // The file on disk is used only while it exists and its MD5 still equals the stored crc;
    // otherwise the bytes kept in the database are written. When neither applies, nothing is
    // written and an empty text comes back, and the caller's check of the destination catches that
    // case.
    if (QFileInfo(cale).isFile() && FileMd5Hex(dm, cale) == crc) {
        QFile source(cale);
        if (!source.open(QIODevice::ReadOnly)) {
            error = cale + QStringLiteral(": ") + source.errorString();
        } else {
            const QByteArray data = source.readAll();
            // readAll does not report failure by itself, so the device error is checked before a
            // short read could be copied.
            if (source.error() != QFileDevice::NoError)
                error = cale + QStringLiteral(": ") + source.errorString();
            else
                written = WriteAllBytes(copy, data, &error);
        }
    } else if (!bytes.isNull()) {
        const QByteArray data = bytes.toByteArray();
        written = WriteAllBytes(copy, data, &error);
    }
    if (written)
        return CommitSaveFile(copy, &error) ? QString() : error;
    copy.cancelWriting();
    return error;
}

} // namespace

QString UploadInvoiceFile(MainContext& main, const QString& path, const QString& taxCode)
{
    Tdm& dm = main.Dm();
    QString result = ResultText::kOk;
    // The row id is taken before the network call, and the reply is written by that id, so it
    // lands on the invoice that was current when the upload started.
    const qint64 rowId = CurrentRowId(dm.qFacturi);
    // The tax code goes into the address: digits only.
    if (!IsAuthorityId(taxCode))
        return QStringLiteral("C.I.F. invalid!!! (") + taxCode + QLatin1Char(')');

    AuthorityRequest request(CallLimit::kUpload);
    request.kind = AuthorityRequest::Kind::PostFile;
    request.file = path;
    request.servicePath = QStringLiteral("/FCTEL/rest/upload?standard=UBL&cif=") + AuthorityQueryValue(taxCode);
    // A parsed invoice with type code 389 is uploaded with autofactura=DA. An invoice that fails
    // to parse is sent without the flag.
    const _ret_fact summary = ParseInvoiceXml(dm, path);
    if (summary.ok && summary.cod == QLatin1String("389"))
        request.servicePath += QStringLiteral("&autofactura=DA");
    // The authority reads the invoice as text; without a type curl would send a form type.
    request.contentType = "text/plain";
    request.progressText = QStringLiteral("Incarc factura ") + path + QStringLiteral(" pentru ") + taxCode;

    AuthorityReply reply;
    result = AuthorityCall(main, request, &reply);
    // When nothing reached the service, the text from AuthorityCall is returned as it is and no
    // reply file is written.
    if (!reply.sent)
        return result;

    // What a broken transfer left behind is no reply.
    const QByteArray body = reply.transportOk ? reply.body : QByteArray();
    const QString replyText = QString::fromUtf8(body);
    QString replyFile;
    bool saved = false;
    try {
        replyFile = AuthorityReplyFilePath(dm, true, taxCode, QStringLiteral("Raspuns_") + QFileInfo(path).fileName(),
                                           Clock::Now());
        // A non-empty body is saved with a trailing CR LF; an empty body is saved as an empty
        // file.
        saved = SaveAuthorityReplyFile(replyFile, body.isEmpty() ? QByteArray() : body + "\r\n", result);
    } catch (const std::exception& error) {
        // After an exception here, saved stays false, so the server-error branch below also runs.
        GatherError(result, QStringLiteral("Eroare salvare fisier raspuns :") + QString::fromUtf8(error.what()));
    }

    // A failed save, a broken transfer or an empty or blank reply all fall to the server-error
    // branch, which logs the result together with the invoice path.
    if (saved && !replyText.trimmed().isEmpty()) {
        try {
            ApplyUploadReply(dm, rowId, replyFile, result);
        } catch (const std::exception& error) {
            const QString message = QString::fromUtf8(error.what());
            WriteLog(dm, QStringLiteral("Eroare fisier xml raspuns"), message);
            GatherError(result, QStringLiteral("Eroare fisier xml raspuns!\n") + message);
        }
    } else {
        GatherError(result, QStringLiteral("Eroare server ANAF!\n") + replyText);
        WriteLog(dm, LogCategory::Error, QStringLiteral("Eroare server ANAF!\n") + result + QLatin1Char('\n') + path);
    }
    ShowStatus(dm, QString());
    return result;
}

QString UploadCurrentInvoice(MainContext& main)
{
    Tdm& dm = main.Dm();
    Dataset& list = dm.qFacturi;
    // A closed list or a cursor past the end counts as nothing to upload.
    if (!list.IsOpen() || list.Eof())
        return ResultText::kOk;
    const QString cif = list.AsString(QStringLiteral("cif")).trimmed();
    // A row that already has an upload index is never sent again.
    if (cif.isEmpty() || !list.AsString(QStringLiteral("idincarcare")).isEmpty())
        return ResultText::kOk;

    const auto rows = dm.db.Select(QStringLiteral("select fisier,crc,cale from fisiere where id=:id"),
                                   {{QStringLiteral("id"), list.AsInt(QStringLiteral("idfisier"))}});
    // Nothing could be sent: say so, or the row would wait at status 1 for ever without a word.
    if (rows.empty())
        return QStringLiteral("Fisierul facturii nu exista in baza de date!!!");
    const QString cale = rows.front().Value(QStringLiteral("cale")).toString();
    const QString crc = rows.front().Value(QStringLiteral("crc")).toString();
    QString destination;
    QString cause;
    try {
        destination =
            CompanyFolder(dm, true, QStringLiteral("Transmise"), cif) + QLatin1Char('/') + QFileInfo(cale).fileName();
        cause = PrepareUploadCopy(dm, cale, crc, rows.front().Value(QStringLiteral("fisier")), destination);
    } catch (const std::exception& error) {
        cause = QString::fromUtf8(error.what());
    }
    // Whatever the copy became is checked; the cause of a failed copy follows the text.
    if (destination.isEmpty() || !QFileInfo(destination).isFile() || FileMd5Hex(dm, destination) != crc) {
        QString text =
            QStringLiteral("Copia fisierului pentru incarcare nu corespunde fisierului salvat!!!\n") + destination;
        if (!cause.trimmed().isEmpty())
            text += QLatin1Char('\n') + cause.trimmed();
        WriteLog(dm, LogCategory::Error, text);
        return text;
    }
    return UploadInvoiceFile(main, destination, cif);
}

void UploadPendingInvoices(MainContext& main)
{
    Tdm& dm = main.Dm();
    Dataset& list = dm.qFacturi;
    {
        // The list's record count is passed to the pass; when the pass does not start, neither
        // uploads nor the status pass run.
        BatchPass pass(main, list.RecordCount(), QStringLiteral("Incarca eFactura"));
        if (!pass.Started())
            return;
        // The count comes from the table, not from the list's filter. A count of zero returns
        // before the token is opened, so an idle pass makes no token request.
        const qint64 pending =
            dm.db
                .Scalar(QStringLiteral("select count(id) as ct from facturi where sters=0 and tip=0 and "
                                       "(length(trim(idincarcare))=0 or idincarcare is null)"))
                .toLongLong();
        if (pending == 0 || !pass.OpenToken())
            return;
        // Every pending row, whatever the list's own filter shows, in the list's order.
        ListWalk walk;
        // The selector only tests cif for null, so the row callback below also rejects a blank
        // cif.
        walk.select = [](const Dataset& rows, int row) {
            const QVariant index = rows.Value(row, QStringLiteral("idincarcare"));
            return !rows.Value(row, QStringLiteral("cif")).isNull() && (index.isNull() || index.toString().isEmpty());
        };
        walk.cadence = {true, 0, 50};
        try {
            pass.WalkList(list, walk, [&](Dataset& rows) {
                if (rows.AsString(QStringLiteral("cif")).trimmed().isEmpty() ||
                    !rows.AsString(QStringLiteral("idincarcare")).isEmpty())
                    return;
                // The id is read before the upload so that a failure text is written to this row
                // even if the cursor moves.
                const qint64 id = CurrentRowId(rows);
                const QString result = UploadCurrentInvoice(main);
                if (result != ResultText::kOk)
                    WriteInvoiceRow(dm, rows, id, {{QStringLiteral("stare"), result}});
            });
        } catch (const std::exception&) {
            // An error ends the walk without a word; the rows left are uploaded by the next pass.
        }
    }
    // The BatchPass is destroyed at the closing brace above, so the status pass runs after it. The
    // early returns inside the scope skip the status pass.
    CheckPendingStatuses(main);
}

void UploadNowCommand(MainContext& main)
{
    if (main.Busy())
        return;
    const UserCommandMark command(main.Authority());
    Tdm& dm = main.Dm();
    const qint64 id = CurrentRowId(dm.qFacturi);
    const QString result = UploadCurrentInvoice(main);
    if (result == ResultText::kOk)
        return;
    // The credentials hint is added only to the message shown; stare receives the plain result.
    ShowMessageLogged(dm, WithCredentialsHint(result));
    // A failure to write the row is shown and logged instead of being thrown out of the command.
    try {
        WriteInvoiceRow(dm, dm.qFacturi, id, {{QStringLiteral("stare"), result}});
    } catch (const std::exception& error) {
        ShowMessageLogged(dm, QString::fromUtf8(error.what()));
    }
}
