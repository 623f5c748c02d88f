/*
 * Reads the authority's paged message list for each company and brings its messages into
 * `facturi`. RunCompanyLoop walks the companies of qCifuri under a BatchPass and calls
 * FetchMessageList for each. That fetch reads every page through AuthorityCall into MessagePage
 * records. Only then does ApplyMessagePages write them, in one transaction, through the statements
 * MessageWriter prepares once. Rows are matched by upload index (idincarcare), and the ids written
 * are gathered so that only those rows of qFactPrimite and qFacturi are read again after each
 * page. A company's stored start moves to the window's end only when a received invoice was
 * written.
 */
#include "efactura/messagelist.h"

#include <optional>
#include <stdexcept>

#include <QHash>
#include <QSaveFile>

#include "anaf/authoritycall.h"
#include "anaf/authoritysession.h"
#include "anaf/batchpass.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "anaf/replyreader.h"
#include "anaf/tokenaccess.h"
#include "common/clock.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/resulttext.h"
#include "common/shell.h"
#include "efactura/invoicerows.h"
#include "storage/companies.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// QSaveFile replaces the file on each fetch, so it holds only the replies of the last company
// whose log was written.
const QString kPageLog = QStringLiteral("listaMesajePaginatieFactura.tmp.log");
// A company's list is read whole before it is applied: a total beyond this is cut short (and
// said), so that a wrong total can neither loop nor fill the memory.
constexpr qint64 kMaxPages = 1000;

// A live row found by its upload index.
struct KnownRow
{
    // Row id of the match, used to write the message back to it.
    qint64 id = 0;
    // An error message marks a sent row only while this is blank.
    QString idAnaf;
};

// The prepared statements of one application, reused for every message.
class MessageWriter
{
public:
    // Each statement is prepared once on the database handle. Received rows are inserted with tip
    // 1 and status 0 (Listed). Rows sent by other programs are inserted with tip 0 and status 12
    // (OtherProgram). m_markError sets status 4 (Error). kSqlNow is pasted into the insert text as
    // the value of adaugat.
    explicit MessageWriter(Tdm& dm)
        : m_nextId(dm.db.Handle(), QStringLiteral("select max(id)+1 as id from facturi")),
          m_addReceived(dm.db.Handle(),
                        QStringLiteral("insert into facturi (id,tip,adaugat,sters,status,idincarcare,incarcat,cifcl,"
                                       "detalii,id_anaf) values (:id,1,%1,0,0,:idx,:inc,:cif,:det,:anaf)")
                            .arg(QLatin1String(kSqlNow))),
          m_updateReceived(dm.db.Handle(), QStringLiteral("update facturi set incarcat=:inc,cifcl=:cif,detalii=:det,"
                                                          "id_anaf=:anaf where id=:id and sters=0")),
          m_addSent(dm.db.Handle(),
                    QStringLiteral("insert into facturi (id,tip,adaugat,sters,status,idincarcare,incarcat,cif,detalii,"
                                   "id_anaf) values (:id,0,%1,0,12,:idx,:inc,:cif,:det,:anaf)")
                        .arg(QLatin1String(kSqlNow))),
          m_markError(dm.db.Handle(), QStringLiteral("update facturi set incarcat=:inc,detalii=:det,id_anaf=:anaf,"
                                                     "status=4 where id=:id and sters=0")),
          // The first match in each list's own order; the index on the upload index keeps this one
          // lookup whatever the size of the table.
          m_findReceived(dm.db.Handle(),
                         QStringLiteral("select id,id_anaf from facturi where idincarcare=:idx collate nocase and "
                                        "sters=0 and tip=1 order by incarcat desc,idincarcare desc,cod desc limit 1")),
          m_findSent(dm.db.Handle(),
                     QStringLiteral("select id,id_anaf from facturi where idincarcare=:idx collate nocase and sters=0 "
                                    "and tip=0 order by data_f desc,numar_f desc,cod desc limit 1"))
    {
    }

    // Reset on both sides, so each lookup starts a fresh run whatever the last one left behind,
    // and the statement holds no result between messages.
    std::optional<KnownRow> Find(bool received, const QString& index)
    {
        Statement& find = received ? m_findReceived : m_findSent;
        find.Reset();
        find.Bind({{QStringLiteral("idx"), index}});
        std::optional<KnownRow> row;
        if (find.Step())
            row = KnownRow{find.Column(0).toLongLong(), find.Column(1).toString()};
        find.Reset();
        return row;
    }

    // max(id)+1 over the whole table, deleted rows included. An empty table gives NULL and so 1.
    // Each insert runs before the next call, so ids stay distinct within one transaction.
    qint64 NewId()
    {
        m_nextId.Reset();
        const bool row = m_nextId.Step();
        const QVariant id = row ? m_nextId.Column(0) : QVariant();
        m_nextId.Reset();
        return id.isNull() ? 1 : id.toLongLong();
    }
    // Used for inserts and updates, whose step returns no row to read.
    static void Run(Statement& statement, const SqlParams& params)
    {
        statement.Reset();
        statement.Bind(params);
        statement.Step();
        statement.Reset();
    }

    Statement m_nextId;
    Statement m_addReceived;
    Statement m_updateReceived;
    Statement m_addSent;
    Statement m_markError;
    Statement m_findReceived;
    Statement m_findSent;
};

// The ids written since the last ShowTouched, one list per invoice list. addedAny tells whether
// any row was inserted, which decides whether the lists go back to their first row.
struct Touched
{
    QVariantList received;
    QVariantList sent;
    bool addedAny = false;
};

void ApplyMessage(MessageWriter& writer, const ListMessage& m, bool otherPrograms, MessagesApplied& applied,
                  Touched& touched)
{
    // Trimmed and lowercased, so "Factura primita " matches. A type other than the three below is
    // skipped without a trace.
    const QString type = m.tip.trimmed().toLower();
    const QString incarcat = AuthorityTimeText(m.dataCreare);
    if (type == QLatin1String("factura primita")) {
        const qint64 newId = writer.NewId();
        const std::optional<KnownRow> found = writer.Find(true, m.idSolicitare);
        // A known index updates that row in place: its status and id stay, and the message's cif
        // goes to cifcl, the customer's code.
        if (found) {
            MessageWriter::Run(writer.m_updateReceived, {{QStringLiteral("inc"), incarcat},
                                                         {QStringLiteral("cif"), m.cif},
                                                         {QStringLiteral("det"), m.detalii},
                                                         {QStringLiteral("anaf"), m.id},
                                                         {QStringLiteral("id"), found->id}});
            touched.received << found->id;
            ++applied.updated;
        } else {
            MessageWriter::Run(writer.m_addReceived, {{QStringLiteral("id"), newId},
                                                      {QStringLiteral("idx"), m.idSolicitare},
                                                      {QStringLiteral("inc"), incarcat},
                                                      {QStringLiteral("cif"), m.cif},
                                                      {QStringLiteral("det"), m.detalii},
                                                      {QStringLiteral("anaf"), m.id}});
            touched.received << newId;
            touched.addedAny = true;
            ++applied.added;
        }
        // Set for an insert and an update alike. FetchMessageList moves the company's stored start
        // only when this is set.
        applied.receivedProcessed = true;
    } else if (type == QLatin1String("factura trimisa")) {
        // A sent invoice is added only when the OtherProgramsInvoices setting is on and no live
        // sent row has its index. An existing sent row is never changed by this message type.
        if (!otherPrograms || writer.Find(false, m.idSolicitare))
            return;
        const qint64 newId = writer.NewId();
        MessageWriter::Run(writer.m_addSent, {{QStringLiteral("id"), newId},
                                              {QStringLiteral("idx"), m.idSolicitare},
                                              {QStringLiteral("inc"), incarcat},
                                              {QStringLiteral("cif"), m.cif},
                                              {QStringLiteral("det"), m.detalii},
                                              {QStringLiteral("anaf"), m.id}});
        touched.sent << newId;
        touched.addedAny = true;
        ++applied.added;
    } else if (type == QLatin1String("erori factura")) {
        const std::optional<KnownRow> found = writer.Find(false, m.idSolicitare);
        // A sent row that already has an id_anaf is not marked as an error. Only one still without
        // it gets status 4.
        if (!found || !found->idAnaf.trimmed().isEmpty())
            return;
        MessageWriter::Run(writer.m_markError, {{QStringLiteral("inc"), incarcat},
                                                {QStringLiteral("det"), m.detalii},
                                                {QStringLiteral("anaf"), m.id},
                                                {QStringLiteral("id"), found->id}});
        touched.sent << found->id;
        ++applied.updated;
    }
}

// Shows what a page changed: only the rows touched are read again. While nothing was added the
// lists go back to their first row, as after a reload.
void ShowTouched(Tdm& dm, Touched& touched)
{
    dm.qFactPrimite.RefreshRecords(touched.received);
    dm.qFacturi.RefreshRecords(touched.sent);
    if (!touched.addedAny) {
        dm.qFactPrimite.First();
        dm.qFacturi.First();
    }
    // Cleared so that the next page reads again only its own rows.
    touched.received.clear();
    touched.sent.clear();
}

void WritePageLog(Tdm& dm, const QStringList& entries)
{
    // QSaveFile writes to a side file and replaces the log only on commit, so a failed write
    // leaves the previous log whole. A log that cannot be opened is skipped without a report.
    QSaveFile log(dm.TempFolder + QLatin1Char('/') + kPageLog);
    if (!log.open(QIODevice::WriteOnly))
        return;
    QByteArray text;
    for (const QString& entry : entries)
        text += entry.toUtf8() + "\r\n";
    // Committed only when every byte was written. Otherwise the uncommitted save file is discarded
    // when `log` goes out of scope.
    if (WriteAllBytes(log, text, nullptr))
        CommitSaveFile(log);
}

// The company loop of the button and of the synchronisation.
void RunCompanyLoop(MainContext& main, const QString& defaultDays, bool button)
{
    Tdm& dm = main.Dm();
    // The synchronisation passes a status text, the button none. When the pass does not start,
    // nothing is fetched or shown.
    BatchPass pass(main, 3, button ? QString() : QStringLiteral("Verifica facturi noi"));
    if (!pass.Started())
        return;
    if (button)
        WriteLog(dm, LogCategory::Command, QStringLiteral("Actualizare"));
    QStringList failures;
    try {
        // Computed once, so every company is asked over the same start and end.
        const MessageWindow window = MessageListWindow(Clock::Now(), MessageListDays(dm, defaultDays));
        // The lookups must see every live row, also those the lists' filters hide.
        DatasetViewGuard received(dm.qFactPrimite);
        DatasetViewGuard sent(dm.qFacturi);
        dm.qFactPrimite.SetFilter(DatasetFilter());
        dm.qFacturi.SetFilter(DatasetFilter());
        // One key per row of qCifuri: its cif, read as text for each fetch.
        if (!dm.qCifuri.IsOpen())
            dm.qCifuri.Open();
        QVariantList companies;
        for (int row = 0; row < dm.qCifuri.RecordCount(); ++row)
            companies << dm.qCifuri.Value(row, QStringLiteral("cif"));
        pass.WalkKeys(companies,
                      [&](const QVariant& company) {
                          const QString cif = company.toString();
                          const QString result = FetchMessageList(main, window.start, window.end, cif);
                          // One company's failure is gathered and the walk goes on to the next
                          // company.
                          if (result != ResultText::kOk)
                              failures << QStringLiteral("Eroare pentru cif ") + cif + QLatin1Char('\n') + result;
                      },
                      {false, 0, 100});
    } catch (const std::exception&) {
    }
    // Reached after an exception too, since the catch above swallows it. The failures gathered
    // before it are still shown.
    pass.End();
    // A refused token stopped every company alike: its report is said once, not once per company.
    const QString refusal = button ? CommandTokenRefusal(main) : QString();
    const QString text = refusal.isEmpty() ? failures.join(QLatin1Char('\n')) : refusal;
    // The synchronisation shows nothing. The button shows only non-blank text.
    if (button && !text.trimmed().isEmpty())
        ShowMessageLogged(dm, WithCredentialsHint(text));
}

} // namespace

MessageWindow MessageListWindow(const QDateTime& now, int days)
{
    // Whole days of 24 hours: counted on the wall clock, a window crossing the autumn change of
    // the clocks would be an hour longer, and the authority refuses windows over 60 days.
    const qint64 start = now.toSecsSinceEpoch() + 300 - qint64(days) * 86400;
    // With days 1 and now = 1700000000 s, start is 1700000000+300-86400 = 1699913900 →
    // "1699913900000", and end is 1699999700 → "1699999700000". Days 0 gives a start after the
    // end, which FetchMessageList treats as nothing to fetch.
    const qint64 end = now.toSecsSinceEpoch() - 300;
    return {QString::number(start) + QStringLiteral("000"), QString::number(end) + QStringLiteral("000")};
}

int MessageListDays(Tdm& dm, const QString& defaultValue)
{
    bool ok = false;
    const int days = GetConfigValue(dm, ConfigKeys::MessageListDays, defaultValue).trimmed().toInt(&ok);
    // "60" gives 60, while "" or "abc" gives 1. Zero and negative numbers are passed on as they
    // are.
    return ok ? days : 1;
}

MessagePage ParseMessagePage(const QByteArray& reply)
{
    MessagePage page;
    JsonReply json;
    QString error;
    // A reply that is not JSON leaves readable false and every other member at its default.
    if (!json.Parse(reply, error))
        return page;
    page.readable = true;
    page.eroare = json.Text(QStringLiteral("eroare"));
    if (json.Has(QStringLiteral("numar_total_pagini"))) {
        bool ok = false;
        // A total that is not a whole number leaves -1, the same as an absent one.
        const qint64 total = json.Text(QStringLiteral("numar_total_pagini")).trimmed().toLongLong(&ok);
        if (ok)
            page.totalPages = total;
    }
    // A "mesaje" that is not an array leaves hasMessages false, and the page adds no rows.
    if (json.Raw().value(QStringLiteral("mesaje")).isArray()) {
        page.hasMessages = true;
        for (const JsonReply& m : json.Objects(QStringLiteral("mesaje")))
            page.messages.push_back({m.Text(QStringLiteral("data_creare")), m.Text(QStringLiteral("cif")),
                                     m.Text(QStringLiteral("id_solicitare")), m.Text(QStringLiteral("detalii")),
                                     m.Text(QStringLiteral("tip")), m.Text(QStringLiteral("id"))});
    }
    return page;
}

MessagesApplied ApplyMessagePages(MainContext& main, const std::vector<MessagePage>& pages, QString& result)
{
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    MessagesApplied applied;
    Touched touched;
    try {
        const bool otherPrograms = ReadConfig(dm, ConfigKeys::OtherProgramsInvoices);
        MessageWriter writer(dm);
        // One transaction for the whole list: each row is written at once, with one disk sync at
        // the end instead of one per row. A list cut short by a crash is read again next time.
        Transaction transaction(dm.db);
        try {
            // Pages are applied in the order they were fetched. A page with an "eroare" has its
            // messages skipped, and the `continue` also skips its ShowTouched.
            for (const MessagePage& page : pages) {
                if (!page.eroare.isEmpty()) {
                    GatherError(result, page.eroare);
                    continue;
                }
                if (page.hasMessages) {
                    const int count = int(page.messages.size());
                    // The busy bar restarts for each page and counts that page's messages.
                    shell.BeginBusy(count);
                    for (int i = 0; i < count; ++i) {
                        const ListMessage& m = page.messages[size_t(i)];
                        // The status shows messages 1, 11, 21 and so on, which spares a screen
                        // update on every message.
                        if (i % 10 == 0)
                            ShowStatus(dm, QStringLiteral("Verific facturile pentru %1 %2 din %3")
                                               .arg(m.cif)
                                               .arg(i + 1)
                                               .arg(count));
                        ApplyMessage(writer, m, otherPrograms, applied, touched);
                        shell.StepIt();
                    }
                }
                // The lists are brought up to date after each page, while later pages are still
                // being written.
                ShowTouched(dm, touched);
            }
        } catch (...) {
            // What was written before the failure stays written.
            transaction.Commit();
            ShowTouched(dm, touched);
            throw;
        }
        transaction.Commit();
    } catch (const std::exception&) {
        // A failure while writing ends the processing without a report.
    }
    // The counts cover every row written before a failure, since the transaction is still
    // committed.
    return applied;
}

QString FetchMessageList(MainContext& main, const QString& start, const QString& end, const QString& taxCode)
{
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    QString result = ResultText::kOk;
    const QString cif = taxCode.trimmed();
    if (cif.isEmpty())
        return QStringLiteral("C.I.F. incomplet!!!");
    // Every query value is digits only.
    if (!IsAuthorityId(cif))
        return QStringLiteral("C.I.F. invalid!!! (") + taxCode + QLatin1Char(')');
    if (!IsAuthorityId(start) || !IsAuthorityId(end))
        return QStringLiteral("Interval invalid!!!");

    ShowStatus(dm, QStringLiteral("Descarca facturi noi"));
    // chopped(3) drops the "000" of the milliseconds. An empty or reversed window stores its end
    // as the general MessageListStart and returns "ok" with no request.
    if (start.chopped(3).toLongLong() >= end.chopped(3).toLongLong()) {
        WriteConfig(dm, ConfigKeys::MessageListStart, end);
        ShowStatus(dm, QString());
        return result;
    }
    // Ten steps, one taken here and one per page fetched.
    shell.BeginBusy(10);
    shell.StepIt();

    std::vector<MessagePage> pages;
    QStringList pageLog;
    QByteArray lastReply;
    AuthorityRequest request(CallLimit::kMessageList);
    request.pages = [&](const std::function<HttpResult(const QString&)>& send) {
        // Starts at 1, so page 1 is always asked. A readable page with numar_total_pagini 3 then
        // leads to pages 2 and 3. A total of 0 stops after page 1.
        qint64 total = 1;
        for (qint64 page = 1; page <= total; ++page) {
            // Page 1001 is never asked. The note goes into the result, and the pages already read
            // are still applied.
            if (page > kMaxPages) {
                GatherError(result,
                            QStringLiteral("Lista are %1 pagini; s-au citit primele %2").arg(total).arg(kMaxPages));
                break;
            }
            ShowStatus(dm, QStringLiteral("Descarc lista facturilor pentru ") + cif);
            const HttpResult answer =
                send(QStringLiteral("/FCTEL/rest/listaMesajePaginatieFactura?startTime=") + AuthorityQueryValue(start) +
                     QStringLiteral("&endTime=") + AuthorityQueryValue(end) + QStringLiteral("&cif=") +
                     AuthorityQueryValue(cif) + QStringLiteral("&pagina=") + QString::number(page));
            if (!answer.transportOk)
                break; // the pages fetched so far are still applied
            // Holds the body of the last page that arrived. When it is blank, no page is applied
            // (see below).
            lastReply = answer.body;
            pages.push_back(ParseMessagePage(answer.body));
            if (!pages.back().readable) {
                // Its messages, if it had any, are not listed: say so instead of staying silent.
                const QString text =
                    QStringLiteral("Lista de mesaje pentru %1, pagina %2: raspunsul nu este JSON").arg(cif).arg(page);
                WriteLog(dm, LogCategory::Error, text);
                GatherError(result, text);
            }
            shell.StepIt();
            pageLog << QString::fromUtf8(answer.body);
            // A blank body or a page without a total keeps the previous total. A page that says 0
            // or 1 ends the loop after itself.
            if (!QString::fromUtf8(lastReply).trimmed().isEmpty() && pages.back().totalPages >= 0)
                total = pages.back().totalPages;
        }
    };
    AuthorityReply reply;
    const QString callResult = AuthorityCall(main, request, &reply);
    if (callResult != ResultText::kOk)
        GatherError(result, callResult);
    // When nothing was sent, no page log is written and nothing is applied.
    if (!reply.sent) {
        ShowStatus(dm, QString());
        return result;
    }
    // The result is the log's last line, after the raw replies.
    pageLog << result;
    WritePageLog(dm, pageLog);

    ShowStatus(dm, QStringLiteral("Verific facturile pentru ") + cif);
    // Applied only when the last reply had text. A blank last reply leaves the earlier pages
    // unapplied too.
    if (!QString::fromUtf8(lastReply).trimmed().isEmpty()) {
        const MessagesApplied applied = ApplyMessagePages(main, pages, result);
        // The company's own start key moves to the window's end only when a received invoice was
        // added or updated.
        if (applied.receivedProcessed)
            SetConfigValue(dm, ConfigKeys::CompanyMessageListStart(cif), end);
    }
    ShowStatus(dm, QString());
    return result;
}

void CheckNewMessages(MainContext& main)
{
    // The synchronisation stores "60" when the days key is missing. The button uses "1".
    RunCompanyLoop(main, QStringLiteral("60"), false);
}

void MessageListCommand(MainContext& main)
{
    // Without a company there is nothing to ask for: the user is told where companies are set.
    if (!main.Busy() && !HasCompanies(main.Dm())) {
        ShowMessageLogged(main.Dm(), kNoCompaniesText);
        return;
    }
    const UserCommandMark command(main.Authority());
    RunCompanyLoop(main, QStringLiteral("1"), true);
}
