// One instance per data root: the lock, the "show" word over the owner-only socket, and where
// that socket lives.
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/envvar.h"
#include "support/pump.h"

#include "platform/singleinstance.h"

namespace {
struct ShowCounter
{
    explicit ShowCounter(SingleInstance& instance)
    {
        QObject::connect(&instance, &SingleInstance::ShowRequested, [this]() { ++count; });
    }
    int count = 0;
};

sockaddr_un AddressOf(const QString& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min(size_t(name.size()), sizeof address.sun_path - 1));
    return address;
}

// A peer on a plain socket, as any program of the user's may be.
class RawPeer
{
public:
    explicit RawPeer(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un address = AddressOf(path);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return m_connected; }
    bool Send(const QByteArray& bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Says it has no more to say, and waits for the other side to hang up.
    void StopSending() { ::shutdown(m_fd, SHUT_WR); }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Whether the other side hung up (the first instance never writes to a peer).
    bool HungUp() const
    {
        pollfd entry = {m_fd, POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, 0) == 1 && ::recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
    }

private:
    int m_fd;
    bool m_connected = false;
};

// How many sockets this process holds open.
int OpenSockets()
{
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (const dirent* entry = folder ? ::readdir(folder) : nullptr) {
        char target[64] = {};
        const QByteArray link = QByteArray("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
            ++count;
    }
    if (folder)
        ::closedir(folder);
    return count;
}

// How many sockets a program this process starts now would find open (those not closed on exec).
int SocketsAStartedProgramInherits()
{
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/bin/ls", "ls", "-l", "/proc/self/fd", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    QByteArray listing;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        listing.append(buffer, qsizetype(std::max<ssize_t>(got, 0)));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? int(listing.count("socket:")) : -1;
}

// This test program run again as the first start of `root` (the test SingleInstanceProcess below):
// it says "<listening>" once it listens and "<shown>" for each "show" it takes.
class FirstStartProcess
{
public:
    explicit FirstStartProcess(const QString& root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TIVRA_TEST_FIRST_START_ROOT"), root);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=SingleInstanceProcess.FirstStartUntilKilled")});
    }
    ~FirstStartProcess()
    {
        m_process.kill();
        m_process.waitForFinished(60000);
    }
    FirstStartProcess(const FirstStartProcess&) = delete;
    FirstStartProcess& operator=(const FirstStartProcess&) = delete;

    // Waits until it said `word` `times` times in all.
    bool Said(const QByteArray& word, int times = 1)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_output.count(word) < times && clock.elapsed() < 60000) {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAllStandardOutput();
        }
        return m_output.count(word) >= times;
    }
    void Kill()
    {
        m_process.kill();
        m_process.waitForFinished(60000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};
} // namespace

TEST(SingleInstanceProcess, FirstStartUntilKilled)
{
    const QString root = qEnvironmentVariable("TIVRA_TEST_FIRST_START_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "the first start that the other tests run as a process of its own";
    SingleInstance first(root);
    ASSERT_TRUE(first.TryBecomeFirst());
    QObject::connect(&first, &SingleInstance::ShowRequested, []() {
        std::printf("<shown>\n");
        std::fflush(stdout);
    });
    std::printf("<listening>\n");
    std::fflush(stdout);
    Pump(600000);
}

TEST(SingleInstance, SecondOnTheSameRootAsksTheFirstToShow)
{
    QTemporaryDir root;
    SingleInstance first(root.path());
    ASSERT_TRUE(first.TryBecomeFirst());
    ShowCounter shows(first);

    SingleInstance second(root.path() + QStringLiteral("/."));
    EXPECT_FALSE(second.TryBecomeFirst(200));
    EXPECT_TRUE(second.AskRunningToShow(2000));
    EXPECT_TRUE(Pump(60000, [&]() { return shows.count == 1; }));
}

TEST(SingleInstance, OtherRootsAreIndependent)
{
    QTemporaryDir a;
    QTemporaryDir b;
    SingleInstance first(a.path());
    SingleInstance other(b.path());
    EXPECT_TRUE(first.TryBecomeFirst());
    EXPECT_TRUE(other.TryBecomeFirst());
    EXPECT_NE(SingleInstance::SocketPath(a.path()), SingleInstance::SocketPath(b.path()));
}

TEST(SingleInstance, OnlyTheExactWordShows)
{
    QTemporaryDir root;
    SingleInstance first(root.path());
    ASSERT_TRUE(first.TryBecomeFirst());
    ShowCounter shows(first);

    for (const QByteArray& word : {QByteArray("hide"), QByteArray("showshow"), QByteArray(4096, 's')}) {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::SocketPath(root.path()));
        ASSERT_TRUE(socket.waitForConnected(30000));
        socket.write(word);
        socket.waitForBytesWritten(30000);
        socket.disconnectFromServer();
        Pump(150);
    }
    EXPECT_EQ(shows.count, 0);
}

TEST(SingleInstance, ReleasedLockLetsTheNextStartBeFirst)
{
    QTemporaryDir root;
    {
        SingleInstance first(root.path());
        ASSERT_TRUE(first.TryBecomeFirst());
    }
    SingleInstance next(root.path());
    EXPECT_TRUE(next.TryBecomeFirst());
    // The new holder keeps later starts out.
    SingleInstance third(root.path());
    EXPECT_FALSE(third.TryBecomeFirst(100));
}

TEST(SingleInstance, OwnerlessLockIsTakenOverOnceItIsOld)
{
    QTemporaryDir root;
    const QString lock = root.path() + "/tivra.lock";
    QFile empty(lock);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly)); // its writer died before naming itself
    empty.close();
    {
        SingleInstance fresh(root.path());
        EXPECT_FALSE(fresh.TryBecomeFirst(0)); // maybe still being written
    }
    ASSERT_TRUE(empty.open(QIODevice::ReadWrite));
    ASSERT_TRUE(empty.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    empty.close();
    SingleInstance later(root.path());
    EXPECT_TRUE(later.TryBecomeFirst(0));
}

// The socket lives where only its user can reach it: in the runtime folder the session made, else
// in a folder of the data root's own (also when the runtime folder is open to others), else, for a
// root too long for a socket's name, in this user's folder of the temporary folder.
TEST(SingleInstance, TheSocketLivesInAFolderOnlyItsUserCanEnter)
{
    QTemporaryDir runtime, shared, root, deep;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    const QString longRoot = deep.path() + QLatin1Char('/') + QString(110, QLatin1Char('r'));
    ASSERT_TRUE(QDir().mkpath(longRoot));
    const QString ownTemp = QDir::tempPath() + QStringLiteral("/tivra-") + QString::number(::geteuid());
    const struct
    {
        const char* name;
        QByteArray runtimeFolder; // empty: not set
        QString root;
        QString folder;
    } cases[] = {
        {"the runtime folder", runtime.path().toUtf8(), root.path(), runtime.path()},
        {"no runtime folder", {}, root.path(), root.path() + "/run"},
        {"a runtime folder others may write to", shared.path().toUtf8(), root.path(), root.path() + "/run"},
        {"a relative runtime folder", "run", root.path(), root.path() + "/run"},
        {"a root too long for a socket's name", {}, longRoot, ownTemp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<EnvVar> env;
        if (c.runtimeFolder.isEmpty())
            env.emplace("XDG_RUNTIME_DIR");
        else
            env.emplace("XDG_RUNTIME_DIR", c.runtimeFolder);
        SingleInstance first(c.root);
        ASSERT_TRUE(first.TryBecomeFirst(1000));
        ShowCounter shows(first);
        const QString path = SingleInstance::SocketPath(c.root);
        EXPECT_EQ(QFileInfo(path).absolutePath(), c.folder);
        struct stat info = {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        ASSERT_EQ(::stat(QFile::encodeName(c.folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u);

        SingleInstance second(c.root);
        EXPECT_FALSE(second.TryBecomeFirst(100));
        EXPECT_TRUE(second.AskRunningToShow(2000));
        EXPECT_TRUE(Pump(60000, [&]() { return shows.count == 1; }));
    }
}

// Nothing of another account's is trusted: a "run" folder it made first leaves the first start
// without a socket rather than with one in that folder, and a socket it holds under the name is
// never told "show".
TEST(SingleInstance, AnotherAccountsFolderOrSocketIsNeverTrusted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make files of another account";
    EnvVar noRuntime("XDG_RUNTIME_DIR");
    {
        QTemporaryDir root;
        const QString run = root.path() + "/run";
        ASSERT_TRUE(QDir().mkdir(run));
        ASSERT_EQ(::chown(QFile::encodeName(run).constData(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstance::SocketPath(root.path()), QString());
        SingleInstance first(root.path());
        EXPECT_TRUE(first.TryBecomeFirst(100));
        EXPECT_TRUE(QDir(run).isEmpty());
        SingleInstance second(root.path());
        EXPECT_FALSE(second.TryBecomeFirst(100));
        EXPECT_FALSE(second.AskRunningToShow(300));
    }
    QTemporaryDir root;
    SingleInstance first(root.path());
    ASSERT_TRUE(first.TryBecomeFirst());
    ShowCounter shows(first);
    const QByteArray socket = QFile::encodeName(SingleInstance::SocketPath(root.path()));
    ASSERT_EQ(::chown(socket.constData(), 65534, 65534), 0);
    SingleInstance second(root.path());
    EXPECT_FALSE(second.AskRunningToShow(300));
    ASSERT_EQ(::chown(socket.constData(), ::geteuid(), ::getegid()), 0);
    EXPECT_TRUE(second.AskRunningToShow(2000));
    EXPECT_TRUE(Pump(60000, [&]() { return shows.count == 1; }));
}

// Two processes, as two starts of the program are: the second asks the first to show. A first start
// that was killed leaves its lock and its socket file behind; the socket answers no one, and the
// next start takes both over and is reached in its turn.
TEST(SingleInstance, AFirstStartInAnotherProcessIsAskedToShowAndOutlivedWhenKilled)
{
    QTemporaryDir root;
    FirstStartProcess process(root.path());
    ASSERT_TRUE(process.Said("<listening>"));
    {
        SingleInstance second(root.path());
        EXPECT_FALSE(second.TryBecomeFirst(100));
        EXPECT_TRUE(second.AskRunningToShow(30000));
        EXPECT_TRUE(process.Said("<shown>"));
    }

    process.Kill();
    const QString path = SingleInstance::SocketPath(root.path());
    struct stat left = {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &left), 0);
    ASSERT_TRUE(S_ISSOCK(left.st_mode));
    EXPECT_TRUE(QFile::exists(root.path() + "/tivra.lock"));
    {
        SingleInstance asking(root.path());
        EXPECT_FALSE(asking.AskRunningToShow(300));
    }

    SingleInstance next(root.path());
    ASSERT_TRUE(next.TryBecomeFirst(1000));
    ShowCounter shows(next);
    SingleInstance third(root.path());
    EXPECT_FALSE(third.TryBecomeFirst(100));
    EXPECT_TRUE(third.AskRunningToShow(30000));
    EXPECT_TRUE(Pump(60000, [&]() { return shows.count == 1; }));
}

// Peers that say nothing, part of the word, or the word in pieces: none holds the first up (a later
// start is heard meanwhile), each is hung up on once it ended or after a short while, and only the
// whole word shows.
TEST(SingleInstance, PeersThatSayTooLittleHoldNothingUp)
{
    QTemporaryDir root;
    SingleInstance first(root.path());
    ASSERT_TRUE(first.TryBecomeFirst());
    ShowCounter shows(first);
    const QString path = SingleInstance::SocketPath(root.path());

    const struct
    {
        const char* name;
        QList<QByteArray> pieces; // sent one by one
        bool stopsSending;        // else it keeps the connection open, silent
        bool shows;
    } cases[] = {
        {"nothing, kept open", {}, false, false},
        {"half the word, kept open", {"sh"}, false, false},
        {"nothing, then done", {}, true, false},
        {"half the word, then done", {"sh"}, true, false},
        {"the word in two pieces", {"sh", "ow"}, false, true},
        {"the word and a line end, then done", {"show\n"}, true, true},
    };
    std::vector<std::unique_ptr<RawPeer>> peers;
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers.push_back(std::make_unique<RawPeer>(path));
        ASSERT_TRUE(peers.back()->Connected());
        for (const QByteArray& piece : c.pieces) {
            ASSERT_TRUE(peers.back()->Send(piece));
            Pump(50);
        }
        if (c.stopsSending)
            peers.back()->StopSending();
        expected += c.shows ? 1 : 0;
    }
    {
        RawPeer gone(path); // connects and leaves at once
        ASSERT_TRUE(gone.Connected());
    }

    SingleInstance second(root.path());
    EXPECT_TRUE(second.AskRunningToShow(30000));
    ++expected;
    for (size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(Pump(60000, [&]() { return peers[i]->HungUp(); }));
    }
    EXPECT_TRUE(Pump(60000, [&]() { return shows.count >= expected; }));
    EXPECT_EQ(shows.count, expected);
}

// The word is taken only from programs of the first's own user, even when another account could
// reach the socket. A program of the other account's is hung up on without being heard; one of the
// own user's, set up the same way, is heard.
TEST(SingleInstance, OnlyTheOwnUsersProgramsAreHeard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a program as another account";
    QTemporaryDir runtime;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
    EnvVar runtimeFolder("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QTemporaryDir root;
    SingleInstance first(root.path());
    ASSERT_TRUE(first.TryBecomeFirst());
    ShowCounter shows(first);
    const QString path = SingleInstance::SocketPath(root.path());
    ASSERT_EQ(QFileInfo(path).absolutePath(), runtime.path());
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    const sockaddr_un address = AddressOf(path);

    for (const uid_t account : {uid_t(65534), ::geteuid()}) {
        SCOPED_TRACE(account);
        const int before = shows.count;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only system calls from here on; 0: the first hung up after the word was sent.
            ::alarm(60);
            if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0)
                ::_exit(10);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                ::_exit(11);
            // A peer hung up on at once may find the connection closed before it says anything.
            const ssize_t sent = ::send(fd, "show", 4, MSG_NOSIGNAL);
            if (sent != 4 && !(sent < 0 && (errno == EPIPE || errno == ECONNRESET)))
                ::_exit(12);
            char byte = 0;
            const ssize_t got = ::read(fd, &byte, 1);
            ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 13);
        }
        int status = 0;
        EXPECT_TRUE(Pump(60000, [&]() { return ::waitpid(child, &status, WNOHANG) == child; }));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "10 no such account, 11 not let in, 12 not sent, 13 not hung up on";
        EXPECT_EQ(shows.count - before, account == ::geteuid() ? 1 : 0);
    }
}

// Whatever the umask, the socket file is its owner's alone (its folder may be open to others, as a
// runtime folder may be).
TEST(SingleInstance, TheSocketFileIsItsOwnersAloneWhateverTheUmask)
{
    QTemporaryDir runtime;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
    EnvVar runtimeFolder("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QTemporaryDir root;
    const mode_t umask = ::umask(0);
    SingleInstance first(root.path());
    const bool isFirst = first.TryBecomeFirst();
    ::umask(umask);
    ASSERT_TRUE(isFirst);
    const QString path = SingleInstance::SocketPath(root.path());
    ASSERT_EQ(QFileInfo(path).absolutePath(), runtime.path());
    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
}

// The first start leaves nothing behind: no socket of its own (the listening one, those it accepted)
// stays open after it, none is handed down to a program it starts, and its socket file goes with it,
// but not a file that took that name meanwhile.
TEST(SingleInstance, NothingIsLeftOpenOrHandedDownAndOnlyItsOwnFileGoes)
{
    QTemporaryDir root;
    const QString path = SingleInstance::SocketPath(root.path());
    const int open = OpenSockets();
    const int inherited = SocketsAStartedProgramInherits();
    ASSERT_GE(inherited, 0);
    std::optional<RawPeer> silent;
    {
        SingleInstance first(root.path());
        ASSERT_TRUE(first.TryBecomeFirst());
        silent.emplace(path);
        ASSERT_TRUE(silent->Connected());
        // The listening socket, the peer's end and the end the first accepted.
        ASSERT_TRUE(Pump(60000, [&]() { return OpenSockets() == open + 3; }));
        EXPECT_EQ(SocketsAStartedProgramInherits(), inherited);
    }
    EXPECT_EQ(OpenSockets(), open + 1);
    EXPECT_TRUE(silent->HungUp());
    EXPECT_FALSE(QFileInfo::exists(path));
    silent.reset();

    {
        SingleInstance first(root.path());
        ASSERT_TRUE(first.TryBecomeFirst());
        ASSERT_TRUE(QFile::rename(path, path + ".moved"));
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(OpenSockets(), open);
}
