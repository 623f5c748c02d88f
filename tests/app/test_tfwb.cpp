#include <QApplication>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "app/settingstab.h"
#include "app/tfwb.h"
#include "common/clock.h"
#include "emulator/emulator.h"
#include "storage/tdm.h"
#include "support/envvar.h"
#include "support/operationenv.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {
const QString kOAuth = QString::fromLatin1(AuthorityEmulator::kOAuthHost);
const QString kCallbackHost = QString::fromLatin1(AuthorityEmulator::kCallbackHost);
const QString kAuthorizePath = QStringLiteral("/anaf-oauth2/v1/authorize");
const QString kCallback = QStringLiteral("https://cb.maker.test/v1/callback/");

// The browser reaches the emulator's host names through a small CONNECT proxy that tunnels them
// to the emulator's port (TLS stays end to end, so the host checks stay real). The web engine
// reads its flags once, when it starts, so one emulator and one proxy serve the whole program.
class TunnelProxy : public QTcpServer
{
public:
    explicit TunnelProxy(AuthorityEmulator& emulator) : m_emulator(emulator)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = nextPendingConnection())
                Serve(client);
        });
        listen(QHostAddress::LocalHost);
    }
    QStringList connects; // "host:port" of every CONNECT
    // More host names tunnelled, each to the listener of the host given (one server under two names).
    QHash<QString, QString> tunnels;

private:
    void Serve(QTcpSocket* client)
    {
        auto* buffer = new QByteArray;
        connect(client, &QObject::destroyed, [buffer] { delete buffer; });
        connect(client, &QTcpSocket::readyRead, client, [this, client, buffer] {
            if (client->property("tunnel").toBool())
                return;
            *buffer += client->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString target = words.size() > 1 ? QString::fromLatin1(words.at(1)) : QString();
            connects << target;
            const QString host = target.section(QLatin1Char(':'), 0, 0);
            if (words.value(0) != "CONNECT" || (host != kOAuth && host != kCallbackHost &&
                                                host != AuthorityEmulator::kUntrustedHost && !tunnels.contains(host))) {
                client->write("HTTP/1.1 403 Forbidden\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            client->setProperty("tunnel", true);
            auto* upstream = new QTcpSocket(client);
            const QByteArray rest = buffer->mid(end + 4);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!rest.isEmpty())
                    upstream->write(rest);
                connect(client, &QTcpSocket::readyRead, upstream,
                        [client, upstream] { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client,
                        [client, upstream] { client->write(upstream->readAll()); });
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
                if (client->bytesAvailable())
                    upstream->write(client->readAll());
            });
            upstream->connectToHost(QHostAddress::LocalHost, quint16(m_emulator.Port(tunnels.value(host, host))));
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
    AuthorityEmulator& m_emulator;
};

AuthorityEmulator& Emulator()
{
    static AuthorityEmulator* emulator = new AuthorityEmulator;
    return *emulator;
}

TunnelProxy& Proxy()
{
    static TunnelProxy* proxy = [] {
        auto* p = new TunnelProxy(Emulator());
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--proxy-server=http://127.0.0.1:" + QByteArray::number(p->serverPort()));
        return p;
    }();
    return *proxy;
}

class TfWbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.ClearRoutes();
        emulator.ClearJournal();
    }
    void TearDown() override
    {
        proxy.tunnels.clear();
        emulator.SetWsClientCertificateOptional(false);
    }
    // Closes whatever modal window is still open after `ms`, so a failing test cannot hang. The
    // timer ends with the test: one left over from an earlier test would close a later one's
    // window whenever a loaded machine lets the tests run into each other's time.
    void Watchdog(int ms)
    {
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        watchdog.start(ms);
    }

    EnvVar callback{"TIVRA_OAUTH_CALLBACK_URL", kCallback.toUtf8()};
    EnvVar browserProgram{"TIVRA_OAUTH_BROWSER", TIVRA_OAUTH_BROWSER};
    AuthorityEmulator& emulator = Emulator();
    TunnelProxy& proxy = Proxy();
    QTimer watchdog;
};
} // namespace

TEST_F(TfWbTest, CallbackRedirectIsCaughtAndNeverLoaded)
{
    emulator.Reply("GET", kOAuth, kAuthorizePath, EmulatorReply::Redirect((kCallback + "?code=C").toUtf8()));
    TfWb window;
    EXPECT_EQ(window.windowTitle(), "fWb");
    Watchdog(20000);
    const OAuth2Client client{QStringLiteral("CID"), QStringLiteral("S"), kCallback};
    const QString final = window.Browse(OAuth2AuthorizeUrl(client, QStringLiteral("ST1")), kCallback);
    EXPECT_EQ(final, kCallback + "?code=C");
    ASSERT_EQ(emulator.Count(kOAuth, kAuthorizePath), 1);
    const EmulatorRequest request = emulator.Journal().front();
    EXPECT_EQ(request.query,
              "response_type=code&client_id=CID&redirect_uri=https%3A%2F%2Fcb.maker.test%2Fv1%2Fcallback%2F"
              "&token_content_type=jwt&state=ST1");
    EXPECT_EQ(request.Header("User-Agent"), TfWb::kUserAgent.toUtf8());
    EXPECT_EQ(emulator.Count(kCallbackHost), 0);
    EXPECT_FALSE(proxy.connects.join(' ').contains(kCallbackHost));
}

// An address that only starts like the callback is not the callback: the wait does not end there,
// and what the window ends on (closed by hand) gives no token request.
TEST_F(TfWbTest, LookAlikeCallbackIsNotTheCallback)
{
    const QString lookAlike = kCallback + "x/?code=C";
    emulator.Handle("GET", kOAuth, kAuthorizePath, [lookAlike](const EmulatorRequest& request) {
        return EmulatorReply::Redirect((lookAlike + "&state=" + request.QueryItem("state")).toUtf8());
    });
    emulator.SetDefault("GET", kCallbackHost, QStringLiteral("/v1/callback/x/"),
                        EmulatorReply::Bytes("<html><body>alta pagina</body></html>", "text/html"));
    OperationEnv env;
    TfWb window;
    QObject::connect(&window, &TfWb::PageLoaded, &window, [&window](const QString& url) {
        if (url.contains(QStringLiteral("/v1/callback/x/")))
            window.close();
    });
    Watchdog(20000);
    const auto token = AuthorizeOAuth2(
        env.main, {QStringLiteral("CID"), QStringLiteral("S"), kCallback},
        [&window](const QString& start, const QString& prefix) { return window.Browse(start, prefix); });
    EXPECT_FALSE(token);
    // Loaded like any page, not caught.
    EXPECT_EQ(emulator.Count(kCallbackHost, QStringLiteral("/v1/callback/x/")), 1);
    EXPECT_EQ(emulator.Count(kOAuth, QStringLiteral("/anaf-oauth2/v1/token")), 0);
    EXPECT_EQ(env.shell.messages,
              QStringList{"Autorizare refuzata: raspunsul nu a venit la adresa de callback " + kCallback});
}

TEST_F(TfWbTest, EmptyStartAddressClosesAtOnce)
{
    TfWb window;
    Watchdog(20000);
    EXPECT_FALSE(window.Browse(QStringLiteral("  "), kCallback).contains(QStringLiteral("code=")));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(TfWbTest, AutorizareThroughTheSettingsTab)
{
    OperationEnv env;
    MainContext& main = env.main;
    Tdm& dm = env.dm;
    RecordingShell& shell = env.shell;
    Clock::SetNowForTesting(QDateTime(QDate(2027, 1, 29), QTime(10, 0)));
    SettingsTab tab(main, {});
    TfWb browser;
    tab.SetBrowser(&browser);
    tab.LoadSettings();
    tab.edtClientID->setText(QStringLiteral("CID"));
    tab.edtClientSecret->setText(QStringLiteral("S"));
    tab.edtCallbackURL->setText(kCallback);
    ASSERT_TRUE(tab.btnAutorizare->isEnabled());

    // The authority sends the state back with the code.
    emulator.Handle("GET", kOAuth, kAuthorizePath, [](const EmulatorRequest& request) {
        return EmulatorReply::Redirect((kCallback + "?code=C&state=" + request.QueryItem("state")).toUtf8());
    });
    emulator.Reply(
        "POST", kOAuth, QStringLiteral("/anaf-oauth2/v1/token"),
        EmulatorReply::Json(R"({"access_token":"AT","expires_in":3600,"refresh_token":"RT","token_type":"Bearer"})"));
    Watchdog(20000);
    tab.btnAutorizare->click();

    EXPECT_EQ(tab.edtAccessToken->text(), "AT");
    EXPECT_EQ(tab.edtExpiration->text(), "29/01/2027 10:57:00");
    EXPECT_EQ(LoadOAuth2Token(dm).refreshToken, "RT");
    EXPECT_TRUE(tab.btnRevocare->isEnabled());
    EXPECT_EQ(emulator.Journal().back().QueryItem(QStringLiteral("code")), QString());
    EXPECT_TRUE(emulator.Journal().back().body.contains("code=C&"));
    EXPECT_EQ(emulator.Count(kCallbackHost), 0);
    EXPECT_TRUE(shell.messages.isEmpty()) << qPrintable(shell.messages.join('|'));
    Clock::ResetForTesting();
}

TEST_F(TfWbTest, PageThatNeverRedirectsEndsWhenClosedByHand)
{
    emulator.Reply("GET", kOAuth, kAuthorizePath, EmulatorReply::Bytes("<html><body>login</body></html>", "text/html"));
    TfWb window;
    // The user gives up once the page is there.
    QObject::connect(&window, &TfWb::PageLoaded, &window, [&window] { window.close(); });
    Watchdog(20000);
    const QString start =
        OAuth2AuthorizeUrl({QStringLiteral("CID"), QStringLiteral("S"), kCallback}, QStringLiteral("ST"));
    const QString final = window.Browse(start, kCallback);
    // Still on the authorise page: that address is this program's own request, not an answer.
    EXPECT_EQ(final, QString());
}

// The browser program ends before the authority answered (or cannot start at all): the window says
// so and offers "Renunta" instead of waiting for ever, and nothing counts as the authority's answer.
TEST_F(TfWbTest, ABrowserThatEndsEarlyLeavesAWayOut)
{
    for (const char* program : {"/bin/true", "/nonexistent/tivra-oauth-browser"}) {
        SCOPED_TRACE(program);
        EnvVar browser("TIVRA_OAUTH_BROWSER", program);
        TfWb window;
        QString label;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            if (window.isVisible() && window.CancelButton()->isVisible()) {
                poll.stop();
                label = window.Label()->text();
                window.CancelButton()->click();
            }
        });
        poll.start(20);
        Watchdog(20000);
        const QString start =
            OAuth2AuthorizeUrl({QStringLiteral("CID"), QStringLiteral("S"), kCallback}, QStringLiteral("ST"));
        const QString final = window.Browse(start, kCallback);
        EXPECT_FALSE(label.isEmpty()) << "no way out was offered";
        EXPECT_NE(label, TfWb::kWaiting);
        EXPECT_EQ(final, QString());
    }
    // The authorisation then shows nothing as the authority's answer.
    OperationEnv env;
    const auto token = AuthorizeOAuth2(env.main, {QStringLiteral("CID"), QStringLiteral("S"), kCallback},
                                       [](const QString&, const QString&) { return QString(); });
    EXPECT_FALSE(token);
    EXPECT_TRUE(env.shell.messages.isEmpty()) << qPrintable(env.shell.messages.join('|'));
}

TEST_F(TfWbTest, CertificateOutsideTheConfiguredCaIsRefused)
{
    const QString untrusted = QString::fromLatin1(AuthorityEmulator::kUntrustedHost);
    emulator.SetDefault("GET", untrusted, kAuthorizePath, EmulatorReply::Redirect((kCallback + "?code=C").toUtf8()));
    TfWb window;
    bool loaded = true;
    // The load ends (failed) once the certificate was refused.
    QObject::connect(&window, &TfWb::PageLoaded, &window, [&window, &loaded](const QString&, bool ok) {
        loaded = ok;
        window.close();
    });
    Watchdog(20000);
    const QString final = window.Browse(QStringLiteral("https://") + untrusted + kAuthorizePath, kCallback);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(final.contains(QStringLiteral("code=")));
    EXPECT_TRUE(proxy.connects.join(' ').contains(untrusted));
    EXPECT_EQ(emulator.Count(untrusted), 0);
}

namespace {
// A home folder whose NSS database (where the web engine looks for the user's certificates:
// $HOME/.pki/nssdb) holds one client certificate with its key, imported as a user would.
class NssHome
{
public:
    explicit NssHome(const EmulatorPki& pki)
    {
        const QString db = m_dir.path() + QStringLiteral("/.pki/nssdb");
        const QString p12 = m_dir.path() + QStringLiteral("/certificat.p12");
        if (!m_dir.isValid() || !QDir().mkpath(db))
            return;
        m_ok = Run("openssl",
                   {"pkcs12", "-export", "-in", pki.ClientCertFile('a'), "-inkey", pki.ClientKeyFile('a'), "-certfile",
                    pki.clientCaFile, "-name", "Certificat Ștefănescu", "-passout", "pass:parolă", "-out", p12}) &&
               Run("certutil", {"-N", "-d", "sql:" + db, "--empty-password"}) &&
               Run("pk12util", {"-i", p12, "-d", "sql:" + db, "-W", "parolă"});
    }
    QString Path() const { return m_dir.path(); }
    bool Ok() const { return m_ok; }
    QString Error() const { return m_error; }

private:
    bool Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool done = process.waitForFinished(120000);
        if (done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        m_error = program + ": " + process.errorString() + " " + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    QTemporaryDir m_dir;
    bool m_ok = false;
    QString m_error;
};
} // namespace

// The user's certificate goes to the authority's hosts alone. One server that asks every client
// for a certificate answers under two names: the authority's web-service host, where the login
// starts, and another host it sends the browser on to. The real browser program, with the
// certificate in its NSS database, presents it to the first and not to the second.
TEST_F(TfWbTest, TheCertificateIsPresentedToTheAuthorityAlone)
{
    const QString ws = QString::fromLatin1(AuthorityEmulator::kWsHost);
    const QString other = QString::fromLatin1(AuthorityEmulator::kOtherHost);
    const QString otherPath = QStringLiteral("/pagina/alta");
    NssHome home(emulator.Pki());
    ASSERT_TRUE(home.Ok()) << qPrintable(home.Error());
    EnvVar homeVariable("HOME", QFile::encodeName(home.Path()));
    // Asked for, not required: the other host's page loads though it gets no certificate.
    emulator.SetWsClientCertificateOptional(true);
    proxy.tunnels = {{ws, ws}, {other, ws}};
    emulator.Reply("GET", ws, kAuthorizePath, EmulatorReply::Redirect(("https://" + other + otherPath).toUtf8()));
    emulator.Reply("GET", other, otherPath, EmulatorReply::Redirect((kCallback + "?code=C").toUtf8()));
    TfWb window;
    Watchdog(120000);
    const QString final = window.Browse(QStringLiteral("https://") + ws + kAuthorizePath, kCallback);
    // The callback comes after both hosts answered, so the server's record is complete.
    EXPECT_EQ(final, kCallback + "?code=C");
    QStringList seen;
    for (const EmulatorRequest& request : emulator.Journal()) {
        if (request.listener == QStringLiteral("ws"))
            seen << request.host + request.path + " [" + request.clientSubject + "]";
    }
    EXPECT_EQ(seen, (QStringList{ws + kAuthorizePath + " [" + emulator.Pki().ClientSubject('a') + "]",
                                 other + otherPath + " []"}));
}
