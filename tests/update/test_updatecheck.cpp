// The update check against a fake update server on 127.0.0.1: the exchange byte for byte, every
// failed step, the setting, the choice of host, and the host probe itself.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "emulator/updateserver.h"
#include "update/hostprobe.h"
#include "update/updatecheck.h"
#include "update/updateprotocol.h"
#include "support/unshared.h"

namespace {
using Server = FakeUpdateServer;
const UpdateVersion kVersion{2, 3};

QByteArray Record()
{
    return UpdateIdentityRecord(2, 3, QStringLiteral("INST42"));
}

const QByteArray kAsk = Server::Frame("vreau modificarile la programe:test");
const QByteArray kGoodbye = Server::Frame("termina-ma");

UpdateSettings Local(quint16 port)
{
    UpdateSettings settings;
    settings.primaryHost = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.installationId = QStringLiteral("INST42");
    // Generous: only the cases about a silent server shorten it.
    settings.stallMs = 10000;
    return settings;
}

// A probe that answers for the listed hosts and notes every host it was asked about.
HostProbe Answering(const QStringList& answering, QStringList* asked = nullptr)
{
    return [answering, asked](const QString& host, quint16, int timeoutMs) {
        EXPECT_EQ(timeoutMs, 500);
        if (asked)
            *asked << host;
        return answering.contains(host);
    };
}

Server::Session OnlySession(Server& server)
{
    EXPECT_TRUE(server.WaitForSessions(1));
    const auto sessions = server.Sessions();
    EXPECT_EQ(sessions.size(), 1u);
    return sessions.empty() ? Server::Session{} : sessions.front();
}
} // namespace

TEST(UpdateCheck, AnOfferedUpdateBringsItsDescriptionAndTheClientSaysGoodbye)
{
    Server server;
    const QByteArray description = "Versiunea 2.4\nFacturi: filtre noi\n<b>nimic special</b>";
    server.AddScript(Server::CheckOffering(description));
    const UpdateCheckResult result = RunUpdateCheck(Local(server.Port()), true, kVersion, Answering({"127.0.0.1"}));
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.description, description);
    EXPECT_EQ(result.answeringHost, QStringLiteral("127.0.0.1"));
    const Server::Session session = OnlySession(server);
    EXPECT_EQ(session.received.toHex().toStdString(), (Record() + kAsk + kGoodbye).toHex().toStdString());
    EXPECT_TRUE(session.clientClosed);
}

TEST(UpdateCheck, EveryFailedStepEndsTheCheckQuietly)
{
    const auto greeted = [](Server::Script rest) {
        Server::Script script{Server::SendFrame("cine esti?"), Server::Receive(67),
                              Server::SendFrame("autentificare reusita,continuam."), Server::Receive(260)};
        script.insert(script.end(), rest.begin(), rest.end());
        return script;
    };
    struct Case
    {
        const char* name;
        Server::Script script;
        bool found;
        bool failed; // no answer came: asked again only after a wait
        QByteArray description;
        QByteArray sent;     // everything the client sent
        int stallMs = 10000; // short where the server falls silent or trickles
    };
    const Case cases[] = {
        {"another greeting", {Server::SendFrame("cine esti!")}, false, false, {}, {}},
        {"closed before the greeting", {Server::Close()}, false, true, {}, {}},
        {"silent after connecting", {Server::Silence()}, false, true, {}, {}, 1000},
        {"refused identity",
         {Server::SendFrame("cine esti?"), Server::Receive(67), Server::SendFrame("autentificare esuata")},
         false,
         false,
         {},
         Record()},
        {"no description", greeted({Server::SendFrame("nu avem nimic")}), false, false, {}, Record() + kAsk},
        {"description cut short by a silence",
         greeted({Server::SendFrame("descriere", 100), Server::SendBytes(QByteArray(50, 'x')), Server::Silence()}),
         false,
         true,
         {},
         Record() + kAsk + kGoodbye,
         1000},
        {"description cut short by a close",
         greeted({Server::SendFrame("descriere", 100), Server::SendBytes(QByteArray(50, 'x')), Server::Close()}),
         false,
         true,
         {},
         Record() + kAsk},
        // Bytes that come in time for the stall limit, too slowly for the step's deadline.
        {"greeting trickled", {Server::Drip(Server::Frame("cine esti?"), 1, 100)}, false, true, {}, {}, 2000},
        {"description trickled",
         greeted({Server::SendFrame("descriere", 2000), Server::Drip(QByteArray(2000, 'x'), 10, 50)}),
         false,
         true,
         {},
         Record() + kAsk, // still trickling, the server reads no more
         2000},
        {"huge length",
         greeted({Server::SendFrame("descriere", 0x7fffffff), Server::Silence()}),
         false,
         true,
         {},
         Record() + kAsk + kGoodbye},
        {"negative length",
         greeted({Server::SendFrame("descriere", -5), Server::Silence()}),
         false,
         true,
         {},
         Record() + kAsk + kGoodbye},
        // Frames are accepted by their leading text, whatever follows it.
        {"greeting followed by other bytes",
         {Server::SendFrame("cine esti?ABCDEFGH", 99), Server::Receive(67),
          Server::SendFrame("autentificare reusita,continuam.xyz"), Server::Receive(260),
          Server::SendFrame("descriere...", 2), Server::SendBytes("ok")},
         true,
         false,
         "ok",
         Record() + kAsk + kGoodbye},
        {"empty description still offers an update",
         greeted({Server::SendFrame("descriere", 0)}),
         true,
         false,
         {},
         Record() + kAsk + kGoodbye},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.AddScript(c.script);
        UpdateSettings settings = Local(server.Port());
        settings.stallMs = c.stallMs;
        QElapsedTimer elapsed;
        elapsed.start();
        const UpdateCheckResult result = RunUpdateCheck(settings, true, kVersion, Answering({"127.0.0.1"}));
        // Every step ends by its deadline: three stall limits, plus the time its length takes.
        EXPECT_LT(elapsed.elapsed(), 60000);
        EXPECT_EQ(result.found, c.found);
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.description, c.description);
        EXPECT_EQ(result.answeringHost, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(OnlySession(server).received.toHex().toStdString(), c.sent.toHex().toStdString());
    }
}

// The description as the server sent it: UTF-8 when its bytes are valid UTF-8, else the Windows code
// page of Romanian, in which older servers send it.
TEST(UpdateCheck, TheDescriptionIsReadAsUtf8ElseAsWindows1250)
{
    const struct
    {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"Versiunea 2.4", QStringLiteral("Versiunea 2.4")},
        {"Corec\xC8\x9Bii: \xC8\x99\xC4\x83\xC3\xAE", QStringLiteral("Corecții: șăî")},
        {"Corec\xFEii: \xBA\xE3\xEE \xAA\xDE \x80", QStringLiteral("Corecţii: şăî ŞŢ €")},
        {"", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeUpdateDescription(c.bytes), c.text) << c.bytes.toHex().toStdString();
}

TEST(UpdateCheck, WithTheSettingOffOnlyTheProbeRuns)
{
    Server server;
    server.AddScript(Server::CheckOffering("x"));
    QStringList asked;
    const UpdateCheckResult result =
        RunUpdateCheck(Local(server.Port()), false, kVersion, Answering({"127.0.0.1"}, &asked));
    EXPECT_EQ(asked, QStringList{"127.0.0.1"});
    EXPECT_EQ(result.answeringHost, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(result.found);
    EXPECT_FALSE(result.failed);
    EXPECT_FALSE(server.WaitForSessions(1, 300));
    EXPECT_EQ(server.Accepted(), 0);
}

TEST(UpdateCheck, TheSecondaryHostServesWhenTheMakersHostIsSilent)
{
    Server server;
    server.AddScript(Server::CheckOffering("de pe gazda a doua"));
    UpdateSettings settings = Local(server.Port());
    settings.primaryHost = QStringLiteral("updates.maker.test");
    settings.secondaryHost = QStringLiteral("127.0.0.1");
    QStringList asked;
    UpdateCheckResult result = RunUpdateCheck(settings, true, kVersion, Answering({"127.0.0.1"}, &asked));
    EXPECT_EQ(asked, QStringList({"updates.maker.test", "127.0.0.1"}));
    EXPECT_EQ(result.answeringHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(result.description, QByteArray("de pe gazda a doua"));

    // Neither answers: no connection at all.
    asked.clear();
    result = RunUpdateCheck(settings, true, kVersion, Answering({}, &asked));
    EXPECT_EQ(asked, QStringList({"updates.maker.test", "127.0.0.1"}));
    EXPECT_TRUE(result.answeringHost.isEmpty());
    EXPECT_FALSE(result.found);
    EXPECT_TRUE(result.failed);

    // Nothing configured: nothing is asked, and nothing failed.
    asked.clear();
    result = RunUpdateCheck(UpdateSettings{}, true, kVersion, Answering({"127.0.0.1"}, &asked));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(server.Accepted(), 1);
}

TEST(HostProbe, AListeningHostAnswersAndAnUnroutableOneDoesNot)
{
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    EXPECT_TRUE(ProbeUpdateHost(QStringLiteral("127.0.0.1"), listening.serverPort(), 500));
    // An address reserved for documentation: neither an echo nor a connection comes back.
    EXPECT_FALSE(ProbeUpdateHost(QStringLiteral("192.0.2.1"), listening.serverPort(), 500));

    // The connection fallback by itself: a port nobody listens on does not answer.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    EXPECT_TRUE(TcpAnswers(QStringLiteral("127.0.0.1"), listening.serverPort(), 500));
    EXPECT_FALSE(TcpAnswers(QStringLiteral("127.0.0.1"), closedPort, 500));
}

TEST(HostProbe, EchoWhereThisProcessMaySendIt)
{
    const int echo = IcmpEcho(QStringLiteral("127.0.0.1"), 500);
    if (echo >= 0) {
        EXPECT_GT(echo, 0);
        EXPECT_EQ(IcmpEcho(QStringLiteral("192.0.2.1"), 500), 0);
        // With echoes allowed, the probe does not fall back to a connection: a closed port answers.
        EXPECT_TRUE(ProbeUpdateHost(QStringLiteral("127.0.0.1"), 1, 500));
        return;
    }
    if (qEnvironmentVariableIsSet("TIVRA_ECHO_CHILD"))
        FAIL() << "echo still not allowed inside the private network namespace";
    // Echoes are not allowed here: run this test again in a private network namespace that allows
    // them, where a root or suitably privileged run can make one.
    RerunTestUnshared(QStringLiteral("-n"),
                      QStringLiteral("echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range && ip link set lo up"),
                      {}, "TIVRA_ECHO_CHILD", 60000);
}
