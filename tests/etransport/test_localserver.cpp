// The local request port over real sockets: the reply table, the shared pending kind, escaping,
// bad input, one request at a time on the window thread, the loopback-only listeners, who may
// use the port at all, and requests whose programs stop sending, go, or stay quiet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QThread>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "anaf/batchpass.h"
#include "common/clock.h"
#include "etransport/kinds.h"
#include "etransport/localprotocol.h"
#include "etransport/localserver.h"
#include "etransport/peerowner.h"
#include "etransport/requestpath.h"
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
        Pump(60000, [&]() { return socket.state() == QAbstractSocket::ConnectedState; });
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

// An end of a connection as Qt's sockets name it.
TcpEndpoint End(const QHostAddress& address, quint16 port)
{
    TcpEndpoint end;
    end.port = port;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        end.family = AF_INET;
        const quint32 network = htonl(address.toIPv4Address());
        std::memcpy(end.address.data(), &network, sizeof network);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        end.family = AF_INET6;
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(end.address.data(), v6.c, sizeof v6.c);
    }
    return end;
}

// Hundreds of sockets at once need more than a shell's usual 1024 descriptors.
void RaiseOpenFileLimit(rlim_t wanted)
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A plain blocking client on the loopback address, for where the window thread must not turn
// meanwhile. Only system calls: a forked child uses it too. -1 when it cannot connect.
int RawConnect(quint16 port, bool v6 = false)
{
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const timeval limit{60, 0}; // a wide margin, never reached when the server answers
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int connected = -1;
    if (v6) {
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (connected != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `lines` reply lines have come, the server closed, or the time limit; what came.
QByteArray RawReadLines(int fd, int lines)
{
    QByteArray got;
    char buffer[4096];
    while (got.count("\r\n") < lines) {
        const ssize_t read = ::read(fd, buffer, sizeof buffer);
        if (read <= 0)
            break;
        got.append(buffer, read);
    }
    return got;
}

// A program on a plain socket, doing what Qt's sockets cannot: stop sending and go on reading
// (a half-close), or reach 127.0.0.1 from an IPv6 socket (as Java and Python programs do).
// Reading pumps the window thread's events, as the running application would.
class RawPeer
{
public:
    enum class Family
    {
        V4,
        V6,
        V4FromV6, // an IPv6 socket connected to ::ffff:127.0.0.1
    };
    explicit RawPeer(quint16 port, Family family = Family::V4)
    {
        if (family == Family::V4) {
            fd = RawConnect(port);
            return;
        }
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        ::inet_pton(AF_INET6, family == Family::V6 ? "::1" : "::ffff:127.0.0.1", &address.sin6_addr);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Close();
    }
    ~RawPeer() { Close(); }
    bool Connected() const { return fd >= 0; }
    void Send(const QByteArray& bytes)
    {
        ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    }
    // Sends no more; goes on reading.
    void StopSending() { ::shutdown(fd, SHUT_WR); }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // What has come once `lines` reply lines have, or the server has ended the connection.
    QByteArray Read(int lines)
    {
        Pump(60000, [&]() {
            char buffer[4096];
            ssize_t read;
            while ((read = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                got.append(buffer, read);
            // An end of file, or a reset (a close with lines unread): either way the end.
            ended = ended || read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            return ended || got.count("\r\n") >= lines;
        });
        return std::exchange(got, {});
    }

    int fd = -1;
    bool ended = false; // the server has closed its end
    QByteArray got;
};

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

    // Counts the times the server held waiting requests back (the window busy or at work).
    void CountHeld()
    {
        QObject::connect(server.get(), &LocalRequestServer::RequestsHeld, [this]() { ++held; });
    }

    // `count` connections that each send `bytes`, opened in waves that fit the listen backlog
    // (15): many at once would overflow it, and the kernel tries a connection it dropped again
    // only seconds later. Each wave is taken in before the next comes, which a probe's answer
    // shows: connections are taken in the order they came.
    std::vector<std::unique_ptr<QTcpSocket>> OpenInWaves(int count, const QByteArray& bytes)
    {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        while (int(sockets.size()) < count) {
            for (int i = 0; i < 10 && int(sockets.size()) < count; ++i) {
                sockets.push_back(std::make_unique<QTcpSocket>());
                sockets.back()->connectToHost(QHostAddress::LocalHost, port);
                sockets.back()->write(bytes);
            }
            Peer probe(port);
            EXPECT_EQ(probe.Ask("Confirmare:"), "err:Parametrii incorecti");
        }
        return sockets;
    }

    QStringList ErrorLogRows()
    {
        QStringList rows;
        for (const SqlRow& row : dm->db.Select("select tip from log where acces='Eroare' order by rowid"))
            rows << row.values[0].toString();
        return rows;
    }

    std::unique_ptr<LocalRequestServer> server;
    quint16 port = 0;
    int held = 0;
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
    // The kernel's trees hold "regular files" too (a process's environment): never read.
    const QString link = home.Path("env.xml");
    ASSERT_TRUE(QFile::link("/proc/self/environ", link));
    const QByteArray paths[] = {fifo.toUtf8(),       home.Path("folder.xml").toUtf8(),
                                "/dev/zero",         home.Path("none.xml").toUtf8(),
                                " " + real.toUtf8(), real.toUtf8() + '\0' + "x",
                                QByteArray(),        "/proc/self/environ",
                                "/proc/self/status", "/sys/kernel/uevent_seqnum",
                                link.toUtf8(),       home.Path("in/../../../../../../proc/self/status").toUtf8()};
    Peer peer(port);
    for (const QByteArray& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(peer.Ask("Notificare_eTransport"), "pentru cine?");
        EXPECT_EQ(peer.Ask("Pentru:" + path), "err:Eroare incarcare!");
    }
    EXPECT_TRUE(service.Uploads().empty());
    EXPECT_EQ(dm->db.Scalar("select count(*) from avize").toInt(), 0);
}

// The kernel's trees are known by the file system of the file itself, wherever they are mounted
// (a procfs under the user's home, say); a file is never judged by its path (/dev/shm holds
// files like any other folder).
TEST(RequestPath, KernelTreesAreKnownByTheirFileSystem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the kernel's trees elsewhere needs root";
    TestHome home;
    const QString proc = home.Path("myproc"), sys = home.Path("mysys"), plain = home.Path("n.xml");
    QDir().mkpath(proc);
    QDir().mkpath(sys);
    TestHome::WriteFile(plain, TransportXml::Notification("F1"));
    const QString shm = QStringLiteral("/dev/shm/tivra-request-%1.xml").arg(::getpid());
    const bool haveShm = QFileInfo(QStringLiteral("/dev/shm")).isDir();
    if (haveShm)
        TestHome::WriteFile(shm, TransportXml::Notification("F2"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A mount namespace of the child's own: the mounts end with it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", QFile::encodeName(proc).constData(), "proc", 0, nullptr) != 0 ||
            ::mount("sysfs", QFile::encodeName(sys).constData(), "sysfs", 0, nullptr) != 0)
            ::_exit(100);
        int wrong = 0;
        wrong |= IsUsableRequestPath(proc + "/self/environ") ? 1 : 0;
        wrong |= IsUsableRequestPath(proc + "/self/status") ? 2 : 0;
        wrong |= IsUsableRequestPath(sys + "/kernel/uevent_seqnum") ? 4 : 0;
        wrong |= IsUsableRequestPath(plain) ? 0 : 8;
        wrong |= !haveShm || IsUsableRequestPath(shm) ? 0 : 16;
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (haveShm)
        QFile::remove(shm);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 procfs environ, 2 procfs status, 4 sysfs, 8 a plain file, 16 /dev/shm";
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
    EXPECT_TRUE(Pump(60000, [&]() { return rescans == 1; }));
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

    // A file request waits while the system is busy, and the mark says so: the server has looked
    // at it and held it back.
    CountHeld();
    a.Send("Pentru:/a.xml\n");
    EXPECT_TRUE(Pump(60000, [&]() { return held > 0; }));
    EXPECT_EQ(main.pendingRequest.load(), 1);
    EXPECT_FALSE(a.socket.canReadLine());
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
    CountHeld();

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
        // Still inside the pass: the request has been looked at and held back.
        EXPECT_TRUE(Pump(60000, [&]() { return held > 0; }));
        EXPECT_FALSE(peer.socket.canReadLine());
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
    EXPECT_EQ(main.pendingRequest.load(), 0);
    EXPECT_EQ(server->Tag(), 3);
    Peer other(port);
    EXPECT_EQ(other.Ask(FileLine("s.xml", TransportXml::Deletion("UIT-S"))), "CUIT:UIT-S");
    EXPECT_EQ(server->Tag(), 0);
    dm->qAvizeStergeri.Refresh();
    EXPECT_EQ(dm->qAvizeStergeri.RecordCount(), 1);
    EXPECT_EQ(service.Uploads().size(), 1u);
}

// A whole line is a request whatever its program does next. Each one here stops sending or goes
// while its request waits for the window (busy meanwhile): every declaration is imported and
// uploaded, and whoever still reads gets the reply, then the end of the connection.
TEST_F(LocalServerTest, AWholeLineIsCarriedOutWhateverThePeerDoesNext)
{
    enum class Then
    {
        Waits,
        StopsSendingAndReads,
        Goes,
        SendsAllAndStopsSending, // printf '...\n...\n' | nc -N
    };
    const struct
    {
        const char* name;
        RawPeer::Family family;
        Then then;
    } cases[] = {
        {"waits", RawPeer::Family::V4, Then::Waits},
        {"stops sending, reads", RawPeer::Family::V4, Then::StopsSendingAndReads},
        {"goes", RawPeer::Family::V4, Then::Goes},
        {"sends both lines and stops sending", RawPeer::Family::V4, Then::SendsAllAndStopsSending},
        {"IPv6 socket to 127.0.0.1, stops sending, reads", RawPeer::Family::V4FromV6, Then::StopsSendingAndReads},
        {"::1, goes", RawPeer::Family::V6, Then::Goes},
    };
    int imported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(port, c.family);
        if (!peer.Connected() && c.family != RawPeer::Family::V4)
            continue; // no IPv6 loopback here
        ASSERT_TRUE(peer.Connected());
        const QString number = QStringLiteral("F%1").arg(imported + 1);
        const QByteArray file = FileLine(number + ".xml", TransportXml::Notification(number)) + "\n";
        const size_t uploads = service.Uploads().size();
        shell.BeginBusy(1);
        if (c.then == Then::SendsAllAndStopsSending) {
            peer.Send("Notificare_eTransport\n" + file);
            peer.StopSending();
            EXPECT_EQ(peer.Read(1), "pentru cine?\r\n");
        } else {
            peer.Send("Notificare_eTransport\n");
            EXPECT_EQ(peer.Read(1), "pentru cine?\r\n");
            peer.Send(file);
            if (c.then == Then::StopsSendingAndReads)
                peer.StopSending();
            if (c.then == Then::Goes)
                peer.Close();
        }
        ASSERT_TRUE(Pump(60000, [&]() { return main.pendingRequest.load() == 1; }));
        Pump(100); // the end of its sending reaches the server before the window is free
        shell.EndBusy();
        ASSERT_TRUE(Pump(60000, [&]() { return service.Uploads().size() == uploads + 1; }));
        ++imported;
        const QByteArray reply = "CUIT:" + service.Uploads().back().uit.toLatin1() + "\r\n";
        if (c.then != Then::Goes) {
            EXPECT_EQ(peer.Read(1), reply);
        }
        if (c.then == Then::StopsSendingAndReads || c.then == Then::SendsAllAndStopsSending) {
            // Everything answered, the server ends the connection.
            EXPECT_EQ(peer.Read(1), "");
            EXPECT_TRUE(peer.ended);
        }
        EXPECT_TRUE(Pump(60000, [&]() { return main.pendingRequest.load() == 0; }));
    }
    dm->qAvize.Refresh();
    EXPECT_EQ(dm->qAvize.RecordCount(), imported);
    EXPECT_GE(imported, 4);
}

// "Notificare_eFactura" from a program that reads its question and goes at once still rescans.
TEST_F(LocalServerTest, ARescanAskedByAPeerThatGoesAtOnceRuns)
{
    int rescans = 0;
    LocalRequestWork work;
    work.rescan = [&](MainContext&) { ++rescans; };
    server->SetWork(work);
    for (int i = 1; i <= 3; ++i) {
        shell.BeginBusy(1);
        {
            RawPeer peer(port);
            peer.Send("Notificare_eFactura\n");
            EXPECT_EQ(peer.Read(1), "pentru cine?\r\n");
        }
        Pump(100);
        EXPECT_EQ(rescans, i - 1);
        shell.EndBusy();
        EXPECT_TRUE(Pump(60000, [&]() { return rescans == i; }));
    }
    EXPECT_TRUE(Pump(60000, [&]() { return main.pendingRequest.load() == 0; }));
    EXPECT_EQ(server->Tag(), 0);
}

// The user's own programs keep their connections as long as they like: quiet ones are still
// served a minute later on the program's clock. Beyond the cap a new one is told why and closed,
// which is logged once; a place that frees up is taken again.
TEST_F(LocalServerTest, ConnectionsLiveUntilTheirPeerClosesThemUpToACap)
{
    RaiseOpenFileLimit(4096);
    Clock::SetNowForTesting(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    std::vector<std::unique_ptr<Peer>> quiet;
    while (int(quiet.size()) < LocalRequestServer::kMaxConnections) {
        quiet.push_back(std::make_unique<Peer>(port));
        ASSERT_EQ(quiet.back()->Ask("Confirmare:"), "err:Parametrii incorecti") << quiet.size();
    }
    const QString refusal = LocalRequestProtocol::kTooManyConnections;
    for (int i = 0; i < 2; ++i) {
        Peer over(port);
        EXPECT_EQ(over.Line(), refusal);
        EXPECT_TRUE(over.Closed());
    }
    // One refused that goes on writing after the refusal has come, a line at a time, before it
    // reads: each write goes through (none meets a reset), and the refusal waits to be read.
    {
        RawPeer late(port);
        ASSERT_TRUE(late.Connected());
        char first;
        ASSERT_EQ(::recv(late.fd, &first, 1, MSG_PEEK), 1); // blocking: the refusal has been sent
        QThread::msleep(200);
        late.Send("Notificare_eTransport\n");
        QThread::msleep(200); // what a closed end would answer has come back by now
        late.Send("Pentru:/home/utilizator/Declarații/aviz_însoțire_0000012345.xml\n");
        EXPECT_EQ(late.Read(1), LocalRequestProtocol::ToWire(refusal));
    }

    Clock::AdvanceForTesting(61000);
    Pump(1500);
    for (const auto& peer : quiet)
        EXPECT_TRUE(peer->Connected());
    EXPECT_EQ(quiet.front()->Ask("Confirmare:"), "err:Parametrii incorecti");
    EXPECT_EQ(quiet.back()->Ask("Stergere_eTransport"), "pentru cine?");

    // One place frees up: it is taken again (once the server has seen the close).
    quiet.pop_back();
    QString answer;
    for (int attempt = 0; attempt < 200 && answer != "err:Parametrii incorecti"; ++attempt) {
        Peer next(port);
        answer = next.Ask("Confirmare:");
        if (answer == refusal)
            Pump(50);
    }
    EXPECT_EQ(answer, "err:Parametrii incorecti");
    EXPECT_TRUE(Pump(60000, [&]() { return !ErrorLogRows().isEmpty(); }));
    Pump(200);
    EXPECT_EQ(ErrorLogRows(),
              QStringList{"Cerere locala refuzata: sunt deja 256 de conexiuni deschise la portul local. "
                          "Programele care le-au deschis trebuie sa le inchida dupa raspuns."});
}

// Programs that ask and go have their requests carried out once the window is free.
// The waiting requests stay bounded: beyond the bound a new one is refused plainly at once and
// nothing of it is done.
TEST_F(LocalServerTest, RequestsOfPeersThatWentRunWithinTheBound)
{
    RaiseOpenFileLimit(4096);
    QStringList ran;
    LocalRequestWork work;
    work.confirm = [&](MainContext&, const QStringList& fields) {
        ran << fields.value(0);
        return QStringLiteral("ok");
    };
    server->SetWork(work);
    QStringList expected;
    shell.BeginBusy(1);
    for (int i = 0; i < LocalRequestServer::kMaxWaitingRequests + 20; ++i) {
        const int fd = RawConnect(port);
        ASSERT_GE(fd, 0) << i;
        // An answer first: the server has taken the connection in and knows whose it is.
        const QByteArray probe = "Confirmare:\n";
        ASSERT_EQ(::write(fd, probe.constData(), size_t(probe.size())), probe.size());
        ASSERT_EQ(RawReadLines(fd, 1), "err:Parametrii incorecti\r\n") << i;
        const QByteArray ask = "Confirmare:U" + QByteArray::number(i) + "~12345678~10~Notificare_eTransport~2\n";
        ASSERT_EQ(::write(fd, ask.constData(), size_t(ask.size())), ask.size());
        if (i >= LocalRequestServer::kMaxWaitingRequests) {
            EXPECT_EQ(RawReadLines(fd, 1), "err:Prea multe cereri in asteptare, reincercati mai tarziu!\r\n") << i;
        }
        ::close(fd);
        if (i < LocalRequestServer::kMaxWaitingRequests) {
            expected << "U" + QString::number(i);
            ASSERT_TRUE(Pump(60000, [&]() { return main.pendingRequest.load() == i + 1; })) << i;
        }
    }
    EXPECT_TRUE(ran.isEmpty());
    shell.EndBusy();
    EXPECT_TRUE(Pump(120000, [&]() { return main.pendingRequest.load() == 0; }));
    EXPECT_EQ(ran, expected);

    Peer live(port);
    EXPECT_EQ(live.Ask("Confirmare:U9~12345678~10~Notificare_eTransport~2"), "ok");
    EXPECT_EQ(ran.size(), expected.size() + 1);
}

// A program whose owner cannot be told is refused unanswered, whatever it asks: one that went
// before it was taken in, and any while the kernel cannot be asked. Each reason is logged once,
// saying what to do.
TEST_F(LocalServerTest, PeersOfUnknownOwnerAreRefusedAndLoggedOnce)
{
    int runs = 0;
    LocalRequestWork work;
    work.importAndUpload = [&](MainContext&, int, const QString&) { return ++runs, QStringLiteral("CUIT:x"); };
    work.confirm = [&](MainContext&, const QStringList&) { return ++runs, QStringLiteral("ok"); };
    server->SetWork(work);
    std::atomic<bool> gone{true}, kernelAnswers{true};
    std::atomic<int> asked{0}, answered{0};
    server->SetOwnerLookup([&](const TcpEndpoint& peer, const TcpEndpoint& local) {
        if (!kernelAnswers) {
            return PeerOwner{PeerOwner::Outcome::Unknown, 0,
                             QStringLiteral("sock_diag: Operation not permitted; /proc/net/tcp: Permission denied")};
        }
        // The kernel is asked only once the program has closed its connection.
        ++asked;
        for (int i = 0; i < 60000 && !gone; ++i)
            QThread::msleep(1);
        const PeerOwner owner = LookUpTcpPeerOwner(peer, local);
        ++answered;
        return owner;
    });
    const QByteArray ask =
        "Stergere_eTransport\nPentru:/tmp/x.xml\nConfirmare:U1~12345678~10~Notificare_eTransport~2\n";
    for (int i = 1; i <= 2; ++i) {
        gone = false;
        const int fd = RawConnect(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(Pump(60000, [&]() { return asked == i; }));
        ASSERT_EQ(::write(fd, ask.constData(), size_t(ask.size())), ask.size());
        ::close(fd);
        gone = true;
        ASSERT_TRUE(Pump(60000, [&]() { return answered == i; }));
    }
    kernelAnswers = false;
    for (int i = 0; i < 2; ++i) {
        RawPeer peer(port);
        peer.Send(ask);
        EXPECT_EQ(peer.Read(1), "");
        EXPECT_TRUE(peer.ended);
    }
    kernelAnswers = true;
    Peer own(port);
    EXPECT_EQ(own.Ask("Confirmare:"), "err:Parametrii incorecti");
    EXPECT_TRUE(Pump(60000, [&]() { return ErrorLogRows().size() >= 2; }));
    EXPECT_EQ(ErrorLogRows(),
              QStringList({"Cerere locala refuzata: programul care a trimis-o si-a inchis conexiunea inainte ca "
                           "utilizatorul lui sa poata fi verificat. Programul trebuie sa tina conexiunea deschisa pana "
                           "primeste raspunsul.",
                           "Cerere locala refuzata: nu se poate afla utilizatorul programului care a trimis-o "
                           "(sock_diag: Operation not permitted; /proc/net/tcp: Permission denied). Cererile locale "
                           "sunt primite numai de la programele utilizatorului curent: permiteti aplicatiei "
                           "diagnosticarea socketurilor sau citirea /proc/net/tcp si /proc/net/tcp6."}));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(server->Tag(), 0);
    EXPECT_EQ(main.pendingRequest.load(), 0);
}

// Refusals are logged once an episode, not once a run: programs that send and close at once,
// before their owner can be learned, are logged at the first refusal and those after it counted.
// An episode ends an hour after its last refusal (on the program's clock) with its count written,
// and the next refusal starts an episode of its own; refusals that never pause for an hour are
// logged again once an hour, with the count of those between; the server's end writes the count
// of the episode under way.
TEST_F(LocalServerTest, EveryEpisodeOfRefusalsEndsWithItsCountWritten)
{
    Clock::SetNowForTesting(QDateTime(QDate(2025, 11, 3), QTime(9, 0)));
    LocalRequestWork work;
    work.confirm = [](MainContext&, const QStringList&) { return QStringLiteral("ok"); };
    server->SetWork(work);
    std::atomic<bool> gone{true};
    std::atomic<int> asked{0};
    server->SetOwnerLookup([&](const TcpEndpoint& peer, const TcpEndpoint& local) {
        ++asked;
        // The kernel is asked only once the program has closed its connection.
        for (int i = 0; i < 60000 && !gone; ++i)
            QThread::msleep(1);
        return LookUpTcpPeerOwner(peer, local);
    });
    // A program that sends its request and goes; then one of the user's own, whose answer shows
    // that the refusal before it has been seen to.
    const auto sendAndGo = [&]() {
        gone = false;
        const int before = asked;
        const int fd = RawConnect(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(Pump(60000, [&]() { return asked > before; }));
        const QByteArray ask = "Confirmare:U1~12345678~10~Notificare_eTransport~2\n";
        ASSERT_EQ(::write(fd, ask.constData(), size_t(ask.size())), ask.size());
        ::close(fd);
        gone = true;
        Peer own(port);
        EXPECT_EQ(own.Ask("Confirmare:U2~12345678~10~Notificare_eTransport~2"), "ok");
    };
    const QString refusal = "Cerere locala refuzata: programul care a trimis-o si-a inchis conexiunea inainte ca "
                            "utilizatorul lui sa poata fi verificat. Programul trebuie sa tina conexiunea deschisa "
                            "pana primeste raspunsul.";
    const QString counted = refusal + " Alte cereri refuzate din acelasi motiv dupa mesajul precedent: ";
    constexpr qint64 kMinute = 60 * 1000;
    sendAndGo(); // 9:00
    sendAndGo();
    Clock::AdvanceForTesting(40 * kMinute);
    sendAndGo(); // 9:40
    Clock::AdvanceForTesting(LocalRequestServer::kRefusalRowEveryMs - 1);
    EXPECT_EQ(ErrorLogRows(), QStringList{refusal});
    // An hour after the last refusal the episode has ended: its count is written.
    Clock::AdvanceForTesting(1);
    QStringList rows{refusal, counted + "2, ultima la 2025-11-03 09:40:00."};
    EXPECT_EQ(ErrorLogRows(), rows);
    Clock::AdvanceForTesting(3 * LocalRequestServer::kRefusalRowEveryMs);
    EXPECT_EQ(ErrorLogRows(), rows);

    // 13:40: a new episode, its refusals never an hour apart; the row again at 14:40 or after.
    sendAndGo();
    rows << refusal;
    for (int i = 0; i < 3; ++i) {
        Clock::AdvanceForTesting(35 * kMinute);
        sendAndGo(); // 14:15, 14:50 (logged with the two before), 15:25
    }
    rows << counted + "1.";
    EXPECT_EQ(ErrorLogRows(), rows);
    // The server goes: the refusal counted since the 14:50 row is written.
    server.reset();
    rows << counted + "1, ultima la 2025-11-03 15:25:00.";
    EXPECT_EQ(ErrorLogRows(), rows);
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

    // Many connections open at once: each one is answered, or told that too many requests wait or
    // that every place is taken. They come in waves that fit the listen backlog (15): a burst
    // beyond it has the kernel drop connections and try them again only seconds later, and on a
    // loaded machine some not before their program gives up.
    RaiseOpenFileLimit(4096);
    std::vector<std::unique_ptr<QTcpSocket>> many;
    const auto settled = [&]() {
        for (const auto& socket : many) {
            if (!socket->canReadLine() && socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        }
        return true;
    };
    for (int i = 0; i < LocalRequestServer::kMaxConnections + 20; ++i) {
        many.push_back(std::make_unique<QTcpSocket>());
        many.back()->connectToHost(QHostAddress::LocalHost, port);
        many.back()->write("Pentru:/x.xml\n");
        if (many.size() % 10 == 0) {
            ASSERT_TRUE(Pump(120000, settled));
        }
    }
    EXPECT_TRUE(Pump(120000, settled));
    QMap<QByteArray, int> replies;
    for (const auto& socket : many)
        ++replies[socket->readLine()];
    EXPECT_GT(replies.take("Eroare operatiune!!!\r\n"), 0);
    EXPECT_GT(replies.take(LocalRequestProtocol::ToWire(LocalRequestProtocol::kTooManyConnections)), 0);
    replies.remove(LocalRequestProtocol::ToWire(LocalRequestProtocol::kTooManyWaiting));
    EXPECT_TRUE(replies.isEmpty()) << replies.firstKey().toStdString();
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

// The server listens on the loopback addresses where the port is free, and false when it is free
// on neither; and on its own port again at once after closing, while connections it ended still
// linger there.
TEST_F(LocalServerTest, ListensWhereThePortIsFree)
{
    // The server ends the connection first: its end lingers on the port after both have closed.
    Peer ended(port);
    ended.Send("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(ended.Closed(60000));
    server->Close();
    EXPECT_FALSE(server->IsListening());
    ASSERT_TRUE(server->Listen(port));
    EXPECT_TRUE(server->IsListening());
    Peer again(port);
    ASSERT_TRUE(again.Connected());
    EXPECT_EQ(again.Ask("Stergere_eTransport"), "pentru cine?");

    const quint16 taken = FreePort();
    {
        QTcpServer everywhere;
        ASSERT_TRUE(everywhere.listen(QHostAddress::Any, taken));
        EXPECT_FALSE(server->Listen(taken));
        EXPECT_FALSE(server->IsListening());
    }
    bool hasV6 = false;
    {
        QTcpServer probe;
        hasV6 = probe.listen(QHostAddress::LocalHostIPv6);
    }
    QTcpServer v4Only;
    ASSERT_TRUE(v4Only.listen(QHostAddress::LocalHost, taken));
    EXPECT_EQ(server->Listen(taken), hasV6);
    if (hasV6) {
        Peer v6(taken, QHostAddress(QHostAddress::LocalHostIPv6));
        EXPECT_EQ(v6.Ask("Stergere_eTransport"), "pentru cine?");
    }
}

// A process out of descriptors cannot take a new connection in: it waits in the kernel, and the
// server's thread does not wake over and over meanwhile. Once descriptors are free again it is
// served.
TEST_F(LocalServerTest, AConnectionWaitsWhileNoDescriptorIsLeft)
{
    const auto cpuMicroseconds = []() {
        rusage usage = {};
        ::getrusage(RUSAGE_SELF, &usage);
        return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
               usage.ru_stime.tv_usec;
    };
    // Every descriptor below a lowered limit taken, but the one the program that connects takes.
    struct NoDescriptorsLeft
    {
        rlimit saved = {};
        std::vector<int> taken;
        NoDescriptorsLeft()
        {
            ::getrlimit(RLIMIT_NOFILE, &saved);
            const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::close(lowestFree);
            rlimit lowered = saved;
            lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, rlim_t(lowestFree) + 16);
            ::setrlimit(RLIMIT_NOFILE, &lowered);
            int fd;
            while ((fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
                taken.push_back(fd);
            ::close(taken.back());
            taken.pop_back();
        }
        ~NoDescriptorsLeft()
        {
            for (const int fd : taken)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &saved);
        }
    };
    auto starved = std::make_unique<NoDescriptorsLeft>();
    const int fd = RawConnect(port);
    ASSERT_GE(fd, 0);
    const QByteArray ask = "Stergere_eTransport\n";
    ASSERT_EQ(::write(fd, ask.constData(), size_t(ask.size())), ask.size());
    const qint64 before = cpuMicroseconds();
    QThread::msleep(2000);
    // A thread that tried again and again would have spent most of that time.
    EXPECT_LT(cpuMicroseconds() - before, 500000);
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1); // not taken in, so not answered either
    starved.reset();
    EXPECT_EQ(RawReadLines(fd, 1), "pentru cine?\r\n");
    ::close(fd);
    Peer fresh(port);
    EXPECT_EQ(fresh.Ask("Stergere_eTransport"), "pentru cine?");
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
    // A later connection's answer: a's lines were looked at before it, and the kind line held.
    Peer c(port);
    EXPECT_EQ(c.Ask("Confirmare:"), "err:Parametrii incorecti");
    EXPECT_FALSE(a.socket.canReadLine());
    EXPECT_EQ(server->Tag(), 0);
    EXPECT_EQ(main.pendingRequest.load(), 1);
    shell.EndBusy();
    EXPECT_EQ(a.Line(), "pentru cine?");
    EXPECT_EQ(rescans, 1);
    EXPECT_EQ(server->Tag(), 3);
}

// The owner of the other end of a connection, as the kernel's TCP tables give it: the live socket
// whose own end is the peer's, never a listener or one that lingers after its program closed it;
// an IPv6 socket that reached an IPv4 address is in the IPv6 table.
TEST(PeerOwner, ReadFromTheTcpTables)
{
    if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        GTEST_SKIP() << "the fixture is written as a little-endian kernel writes the table";
    const QByteArray tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:7A5F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 51234 1\n"
        "   1: 0100007F:7A5F 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 51240 1\n"
        "   2: 0100007F:D431 0100007F:7A5F 01 00000000:00000000 00:00000000 00000000 65534        0 51239 1\n"
        "   3: 0100007F:D432 0100007F:7A5F 06 00000000:00000000 03:00001234 00000000     0        0 0 3\n"
        "   4: 0200007F:D433 0100007F:7A5F 01 00000000:00000000 00:00000000 00000000  1000        0 51250 1\n";
    const QByteArray tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:D480 00000000000000000000000001000000:7A5F 01 00000000:00000000 "
        "00:00000000 00000000  1001        0 61234 1\n"
        "   1: 0000000000000000FFFF00000100007F:D434 0000000000000000FFFF00000100007F:7A5F 01 00000000:00000000 "
        "00:00000000 00000000  1002        0 61300 1\n";
    const QHostAddress v4(QStringLiteral("127.0.0.1")), v6(QStringLiteral("::1"));
    const struct
    {
        const char* name;
        const QByteArray& table;
        TcpEndpoint peer, local;
        std::optional<uid_t> owner;
    } cases[] = {
        {"another account's client", tcp, End(v4, 54321), End(v4, 31327), 65534},
        {"a second loopback address", tcp, End(QHostAddress(QStringLiteral("127.0.0.2")), 54323), End(v4, 31327), 1000},
        {"closed, lingering", tcp, End(v4, 54322), End(v4, 31327), std::nullopt},
        {"gone", tcp, End(v4, 54329), End(v4, 31327), std::nullopt},
        {"the listener", tcp, End(v4, 31327), End(QHostAddress(QStringLiteral("0.0.0.0")), 0), std::nullopt},
        {"IPv6", tcp6, End(v6, 54400), End(v6, 31327), 1001},
        {"IPv6 asked in the IPv4 table", tcp, End(v6, 54400), End(v6, 31327), std::nullopt},
        {"an IPv4 end written as IPv6", tcp, End(QHostAddress(QStringLiteral("::ffff:127.0.0.1")), 54321),
         End(v4, 31327), 65534},
        {"an IPv6 socket's IPv4 ends, in the IPv6 table", tcp6, End(v4, 54324), End(v4, 31327), 1002},
        {"an IPv6 socket's IPv4 ends, in the IPv4 table", tcp, End(v4, 54324), End(v4, 31327), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TcpPeerOwnerInTable(c.table, c.peer, c.local), c.owner) << c.name;

    // The real tables and the kernel agree on connections of this process, from an IPv4 socket
    // and from an IPv6 one that reached the IPv4 address.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    for (const bool fromV6 : {false, true}) {
        SCOPED_TRACE(fromV6 ? "IPv6 socket" : "IPv4 socket");
        RawPeer client(listener.serverPort(), fromV6 ? RawPeer::Family::V4FromV6 : RawPeer::Family::V4);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(Pump(60000, [&]() { return listener.hasPendingConnections(); }));
        std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
        const TcpEndpoint peer = End(accepted->peerAddress(), accepted->peerPort());
        const TcpEndpoint local = End(accepted->localAddress(), accepted->localPort());
        for (const auto& [how, lookup] :
             {std::pair{"tables", &LookUpTcpPeerOwnerInTables}, std::pair{"kernel", &LookUpTcpPeerOwner}}) {
            const PeerOwner owner = lookup(peer, local);
            EXPECT_EQ(owner.outcome, PeerOwner::Outcome::Found) << how << " " << owner.failure.toStdString();
            EXPECT_EQ(owner.uid, ::geteuid()) << how;
        }
        client.Close();
        EXPECT_TRUE(Pump(60000, [&]() {
            return LookUpTcpPeerOwner(peer, local).outcome == PeerOwner::Outcome::Gone &&
                   LookUpTcpPeerOwnerInTables(peer, local).outcome == PeerOwner::Outcome::Gone;
        }));
    }
}

// A program of another account (a child that becomes "nobody") is closed unanswered, whatever it
// asks, and nothing of what it asks is done; the first refusal is logged, once.
TEST_F(LocalServerTest, AnotherAccountsProgramIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a program under another account (the table test covers the lookup)";
    int runs = 0;
    LocalRequestWork work;
    work.importAndUpload = [&](MainContext&, int, const QString&) { return ++runs, QStringLiteral("CUIT:x"); };
    work.rescan = [&](MainContext&) { ++runs; };
    server->SetWork(work);
    const std::string request =
        ("Notificare_eTransport\n" + FileLine("n.xml", TransportXml::Notification("F1")) + "\nNotificare_eFactura\n")
            .toStdString();
    for (const bool v6 : {false, false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only system calls from here on.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            const int fd = RawConnect(port, v6);
            if (fd < 0)
                ::_exit(11);
            if (::write(fd, request.data(), request.size()) < 0) {
                // The server may close before everything was sent: that is a refusal too.
            }
            char buffer[256];
            ssize_t read;
            ssize_t total = 0;
            while ((read = ::read(fd, buffer, sizeof buffer)) > 0)
                total += read;
            // 0: closed without a word (reset, or an end of file); 1: answered; 12: no end in time.
            ::_exit(total > 0 ? 1 : read < 0 && errno != ECONNRESET ? 12 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (v6 && WEXITSTATUS(status) == 11)
            continue; // no IPv6 loopback here
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Our own account is served as before; by then the window thread has had the refusals.
    Peer own(port);
    EXPECT_EQ(own.Ask("Confirmare:"), "err:Parametrii incorecti");
    EXPECT_TRUE(Pump(60000, [&]() { return !ErrorLogRows().isEmpty(); }));
    EXPECT_EQ(ErrorLogRows(),
              QStringList{"Cerere locala refuzata: conexiune de la alt utilizator al calculatorului (uid 65534)"});
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(server->Tag(), 0);
    EXPECT_EQ(main.pendingRequest.load(), 0);
}

// What a web page makes a browser send runs nothing: the connection is closed unanswered at the
// browser's request line (or a header of one), and the lines after it are never requests.
TEST_F(LocalServerTest, BrowserShapedRequestsRunNothing)
{
    int runs = 0;
    LocalRequestWork work;
    work.importAndUpload = [&](MainContext&, int, const QString&) { return ++runs, QStringLiteral("CUIT:x"); };
    work.rescan = [&](MainContext&) { ++runs; };
    work.confirm = [&](MainContext&, const QStringList&) { return ++runs, QStringLiteral("ok"); };
    server->SetWork(work);
    const QByteArray lines = "Notificare_eTransport\n" + FileLine("n.xml", TransportXml::Notification("F1")) +
                             "\nConfirmare:U1~12345678~10~Notificare_eTransport~2\nNotificare_eFactura\n";
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray shapes[] = {
        "POST / HTTP/1.1\r\n" + host +
            "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(lines.size()) + "\r\n\r\n" + lines,
        "GET /Notificare_eFactura HTTP/1.1\r\n" + host + "\r\n",
        "PUT /x HTTP/1.0\n" + lines,
        "Origin: https://pagina.example\r\n" + lines,
    };
    for (const QByteArray& shape : shapes) {
        SCOPED_TRACE(shape.left(20).toStdString());
        Peer browser(port);
        browser.Send(shape);
        EXPECT_TRUE(browser.Closed(60000));
        EXPECT_EQ(browser.socket.bytesAvailable(), 0);
    }
    // A header after the protocol's lines ends the connection there: what follows is never read.
    Peer mixed(port);
    EXPECT_EQ(mixed.Ask("Stergere_eTransport"), "pentru cine?");
    mixed.Send(host + FileLine("s.xml", TransportXml::Deletion("UIT-S")) + "\n");
    EXPECT_TRUE(mixed.Closed(60000));
    EXPECT_EQ(mixed.socket.bytesAvailable(), 0);

    EXPECT_EQ(runs, 0);
    EXPECT_EQ(server->Tag(), 3);
    EXPECT_EQ(main.pendingRequest.load(), 0);
}
