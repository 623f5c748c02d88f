// How often the status pass asks the authority about a waiting invoice and a waiting declaration,
// over time on a pinned clock: failed exchanges back off, every reply counts toward the daily
// checks, failures are logged at most hourly, and replies about the caller hold a row back
// without judging it.
#include "efactura/statuspacing.h"

#include <functional>

#include <QUrl>
#include <QUrlQuery>

#include "efactura/roadfixture.h"
#include "efactura/status.h"
#include "etransport/status.h"
#include "support/envvar.h"

using namespace road;

namespace {

const QString kInvoiceIndex = QStringLiteral("5000");
const QString kDeclarationIndex = QStringLiteral("6000");
const QString kInvoiceStatus = QStringLiteral("/FCTEL/rest/stareMesaj");
const QString kDeclarationStatus = QStringLiteral("/ETRANSPORT/ws/v1/stareMesaj/6000");

class StatusPacingTest : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        Clock::SetNowForTesting(QDateTime(QDate(2024, 1, 5), QTime(14, 35, 12)));
        UseBearer();
        main.checkDeclarationStatus = CheckDeclarationStatus;
        invoice = AddUploaded(kInvoiceIndex, 2);
        dm->db.Execute("insert into avize (id,tip,cif,idincarcare,status,status_checks,sters,data_a,numar_a) "
                       "values (1,0,12345678,:idx,2,0,0,'2024-01-05','AVZ-1')",
                       {{"idx", kDeclarationIndex}});
        dm->qAvize.Refresh();
        declaration = 1;
    }

    // Both status routes answer this way from now on.
    void Answer(const EmulatorReply& invoiceReply, const EmulatorReply& declarationReply)
    {
        emulator.Handle("GET", kApi, P(kInvoiceStatus), [=](const EmulatorRequest&) { return invoiceReply; });
        emulator.Handle("GET", kApi, P(kDeclarationStatus), [=](const EmulatorRequest&) { return declarationReply; });
    }

    // Status passes for `minutes`, one every 36 s: ten of the status timer's 3.6 s ticks, as a pass
    // that asks nothing costs no request (what asks is the rows' pacing, not the tick).
    void Poll(int minutes)
    {
        const QDateTime end = Clock::Now().addSecs(qint64(minutes) * 60);
        while (Clock::Now() < end) {
            CheckPendingStatuses(main);
            Clock::AdvanceForTesting(36000);
        }
    }

    int InvoiceRequests() { return int(Requests(kInvoiceStatus).size()); }
    int DeclarationRequests() { return int(Requests(kDeclarationStatus).size()); }
    QVariant Declaration(const QString& column)
    {
        return dm->db.Scalar("select " + column + " from avize where id=:id", {{"id", declaration}});
    }
    int FailureLogRows()
    {
        return int(LogRows("Eroare comunicatie ANAF").size() + LogRows("Eroare fisier xml pentru stare mesaj").size());
    }
    QStringList TransportReplyFiles()
    {
        return QDir(dm->ETransportFolder + "/Raspuns/12345678_Furnizor").entryList(QDir::Files);
    }

    qint64 invoice = 0;
    qint64 declaration = 0;

    // Requests the pass made for each row, as its progress texts were logged.
    int Attempts(const QString& prefix)
    {
        int n = 0;
        for (const QString& text : LogRows("Status"))
            n += text.startsWith(prefix) ? 1 : 0;
        return n;
    }
    void HeldBackUntil(const QString& text, const std::function<void()>& release);
    int InvoiceAttempts() { return Attempts("Descarc stare factura cu idincarcare=" + kInvoiceIndex); }
    int DeclarationAttempts() { return Attempts("Descarc stare aviz cu idincarcare=" + kDeclarationIndex); }
};

EmulatorReply Cut(EmulatorReply reply)
{
    reply.dropAfterBytes = 20;
    return reply;
}

const QByteArray kGateway = R"({"timestamp":"2024-01-05T12:35:12.000+00:00","status":404,"error":"Not Found",)"
                            R"("message":"No message available","path":"/test/stareMesaj"})";
const QByteArray kHtml = "<html><body><h1>500 Internal Server Error</h1></body></html>";

struct PollCase
{
    const char* name;
    EmulatorReply invoiceReply;
    EmulatorReply declarationReply;
    bool reachable;
    int requests;     // per row
    int counted;      // checks counted per row
    int status;       // of both rows afterwards
    int invoiceFiles; // reply files of the invoice (a declaration keeps one per request, empty on failure)
    int logRows;      // failures logged, both rows together
};

const PollCase kPollCases[] = {
    {"html500", EmulatorReply::Bytes(kHtml, "text/html", 500), EmulatorReply::Bytes(kHtml, "text/html", 500), true, 7,
     7, 2, 7, 4},
    {"empty", EmulatorReply::Xml(""), EmulatorReply::Json(""), true, 7, 7, 2, 7, 2},
    {"cut", Cut(EmulatorReply::Xml(AnafReply::Status("ok", "900"))),
     Cut(EmulatorReply::Json(R"({"stare":"ok","dateResponse":"202401051435","ExecutionStatus":0})")), true, 7, 7, 2, 0,
     4},
    {"gatewayJson", EmulatorReply::Json(kGateway, 404), EmulatorReply::Json(kGateway, 404), true, 7, 7, 2, 7, 4},
    {"noReply", EmulatorReply::Xml(""), EmulatorReply::Json(""), false, 7, 0, 2, 0, 4},
    {"readableOk", EmulatorReply::Xml(AnafReply::Status("ok", "900")),
     EmulatorReply::Json(R"({"stare":"ok","dateResponse":"202401051435","ExecutionStatus":0,"trace_id":"t"})"), true, 1,
     1, 3, 1, 0},
};

class StatusPolling : public StatusPacingTest, public ::testing::WithParamInterface<PollCase>
{
};

// Seventy minutes of status passes against each kind of reply. A failed exchange is asked again
// after 1, 2, 4, 8, 16 and 32 minutes, then hourly: seven requests per row; the rows stay waiting,
// every reply that came counts, and each row's failure is logged at its first and its seventh.
TEST_P(StatusPolling, OverSeventyMinutes)
{
    const PollCase& c = GetParam();
    Answer(c.invoiceReply, c.declarationReply);
    {
        std::unique_ptr<EnvVar> closed;
        if (!c.reachable)
            closed = std::make_unique<EnvVar>("TIVRA_API_HOST", AuthorityEmulator::kClosedHost);
        Poll(70);
    }
    EXPECT_EQ(InvoiceAttempts(), c.requests);
    EXPECT_EQ(DeclarationAttempts(), c.requests);
    EXPECT_EQ(InvoiceRequests(), c.reachable ? c.requests : 0);
    EXPECT_EQ(DeclarationRequests(), c.reachable ? c.requests : 0);
    EXPECT_EQ(Field(invoice, "status").toInt(), c.status);
    EXPECT_EQ(Declaration("status").toInt(), c.status);
    const qint64 counter = c.counted ? 2024010500 + c.counted : 0;
    EXPECT_EQ(Field(invoice, "status_checks").toLongLong(), counter);
    EXPECT_EQ(Declaration("status_checks").toLongLong(), counter);
    EXPECT_EQ(FilesIn("Raspuns").size(), size_t(c.invoiceFiles));
    EXPECT_EQ(TransportReplyFiles().size(), size_t(c.requests));
    EXPECT_EQ(FailureLogRows(), c.logRows);
    // Never a lost row.
    EXPECT_EQ(Field(invoice, "sters"), "0");
    EXPECT_EQ(Declaration("sters").toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, StatusPolling, ::testing::ValuesIn(kPollCases),
                         [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

// The daily limit and the refusals for lack of rights are about the caller: both rows keep waiting
// with the authority's text, the automatic pass leaves them alone until `release` (the next day, or
// other credentials), and a manual "Verifica status" asks at once.
void StatusPacingTest::HeldBackUntil(const QString& text, const std::function<void()>& release)
{
    Answer(EmulatorReply::Xml(AnafReply::StatusError(text)),
           EmulatorReply::Json(R"({"dateResponse":"202401051435","ExecutionStatus":1,"Errors":[{"errorMessage":")" +
                               text.toUtf8() + R"("}],"trace_id":"t"})"));
    Poll(60);
    EXPECT_EQ(InvoiceRequests(), 1);
    EXPECT_EQ(DeclarationRequests(), 1);
    EXPECT_EQ(Field(invoice, "status"), "2");
    EXPECT_EQ(Field(invoice, "stare"), text);
    EXPECT_EQ(Field(invoice, "status_checks"), "2024010501");
    EXPECT_EQ(Declaration("status").toInt(), 2);
    EXPECT_EQ(Declaration("stare").toString(), text);
    EXPECT_EQ(Declaration("status_checks").toLongLong(), 2024010501);

    // A manual check asks at once and shows the reply; the pass still leaves the rows alone.
    ASSERT_TRUE(dm->qFacturi.LocateId(invoice));
    CheckStatusCommand(main);
    EXPECT_EQ(InvoiceRequests(), 2);
    EXPECT_EQ(shell.messages, QStringList{text});
    ASSERT_TRUE(dm->qAvize.LocateId(declaration));
    EXPECT_EQ(CheckDeclarationStatus(main, kDeclarationIndex, dm->qAvize), "Eroare:" + text);
    EXPECT_EQ(DeclarationRequests(), 2);
    Poll(5);
    EXPECT_EQ(InvoiceRequests(), 2);
    EXPECT_EQ(DeclarationRequests(), 2);

    release();
    Answer(EmulatorReply::Xml(AnafReply::Status("in prelucrare")),
           EmulatorReply::Json(R"({"stare":"in prelucrare","ExecutionStatus":0,"trace_id":"t"})"));
    Poll(1);
    EXPECT_GE(InvoiceRequests(), 3);
    EXPECT_GE(DeclarationRequests(), 3);
    EXPECT_EQ(Field(invoice, "status"), "5");
    EXPECT_EQ(Declaration("status").toInt(), 5);
}

TEST_F(StatusPacingTest, TheDailyLimitHoldsTheRowsBackUntilTheNextDay)
{
    HeldBackUntil("S-au facut deja 20 descarcari de mesaj in cursul zilei",
                  [] { Clock::SetNowForTesting(QDateTime(QDate(2024, 1, 6), QTime(0, 0, 5))); });
}

TEST_F(StatusPacingTest, NoRightsHoldTheRowsBackUntilTheCredentialsChange)
{
    HeldBackUntil("Nu exista niciun CIF petru care sa aveti drept", [this] { UseBearer("T2"); });
}

} // namespace

// --- an access token whose refresh fails -------------------------------------------------------

namespace {

const QString kTokenPath = QStringLiteral("/anaf-oauth2/v1/token");

class RefusedRefresh : public StatusPacingTest
{
protected:
    void SetUp() override
    {
        StatusPacingTest::SetUp();
        // The status routes would answer at once: whatever reaches them shows.
        Answer(EmulatorReply::Xml(AnafReply::Status("in prelucrare")),
               EmulatorReply::Json(R"({"stare":"in prelucrare","ExecutionStatus":0,"trace_id":"t"})"));
        StoreOAuth2Client(*dm, {"client", "secret", "https://cb.maker.test/v1/callback/"});
        SetSecureConfigValue(*dm, OAuth2Keys::RefreshToken, "R-1");
        SetSecureConfigValue(*dm, OAuth2Keys::Expiration, Clock::Now().addSecs(-60).toString(kOAuth2ExpirationFormat));
    }

    // The status timer's ticks, 3.6 s apart, for `seconds`.
    void Ticks(int seconds)
    {
        const QDateTime end = Clock::Now().addSecs(seconds);
        while (Clock::Now() < end) {
            StatusTimerTick(main);
            Clock::AdvanceForTesting(3600);
        }
    }

    int TokenRequests() { return emulator.Count(AuthorityEmulator::kOAuthHost, kTokenPath); }
    int Reports() { return int(shell.messages.size() + shell.notifications.size()); }
};

struct RefusalCase
{
    const char* name;
    EfacturaService::TokenFault fault;
    bool windowShown;
};

class RefusedRefreshPolling : public RefusedRefresh, public ::testing::WithParamInterface<RefusalCase>
{
};

// Five minutes of the status timer with an expired access token whose refresh fails, while an
// invoice and a declaration wait: no status request, three token requests (at once, after one
// minute, after two more), one report (a box while the window is shown, else a notification) and
// one row of the error journal; the rows keep waiting untouched and the timer keeps going.
TEST_P(RefusedRefreshPolling, FiveMinutes)
{
    const RefusalCase& c = GetParam();
    service.SetTokenFault(c.fault);
    shell.windowShown = c.windowShown;
    Ticks(300);
    EXPECT_EQ(TokenRequests(), 3);
    EXPECT_EQ(InvoiceRequests(), 0);
    EXPECT_EQ(DeclarationRequests(), 0);
    EXPECT_EQ(shell.messages.size(), c.windowShown ? 1 : 0);
    EXPECT_EQ(shell.notifications.size(), c.windowShown ? 0 : 1);
    const QStringList errors = LogRows("Eroare");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().startsWith("Eroare reinoire Token\n"));
    EXPECT_TRUE(errors.front().endsWith("\"Configurari\" > \"Autorizare\"."));
    EXPECT_TRUE(LogRows("Eroare ").isEmpty());
    // The three passes that asked for the token, and nothing more.
    EXPECT_LE(dm->db.Scalar("select count(*) from log").toInt(), 30);
    EXPECT_EQ(Field(invoice, "status"), "2");
    EXPECT_EQ(Field(invoice, "status_checks"), "0");
    EXPECT_EQ(Field(invoice, "stare"), "<null>");
    EXPECT_EQ(Declaration("status").toInt(), 2);
    EXPECT_EQ(Declaration("status_checks").toLongLong(), 0);
    EXPECT_EQ(shell.timerEvents.last(), "start");
    EXPECT_EQ(LoadOAuth2Token(*dm).refreshToken, "R-1");
}

const RefusalCase kRefusalCases[] = {
    {"invalidGrantShown", EfacturaService::TokenFault::InvalidGrant, true},
    {"invalidGrantHidden", EfacturaService::TokenFault::InvalidGrant, false},
    {"invalidClientShown", EfacturaService::TokenFault::InvalidClient, true},
    {"serverErrorHidden", EfacturaService::TokenFault::ServerError, false},
    {"htmlShown", EfacturaService::TokenFault::Html, true},
    {"emptyHidden", EfacturaService::TokenFault::Empty, false},
};

INSTANTIATE_TEST_SUITE_P(TokenEndpoint, RefusedRefreshPolling, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// A change of the credentials lifts the hold at once: the very next tick checks both rows, long
// before the back-off would have passed.
TEST_F(RefusedRefresh, ACredentialsChangeLiftsTheHoldAtOnce)
{
    const struct
    {
        const char* name;
        std::function<void()> change;
        int tokenRequests;    // by the change and the tick after it
        QString refreshToken; // stored afterwards
    } changes[] = {
        // The endpoint answers again, without a refresh token: the stored one stays.
        {"client data",
         [&] {
             StoreOAuth2Client(*dm, {"client", "new secret", "https://cb.maker.test/v1/callback/"});
         },
         1, "R-1"},
        {"a new token",
         [&] {
             StoreOAuth2Token(*dm, {"T7", Clock::Now().addDays(60).toString(kOAuth2ExpirationFormat), "Bearer", "R-7"});
         },
         0, "R-7"},
        {"Autorizare",
         [&] {
             AuthorizeOAuth2(main, LoadOAuth2Client(*dm), [](const QString& start, const QString& prefix) {
                 return prefix + QStringLiteral("?code=C-1&state=") +
                        QUrlQuery(QUrl(start)).queryItemValue(QStringLiteral("state"));
             });
         },
         1, "R-3"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        emulator.ClearJournal();
        service.SetTokenFault(EfacturaService::TokenFault::InvalidGrant);
        service.SetRefreshWithoutRefreshToken(true);
        SetSecureConfigValue(*dm, OAuth2Keys::RefreshToken, "R-1");
        SetSecureConfigValue(*dm, OAuth2Keys::Expiration, Clock::Now().addSecs(-60).toString(kOAuth2ExpirationFormat));
        dm->db.Execute("update facturi set status=2, status_checks=0");
        dm->db.Execute("update avize set status=2, status_checks=0");
        dm->qFacturi.Refresh();
        dm->qAvize.Refresh();
        const int reports = Reports();
        Ticks(90);
        ASSERT_EQ(TokenRequests(), 2);
        ASSERT_EQ(InvoiceRequests() + DeclarationRequests(), 0);
        EXPECT_EQ(Reports(), reports + 1);

        service.SetTokenFault(EfacturaService::TokenFault::None);
        c.change();
        StatusTimerTick(main);
        EXPECT_EQ(TokenRequests(), 2 + c.tokenRequests);
        EXPECT_EQ(InvoiceRequests(), 1);
        EXPECT_EQ(DeclarationRequests(), 1);
        EXPECT_EQ(Field(invoice, "status"), "5");
        EXPECT_EQ(Declaration("status").toInt(), 5);
        EXPECT_EQ(LoadOAuth2Token(*dm).refreshToken, c.refreshToken);
        EXPECT_EQ(Reports(), reports + 1);
    }
}

} // namespace
