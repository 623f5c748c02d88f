/*
 * Polls the authority for the processing state of uploaded invoices and transport declarations,
 * and keeps each row's daily check counter. CheckInvoiceStatus sends one request for a row, sorts
 * the exchange into a failure or a readable reply, records the reply through ApplyStatusReply and
 * reports the outcome to the window's StatusPacing. CheckPendingStatuses drives the automatic
 * pass: one BatchPass spans five StatusPass entries walked by RunPass, and each row is gated by
 * its counter, by the pacing and by the token-refresh hold. StatusTimerTick stops the timer before
 * the pass, and the pass turns it back on only on its held and completed paths.
 */
#include "efactura/status.h"

#include <functional>
#include <optional>
#include <stdexcept>

#include <QFileInfo>
#include <QThread>

#include "anaf/authoritycall.h"
#include "anaf/authoritysession.h"
#include "anaf/batchpass.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "anaf/replyreader.h"
#include "common/appstate.h"
#include "common/clock.h"
#include "common/resulttext.h"
#include "common/shell.h"
#include "efactura/invoicerows.h"
#include "efactura/statuspacing.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// Packs a date as YYYYMMDD, e.g. 5 Jan 2024 -> 20240105; the counter functions multiply it by 100
// to leave two digits for the count.
qint64 DateNumber(const QDate& date)
{
    return qint64(date.year()) * 10000 + date.month() * 100 + date.day();
}

// The table name under which StatusPacing keys invoice rows, the same name the automatic pass uses
// for its invoice entry.
const QString kInvoices = QStringLiteral("facturi");

// Records a status reply on the row; raises for a reply that cannot be read. A reply about the
// caller (the daily limit, no rights) leaves the row waiting with the authority's text.
CallerReply ApplyStatusReply(Tdm& dm, qint64 rowId, const QString& replyFile, qint64 counter, QString& result)
{
    XmlReply reply;
    QString error;
    if (!reply.LoadFile(replyFile, error))
        throw std::runtime_error(error.toStdString());
    // Every write this function makes carries the advanced counter, so a readable reply counts as
    // one check whatever it says.
    QVariantMap values{{QStringLiteral("status_checks"), counter}};
    if (const std::optional<QString> state = reply.RootAttribute("stare")) {
        // Compared trimmed and lower-cased, so surrounding spaces or capitals still match; the
        // authority's text is stored unchanged.
        const QString key = state->trimmed().toLower();
        values.insert(QStringLiteral("stare"), *state);
        if (key == ResultText::kOk) {
            // An accepted reply without id_descarcare stores an empty download id.
            values.insert(QStringLiteral("id_anaf"), reply.RootAttribute("id_descarcare").value_or(QString()));
            values.insert(QStringLiteral("status"), InvoiceStatus::Processed);
        } else if (key == QLatin1String("in prelucrare")) {
            values.insert(QStringLiteral("status"), InvoiceStatus::Processing);
        } else {
            values.insert(QStringLiteral("status"), InvoiceStatus::Error);
            // A refusal comes with the id of its error archive too: kept, the next download fetches
            // the authority's reason without waiting for the message list.
            if (const std::optional<QString> id = reply.RootAttribute("id_descarcare"); id && !id->isEmpty())
                values.insert(QStringLiteral("id_anaf"), *id);
        }
        // A false return becomes an exception, which CheckInvoiceStatus treats as an unreadable
        // reply.
        if (!WriteInvoiceRow(dm, dm.qFacturi, rowId, values))
            throw std::runtime_error("Factura nu mai exista in lista facturilor trimise");
        return CallerReply::None;
    }
    // No stare attribute: the reply's error text, or the fallback text, decides between a verdict
    // and a reply about the caller.
    const QString message = RefusalMessage(reply, "Raspunsul nu contine nici stare, nici Errors");
    const CallerReply caller = CallerReplyOf(message);
    values.insert(QStringLiteral("stare"), message);
    // For DailyLimit or NoRights the status field is left out, so the row stays pending and the
    // automatic pass meets it again once StatusPacing lets it.
    if (caller == CallerReply::None)
        values.insert(QStringLiteral("status"), InvoiceStatus::Error);
    if (!WriteInvoiceRow(dm, dm.qFacturi, rowId, values))
        throw std::runtime_error("Factura nu mai exista in lista facturilor trimise");
    // Only this branch adds to the caller's result; a reply with stare leaves it unchanged.
    GatherError(result, message);
    return caller;
}

// One table or declaration kind for the automatic pass: the list walked, the table and tip the
// pending count comes from, and the function that checks one row.
struct StatusPass
{
    Dataset* list;
    QString statusText; // empty: the pass keeps the text shown before it
    QString table;
    int tip;
    // Gets the row's upload index and the list positioned on that row.
    std::function<void(MainContext&, const QString& index, Dataset& list)> check;
};

void RunPass(MainContext& main, BatchPass& batch, const StatusPass& pass, const QString& credentials)
{
    Tdm& dm = main.Dm();
    Dataset& list = *pass.list;
    // A non-empty text also restarts the batch progress over this list's rows; the invoice pass
    // instead runs on the size the BatchPass was built with.
    if (!pass.statusText.isEmpty()) {
        batch.Restart(list.RecordCount());
        ShowStatus(dm, pass.statusText);
    }
    // Counted in SQL first, so a kind with nothing pending skips the whole walk.
    const qint64 count = dm.db
                             .Scalar(QStringLiteral("select count(id) as ct from ") + pass.table +
                                         QStringLiteral(" where sters=0 and tip=:tip and length(trim(idincarcare))>0 "
                                                        "and (status=2 or status=5)"),
                                     {{QStringLiteral("tip"), pass.tip}})
                             .toLongLong();
    if (count == 0)
        return;
    const auto pending = [](qint64 status) {
        return status == InvoiceStatus::Uploaded || status == InvoiceStatus::Processing;
    };
    // The walk sees the rows in 2 or 5 whatever the list's own filter shows, in the list's order.
    ListWalk walk;
    walk.select = [&](const Dataset& rows, int row) {
        return pending(rows.Value(row, QStringLiteral("status")).toLongLong());
    };
    try {
        batch.WalkList(list, walk, [&](Dataset& rows) {
            const QString index = rows.AsString(QStringLiteral("idincarcare"));
            // The row is tested again on its current values right before sending, and a token
            // refresh that fails during the walk stops all further sends too.
            if (index.isEmpty() || !pending(rows.AsInt(QStringLiteral("status"))) ||
                !StatusCheckAllowed(rows.Field(QStringLiteral("status_checks")), Clock::Today()) ||
                !StatusPacing::Of(main).Due(pass.table, rows.AsInt(QStringLiteral("id")), credentials) ||
                TokenRefreshHeld(main))
                return;
            pass.check(main, index, rows);
            // Pumps the window's events and waits 50 ms between requests, keeping the window
            // responsive and spacing the requests.
            main.Ui().ProcessMessages();
            QThread::msleep(50);
        });
    } catch (const std::exception&) {
        // An error ends this walk without a word; the next pass tries again.
    }
}

} // namespace

qint64 StatusCheckCounter(const QVariant& stored)
{
    if (stored.isNull() || !stored.isValid())
        return 0;
    if (stored.typeId() == QMetaType::Double)
        return qint64(stored.toDouble());
    bool ok = false;
    const qint64 whole = stored.toString().trimmed().toLongLong(&ok);
    if (ok)
        return whole;
    return qint64(stored.toString().trimmed().toDouble());
}

qint64 StatusCheckLimit(const QDate& today)
{
    return DateNumber(today) * 100 + 20;
}

// For 5 Jan 2024 the limit is 2024010520. A value stored on any earlier day is at most
// (D-1)*100+99, below D*100, so a new date lets checks run again.
bool StatusCheckAllowed(const QVariant& stored, const QDate& today)
{
    return StatusCheckCounter(stored) < StatusCheckLimit(today);
}

// Example: 2024010503 stored on 5 Jan 2024 gives 2024010504. Only the count is kept, modulo 100,
// and the stored date becomes today's.
qint64 NextStatusCheckCounter(const QVariant& stored, const QDate& today)
{
    return DateNumber(today) * 100 + StatusCheckCounter(stored) % 100 + 1;
}

QString CheckInvoiceStatus(MainContext& main, const QString& uploadIndex, const QString& taxCode)
{
    Tdm& dm = main.Dm();
    QString result = ResultText::kOk;
    // An empty index is no error: "ok" with nothing sent.
    if (uploadIndex.trimmed().isEmpty())
        return result;
    // Every write below goes to this id, whatever row the list is on later.
    const qint64 rowId = CurrentRowId(dm.qFacturi);
    // The index goes into the address and the reply file's name: digits only.
    if (!IsAuthorityId(uploadIndex)) {
        result = QStringLiteral("Index incarcare invalid!!! (") + uploadIndex + QLatin1Char(')');
        WriteInvoiceRow(dm, dm.qFacturi, rowId, {{QStringLiteral("stare"), result}});
        return result;
    }

    ShowStatus(dm, QStringLiteral("Verifica status eFactura"));
    AuthorityRequest request(CallLimit::kStatus);
    request.kind = AuthorityRequest::Kind::GetFile;
    request.servicePath = QStringLiteral("/FCTEL/rest/stareMesaj?id_incarcare=") + AuthorityQueryValue(uploadIndex);
    request.progressText =
        QStringLiteral("Descarc stare factura cu idincarcare=") + uploadIndex + QStringLiteral(" pentru ") + taxCode;
    StatusPacing& pacing = StatusPacing::Of(main);
    // Lets the call log a failure of this row only when StatusPacing allows it, once an hour per
    // kind of failure.
    request.mayLog = [&](ExchangeFailure failure) { return pacing.MayLog(kInvoices, rowId, failure); };
    AuthorityReply reply;
    try {
        // The path is built inside the try, so a failure there is gathered into the result like a
        // failed call.
        request.file =
            AuthorityReplyFilePath(dm, true, taxCode, QStringLiteral("Stare_mesaj_") + uploadIndex, Clock::Now());
        result = AuthorityCall(main, request, &reply);
    } catch (const std::exception& error) {
        GatherError(result, QString::fromUtf8(error.what()));
    }
    // Nothing went out: no counter step, no pacing change and no row write; only the result text
    // comes back.
    if (!reply.sent) {
        ShowStatus(dm, QString());
        return result;
    }

    // Every exchange that got an HTTP reply counts toward the row's daily checks, whatever the reply.
    const qint64 counter =
        reply.httpStatus > 0
            ? NextStatusCheckCounter(dm.db.Scalar(QStringLiteral("select status_checks from facturi where id=:id"),
                                                  {{QStringLiteral("id"), rowId}}),
                                     Clock::Today())
            : 0;
    // The reply file is written only when a reply arrived whole (a file of the same second left by
    // an earlier check is not this check's reply); one outside 2xx is no answer of the service.
    std::optional<ExchangeFailure> failure;
    // Only a reply that arrived whole and was not refused is parsed; each other case maps to its
    // own ExchangeFailure.
    if (!reply.transportOk)
        failure = ExchangeFailure::NoReply;
    else if (reply.Refused())
        failure = ExchangeFailure::ErrorStatus;
    else {
        try {
            if (!QFileInfo(request.file).isFile())
                throw std::runtime_error("Raspunsul nu a fost salvat");
            const CallerReply caller = ApplyStatusReply(dm, rowId, request.file, counter, result);
            // Credentials are recorded only for a reply about the caller, where a NoRights hold
            // compares them later; a verdict clears the row's pacing.
            pacing.Answered(kInvoices, rowId, caller,
                            caller == CallerReply::None ? QString() : StatusCredentials(main));
        } catch (const std::exception& error) {
            failure = ExchangeFailure::Unreadable;
            const QString message = QString::fromUtf8(error.what());
            if (pacing.MayLog(kInvoices, rowId, ExchangeFailure::Unreadable))
                WriteLog(dm, QStringLiteral("Eroare fisier xml pentru stare mesaj"), message);
            GatherError(result, QStringLiteral("Eroare fisier xml pentru stare mesaj!\n") + message);
        }
    }
    // Any failure lengthens the row's back-off; a parsed reply already ended it through Answered.
    if (failure)
        pacing.Failed(kInvoices, rowId);
    ShowStatus(dm, QString());
    QVariantMap values;
    // On failure ApplyStatusReply stored no counter, so it is written here whenever an HTTP reply
    // arrived.
    if (failure && reply.httpStatus > 0)
        values.insert(QStringLiteral("status_checks"), counter);
    if (result != ResultText::kOk)
        values.insert(QStringLiteral("stare"), result);
    // Errors of this last write are swallowed: the returned text already carries the outcome.
    if (!values.isEmpty()) {
        try {
            WriteInvoiceRow(dm, dm.qFacturi, rowId, values);
        } catch (const std::exception&) {
        }
    }
    return result;
}

void CheckPendingStatuses(MainContext& main)
{
    // Returns without re-arming; StatusTimerTick tests Busy before stopping the timer, so such a
    // tick leaves the timer running.
    if (main.Busy())
        return;
    // A failed token refresh holds: nothing could be sent, so the pass says and logs nothing; the
    // timer keeps going, so that polling goes on as soon as the hold lifts.
    if (TokenRefreshHeld(main)) {
        main.Ui().SetStatusTimerEnabled(true);
        return;
    }
    Tdm& dm = main.Dm();
    BatchPass batch(main, dm.qFacturi.RecordCount(), QStringLiteral("Verifica status eFactura automat"));
    if (!batch.Started())
        return;
    // The union counts pending sent invoices plus each of the four declaration kinds, the same
    // rows the five passes visit.
    const QString pending = QStringLiteral(" where sters=0 and length(trim(idincarcare))>0 and (status=2 or status=5)");
    QStringList selects{QStringLiteral("select id from facturi") + pending + QStringLiteral(" and tip=0")};
    for (int tip = 0; tip < 4; ++tip)
        selects << QStringLiteral("select id from avize") + pending + QStringLiteral(" and tip=%1").arg(tip);
    qint64 count = 0;
    // A failing count query reads as nothing pending.
    try {
        count = dm.db
                    .Scalar(QStringLiteral("select count(id) as ct from (") +
                            selects.join(QStringLiteral(" union all ")) + QLatin1Char(')'))
                    .toLongLong();
    } catch (const std::exception&) {
    }
    // Nothing pending, or no token: the timer is left off until the next folder scan.
    if (count == 0 || !batch.OpenToken())
        return;

    // Computed once, so every row of this run is compared with the same credentials in
    // StatusPacing::Due.
    const QString credentials = StatusCredentials(main);
    const auto invoice = [](MainContext& context, const QString& index, Dataset& list) {
        CheckInvoiceStatus(context, index, list.AsString(QStringLiteral("cif")));
    };
    const auto declaration = [](MainContext& context, const QString& index, Dataset& list) {
        // Declarations go through the context's optional callback; without one, due declaration
        // rows are walked but nothing is sent.
        if (context.checkDeclarationStatus)
            context.checkDeclarationStatus(context, index, list);
    };
    // The invoice entry has no text, so it keeps the BatchPass's own label and its size, the sent
    // list's row count.
    const StatusPass passes[] = {
        {&dm.qFacturi, QString(), QStringLiteral("facturi"), 0, invoice},
        {&dm.qAvize, QStringLiteral("Verifica status notificari eTransport automat"), QStringLiteral("avize"), 0,
         declaration},
        {&dm.qAvizeCorectii, QStringLiteral("Verifica status corectii eTransport automat"), QStringLiteral("avize"), 1,
         declaration},
        {&dm.qAvizeStergeri, QStringLiteral("Verifica status stergeri eTransport automat"), QStringLiteral("avize"), 2,
         declaration},
        {&dm.qAvizeMod, QStringLiteral("Verifica status modificari vehicul eTransport automat"),
         QStringLiteral("avize"), 3, declaration},
    };
    // Each pass is caught on its own: an exception ends that kind only, and the next kind still
    // runs.
    for (const StatusPass& pass : passes) {
        try {
            RunPass(main, batch, pass, credentials);
        } catch (const std::exception&) {
        }
    }

    batch.End();
    main.Ui().SetStatusTimerEnabled(true);
}

void CheckStatusCommand(MainContext& main)
{
    if (main.Busy())
        return;
    // A scope object on the authority session, held until this function returns.
    const UserCommandMark command(main.Authority());
    Tdm& dm = main.Dm();
    Dataset& list = dm.qFacturi;
    if (!list.IsOpen() || list.Eof())
        return;
    const QString index = list.AsString(QStringLiteral("idincarcare"));
    const qint64 status = list.AsInt(QStringLiteral("status"));
    // Unlike the automatic pass, status 4 is accepted and StatusPacing is not asked, so a row in
    // error or held back can still be checked by hand; only the daily limit applies.
    if (index.isEmpty() ||
        (status != InvoiceStatus::Uploaded && status != InvoiceStatus::Error && status != InvoiceStatus::Processing) ||
        !StatusCheckAllowed(list.Field(QStringLiteral("status_checks")), Clock::Today()))
        return;
    const QString result = CheckInvoiceStatus(main, index, list.AsString(QStringLiteral("cif")));
    if (result != ResultText::kOk)
        ShowMessageLogged(dm, result);
}

void StatusTimerTick(MainContext& main)
{
    if (AppState::ApplicationEnding.load() || main.Busy())
        return;
    // Stopped first so no tick fires while the pass pumps events; CheckPendingStatuses re-arms it
    // on its held and completed paths.
    main.Ui().SetStatusTimerEnabled(false);
    CheckPendingStatuses(main);
}
