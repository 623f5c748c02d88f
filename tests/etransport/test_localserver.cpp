// The local request port over real sockets: the reply table, the shared pending kind, escaping,
// bad input, one request at a time on the window thread, and the loopback-only listeners.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <QDir>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "anaf/batchpass.h"
#include "common/clock.h"
#include "etransport/kinds.h"
#include "etransport/localprotocol.h"
#include "etransport/localserver.h"
#include "support/freeport.h"
#include "support/pump.h"
#include "support/transportworld.h"

namespace {

// A program on this machine talking to the port. Waiting pumps the window thread's events, as
// the running application would.
class Peer
{
public:
    explicit Peer(quint16 port, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
    {
        socket.connectToHost(address, port);
        Pump(10000, [&]() { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    bool Connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void Send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // The next reply line without its CR LF; "<none>" when none came in time.
    QString Line(int ms = 30000)
    {
        if (!Pump(ms, [&]() { return socket.canReadLine(); }))
            return QStringLiteral("<none>");
        QByteArray line = socket.readLine();
        EXPECT_TRUE(line.endsWith("\r\n")) << line.toStdString();
        line.chop(2);
        return QString::fromLatin1(line);
    }
    QString Ask(const QByteArray& line)
    {
        Send(line + "\n");
        return Line();
    }
    bool Closed(int ms = 10000)
    {
        return Pump(ms, [&]() { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

    QTcpSocket socket;
};

// Hundreds of sockets at once need more than a shell's usual 1024 descriptors.
void RaiseOpenFileLimit(rlim_t wanted)
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class LocalServerTest : public ::testing::Test, public TransportWorld
{
protected:
    void SetUp() override
    {
        server = std::make_unique<LocalRequestServer>(main);
        port = FreePort();
        ASSERT_TRUE(server->Listen(port));
    }
    void TearDown() override { server.reset(); }

    QByteArray FileLine(const QString& name, const QByteArray& xml) { return "Pentru:" + Write(name, xml).toUtf8(); }

    std::unique_ptr<LocalRequestServer> server;
    quint16 port = 0;
};

} // namespace

TEST_F(LocalServerTest, ANotificationIsImportedUploadedAndAnsweredWithItsUit)
{
    Peer peer(port);
    const QByteArray file = FileLine("n.xml", TransportXml::Notification("F1"));
    EXPECT_EQ(peer.Ask("Notificare_eTransport"), "pentru cine?");
    EXPECT_EQ(server->Tag(), 1);
    const QString reply = peer.Ask(file);
    ASSERT_EQ(service.Uploads().size(), 1u);
    EXPECT_EQ(reply, "CUIT:" + service.Uploads()[0].uit);
    EXPECT_EQ(server->Tag(), 0);
    dm->qAvize.Refresh();
    ASSERT_EQ(dm->qAvize.RecordCount(), 1);
    EXPECT_EQ(dm->qAvize.AsInt("status"), 2);
    // The request held the busy state for its own work and ended it.
    EXPECT_EQ(shell.busyChanges, QList<int>({2, -1}));
    EXPECT_EQ(shell.position, 1);

    // The same file again: its row is found, nothing is sent again, the same UIT comes back.
    EXPECT_EQ(peer.Ask("Notificare_eTransport"), "pentru cine?");
    EXPECT_EQ(peer.Ask(file), reply);
    EXPECT_EQ(service.Uploads().size(), 1u);
}

// The replies that need no authority: file requests without a kind, kinds on other connections,
// wrong kinds, confirmation lines with a wrong count, and lines nobody waits for.
TEST_F(LocalServerTest, TheReplyTable)
{
    Peer a(port), b(port);
    const QByteArray notification = FileLine("n.xml", TransportXml::Notification("F1"));

    EXPECT_EQ(a.Ask("Pentru:/nowhere.xml"), "Eroare operatiune!!!");
    EXPECT_EQ(a.Ask("Corectie_eTransport"), "pentru cine?");
    EXPECT_EQ(a.Ask(notification), "err:Eroare structura fisier xml eTransport (Fiesierul selectat nu este corectie)!");
    // One kind serves one file request.
    EXPECT_EQ(a.Ask("Stergere_eTransport"), "pentru cine?");
    EXPECT_EQ(b.Ask(FileLine("s.xml", TransportXml::Deletion("UIT-S"))), "CUIT:UIT-S");
    EXPECT_EQ(b.Ask(FileLine("s2.xml", TransportXml::Deletion("UIT-T"))), "Eroare operatiune!!!");
    dm->qAvizeStergeri.Refresh();
    EXPECT_EQ(dm->qAvizeStergeri.RecordCount(), 1);

    EXPECT_EQ(a.Ask("Modificare_Vehicul_eTransport"), "pentru cine?");
    EXPECT_EQ(a.Ask(FileLine("m.xml", TransportXml::VehicleChange("UIT-M"))), "CUIT:UIT-M");

    // Confirmation lines with another count of fields.
    EXPECT_EQ(a.Ask("Confirmare:U1~12345678~10~Notificare_eTransport"), "err:Parametrii incorecti");
    EXPECT_EQ(a.Ask("Confirmare:U 1~12345678~10~Notificare_eTransport~2"), "err:Parametrii incorecti");
    EXPECT_EQ(a.Ask("Confirmare:"), "err:Parametrii incorecti");
    // With a kind pending, a confirmation line gets its own reply, then the question; the kind stays.
    EXPECT_EQ(a.Ask("Notificare_eTransport"), "pentru cine?");
    EXPECT_EQ(a.Ask("Confirmare:NOPE~12345678~10~Notificare_eTransport~2"),
              "err:Nu am reusit sa identific codul UIT pentru C.I.F.=12345678 intre notificarile transmise!!!");
    EXPECT_EQ(a.Line(), "pentru cine?");
    EXPECT_EQ(a.Ask("Confirmare:x~y"), "err:Parametrii incorecti");
    EXPECT_EQ(a.Line(), "pentru cine?");
    EXPECT_EQ(a.Ask("anything"), "pentru cine?");
    EXPECT_EQ(server->Tag(), 1);
    EXPECT_EQ(a.Ask("Pentru:relative/n.xml"), "err:Eroare incarcare!");

    // Nothing pending: a kind in other letter case, an empty line and other text get no reply;
    // the next reply is that of the next line.
    a.Send("notificare_etransport\n\nhello\n");
    EXPECT_EQ(a.Ask("Stergere_eTransport"), "pentru cine?");
    EXPECT_EQ(server->Tag(), 3);
}

TEST_F(LocalServerTest, UploadErrorsArriveOnOneLine)
{
    Peer peer(port);
    service.RefuseNextUpload({"A\nB", "C\r\nD"});
    EXPECT_EQ(peer.Ask("Notificare_eTransport"), "pentru cine?");
    EXPECT_EQ(peer.Ask(FileLine("n.xml", TransportXml::Notification("F1"))), "err:Eroare:A~n~B~n~Eroare:C~r~~n~D");

    // Unknown company, and a path outside ASCII (it names no file once its letters became "?").
    EXPECT_EQ(peer.Ask("Notificare_eTransport"), "pentru cine?");
    EXPECT_EQ(peer.Ask(FileLine("x.xml", TransportXml::Notification("F2", "RO999"))),
              "err:Codul fiscal din fisier 999 este diferit de !!!");
    const QString accented = Write(QString::fromUtf8("\xc8\x99.xml"), TransportXml::Notification("F3"));
    EXPECT_EQ(peer.Ask("Notificare_eTransport"), "pentru cine?");
    EXPECT_EQ(peer.Ask("Pentru:" + accented.toUtf8()), "err:Eroare incarcare!");
}

// A path that names no regular file is a missing file, whatever it names: never a hang.
TEST_F(LocalServerTest, PathsThatAreNoFilesFailPlainly)
{
    const QString fifo = home.Path("pipe.xml");
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    QDir().mkpath(home.Path("folder.xml"));
    const QString real = Write("n.xml", TransportXml::Notification("F1"));
    const QByteArray paths[] = {
        fifo.toUtf8(),       home.Path("folder.xml").toUtf8(), "/dev/zero", home.Path("none.xml").toUtf8(),
        " " + real.toUtf8(), real.toUtf8() + '\0' + "x",       QByteArray()};
    Peer peer(port);
    for (const QByteArray& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(peer.Ask("Notificare_eTransport"), "pentru cine?");
        EXPECT_EQ(peer.Ask("Pentru:" + path), "err:Eroare incarcare!");
    }
    EXPECT_TRUE(service.Uploads().empty());
    EXPECT_EQ(dm->db.Scalar("select count(*) from avize").toInt(), 0);
}

TEST_F(LocalServerTest, ConfirmationRepliesAreSentAsTheyAre)
{
    Peer peer(port);
    EXPECT_EQ(peer.Ask("Notificare_eTransport"), "pentru cine?");
    const QString uit = peer.Ask(FileLine("n.xml", TransportXml::Notification("F1"))).mid(5);
    ASSERT_FALSE(uit.isEmpty());
    EXPECT_EQ(peer.Ask("Confirmare:" + uit.toUtf8() + "~12345678~10~Notificare_eTransport~2"), "ok");
    dm->qAvize.Refresh();
    EXPECT_EQ(dm->qAvize.AsInt("status_confirmare"), 1);
    // A kind other than the notification's is acted on by nobody.
    EXPECT_EQ(peer.Ask("Confirmare:" + uit.toUtf8() + "~12345678~10~Corectie_eTransport~2"), "ok");
    // Line breaks of a confirmation's result are not escaped.
    service.RefuseNextUpload({"A", "B"});
    peer.Send("Confirmare:\"" + uit.toUtf8() + "\"~ 12345678 ~10~Notificare_eTransport~2\n");
    EXPECT_TRUE(Pump(30000, [&]() { return peer.socket.bytesAvailable() >= 18; }));
    EXPECT_EQ(peer.socket.readAll(), "Eroare:A\nEroare:B\r\n");
    // A type that is no number is refused before anything is stored.
    EXPECT_EQ(peer.Ask("Confirmare:" + uit.toUtf8() + "~12345678~x~Notificare_eTransport~2"),
              "Tip confirmare incorect: x");
    EXPECT_EQ(shell.busyChanges.count(-1), shell.busyChanges.count(2) + shell.busyChanges.count(1));
}

TEST_F(LocalServerTest, InvoiceRescanRunsOnceAndClearsItsMark)
{
    int rescans = 0;
    LocalRequestWork work;
    work.rescan = [&](MainContext&) { ++rescans; };
    work.importAndUpload = [](MainContext&, int, const QString&) { return QStringLiteral("CUIT:x"); };
    server->SetWork(work);
    Peer peer(port);
    EXPECT_EQ(peer.Ask("Notificare_eFactura"), "pentru cine?");
    EXPECT_TRUE(Pump(10000, [&]() { return rescans == 1; }));
    EXPECT_EQ(server->Tag(), 0);
    EXPECT_EQ(peer.Ask("Pentru:/x.xml"), "Eroare operatiune!!!");
    EXPECT_EQ(rescans, 1);
}

// Requests run one at a time, only while the system is not busy; while one waits the batch
// loops see the mark; a kind alone does not stop them; a request never ends a busy state it did
// not begin.
TEST_F(LocalServerTest, RequestsWaitForTheWindowOneAtATime)
{
    int running = 0, overlaps = 0, runs = 0;
    LocalRequestWork work;
    work.importAndUpload = [&](MainContext& context, int tip, const QString& path) {
        overlaps += running;
        ++running;
        context.Ui().ProcessMessages();
        Pump(100);
        --running;
        ++runs;
        return QStringLiteral("CUIT:%1:%2").arg(tip).arg(path);
    };
    server->SetWork(work);

    // The settings tab holds the busy state: a kind line does not end it, and does not stop the loops.
    shell.BeginBusy(1);
    Peer a(port), b(port);
    EXPECT_EQ(a.Ask("Stergere_eTransport"), "pentru cine?");
    EXPECT_TRUE(shell.busy);
    EXPECT_EQ(main.pendingRequest.load(), 0);

    // A file request waits while the system is busy, and the mark says so.
    a.Send("Pentru:/a.xml\n");
    EXPECT_TRUE(Pump(10000, [&]() { return main.pendingRequest.load() == 1; }));
    EXPECT_EQ(a.Line(500), "<none>");
    EXPECT_EQ(runs, 0);
    shell.EndBusy();
    EXPECT_EQ(a.Line(), "CUIT:2:/a.xml");
    EXPECT_EQ(main.pendingRequest.load(), 0);

    // Two connections at once: one after the other.
    EXPECT_EQ(a.Ask("Notificare_eTransport"), "pentru cine?");
    a.Send("Pentru:/1.xml\n");
    b.Send("Pentru:/2.xml\n");
    const QString first = a.Line(), second = b.Line();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(runs, 2);
    // Whichever ran second found no kind left.
    EXPECT_TRUE((first == "CUIT:0:/1.xml" && second == "Eroare operatiune!!!") ||
                (second == "CUIT:0:/2.xml" && first == "Eroare operatiune!!!"))
        << first.toStdString() << " / " << second.toStdString();
    EXPECT_EQ(main.pendingRequest.load(), 0);
}

// A batch pass of the window stops before its next row once a request waits, and the request
// runs as soon as the pass has ended.
TEST_F(LocalServerTest, AWaitingRequestStopsABatchAtItsNextRow)
{
    LocalRequestWork work;
    work.importAndUpload = [](MainContext&, int, const QString&) { return QStringLiteral("CUIT:x"); };
    server->SetWork(work);
    Peer peer(port);
    EXPECT_EQ(peer.Ask("Stergere_eTransport"), "pentru cine?");

    QVariantList keys;
    for (int i = 0; i < 1000; ++i)
        keys << i;
    int walked = 0;
    bool completed = true;
    {
        BatchPass pass(main, keys.size());
        ASSERT_TRUE(pass.Started());
        completed = pass.WalkKeys(
            keys,
            [&](const QVariant&) {
                if (++walked == 3)
                    peer.Send("Pentru:/x.xml\n");
                Pump(20); // the window's events, as a pass lets them through
            },
            BatchCadence{});
        EXPECT_EQ(peer.Line(200), "<none>"); // still inside the pass
    }
    EXPECT_FALSE(completed);
    EXPECT_LT(walked, 1000);
    EXPECT_EQ(peer.Line(), "CUIT:x");
    EXPECT_EQ(main.pendingRequest.load(), 0);
}

// A kind outlives the connection that announced it; it serves the next file request from anyone,
// and alone it holds no batch back.
TEST_F(LocalServerTest, AKindOutlivesItsConnection)
{
    {
        Peer announcer(port);
        EXPECT_EQ(announcer.Ask("Stergere_eTransport"), "pentru cine?");
    }
    Pump(200);
    EXPECT_EQ(server->Tag(), 3);
    EXPECT_EQ(main.pendingRequest.load(), 0);
    Peer other(port);
    EXPECT_EQ(other.Ask(FileLine("s.xml", TransportXml::Deletion("UIT-S"))), "CUIT:UIT-S");
    EXPECT_EQ(server->Tag(), 0);
}

TEST_F(LocalServerTest, BadInputNeverStopsTheServer)
{
    // A line longer than the protocol allows closes that connection only.
    Peer longLine(port);
    longLine.Send(QByteArray(LocalRequestProtocol::kMaxLineLength + 10, 'x'));
    EXPECT_TRUE(longLine.Closed());
    Peer exact(port);
    EXPECT_EQ(exact.Ask("Notificare_eTransport"), "pentru cine?");
    EXPECT_EQ(exact.Ask("Pentru:" + QByteArray(LocalRequestProtocol::kMaxLineLength - 7, 'y')),
              "err:Eroare incarcare!");

    // Binary garbage, NUL bytes and bytes above 127: answered by the table, nothing more.
    Peer garbage(port);
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise += char((i * 7919 + 13) % 256);
    garbage.Send(noise.replace('\n', ' ') + "\n");
    EXPECT_EQ(garbage.Ask("Modificare_Vehicul_eTransport"), "pentru cine?");
    EXPECT_EQ(garbage.Ask(QByteArray("\0\x01\xff", 3)), "pentru cine?");
    EXPECT_EQ(garbage.Ask(QByteArray("Pentru:\0", 8)), "err:Eroare incarcare!");

    // Many connections at once: each one is answered, or has given its place to a newer one.
    std::vector<std::unique_ptr<QTcpSocket>> many;
    for (int i = 0; i < LocalRequestServer::kMaxConnections + 20; ++i) {
        many.push_back(std::make_unique<QTcpSocket>());
        many.back()->connectToHost(QHostAddress::LocalHost, port);
        many.back()->write("Pentru:/x.xml\n");
    }
    const auto settled = [&]() {
        for (const auto& socket : many) {
            if (!socket->canReadLine() && socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(Pump(120000, settled));
    int answered = 0;
    for (const auto& socket : many) {
        if (socket->canReadLine()) {
            ++answered;
            EXPECT_EQ(socket->readLine(), "Eroare operatiune!!!\r\n");
        }
    }
    EXPECT_GT(answered, 0);
    many.clear();
    Peer fresh(port);
    EXPECT_EQ(fresh.Ask("Stergere_eTransport"), "pentru cine?");
}

// Another program reaches the port on the loopback addresses only.
TEST_F(LocalServerTest, NotReachableOnOtherAddresses)
{
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.isLinkLocal())
            continue;
        QTcpSocket outside;
        outside.connectToHost(address, port);
        EXPECT_FALSE(outside.waitForConnected(1000)) << address.toString().toStdString();
    }
    Peer v6(port, QHostAddress(QHostAddress::LocalHostIPv6));
    if (v6.Connected()) {
        EXPECT_EQ(v6.Ask("Notificare_eTransport"), "pentru cine?");
    }
}

// Peers that connect and say nothing, or dribble a line a byte at a time, never keep a real
// client out: a new connection takes the place of the one idle longest, and a connection without
// a whole line for 30 s (on the program's clock) is closed, unless its request still waits.
TEST_F(LocalServerTest, SlowPeersNeverKeepAClientOut)
{
    RaiseOpenFileLimit(4096);
    Clock::SetNowForTesting(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    const auto open = [](const std::vector<std::unique_ptr<QTcpSocket>>& sockets) {
        return int(std::count_if(sockets.begin(), sockets.end(), [](const auto& socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        }));
    };

    // 500 connections that each send half a line and nothing more.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 500; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, port);
        silent.back()->write("Notificare_");
    }
    EXPECT_TRUE(Pump(120000, [&]() {
        return std::all_of(silent.begin(), silent.end(), [](const auto& socket) {
            return socket->state() == QAbstractSocket::UnconnectedState ||
                   (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0);
        });
    }));
    Peer first(port);
    EXPECT_EQ(first.Ask("Notificare_eTransport"), "pentru cine?");
    EXPECT_TRUE(Pump(30000, [&]() { return open(silent) <= LocalRequestServer::kMaxConnections; }));
    silent.clear();

    // On a fresh server: 100 peers that say one line and then dribble a byte a second; meanwhile
    // clients come and are served, and one waits for its request while the system is busy.
    server = std::make_unique<LocalRequestServer>(main);
    port = FreePort();
    ASSERT_TRUE(server->Listen(port));
    LocalRequestWork work;
    work.importAndUpload = [](MainContext&, int, const QString&) { return QStringLiteral("CUIT:x"); };
    server->SetWork(work);
    std::vector<std::unique_ptr<QTcpSocket>> dribbling;
    for (int i = 0; i < 100; ++i) {
        dribbling.push_back(std::make_unique<QTcpSocket>());
        dribbling.back()->connectToHost(QHostAddress::LocalHost, port);
        dribbling.back()->write("Stergere_eTransport\n");
    }
    // Each one has been taken in (the kernel may hold some back for a while).
    ASSERT_TRUE(Pump(60000, [&]() {
        return std::all_of(dribbling.begin(), dribbling.end(),
                           [](const auto& socket) { return socket->canReadLine(); });
    }));
    Peer waiting(port);
    for (int second = 1; second <= 35; ++second) {
        for (const auto& socket : dribbling)
            socket->write("x");
        Pump(20);
        Clock::AdvanceForTesting(1000);
        if (second == 10) {
            Peer client(port);
            EXPECT_EQ(client.Ask("Modificare_Vehicul_eTransport"), "pentru cine?");
            shell.BeginBusy(1);
            waiting.Send("Pentru:/w.xml\n");
        }
        if (second == 28) {
            // The idle check has run meanwhile: only those whose places the two newcomers took
            // are gone.
            Pump(1500);
            EXPECT_GE(open(dribbling), 98);
        }
    }
    EXPECT_TRUE(Pump(30000, [&]() { return open(dribbling) == 0; }));
    // The connection whose request waits is still there, and gets its reply.
    EXPECT_TRUE(waiting.Connected());
    shell.EndBusy();
    EXPECT_EQ(waiting.Line(), "CUIT:x");
}

// Rescan requests merge while one waits, whichever connection sends them; each connection waits
// for its own: what it sends after a rescan line is taken only once that rescan has run.
TEST_F(LocalServerTest, RescanRequestsMergeAndEachConnectionWaitsForItsOwn)
{
    int rescans = 0;
    LocalRequestWork work;
    work.rescan = [&](MainContext&) {
        ++rescans;
        Pump(200); // a scan takes its time, letting the window's events through
    };
    work.importAndUpload = [](MainContext&, int, const QString&) { return QStringLiteral("CUIT:x"); };
    server->SetWork(work);
    Peer a(port), b(port);

    // 200 lines in one write: one rescan (two when the lines arrive in two pieces).
    a.Send(QByteArray("Notificare_eFactura\n").repeated(200));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(a.Line(), "pentru cine?") << i;
    // Another program's request is answered as soon as that rescan has run.
    EXPECT_EQ(b.Ask("Notificare_eTransport"), "pentru cine?");
    EXPECT_EQ(b.Ask("Pentru:/b.xml"), "CUIT:x");
    EXPECT_TRUE(Pump(10000, [&]() { return main.pendingRequest.load() == 0; }));
    EXPECT_GE(rescans, 1);
    EXPECT_LE(rescans, 2);

    // While the system is busy: both connections ask for a rescan, and a sends a kind line after
    // it, which waits for a's rescan.
    rescans = 0;
    shell.BeginBusy(1);
    a.Send("Notificare_eFactura\nStergere_eTransport\n");
    b.Send("Notificare_eFactura\n");
    EXPECT_EQ(a.Line(), "pentru cine?");
    EXPECT_EQ(b.Line(), "pentru cine?");
    EXPECT_EQ(a.Line(300), "<none>");
    EXPECT_EQ(server->Tag(), 0);
    EXPECT_EQ(main.pendingRequest.load(), 1);
    shell.EndBusy();
    EXPECT_EQ(a.Line(), "pentru cine?");
    EXPECT_EQ(rescans, 1);
    EXPECT_EQ(server->Tag(), 3);
}
