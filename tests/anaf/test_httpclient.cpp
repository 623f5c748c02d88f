#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "anaf/httpclient.h"
#include "common/clock.h"
#include "emulator/emulator.h"
#include "support/clockmover.h"
#include "support/testenv.h"

namespace {

const QString kApi = AuthorityEmulator::kApiHost;
const QString kOther = AuthorityEmulator::kOtherHost;

QString Url(const QString& host, const QString& path)
{
    return AuthorityEmulator::BaseUrl(host) + path;
}

HttpRequest Req(const QString& url, const QString& replyFile = {}, const CallLimits& limits = CallLimit::kStatus)
{
    HttpRequest request(limits);
    request.url = url;
    request.replyFile = replyFile;
    return request;
}

// A PEM client identity of the emulator's PKI, as a token would hand it over.
struct PemIdentity
{
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    explicit PemIdentity(char which)
    {
        const EmulatorPki& pki = EmulatorPki::Get();
        FILE* certFile = fopen(pki.ClientCertFile(which).toLocal8Bit().constData(), "r");
        cert = PEM_read_X509(certFile, nullptr, nullptr, nullptr);
        fclose(certFile);
        FILE* keyFile = fopen(pki.ClientKeyFile(which).toLocal8Bit().constData(), "r");
        key = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
        fclose(keyFile);
    }
    ~PemIdentity()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override { HttpClient::SetStallSecondsForTesting(0); }
    void TearDown() override { HttpClient::SetStallSecondsForTesting(0); }

    HttpResult Run(const HttpRequest& request)
    {
        HttpClient client;
        client.onError = [this](int code, const QString& text) {
            errors << QStringLiteral("%1 %2").arg(code).arg(text);
        };
        return client.Perform(request);
    }

    AuthorityEmulator emulator;
    TestHome home;
    QStringList errors;
};

TEST_F(HttpClientTest, ReplyBodyReachesCallerWhateverTheStatus)
{
    emulator.Reply("GET", kApi, "/a", EmulatorReply::Xml("<ok/>"));
    emulator.Reply("GET", kApi, "/a", EmulatorReply::Json(R"({"eroare":"x"})", 500));
    HttpClient client;
    const HttpResult ok = client.Get(Url(kApi, "/a?x=1"), CallLimit::kStatus);
    EXPECT_TRUE(ok.transportOk);
    EXPECT_EQ(ok.httpStatus, 200);
    EXPECT_EQ(ok.body, "<ok/>");
    const HttpResult refused = client.Get(Url(kApi, "/a"), CallLimit::kStatus);
    EXPECT_TRUE(refused.transportOk);
    EXPECT_EQ(refused.httpStatus, 500);
    EXPECT_EQ(refused.Text(), R"({"eroare":"x"})");

    const auto journal = emulator.Journal();
    ASSERT_EQ(journal.size(), 2u);
    // SNI and Host stay the authority's name although the connection went to 127.0.0.1.
    EXPECT_EQ(journal[0].sni, kApi);
    EXPECT_EQ(journal[0].query, "x=1");
}

TEST_F(HttpClientTest, PostSendsFileBytesWithoutDefaultFormTypeOrExpect)
{
    const QString file = home.Path("f.xml");
    const QByteArray bytes = QByteArray("<Invoice>") + QByteArray(70000, 'x') + "</Invoice>";
    TestHome::WriteFile(file, bytes);
    emulator.Reply("POST", kApi, "/up", EmulatorReply::Xml("<r/>"));
    HttpRequest request(CallLimit::kUpload);
    request.method = "POST";
    request.url = Url(kApi, "/up");
    request.bodyFile = file;
    request.headers = {{"Content-Type", ""}, {"Authorization", "Bearer T"}};
    const HttpResult result = Run(request);
    ASSERT_TRUE(result.transportOk) << result.errorText.toStdString();
    const auto journal = emulator.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].body, bytes);
    EXPECT_FALSE(journal[0].HasHeader("Content-Type"));
    EXPECT_FALSE(journal[0].HasHeader("Expect"));
    EXPECT_EQ(journal[0].Header("Authorization"), "Bearer T");
}

// Every TLS failure and an unreachable host: the transport fails, the error event fires once, and
// nothing reached a listener.
TEST_F(HttpClientTest, UntrustedUnreachableOrMisnamedServersAreRefused)
{
    const QString hosts[] = {AuthorityEmulator::kUntrustedHost, AuthorityEmulator::kWrongNameHost,
                             AuthorityEmulator::kClosedHost, AuthorityEmulator::kWsHost /* no client certificate */};
    for (const QString& host : hosts) {
        SCOPED_TRACE(host.toStdString());
        errors.clear();
        const QString target = home.Path("reply.xml");
        const HttpResult result = Run(Req(Url(host, "/x"), target));
        EXPECT_FALSE(result.transportOk);
        EXPECT_NE(result.curlCode, 0);
        EXPECT_FALSE(result.errorText.isEmpty());
        EXPECT_EQ(errors.size(), 1);
        EXPECT_FALSE(QFile::exists(target));
    }
    EXPECT_EQ(emulator.Journal().size(), 0u);
}

TEST_F(HttpClientTest, ClientCertificateIsPresentedToTheMutualTlsHost)
{
    PemIdentity identity('a');
    emulator.Reply("GET", AuthorityEmulator::kWsHost, "/w", EmulatorReply::Xml("<w/>"));
    for (bool cap : {false, true}) {
        HttpRequest request = Req(Url(AuthorityEmulator::kWsHost, "/w"));
        request.clientCert = identity.cert;
        request.clientKey = identity.key;
        request.capTls12 = cap;
        const HttpResult result = Run(request);
        EXPECT_TRUE(result.transportOk) << result.errorText.toStdString();
    }
    const auto journal = emulator.Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].clientSubject, EmulatorPki::Get().ClientSubject('a'));
}

// Redirects: followed within the same host; a redirect elsewhere is the reply itself, so neither
// the bearer header, the body nor the client certificate reaches the other host.
TEST_F(HttpClientTest, RedirectsStayOnTheSameHost)
{
    PemIdentity identity('a');
    struct Case
    {
        const char* name;
        QString host;
        int status;
        QByteArray location;
        long expectStatus;
        int otherHostRequests;
    } cases[] = {
        {"same host 302", kApi, 302, "/final", 200, 0},
        {"same host 307 absolute", kApi, 307, "https://api.anaf.test:443/final", 200, 0},
        {"other host 307", kApi, 307, "https://other.anaf.test/final", 307, 0},
        {"other host from ws", AuthorityEmulator::kWsHost, 302, "https://other.anaf.test/final", 302, 0},
        {"plain http on same host", kApi, 302, "http://api.anaf.test/final", 302, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.ClearJournal();
        emulator.ClearRoutes();
        emulator.Reply("POST", c.host, "/start", EmulatorReply::Redirect(c.location, c.status));
        emulator.SetDefault("POST", c.host, "/final", EmulatorReply::Xml("<final/>"));
        emulator.SetDefault("GET", c.host, "/final", EmulatorReply::Xml("<final/>"));
        emulator.SetDefault("POST", kOther, "/final", EmulatorReply::Xml("<final/>"));
        HttpRequest request = Req(Url(c.host, "/start"), {}, CallLimit::kUpload);
        request.method = "POST";
        request.body = "secret body";
        request.headers = {{"Authorization", "Bearer T"}};
        request.clientCert = identity.cert;
        request.clientKey = identity.key;
        const HttpResult result = Run(request);
        EXPECT_TRUE(result.transportOk);
        EXPECT_EQ(result.httpStatus, c.expectStatus);
        EXPECT_EQ(emulator.Count(kOther), c.otherHostRequests);
    }
    // The 307 repeats the POST with its body on the same host.
    emulator.ClearJournal();
    emulator.Reply("POST", kApi, "/start", EmulatorReply::Redirect("/final", 307));
    HttpRequest request = Req(Url(kApi, "/start"), {}, CallLimit::kUpload);
    request.method = "POST";
    request.body = "payload";
    Run(request);
    const auto journal = emulator.Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].method, "POST");
    EXPECT_EQ(journal[1].body, "payload");
}

TEST_F(HttpClientTest, StallFailsAfterTheLimitButASlowMovingReplyCompletes)
{
    // A 3 s limit against a server silent for a minute, and against one that sends every 300 ms.
    HttpClient::SetStallSecondsForTesting(3);
    EmulatorReply stalled = EmulatorReply::Xml("<late/>");
    stalled.delayBeforeHeadersMs = 60000;
    emulator.Reply("GET", kApi, "/stall", stalled);
    QElapsedTimer timer;
    timer.start();
    const HttpResult failed = Run(Req(Url(kApi, "/stall")));
    EXPECT_FALSE(failed.transportOk);
    EXPECT_EQ(failed.errorText, "Niciun octet primit in 3 secunde");
    EXPECT_LT(timer.elapsed(), 40000);
    EXPECT_GE(timer.elapsed(), 2500);
    EXPECT_EQ(errors.size(), 1);

    // 4.5 s in total, longer than the limit, but never 3 s without data: no total timeout applies.
    EmulatorReply drip = EmulatorReply::Bytes(QByteArray(15 * 1024, 'z'));
    drip.dripChunkBytes = 1024;
    drip.dripDelayMs = 300;
    emulator.Reply("GET", kApi, "/drip", drip);
    const HttpResult slow = Run(Req(Url(kApi, "/drip")));
    EXPECT_TRUE(slow.transportOk) << slow.errorText.toStdString();
    EXPECT_EQ(slow.body.size(), 15 * 1024);
}

// A reply kept in memory is small unless the call's kind allows more; a download streamed to a
// file has a limit of its own.
TEST_F(HttpClientTest, RepliesAreSmallUnlessTheCallPicksMore)
{
    const QByteArray large(CallLimit::kUpload.maxReplyBytes + 1, 'L');
    emulator.SetDefault("GET", kApi, "/large", EmulatorReply::Bytes(large));
    const HttpResult refused = Run(Req(Url(kApi, "/large"), {}, CallLimit::kUpload));
    EXPECT_FALSE(refused.transportOk);
    EXPECT_TRUE(refused.body.isEmpty());
    EXPECT_EQ(refused.errorText, QStringLiteral("Raspunsul depaseste %1 octeti").arg(CallLimit::kUpload.maxReplyBytes));

    EXPECT_EQ(Run(Req(Url(kApi, "/large"), {}, CallLimit::kMessageList)).body.size(), large.size());

    const HttpRequest archive = Req(Url(kApi, "/large"), home.Path("large.zip"), CallLimit::kArchive);
    ASSERT_TRUE(Run(archive).transportOk);
    EXPECT_EQ(QFileInfo(archive.replyFile).size(), large.size());
}

// The deadline counts on the program's clock. A reply that keeps moving for 70 s of it (and a
// moment in real time) fails a call that has a 60 s deadline, and completes a download streamed
// to a file, which has none.
TEST_F(HttpClientTest, OnlyACallWithADeadlineFailsAReplyThatKeepsMoving)
{
    const ClockMover clock(QDateTime(QDate(2026, 11, 30), QTime(16, 45)));
    const QByteArray body = QByteArray(7000, 'z');
    EmulatorReply drip = EmulatorReply::Bytes(body);
    drip.dripChunkBytes = 100;
    drip.beforeChunk = clock.Step(1000);
    emulator.SetDefault("GET", kApi, "/drip", drip);

    const HttpResult cut = Run(Req(Url(kApi, "/drip"), {}, CallLimit::kStatus));
    EXPECT_FALSE(cut.transportOk);
    EXPECT_EQ(cut.curlCode, 28); // timed out
    EXPECT_EQ(cut.errorText, "Raspunsul nu a sosit in 60 secunde");

    const qint64 start = Clock::MonotonicMSecs();
    const HttpRequest archive = Req(Url(kApi, "/drip"), home.Path("slow.zip"), CallLimit::kArchive);
    const HttpResult whole = Run(archive);
    EXPECT_TRUE(whole.transportOk) << whole.errorText.toStdString();
    EXPECT_GE(Clock::MonotonicMSecs() - start, 70000);
    EXPECT_EQ(TestHome::ReadFile(archive.replyFile), body);
}

// A reply into a file appears whole or not at all; an existing file survives a failed transfer.
TEST_F(HttpClientTest, ReplyFileIsWrittenWholeOrNotAtAll)
{
    const QString target = home.Path("archive.zip");
    emulator.Reply("GET", kApi, "/f", EmulatorReply::Bytes("PK-complete"));
    HttpRequest request = Req(Url(kApi, "/f"), target);
    ASSERT_TRUE(Run(request).transportOk);
    EXPECT_EQ(TestHome::ReadFile(target), "PK-complete");

    EmulatorReply dropped = EmulatorReply::Bytes(QByteArray(5000, 'd'));
    dropped.dropAfterBytes = 100;
    emulator.Reply("GET", kApi, "/f", dropped);
    EmulatorReply big = EmulatorReply::Bytes(QByteArray(5000, 'b'));
    emulator.Reply("GET", kApi, "/f", big);
    request.limits.maxReplyBytes = 1000;
    for (const char* what : {"dropped mid-body", "larger than allowed"}) {
        SCOPED_TRACE(what);
        errors.clear();
        const HttpResult result = Run(request);
        EXPECT_FALSE(result.transportOk);
        EXPECT_EQ(errors.size(), 1);
        EXPECT_EQ(TestHome::ReadFile(target), "PK-complete");
    }
    // The folder of the reply file is a regular file: nothing is sent, the failure is reported.
    TestHome::WriteFile(home.Path("blocked"), "x");
    errors.clear();
    emulator.ClearJournal();
    const HttpResult blocked = Run(Req(Url(kApi, "/f"), home.Path("blocked/r.xml")));
    EXPECT_FALSE(blocked.transportOk);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(emulator.Journal().size(), 0u);
}

} // namespace
