#include "platform/singleinstance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

namespace {
const QByteArray kShowWord = QByteArrayLiteral("show");
constexpr int kMaxMessage = 16;
// What a socket's path may hold (sun_path, less its NUL).
constexpr qsizetype kMaxSocketPath = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;
// Connections the kernel queues for us before we accept them.
constexpr int kBacklog = 50;
// How long a connection may take to say its word.
constexpr int kPeerWaitMs = 2000;
// How long a later start waits for the connection, and for its word to go out.
constexpr int kConnectWaitMs = 500;
constexpr int kWriteWaitMs = 1000;

QString CanonicalRoot(const QString& dataRoot)
{
    const QString canonical = QFileInfo(dataRoot).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? QFileInfo(dataRoot).absoluteFilePath() : canonical);
}

// A folder of this user's that nobody else may put anything into (or take anything out of).
bool IsOwnFolder(const QString& path, bool throughLink)
{
    struct stat info = {};
    const QByteArray name = QFile::encodeName(path);
    if ((throughLink ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A folder for its owner alone, made so when missing; false when what is there is no folder of
// this user's (another account made it first, say).
bool MakePrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    ::mkdir(name.constData(), 0700);
    struct stat info = {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 077) == 0 || ::chmod(name.constData(), 0700) == 0;
}

// Whether the program at the other end of a local socket runs as this program's user.
bool PeerIsOwnUser(int descriptor)
{
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    return descriptor >= 0 && ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

// Whether the socket file at `path` is one of this user's.
bool IsOwnSocket(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_uid == ::geteuid();
}

// The address of the socket file at `path`; false when the path does not fit in one.
bool SocketAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || name.size() > kMaxSocketPath)
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return true;
}

// A new local stream socket (non-blocking, closed on exec) and in `address` the address of the
// socket file at `path`; -1 when the path does not fit in an address or no socket is to be had.
int SocketFor(const QString& path, sockaddr_un& address)
{
    if (!SocketAddress(path, address))
        return -1;
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Waits until `descriptor` is ready for `events` (or has failed), at most until `deadline`; false
// when the time ran out.
bool WaitFor(int descriptor, short events, QDeadlineTimer deadline)
{
    for (;;) {
        pollfd entry = {descriptor, events, 0};
        const int ready = ::poll(&entry, 1, int(deadline.remainingTime()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// A later start's side: connects to the socket at `path` and says "show"; true when the word went
// out to a program of this user's. No wait outlasts `deadline`.
bool SendShow(const QString& path, QDeadlineTimer deadline)
{
    sockaddr_un address;
    const int descriptor = SocketFor(path, address);
    if (descriptor < 0)
        return false;
    const auto done = [descriptor](bool result) {
        ::close(descriptor);
        return result;
    };
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A full queue (EAGAIN) or no one listening yet fails at once; the caller tries again.
        if (errno != EINPROGRESS && errno != EINTR)
            return done(false);
        int error = 0;
        socklen_t size = sizeof error;
        if (!WaitFor(descriptor, POLLOUT, std::min(deadline, QDeadlineTimer(kConnectWaitMs))) ||
            ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return done(false);
    }
    if (!PeerIsOwnUser(descriptor))
        return done(false);
    const QDeadlineTimer writing = std::min(deadline, QDeadlineTimer(kWriteWaitMs));
    qsizetype sent = 0;
    while (sent < kShowWord.size()) {
        // MSG_NOSIGNAL: a peer gone meanwhile is a failed send, not a SIGPIPE that ends this process.
        const ssize_t wrote =
            ::send(descriptor, kShowWord.constData() + sent, size_t(kShowWord.size() - sent), MSG_NOSIGNAL);
        if (wrote > 0)
            sent += wrote;
        else if (wrote < 0 && errno == EINTR)
            continue;
        else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(descriptor, POLLOUT, writing))
            continue;
        else
            return done(false);
    }
    return done(true);
}

// The first instance's side of one accepted connection (from a program of this user's): it reads
// at most a short word and hangs up; the exact word "show" asks for the window. A peer that says
// nothing, or too little, is hung up on after a while, so that it never holds anything up.
class ShowWordReader final : public QObject
{
public:
    ShowWordReader(int descriptor, SingleInstance* instance)
        : QObject(instance), m_instance(instance), m_descriptor(descriptor),
          m_reading(descriptor, QSocketNotifier::Read, this)
    {
        connect(&m_reading, &QSocketNotifier::activated, this, [this]() { Read(); });
        QTimer::singleShot(kPeerWaitMs, this, [this]() { End(m_buffer.trimmed() == kShowWord); });
    }
    ~ShowWordReader() override { Close(); }
    ShowWordReader(const ShowWordReader&) = delete;
    ShowWordReader& operator=(const ShowWordReader&) = delete;

private:
    void Read()
    {
        if (m_descriptor < 0)
            return;
        bool ended = false;
        for (;;) {
            char chunk[64];
            const ssize_t got = ::read(m_descriptor, chunk, sizeof chunk);
            if (got > 0) {
                m_buffer.append(chunk, qsizetype(got));
                if (m_buffer.size() > kMaxMessage)
                    return End(false);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            // Nothing more for now; else the peer hung up (or the connection broke).
            ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        // Only the exact word counts; anything else is dropped.
        if (ended || m_buffer == kShowWord)
            End(m_buffer.trimmed() == kShowWord);
    }

    // Hangs up (once), and passes the word on when it was "show".
    void End(bool show)
    {
        if (m_descriptor < 0)
            return;
        Close();
        deleteLater();
        if (show)
            Q_EMIT m_instance->ShowRequested();
    }

    void Close()
    {
        if (m_descriptor < 0)
            return;
        m_reading.setEnabled(false);
        ::close(m_descriptor);
        m_descriptor = -1;
    }

    SingleInstance* m_instance;
    int m_descriptor;
    QSocketNotifier m_reading;
    QByteArray m_buffer;
};
} // namespace

SingleInstance::SingleInstance(const QString& dataRoot, QObject* parent)
    : QObject(parent), m_root(CanonicalRoot(dataRoot)), m_lock(m_root + QStringLiteral("/tivra.lock"))
{
    // A lock left by a killed process is taken over (QLockFile checks the owner's pid).
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    StopListening();
    m_lock.unlock();
}

QString SingleInstance::SocketPath(const QString& dataRoot)
{
    const QString root = CanonicalRoot(dataRoot);
    const QString hashed =
        QStringLiteral("tivra-") +
        QString::fromLatin1(QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)) +
        QStringLiteral(".sock");
    const auto fits = [](const QString& path) { return QFile::encodeName(path).size() <= kMaxSocketPath; };
    // The user's runtime folder, as the session made it: its own, closed to others.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && IsOwnFolder(runtime, true) && fits(runtime + QLatin1Char('/') + hashed))
        return QDir::cleanPath(runtime) + QLatin1Char('/') + hashed;
    // A folder of the data root's own, which serves that root only.
    const QString own = root + QStringLiteral("/run");
    if (fits(own + QStringLiteral("/tivra.sock")))
        return MakePrivateFolder(own) ? own + QStringLiteral("/tivra.sock") : QString();
    // A root too long for that: this user's folder in the temporary folder, never one another
    // account made there first.
    const QString temp = QDir::tempPath() + QStringLiteral("/tivra-") + QString::number(::geteuid());
    return MakePrivateFolder(temp) ? temp + QLatin1Char('/') + hashed : QString();
}

bool SingleInstance::TryBecomeFirst(int waitMs)
{
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() != QLockFile::LockFailedError)
            return true; // an unwritable root cannot hold a lock: the data module reports that root
        // A lock file without a readable owner (its writer died while creating it) names no one to
        // ask; once it is a few seconds old it is taken over.
        qint64 pid = 0;
        QString host, app;
        const QFileInfo file(m_root + QStringLiteral("/tivra.lock"));
        if (m_lock.getLockInfo(&pid, &host, &app) || file.lastModified().msecsTo(QDateTime::currentDateTime()) < 5000)
            return false;
        m_lock.removeStaleLockFile();
        if (!m_lock.tryLock(0))
            return false;
    }
    const QString name = SocketPath(m_root);
    if (name.isEmpty()) {
        qWarning("No private folder for the single-instance socket: later starts cannot reach this one");
        return true;
    }
    // We own the lock, so a socket file with this name (in a folder of ours) is a leftover of a
    // crashed run (or our own, when asked again).
    StopListening();
    ::unlink(QFile::encodeName(name).constData());
    QDeadlineTimer deadline(waitMs);
    while (!Listen(name) && !deadline.hasExpired())
        QThread::msleep(20);
    return true;
}

// Listens on a socket file at `path` that only this user may connect to.
bool SingleInstance::Listen(const QString& path)
{
    sockaddr_un address;
    const int descriptor = SocketFor(path, address);
    if (descriptor < 0)
        return false;
    // Linux gives the socket file the socket's own mode (less the umask), so it is made for its
    // owner alone; the chmod makes sure of it before anyone can connect (nobody can before listen).
    ::fchmod(descriptor, 0600);
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    const bool bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!bound || ::chmod(name.constData(), 0600) != 0 || ::lstat(name.constData(), &info) != 0 ||
        ::listen(descriptor, kBacklog) != 0) {
        if (bound)
            ::unlink(name.constData());
        ::close(descriptor);
        return false;
    }
    m_listener = descriptor;
    m_socketPath = path;
    m_socketDevice = quint64(info.st_dev);
    m_socketInode = quint64(info.st_ino);
    m_accepting = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_accepting, &QSocketNotifier::activated, this, &SingleInstance::OnNewConnection);
    return true;
}

// Stops listening and removes the socket file, unless another file took its name since.
void SingleInstance::StopListening()
{
    if (m_listener < 0)
        return;
    delete m_accepting;
    m_accepting = nullptr;
    const QByteArray name = QFile::encodeName(m_socketPath);
    struct stat info = {};
    if (::lstat(name.constData(), &info) == 0 && quint64(info.st_dev) == m_socketDevice &&
        quint64(info.st_ino) == m_socketInode)
        ::unlink(name.constData());
    ::close(m_listener);
    m_listener = -1;
}

bool SingleInstance::AskRunningToShow(int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    const QString name = SocketPath(m_root);
    if (name.isEmpty())
        return false;
    // The running instance may hold the lock a moment before it listens. Only a socket of this
    // user's, held by a program of this user's, is told anything.
    do {
        if (IsOwnSocket(name) && SendShow(name, deadline))
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

void SingleInstance::OnNewConnection()
{
    for (;;) {
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            if (PeerIsOwnUser(descriptor))
                new ShowWordReader(descriptor, this);
            else
                ::close(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // No descriptor to be had (too many open files, say): the pending connections wait in the
        // queue while the notifier rests a moment, instead of waking us again at once.
        m_accepting->setEnabled(false);
        QTimer::singleShot(200, m_accepting, [notifier = m_accepting]() { notifier->setEnabled(true); });
        return;
    }
}
