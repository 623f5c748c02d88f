/*
 * Wraps the common authority call for e-Transport. RunTransportRequest sends it, fills a
 * TransportReply from the JSON body, saves the raw body to a reply file and turns the codes into
 * result texts. TransportUploadRequest and RunTransportStatusRequest build the two kinds of
 * request. BeginStatusCheck, WriteDeclarationRow and RefusedTaxCode are the checks and row writes
 * their callers share around an exchange.
 */
#include "etransport/transportcall.h"

#include <QFileInfo>

#include "anaf/maincontext.h"
#include "common/clock.h"
#include "common/resulttext.h"
#include "storage/dataset.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {
// A member holding a whole number (as the authority writes codes); none otherwise.
std::optional<int> IntegerMember(const JsonReply& reply, const QString& key)
{
    // Requires both a whole-number parse and the member's presence; for example, "12a" gives none.
    bool ok = false;
    const int value = reply.Text(key).toInt(&ok);
    if (!ok || !reply.Has(key))
        return std::nullopt;
    return value;
}
} // namespace

QString RunTransportRequest(MainContext& main, const TransportRequest& request, TransportReply& reply)
{
    Tdm& dm = main.Dm();
    // Reset first, so a request that never goes out leaves every field at its default.
    reply = TransportReply();
    const QDateTime before = Clock::Now();
    AuthorityReply answer;
    const QString called = AuthorityCall(main, request.call, &answer);
    ResultText result(called);

    if (answer.sent) {
        reply.sent = true;
        reply.transportOk = answer.transportOk;
        reply.httpStatus = answer.httpStatus;
        QString unreadable;
        if (answer.transportOk && reply.body.Parse(answer.body, unreadable)) {
            reply.code = IntegerMember(reply.body, QStringLiteral("ExecutionStatus"));
            // The code counts as the service's own answer only when the call was not refused; the
            // fallback to "status" below never sets it.
            if (reply.code && !answer.Refused())
                reply.executionStatus = reply.code;
            if (!reply.code)
                reply.code = IntegerMember(reply.body, QStringLiteral("status"));
            for (const JsonReply& error : reply.body.Objects(QStringLiteral("Errors"))) {
                if (error.Has(QStringLiteral("errorMessage")))
                    reply.errors << error.Text(QStringLiteral("errorMessage"));
            }
        }
        // Only 0, 1 and 404 are answers; any other code is treated like no code.
        const bool answered = reply.code && (*reply.code == 0 || *reply.code == 1 || *reply.code == 404);

        // A reply outside 2xx that carries an answer of the service (its 404 page) is that answer;
        // one that carries none is reported with its HTTP status.
        if (answer.transportOk && (answer.httpStatus < 200 || answer.httpStatus >= 300)) {
            const QString http = QStringLiteral("HTTP %1").arg(answer.httpStatus);
            // For example, HTTP 404 with {"status":404,"error":"x"}: the "HTTP 404" line is
            // dropped because 404 is an answer, and "Eroare: x" is added below. Without such a
            // code the HTTP line is put back at the end.
            QStringList lines = ResultText::IsOk(called) ? QStringList() : called.split(QLatin1Char('\n'));
            lines.removeAll(http);
            if (!answered)
                lines << http;
            result = ResultText();
            for (const QString& line : lines)
                result.Add(line);
        }

        // The body as the file's only line; a failed request leaves the line empty.
        const QDateTime when = request.stampBefore ? before : Clock::Now();
        reply.replyFile = AuthorityReplyFilePath(dm, false, request.taxCode, request.replyNamePart, when);
        QString saveResult = ResultText::kOk;
        // A save failure is logged and added to the result but does not stop the answer from being
        // read.
        if (!SaveAuthorityReplyFile(reply.replyFile, answer.body + "\r\n", saveResult)) {
            WriteLog(dm, LogCategory::ErrorUnlisted, saveResult);
            result.Add(saveResult);
        }

        if (!answered) {
            result.Add(QStringLiteral("Eroare: raspuns"));
        } else if (*reply.code == 1) {
            for (const QString& message : reply.errors)
                result.Add(QStringLiteral("Eroare:") + message);
        } else if (*reply.code == 404) {
            result.Add(QStringLiteral("Eroare: ") + reply.Text(QStringLiteral("error")));
        }
    }
    // The status text is cleared even when nothing was sent.
    ShowStatus(dm, QString());
    return result.Text();
}

TransportRequest TransportUploadRequest(const QString& path, const QString& cif, qint64 version, const QString& what)
{
    TransportRequest request(CallLimit::kUpload);
    request.call.kind = AuthorityRequest::Kind::PostFile;
    request.call.file = path;
    request.call.contentType = "application/xml";
    // For example, version 2 for cif 123 gives .../ETRANSP/123/2; with version 1 the path ends at
    // the tax code.
    request.call.servicePath = QStringLiteral("/ETRANSPORT/ws/v1/upload/ETRANSP/") + cif +
                               (version == 1 ? QString() : QLatin1Char('/') + QString::number(version));
    request.call.progressText = QStringLiteral("Incarc ") + what + path + QStringLiteral(" pentru ") + cif;
    request.taxCode = cif;
    request.replyNamePart = QStringLiteral("Raspuns_") + QFileInfo(path).fileName();
    return request;
}

QString RunTransportStatusRequest(MainContext& main, const QString& index, const Dataset& list, TransportReply& reply,
                                  const std::function<bool(ExchangeFailure)>& mayLog)
{
    TransportRequest request(CallLimit::kStatus);
    request.call.mayLog = mayLog;
    request.call.servicePath = QStringLiteral("/ETRANSPORT/ws/v1/stareMesaj/") + index;
    request.call.progressText = QStringLiteral("Descarc stare aviz cu idincarcare=") + index;
    // The tax code comes from the current row, so the list must already be on it.
    request.taxCode = NumberText(list.Field(QStringLiteral("cif")));
    request.replyNamePart = QStringLiteral("Stare_mesaj_") + index;
    request.stampBefore = true;
    ShowStatus(main.Dm(), QStringLiteral("Verifica status eTransport"));
    return RunTransportRequest(main, request, reply);
}

QString BeginStatusCheck(const QString& index, const Dataset& list, const QString& counterField, StatusCheckRow& row)
{
    if (index.trimmed().isEmpty())
        return ResultText::kOk;
    // The index becomes part of the address and of a file name: digits only.
    if (!IsAuthorityId(index))
        return QStringLiteral("Index de incarcare invalid: ") + index;
    // An empty list, or one past its end, has no row to record on.
    if (list.Eof() || list.RecordCount() == 0)
        return QStringLiteral("fara inregistrare!");
    row.id = list.AsInt(QStringLiteral("id"));
    row.counter = list.Field(counterField);
    return QString();
}

bool WriteDeclarationRow(Dataset& list, qint64 id, const QList<QPair<QString, QVariant>>& values)
{
    if (!list.LocateId(id))
        return false;
    // On any exception while setting or posting, the edit is cancelled before rethrowing, so the
    // dataset is not left in edit mode.
    list.Edit();
    try {
        for (const auto& [field, value] : values)
            list.SetField(field, value);
        list.Post();
    } catch (...) {
        list.Cancel();
        throw;
    }
    return true;
}

QString RefusedTaxCode(Tdm& dm, const QString& cif)
{
    // An empty return means accepted; callers test isEmpty.
    if (IsAuthorityId(cif))
        return {};
    const QString message = QStringLiteral("Cod fiscal invalid: ") + cif;
    WriteLog(dm, LogCategory::ErrorUnlisted, message);
    return QStringLiteral("Eroare _cif:") + message;
}
