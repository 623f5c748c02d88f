// The blocking TCP connection against real sockets on loopback: connecting by name and by address,
// a refusal, a host that never answers, a name server that never answers (in a private network
// whose name server the test plays), closing, and a peer that went away. Reading what came is
// tested through ReceiveExact (test_define.cpp).
#include "common/tcpconnection.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/appstate.h"
#include "support/unshared.h"

namespace {
constexpr char kPrivateNetwork[] = "TIVRA_PRIVATE_NETWORK";

sockaddr_in Loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listener on 127.0.0.1 that accepts nothing and whose queue is full, so that the system drops
// every further attempt unanswered, as a host that never answers does. Full() tells whether a
// filler attempt did stay unanswered here.
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 16 && !m_full; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_fillers.push_back(filler);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd wait{filler, POLLOUT, 0};
            m_full = ::poll(&wait, 1, 500) == 0;
        }
    }
    ~SilentListener()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    quint16 Port() const { return m_port; }
    bool Full() const { return m_full; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Sets `flag` after `ms`, on a thread of its own; `at` measures from then on.
class LaterSetter
{
public:
    LaterSetter(std::atomic<bool>& flag, int ms)
        : m_thread([&flag, ms, this] {
              std::this_thread::sleep_for(std::chrono::milliseconds(ms));
              m_at.start();
              flag = true;
          })
    {
    }
    ~LaterSetter()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Milliseconds since the flag was set (after Join).
    qint64 Join()
    {
        m_thread.join();
        return m_at.elapsed();
    }

private:
    QElapsedTimer m_at;
    std::thread m_thread;
};

TEST(TcpConnection, ConnectsByAddressAndByNameAndCarriesBytesBothWays)
{
    struct Case
    {
        const char* host;
        QHostAddress listen;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", QHostAddress(QHostAddress::LocalHost)},
        {"localhost", QHostAddress(QHostAddress::LocalHost)},
        {"::1", QHostAddress(QHostAddress::LocalHostIPv6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        QTcpServer server;
        if (!server.listen(c.listen)) {
            ASSERT_EQ(c.listen.protocol(), QAbstractSocket::IPv6Protocol);
            continue; // no IPv6 loopback here
        }
        TcpConnection connection;
        ASSERT_TRUE(connection.Connect(QString::fromLatin1(c.host), server.serverPort(), QDeadlineTimer(30000)));
        EXPECT_TRUE(connection.IsConnected());
        ASSERT_TRUE(server.waitForNewConnection(30000));
        QTcpSocket* peer = server.nextPendingConnection();
        EXPECT_EQ(connection.Write("ping", 4, 1000), 4);
        ASSERT_TRUE(peer->waitForReadyRead(30000));
        EXPECT_EQ(peer->readAll(), QByteArray("ping"));
        peer->write("pong");
        ASSERT_TRUE(peer->waitForBytesWritten(30000));
        ASSERT_TRUE(connection.WaitForReadyRead(30000));
        EXPECT_EQ(connection.Read(100), QByteArray("pong"));
        EXPECT_EQ(connection.BytesAvailable(), 0);
    }
}

TEST(TcpConnection, AClosedPortFailsAtOnce)
{
    const quint16 port = ClosedPort();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        TcpConnection connection;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(connection.Connect(QString::fromLatin1(host), port, QDeadlineTimer(60000)));
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_FALSE(connection.IsConnected());
    }
}

// The system would go on trying for minutes; a stop, the application ending or the deadline each
// end the attempt within a moment.
TEST(TcpConnection, AConnectThatGetsNoAnswerEndsAtAStopTheEndingOrTheDeadline)
{
    const SilentListener silent;
    if (!silent.Full())
        GTEST_SKIP() << "this system answers every connection attempt";
    const QString host = QStringLiteral("127.0.0.1");
    for (const bool ending : {false, true}) {
        SCOPED_TRACE(ending ? "application ending" : "stop");
        std::atomic<bool> stop{false};
        LaterSetter setter(ending ? AppState::ApplicationEnding : stop, 300);
        TcpConnection connection;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(connection.Connect(host, silent.Port(), QDeadlineTimer(120000), &stop));
        EXPECT_GE(timer.elapsed(), 250); // it did wait for an answer
        EXPECT_LT(setter.Join(), 10000);
        AppState::ApplicationEnding = false;
    }
    TcpConnection connection;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(connection.Connect(host, silent.Port(), QDeadlineTimer(500)));
    EXPECT_GE(timer.elapsed(), 400);
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST(TcpConnection, CloseLetsThePeerReadAllAndWaitsForItsEndOnlySoLong)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString host = QStringLiteral("127.0.0.1");

    // A peer that reads to the end and then closes: Close returns as soon as it did.
    {
        TcpConnection connection;
        ASSERT_TRUE(connection.Connect(host, server.serverPort(), QDeadlineTimer(30000)));
        ASSERT_TRUE(server.waitForNewConnection(30000));
        QTcpSocket* peer = server.nextPendingConnection();
        ASSERT_EQ(connection.Write("bye", 3, 1000), 3);
        QElapsedTimer timer;
        timer.start();
        std::thread closer([&] { connection.Close(60000); });
        QByteArray received;
        while (peer->state() == QAbstractSocket::ConnectedState && peer->waitForReadyRead(30000))
            received += peer->readAll();
        received += peer->readAll();
        closer.join();
        EXPECT_EQ(received, QByteArray("bye"));
        EXPECT_LT(timer.elapsed(), 30000);
        EXPECT_FALSE(connection.IsConnected());
    }
    // A peer that never closes: Close gives up at its limit, or at once on a stop.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "limit");
        TcpConnection connection;
        ASSERT_TRUE(connection.Connect(host, server.serverPort(), QDeadlineTimer(30000)));
        ASSERT_TRUE(server.waitForNewConnection(30000));
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        const std::atomic<bool> stop{stopped};
        QElapsedTimer timer;
        timer.start();
        connection.Close(stopped ? 60000 : 300, &stop);
        EXPECT_LT(timer.elapsed(), 10000);
        if (!stopped) {
            EXPECT_GE(timer.elapsed(), 250);
        }
        EXPECT_FALSE(connection.IsConnected());
    }
}

// Writing on after the peer has gone fails; it does not end the process with SIGPIPE.
TEST(TcpConnection, WritingToAPeerThatWentAwayFails)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    TcpConnection connection;
    ASSERT_TRUE(connection.Connect(QStringLiteral("127.0.0.1"), server.serverPort(), QDeadlineTimer(30000)));
    ASSERT_TRUE(server.waitForNewConnection(30000));
    server.nextPendingConnection()->abort();
    // Qt's sockets ignore SIGPIPE for the whole process; the program without them does not.
    struct sigaction usual = {};
    struct sigaction before = {};
    usual.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &usual, &before), 0);
    qint64 written = 0;
    QElapsedTimer timer;
    timer.start();
    while (written >= 0 && timer.elapsed() < 30000) {
        written = connection.Write("x", 1, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::sigaction(SIGPIPE, &before, nullptr);
    EXPECT_EQ(written, -1);
    EXPECT_FALSE(connection.IsConnected());
}

// ---------------------------------------------------------------- names, in a private network

bool InPrivateNetwork()
{
    return qEnvironmentVariableIsSet(kPrivateNetwork);
}

// Runs the current test again in a private network and mount namespace whose /etc/hosts names
// "both.test" with both loopback addresses and whose name server is 127.0.0.1, where the test
// itself plays it. Skipped where no such namespace can be made.
void RerunInPrivateNetwork()
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    const QString resolver = dir.filePath(QStringLiteral("resolv.conf"));
    for (const auto& [path, text] : {std::pair{hosts, "127.0.0.1 localhost\n::1 both.test\n127.0.0.1 both.test\n"},
                                     // A question the server does not answer takes a minute.
                                     std::pair{resolver, "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n"}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    RerunTestUnshared(QStringLiteral("-mn"),
                      QStringLiteral("mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/resolv.conf && "
                                     "ip link set lo up"),
                      {hosts, resolver}, kPrivateNetwork, 300000);
}

// A name server that takes every question and never answers, on 127.0.0.1:53.
class SilentNameServer
{
public:
    SilentNameServer()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(53);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (m_bound)
            m_thread = std::thread([this] {
                char question[1500];
                while (!m_over.load()) {
                    pollfd wait{m_fd, POLLIN, 0};
                    if (::poll(&wait, 1, 100) > 0 && ::recv(m_fd, question, sizeof question, 0) > 0)
                        ++m_questions;
                }
            });
    }
    ~SilentNameServer()
    {
        m_over = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool Bound() const { return m_bound; }
    int Questions() const { return m_questions.load(); }

private:
    int m_fd = -1;
    bool m_bound = false;
    std::atomic<bool> m_over{false};
    std::atomic<int> m_questions{0};
    std::thread m_thread;
};

TEST(TcpConnectionNames, ALookupThatGetsNoAnswerEndsAtAStopTheEndingOrTheDeadline)
{
    if (!InPrivateNetwork()) {
        RerunInPrivateNetwork();
        return;
    }
    const SilentNameServer nameServer;
    ASSERT_TRUE(nameServer.Bound());
    // Each asks a name of its own: nothing may come from an earlier question.
    for (const bool ending : {false, true}) {
        SCOPED_TRACE(ending ? "application ending" : "stop");
        const int before = nameServer.Questions();
        std::atomic<bool> stop{false};
        // Set once the lookup has asked the name server (or after 30 s, and then it did not).
        std::atomic<bool> asked{false};
        std::thread watcher([&] {
            QElapsedTimer waited;
            waited.start();
            while (nameServer.Questions() == before && waited.elapsed() < 30000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            asked = nameServer.Questions() > before;
        });
        LaterSetter setter(ending ? AppState::ApplicationEnding : stop, 1000);
        TcpConnection connection;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(connection.Connect(QString::fromLatin1(ending ? "ending.test" : "stop.test"), 31038,
                                        QDeadlineTimer(300000), &stop));
        EXPECT_GE(timer.elapsed(), 900); // it did wait for an answer
        EXPECT_LT(setter.Join(), 10000);
        AppState::ApplicationEnding = false;
        watcher.join();
        EXPECT_TRUE(asked.load());
    }
    TcpConnection connection;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(connection.Connect(QStringLiteral("deadline.test"), 31038, QDeadlineTimer(1000)));
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_LT(timer.elapsed(), 20000);
}

// Whichever address of a name comes first, a refusal there leads on to the other.
TEST(TcpConnectionNames, EachAddressOfANameIsTriedInTurn)
{
    if (!InPrivateNetwork()) {
        RerunInPrivateNetwork();
        return;
    }
    for (const QHostAddress& only :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        SCOPED_TRACE(only.toString().toStdString());
        QTcpServer server;
        ASSERT_TRUE(server.listen(only));
        TcpConnection connection;
        EXPECT_TRUE(connection.Connect(QStringLiteral("both.test"), server.serverPort(), QDeadlineTimer(30000)));
        EXPECT_TRUE(server.waitForNewConnection(30000));
    }
}
} // namespace
