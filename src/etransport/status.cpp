/*
 * Runs one e-Transport status check and records its outcome on the declaration row.
 * BeginStatusCheck settles the early cases, and RunTransportStatusRequest does the exchange, with
 * StatusPacing deciding whether a failure is logged. The reply's ExecutionStatus then picks one
 * branch: 0 reads the state, 1 the errors, 404 the error text. Each branch writes through
 * WriteDeclarationRow, which finds the row by the id taken before the exchange, and tells the
 * pacing Answered. Anything else is reported to the pacing as a failure.
 */
#include "etransport/status.h"

#include <algorithm>

#include "anaf/authoritycall.h"
#include "anaf/maincontext.h"
#include "common/clock.h"
#include "efactura/status.h"
#include "efactura/statuspacing.h"
#include "etransport/transportcall.h"
#include "storage/dataset.h"
#include "storage/log.h"
#include "storage/tdm.h"

QString CheckDeclarationStatus(MainContext& main, const QString& index, Dataset& list)
{
    StatusCheckRow row;
    if (const QString early = BeginStatusCheck(index, list, QStringLiteral("status_checks"), row); !early.isEmpty())
        return early;
    const qint64 id = row.id;
    const QString table = QStringLiteral("avize");
    StatusPacing& pacing = StatusPacing::Of(main);

    TransportReply reply;
    const QString result = RunTransportStatusRequest(
        main, index, list, reply, [&](ExchangeFailure failure) { return pacing.MayLog(table, id, failure); });
    // Nothing went out, so neither the counter nor the pacing is touched.
    if (!reply.sent)
        return result;

    // Every exchange that got an HTTP reply counts toward the row's daily checks; the row's state
    // is read only from an answer of the service itself.
    const qint64 next = NextStatusCheckCounter(row.counter, Clock::Today());
    const QString checks = QStringLiteral("status_checks");
    bool answered = false;
    if (reply.executionStatus && *reply.executionStatus == 0) {
        // The default "0" matches no known state. A missing stare then yields status 0 through the
        // check below, which reads the member without the default.
        const QString stare = reply.Text(QStringLiteral("stare"), QStringLiteral("0"));
        const QString trace = reply.Text(QStringLiteral("trace_id"));
        // For example, " In Prelucrare " becomes "in prelucrare", giving status 5.
        const QString state = stare.trimmed().toLower();
        int status = 0;
        if (state == QLatin1String("ok"))
            status = 3;
        else if (state == QLatin1String("in prelucrare"))
            status = 5;
        else if (!reply.Text(QStringLiteral("stare")).trimmed().isEmpty())
            status = 4; // any other state is a refusal, as for invoices
        // An answer without a state is no answer: it backs off like one that cannot be read.
        if (status != 0) {
            WriteDeclarationRow(list, id,
                                {{QStringLiteral("detalii"), trace},
                                 {QStringLiteral("stare"), stare},
                                 {QStringLiteral("status"), status},
                                 {checks, next}});
            pacing.Answered(table, id);
            answered = true;
        }
    } else if (reply.executionStatus && *reply.executionStatus == 1) {
        // A refusal about the caller (the daily limit, no rights) leaves the row waiting.
        const auto about = std::find_if(reply.errors.begin(), reply.errors.end(), [](const QString& message) {
            // The first error message that names a caller problem is the one kept in stare.
            return CallerReplyOf(message) != CallerReply::None;
        });
        const CallerReply caller = about == reply.errors.end() ? CallerReply::None : CallerReplyOf(*about);
        if (caller != CallerReply::None) {
            WriteDeclarationRow(list, id, {{QStringLiteral("stare"), *about}, {checks, next}});
        } else {
            const QString text = reply.LastError();
            WriteDeclarationRow(list, id,
                                {{QStringLiteral("detalii"), text},
                                 {QStringLiteral("stare"), text},
                                 {QStringLiteral("status"), 4},
                                 {checks, next}});
        }
        // Credentials are passed only for a caller refusal; otherwise an empty string goes to the
        // pacing.
        pacing.Answered(table, id, caller, caller == CallerReply::None ? QString() : StatusCredentials(main));
        answered = true;
    } else if (reply.executionStatus && *reply.executionStatus == 404) {
        const QString text = reply.Text(QStringLiteral("error"));
        WriteDeclarationRow(list, id,
                            {{QStringLiteral("detalii"), text},
                             {QStringLiteral("stare"), text},
                             {QStringLiteral("status"), 4},
                             {checks, next}});
        pacing.Answered(table, id);
        answered = true;
    }
    if (!answered) {
        pacing.Failed(table, id);
        // Without an HTTP reply (status 0) the counter stays; a reply that was not an answer still
        // counts as a check.
        if (reply.httpStatus > 0)
            WriteDeclarationRow(list, id, {{checks, next}});
    }
    return result;
}
