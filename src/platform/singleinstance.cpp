#include "platform/singleinstance.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {
const QByteArray kShowWord = QByteArrayLiteral("show");
constexpr int kMaxMessage = 16;

QString CanonicalRoot(const QString& dataRoot)
{
    const QString canonical = QFileInfo(dataRoot).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? QFileInfo(dataRoot).absoluteFilePath() : canonical);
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

QString SingleInstance::ServerName(const QString& dataRoot)
{
    const QByteArray hash =
        QCryptographicHash::hash(CanonicalRoot(dataRoot).toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStringLiteral("tivra-") + QString::fromLatin1(hash);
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
    const QString name = ServerName(m_root);
    // We own the lock, so a socket file with this name is a leftover of a crashed run.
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
    // The running instance may hold the lock a moment before it listens.
    do {
        QLocalSocket socket;
        socket.connectToServer(ServerName(m_root));
        if (socket.waitForConnected(500)) {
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
