#include "platform/singleinstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {
const QByteArray kShowWord = QByteArrayLiteral("show");
constexpr int kMaxMessage = 16;
// What a socket's path may hold (sun_path, less its NUL).
constexpr qsizetype kMaxSocketPath = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;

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
bool PeerIsOwnUser(qintptr descriptor)
{
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    return descriptor >= 0 && ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

// Whether the socket file at `path` is one of this user's.
bool IsOwnSocket(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_uid == ::geteuid();
}
} // namespace

SingleInstance::SingleInstance(const QString& dataRoot, QObject* parent)
    : QObject(parent), m_root(CanonicalRoot(dataRoot)), m_lock(m_root + QStringLiteral("/tivra.lock"))
{
    // A lock left by a killed process is taken over (QLockFile checks the owner's pid).
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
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
    // crashed run.
    QLocalServer::removeServer(name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(4);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
    QDeadlineTimer deadline(waitMs);
    while (!m_server->listen(name) && !deadline.hasExpired())
        QThread::msleep(20);
    return true;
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
        QLocalSocket socket;
        if (IsOwnSocket(name))
            socket.connectToServer(name);
        if (socket.state() != QLocalSocket::UnconnectedState && socket.waitForConnected(500) &&
            PeerIsOwnUser(socket.socketDescriptor())) {
            socket.write(kShowWord);
            const bool written = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (written)
                return true;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

void SingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!PeerIsOwnUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guard(socket);
        auto buffer = std::make_shared<QByteArray>();
        auto finish = [this, guard, buffer]() {
            if (!guard)
                return;
            buffer->append(guard->readAll());
            if (buffer->size() > kMaxMessage) {
                guard->abort();
                return;
            }
            if (guard->state() == QLocalSocket::UnconnectedState || *buffer == kShowWord) {
                // Only the exact word counts; anything else is dropped.
                const bool show = buffer->trimmed() == kShowWord;
                buffer->clear();
                guard->disconnectFromServer();
                if (show)
                    Q_EMIT ShowRequested();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, finish);
        connect(socket, &QLocalSocket::disconnected, this, finish);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that connects and says nothing is not kept waiting for.
        QTimer::singleShot(2000, socket, [guard]() {
            if (guard)
                guard->abort();
        });
    }
}
