#include <memory>

#include <QFile>

#include <gtest/gtest.h>

#include "anaf/authoritycall.h"
#include "anaf/authoritysession.h"
#include "anaf/certstorage.h"
#include "anaf/httpclient.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "anaf/tokenaccess.h"
#include "common/clock.h"
#include "emulator/emulator.h"
#include "emulator/softhsm.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/clockmover.h"
#include "support/envvar.h"
#include "support/operationenv.h"
#include "support/recordingshell.h"
#include "support/stalllimit.h"
#include "support/testenv.h"

namespace {

const QString kApi = AuthorityEmulator::kApiHost;
const QString kWs = AuthorityEmulator::kWsHost;
const QString kModule = SoftHsmToken::kModule;
const QString kStatusPath = "/FCTEL/rest/stareMesaj";

// The route as the emulator sees it: the environment segment first.
QString P(const QString& servicePath)
{
    return "/test" + servicePath;
}

// A shell whose PIN prompt lets a timer's call run meanwhile, as a modal prompt pumping events does.
class PumpingShell : public RecordingShell
{
public:
    std::function<void()> duringPrompt;
    std::optional<QString> AskPin(const QString& caption, const QString& prompt) override
    {
        if (duringPrompt)
            duringPrompt();
        return RecordingShell::AskPin(caption, prompt);
    }
};

class AuthorityCallTest : public ::testing::Test, protected BasicOperationEnv<PumpingShell>
{
protected:
    AuthorityCallTest() : BasicOperationEnv<PumpingShell>({"test"}) {}
    void SetUp() override
    {
        options.refreshIfDue = [this](MainContext&, const QString& expiration) {
            refreshExpirations << expiration;
            return refreshAnswer;
        };
    }
    void TearDown() override { storage.Close(); }

    void UseBearer(const QString& token, const QString& type)
    {
        dm.AccessToken = token;
        SetSecureConfigValue(dm, OAuth2Keys::AccessToken, token);
        SetSecureConfigValue(dm, OAuth2Keys::TokenType, type);
    }

    // A SoftHSM token holding the given client certificates, selected in the token table.
    bool UseToken(const QString& letters, int auth, const QString& pin = "1234")
    {
        if (!SoftHsmToken::Available())
            return false;
        hsm.reset();
        hsm = std::make_unique<SoftHsmToken>(false);
        hsm->AddToken("tivra-a");
        int id = 1;
        for (const QChar letter : letters)
            hsm->AddClientCertificate("tivra-a", letter.toLatin1(), QStringLiteral("0%1").arg(id++));
        dm.db.Execute(
            "insert into token (id,nume,librarie,pin,auth) values (3,'t',:lib,:pin,:auth)",
            {{"lib", kModule}, {"pin", pin.isEmpty() ? QString("") : dm.Secrets().Encrypt(pin)}, {"auth", auth}});
        SetConfigValue(dm, "pkcs11id", "3");
        return true;
    }

    AuthorityRequest Status(const QString& index = "123")
    {
        AuthorityRequest request(CallLimit::kStatus);
        request.servicePath = kStatusPath + "?id_incarcare=" + index;
        request.progressText = "Verific starea";
        return request;
    }

    QStringList LogRows(const QString& category)
    {
        QStringList rows;
        for (const auto& row : dm.db.Select("select tip from log where acces=:a order by rowid", {{"a", category}}))
            rows << row.values[0].toString();
        return rows;
    }

    AuthorityEmulator emulator;
    std::unique_ptr<SoftHsmToken> hsm;
    CertStorage& storage = main.Authority().certStorage;
    AuthorityCallOptions options;
    bool refreshAnswer = true;
    QStringList refreshExpirations;
};

TEST_F(AuthorityCallTest, CertificateModeWithoutUsableTokenRowSendsNothing)
{
    EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), "Nu a fost adaugat token!!!");
    dm.db.Execute("insert into token (id,nume,librarie,pin,auth) values (1,'t','/nowhere.so','',0)");
    SetConfigValue(dm, "pkcs11id", "99");
    EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), "Nu a fost selectat un token");
    SetConfigValue(dm, "pkcs11id", "1");
    EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), "Librarie token negasita!!!");
    EXPECT_EQ(emulator.Journal().size(), 0u);
    EXPECT_FALSE(main.Authority().callRunning);
}

// Bearer mode: the API host, the Authorization value from the stored type (as stored, "Bearer"
// when blank), no client certificate, the environment as first path segment.
TEST_F(AuthorityCallTest, BearerCallsGoToTheApiHost)
{
    const struct
    {
        QString type;
        QByteArray header;
    } cases[] = {{"", "Bearer T1"}, {"  ", "Bearer T1"}, {"bearer", "bearer T1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        emulator.ClearJournal();
        UseBearer("T1", c.type);
        emulator.Reply("GET", kApi, P(kStatusPath), EmulatorReply::Xml("<header stare=\"ok\"/>"));
        AuthorityReply reply;
        EXPECT_EQ(AuthorityCall(main, Status(), &reply, options), "ok");
        EXPECT_EQ(reply.Text(), "<header stare=\"ok\"/>");
        const auto journal = emulator.Journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].host, kApi);
        EXPECT_EQ(journal[0].path, "/test" + kStatusPath);
        EXPECT_EQ(journal[0].QueryItem("id_incarcare"), "123");
        EXPECT_EQ(journal[0].Header("Authorization"), c.header);
        EXPECT_TRUE(journal[0].clientSubject.isEmpty());
    }
    EXPECT_TRUE(shell.statusHistory.contains("Verific starea"));
}

TEST_F(AuthorityCallTest, RefreshDecidesWhetherAndWithWhatTokenToSend)
{
    UseBearer("OLD", "Bearer");
    SetSecureConfigValue(dm, OAuth2Keys::Expiration, "01/01/2020 10:00:00");
    refreshAnswer = false;
    EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), "Eroare reinoire Token");
    EXPECT_EQ(refreshExpirations, QStringList({"01/01/2020 10:00:00"}));
    EXPECT_EQ(emulator.Journal().size(), 0u);

    // A refresh that stored a new token: that token goes out.
    options.refreshIfDue = [this](MainContext&, const QString&) {
        SetSecureConfigValue(dm, OAuth2Keys::AccessToken, "NEW");
        return true;
    };
    emulator.SetDefault("GET", kApi, P(kStatusPath), EmulatorReply::Xml("<x/>"));
    EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), "ok");
    ASSERT_EQ(emulator.Journal().size(), 1u);
    EXPECT_EQ(emulator.Journal()[0].Header("Authorization"), "Bearer NEW");
    EXPECT_EQ(dm.AccessToken, "NEW");
}

// Transport failures and refusals: gathered and logged as two rows. A refusal is never "ok",
// with or without a body; its status and body still reach the operation (in memory or in the
// reply file) for the operations that read the authority's error answer.
TEST_F(AuthorityCallTest, FailuresAreGatheredAndLogged)
{
    UseBearer("T", "");
    AuthorityRequest toFile = Status();
    toFile.kind = AuthorityRequest::Kind::GetFile;
    toFile.file = home.Path("stare.json");
    const struct
    {
        const char* name;
        EmulatorReply reply;
        AuthorityRequest request;
    } refusals[] = {
        {"empty 500", EmulatorReply::Xml("", 500), Status()},
        {"maintenance page", EmulatorReply::Bytes("<html>Mentenanta</html>", "text/html", 503), Status()},
        {"text 400", EmulatorReply::Xml("<eroare/>", 400), Status()},
        {"404 JSON into the reply file", EmulatorReply::Json(R"({"status":404,"error":"negasit"})", 404), toFile},
    };
    QStringList logged;
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        emulator.Reply("GET", kApi, P(kStatusPath), c.reply);
        AuthorityReply reply;
        EXPECT_EQ(AuthorityCall(main, c.request, &reply, options), QStringLiteral("HTTP %1").arg(c.reply.status));
        EXPECT_TRUE(reply.Refused());
        EXPECT_EQ(reply.httpStatus, c.reply.status);
        const QByteArray body = c.request.file.isEmpty() ? reply.body : TestHome::ReadFile(c.request.file);
        EXPECT_EQ(body, c.reply.body);
        logged << QStringLiteral("%1 HTTP %1").arg(c.reply.status);
    }
    EXPECT_EQ(LogRows("Eroare comunicatie ANAF"), logged);
    EXPECT_EQ(LogRows("Eroare").size(), logged.size());
    EXPECT_EQ(LogRows("Eroare").first(), "Eroare comunicatie ANAF500 HTTP 500");
    AuthorityReply reply;

    // Unreachable host, then the reply file cannot be written: both texts, one per line.
    EnvVar closedHost("TIVRA_API_HOST", AuthorityEmulator::kClosedHost);
    QString result = AuthorityCall(main, Status(), &reply, options);
    EXPECT_NE(result, "ok");
    EXPECT_FALSE(reply.transportOk);
    EXPECT_TRUE(reply.sent);
    EXPECT_EQ(LogRows("Eroare").size(), logged.size() + 1);
    EXPECT_TRUE(LogRows("Eroare").last().startsWith("Eroare comunicatie ANAF7 "));
    TestHome::WriteFile(home.Path("blocked"), "x");
    EXPECT_FALSE(SaveAuthorityReplyFile(home.Path("blocked/r.xml"), reply.body, result));
    const QStringList lines = result.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("Eroare salvare fisier raspuns :"));
}

// Replies that break off, stall or outgrow the limit: an error text, two log rows each, and no
// reply file; garbage and empty bodies reach the operation as they are.
TEST_F(AuthorityCallTest, BrokenRepliesLeaveNothingHalfWritten)
{
    auto stallLimit = std::make_unique<StallLimit>(2);
    UseBearer("T", "");
    EmulatorReply dropped = EmulatorReply::Bytes(QByteArray(4000, 'p'));
    dropped.dropAfterBytes = 10;
    EmulatorReply stalled = EmulatorReply::Bytes("late");
    stalled.delayBeforeHeadersMs = 60000;
    const struct
    {
        const char* name;
        EmulatorReply reply;
    } broken[] = {
        {"dropped", dropped}, {"oversized", EmulatorReply::Bytes(QByteArray(4000, 'o'))}, {"stalled", stalled}};
    AuthorityRequest download(CallLimit::kArchive);
    download.kind = AuthorityRequest::Kind::GetFile;
    download.servicePath = "/FCTEL/rest/descarcare?id=5";
    download.file = home.Path("a.zip");
    download.limits.maxReplyBytes = 1000;
    int logRows = 0;
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        emulator.Reply("GET", kApi, P("/FCTEL/rest/descarcare"), c.reply);
        EXPECT_NE(AuthorityCall(main, download, nullptr, options), "ok");
        EXPECT_FALSE(QFile::exists(download.file));
        logRows += 2;
        EXPECT_EQ(LogRows("Eroare comunicatie ANAF").size() + LogRows("Eroare").size(), logRows);
    }
    stallLimit.reset();

    for (const QByteArray& body : {QByteArray("garbage"), QByteArray()}) {
        emulator.Reply("GET", kApi, P(kStatusPath), EmulatorReply::Xml(body));
        AuthorityReply reply;
        EXPECT_EQ(AuthorityCall(main, Status(), &reply, options), "ok");
        EXPECT_EQ(reply.body, body);
    }
}

// A small call has an overall deadline besides the stall limit, on the program's clock: a reply
// that keeps trickling in (a second of that clock for every 2 bytes, far within the stall limit)
// fails once the deadline has passed.
TEST_F(AuthorityCallTest, ATricklingReplyFailsAtTheDeadline)
{
    UseBearer("T", "");
    const ClockMover clock(QDateTime(QDate(2026, 11, 30), QTime(16, 45)));
    EmulatorReply drip = EmulatorReply::Json(QByteArray(200, 'd'));
    drip.dripChunkBytes = 2;
    drip.beforeChunk = clock.Step(1000);
    emulator.Reply("GET", kApi, P(kStatusPath), drip);
    AuthorityReply reply;
    EXPECT_EQ(AuthorityCall(main, Status(), &reply, options), "Raspunsul nu a sosit in 60 secunde");
    EXPECT_FALSE(reply.transportOk);
    EXPECT_EQ(LogRows("Eroare").size(), 1);
}

TEST_F(AuthorityCallTest, RequestKindsFilesAndPages)
{
    UseBearer("T", "Bearer");
    const QString invoice = home.Path("f.xml");
    TestHome::WriteFile(invoice, "<Invoice/>");
    emulator.Reply("POST", kApi, P("/ETRANSPORT/ws/v1/upload/ETRANSP/123"), EmulatorReply::Json("{}"));
    emulator.Reply("POST", kApi, P("/FCTEL/rest/upload"), EmulatorReply::Xml("<r/>"));
    AuthorityRequest post(CallLimit::kUpload);
    post.kind = AuthorityRequest::Kind::PostFile;
    post.file = invoice;
    post.servicePath = "/ETRANSPORT/ws/v1/upload/ETRANSP/123";
    post.contentType = "application/xml";
    EXPECT_EQ(AuthorityCall(main, post, nullptr, options), "ok");
    post.servicePath = "/FCTEL/rest/upload?standard=UBL&cif=123";
    post.contentType.clear();
    EXPECT_EQ(AuthorityCall(main, post, nullptr, options), "ok");

    emulator.Reply("GET", kApi, P("/FCTEL/rest/descarcare"), EmulatorReply::Bytes("PK.."));
    AuthorityRequest download(CallLimit::kArchive);
    download.kind = AuthorityRequest::Kind::GetFile;
    download.servicePath = "/FCTEL/rest/descarcare?id=5";
    download.file = home.Path("a.zip");
    EXPECT_EQ(AuthorityCall(main, download, nullptr, options), "ok");
    EXPECT_EQ(TestHome::ReadFile(download.file), "PK..");

    AuthorityRequest list(CallLimit::kMessageList);
    QStringList pages;
    emulator.SetDefault("GET", kApi, P("/FCTEL/rest/listaMesajePaginatieFactura"), EmulatorReply::Json("{}"));
    list.pages = [&](const std::function<HttpResult(const QString&)>& send) {
        for (int page = 1; page <= 2; ++page)
            pages << send("/FCTEL/rest/listaMesajePaginatieFactura?pagina=" + QString::number(page)).Text();
    };
    EXPECT_EQ(AuthorityCall(main, list, nullptr, options), "ok");
    EXPECT_EQ(pages, QStringList({"{}", "{}"}));

    const auto journal = emulator.Journal();
    ASSERT_EQ(journal.size(), 5u);
    EXPECT_EQ(journal[0].Header("Content-Type"), "application/xml");
    EXPECT_EQ(journal[0].body, "<Invoice/>");
    EXPECT_FALSE(journal[1].HasHeader("Content-Type"));
    EXPECT_EQ(journal[4].QueryItem("pagina"), "2");
    EXPECT_EQ(journal[4].Header("Authorization"), "Bearer T");
}

// Calls never nest: a call started while another one pumps events (here: during its refresh
// check) is refused at once and sends nothing.
TEST_F(AuthorityCallTest, CallsNeverNest)
{
    UseBearer("T", "");
    emulator.SetDefault("GET", kApi, P(kStatusPath), EmulatorReply::Xml("<x/>"));
    QString nested;
    options.refreshIfDue = [&](MainContext& context, const QString&) {
        EXPECT_TRUE(context.Busy());
        nested = AuthorityCall(context, Status("9"), nullptr, options);
        return true;
    };
    EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), "ok");
    EXPECT_EQ(nested, kAuthorityCallRunningText);
    ASSERT_EQ(emulator.Journal().size(), 1u);
    EXPECT_EQ(emulator.Journal()[0].QueryItem("id_incarcare"), "123");
    EXPECT_FALSE(main.Authority().callRunning);
}

TEST_F(AuthorityCallTest, NoSecondCallDuringThePinPrompt)
{
    if (!UseToken("a", 0, ""))
        GTEST_SKIP() << "SoftHSM2 not installed";
    QString nested;
    shell.duringPrompt = [&] { nested = AuthorityCall(main, Status("9"), nullptr, options); };
    shell.pinAnswers.push_back(QString("1234"));
    emulator.SetDefault("GET", kWs, P(kStatusPath), EmulatorReply::Xml("<ok/>"));
    EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), "ok");
    EXPECT_EQ(nested, kAuthorityCallRunningText);
    ASSERT_EQ(emulator.Journal().size(), 1u);
    EXPECT_EQ(emulator.Journal()[0].QueryItem("id_incarcare"), "123");
}

// Certificate mode: the web-service host sees the token's certificate and no Authorization;
// with auth = 0 the token is logged into once for two calls, with auth = 1 once per call.
TEST_F(AuthorityCallTest, CertificateCallsPresentTheTokenCertificate)
{
    for (int auth : {0, 1}) {
        SCOPED_TRACE(auth);
        dm.db.Execute("delete from token");
        storage.Close();
        storage.Tag = -1;
        main.Authority().tokenUri.clear();
        emulator.ClearJournal();
        if (!UseToken("ca", auth))
            GTEST_SKIP() << "SoftHSM2 not installed";
        const int loginsBefore = storage.Logins();
        emulator.SetDefault("GET", kWs, P(kStatusPath), EmulatorReply::Xml("<ok/>"));
        EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), "ok");
        EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), "ok");
        EXPECT_EQ(storage.Logins() - loginsBefore, auth == 0 ? 1 : 2);
        EXPECT_EQ(storage.Opened(), auth == 0);
        const auto journal = emulator.Journal();
        ASSERT_EQ(journal.size(), 2u);
        for (const auto& entry : journal) {
            EXPECT_EQ(entry.host, kWs);
            EXPECT_EQ(entry.clientSubject, EmulatorPki::Get().ClientSubject('a'));
            EXPECT_FALSE(entry.HasHeader("Authorization"));
        }
        storage.Close();
    }
    EXPECT_TRUE(refreshExpirations.isEmpty());
}

// A token without a certificate valid today: the call reports it and the batch pre-opening fails.
TEST_F(AuthorityCallTest, TokenWithoutValidCertificateSendsNothing)
{
    if (!UseToken("c", 0))
        GTEST_SKIP() << "SoftHSM2 not installed";
    EXPECT_EQ(AuthorityCall(main, Status(), nullptr, options), kNoValidCertificateText);
    EXPECT_FALSE(OpenTokenForBatch(main));
    EXPECT_EQ(emulator.Journal().size(), 0u);
}

TEST_F(AuthorityCallTest, BatchPreOpening)
{
    EXPECT_FALSE(OpenTokenForBatch(main)); // no token row
    dm.AccessToken = "T";
    EXPECT_TRUE(OpenTokenForBatch(main));
    dm.AccessToken.clear();
    if (!UseToken("a", 0))
        GTEST_SKIP() << "SoftHSM2 not installed";
    EXPECT_TRUE(OpenTokenForBatch(main));
    EXPECT_GE(storage.Tag, 0);
}

TEST(AuthorityIds, DigitsOnly)
{
    for (const char* good : {"0", "5012345678"})
        EXPECT_TRUE(IsAuthorityId(good)) << good;
    for (const char* bad : {"", " 1", "1&x=2", "../1", "１２", "12a"})
        EXPECT_FALSE(IsAuthorityId(QString::fromUtf8(bad))) << bad;
}

TEST_F(AuthorityCallTest, ReplyFileNames)
{
    const QDateTime when(QDate(2025, 3, 10), QTime(14, 30, 5));
    const QString efactura = AuthorityReplyFilePath(dm, true, "123", "Stare_mesaj_77", when);
    EXPECT_TRUE(efactura.endsWith("/Stare_mesaj_77_20250310143005.xml")) << efactura.toStdString();
    EXPECT_TRUE(efactura.contains("/Raspuns/"));
    const QString etransport = AuthorityReplyFilePath(dm, false, "123", "Raspuns_a.xml", when);
    EXPECT_TRUE(etransport.endsWith("/Raspuns_a.xml_20250310143005.json")) << etransport.toStdString();
    QString result = "ok";
    EXPECT_TRUE(SaveAuthorityReplyFile(efactura, "<r/>", result));
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(TestHome::ReadFile(efactura), "<r/>");
}

} // namespace
