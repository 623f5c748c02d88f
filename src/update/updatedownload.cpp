#include "update/updatedownload.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QThread>

#include "common/durablefile.h"
#include "update/updateprotocol.h"

namespace {
constexpr int kBlock = 1024;
constexpr int kBeforeProgramMs = 100;
constexpr int kBeforeCloseMs = 500;

// Why `folder` cannot be the download's own: "" once it exists, is a real folder (not a link) and
// only its owner may enter it.
QString PrivateFolderProblem(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    const auto cause = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return cause(errno);
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0)
        return cause(errno);
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("in locul lui este o legatura");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("in locul lui este un fisier");
    if (::chmod(path.constData(), S_IRWXU) != 0)
        return cause(errno);
    return QString();
}

void Notify(const std::function<void()>& f)
{
    if (f)
        f();
}

// Why the program's bytes stopped coming.
QString ShortReadCause(const UpdateConnection& connection, qint64 arrived, qint64 size)
{
    const QString where = QStringLiteral("dupa %1 din %2 octeti").arg(arrived).arg(size);
    switch (connection.LastReadEnd()) {
    case UpdateConnection::ReadEnd::Stalled:
        return QStringLiteral("Serverul nu a mai trimis nimic timp de %1 s, %2.")
            .arg(QString::number(connection.StallMs() / 1000.0, 'g', 3), where);
    case UpdateConnection::ReadEnd::Closed:
        return QStringLiteral("Serverul a inchis conexiunea %1.").arg(where);
    default:
        return QStringLiteral("Transferul s-a oprit %1.").arg(where);
    }
}
} // namespace

DownloadResult DownloadUpdate(const UpdateSettings& settings, const QString& host, const UpdateVersion& version,
                              const QString& folder, const UpdateKey& key, const DownloadObserver& observer)
{
    using namespace UpdateProtocol;
    DownloadResult result;
    result.stallMs = settings.stallMs;
    // The user can stop the download at any moment: a slow link is let finish, only a stall ends it.
    UpdateConnection connection(settings.stallMs, observer.stop, UpdateConnection::Pace::Free);
    if (!connection.Connect(host, settings.port)) {
        if (connection.Stopped())
            result.end = DownloadEnd::Stopped;
        return result;
    }

    const QString installer = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
    const QString part = installer + QStringLiteral(".part");
    QFile file(part);
    // Everything but a verified installer goes away again.
    const auto discard = [&]() {
        file.close();
        QFile::remove(part);
    };
    // One frame buffer for everything received and sent: a text sent goes over the start of the
    // frame that came last.
    UpdateFrame frame;
    const auto sendText = [&](const char* text) {
        frame.Put(text);
        connection.Send(frame.Bytes());
    };
    const auto goodbye = [&]() {
        frame.Put(kGoodbye);
        connection.SendIfOpen(frame.Bytes());
    };
    const auto end = [&](DownloadEnd how) {
        connection.Close();
        // Whatever failed on the way, a stop is what ended it.
        result.end = connection.Stopped() ? DownloadEnd::Stopped : how;
        return result;
    };
    // A frame that did not come before the program: a server fallen silent is no refusal.
    const auto missing = [&](DownloadEnd how) {
        return connection.LastReadEnd() == UpdateConnection::ReadEnd::Stalled ? DownloadEnd::Stalled : how;
    };

    try {
        const QByteArray record = UpdateIdentityRecord(version.major, version.minor, settings.installationId);
        if (!connection.Receive(frame) || !frame.StartsWith(kGreeting)) {
            const DownloadEnd how = missing(DownloadEnd::Refused);
            goodbye();
            QThread::msleep(kBeforeCloseMs);
            return end(how);
        }
        connection.Send(record);
        frame.Clear();
        if (!connection.Receive(frame) || !frame.StartsWith(kAccepted)) {
            const DownloadEnd how = missing(DownloadEnd::Refused);
            goodbye();
            QThread::msleep(kBeforeCloseMs);
            return end(how);
        }
        sendText(kAskProgram);

        if (const QString problem = PrivateFolderProblem(folder); !problem.isEmpty()) {
            result.error = problem;
            frame.Put(kGoodbye);
            QThread::msleep(kBeforeCloseMs);
            connection.SendIfOpen(frame.Bytes());
            return end(DownloadEnd::NoFolder);
        }
        QFile::remove(part);
        QFile::remove(installer);

        frame.Clear();
        QThread::msleep(kBeforeProgramMs);
        if (!connection.Receive(frame) || !frame.StartsWith(kProgram) || frame.Length() < 0) {
            const DownloadEnd how = missing(DownloadEnd::NotOffered);
            goodbye();
            return end(how);
        }
        const qint64 size = frame.Length();
        result.offered = size;
        if (size > kMaxProgramBytes) {
            goodbye();
            return end(DownloadEnd::TooLarge);
        }
        // The bundle and the installer taken out of it lie side by side for a moment.
        result.needed = 2 * size;
        const auto freeBytes = [&]() {
            return observer.freeBytes ? observer.freeBytes(folder) : QStorageInfo(folder).bytesAvailable();
        };
        result.available = freeBytes();
        if (result.available < result.needed) {
            goodbye();
            return end(DownloadEnd::NoSpace);
        }
        QCryptographicHash md5(QCryptographicHash::Md5);
        if (observer.started)
            observer.started(size);
        // Unbuffered: a write that fails does so at once, with its cause.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            result.error = QStringLiteral("Fisierul %1 nu poate fi creat: %2").arg(part, file.errorString());
            goodbye();
            discard();
            return end(DownloadEnd::FileError);
        }

        qint64 arrived = 0;
        QString writeError;
        bool diskFull = false;
        const auto block = [&](qint64 count, bool full) {
            QByteArray bytes;
            const bool received = connection.ReceiveBytes(bytes, count);
            arrived += bytes.size();
            if (!received)
                return false;
            if (full && observer.advanced)
                observer.advanced(count);
            md5.addData(bytes);
            if (WriteAllBytes(file, bytes, &writeError))
                return true;
            diskFull = file.error() == QFileDevice::ResourceError;
            return false;
        };
        bool complete = true;
        for (qint64 i = 0; complete && i < size / kBlock; ++i)
            complete = block(kBlock, true);
        complete = complete && block(size % kBlock, false) && CloseFile(file, &writeError);
        if (!complete) {
            goodbye();
            discard();
            if (!writeError.isEmpty()) {
                result.error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(part, writeError);
                // What is free once the part is gone, against what the whole download needs.
                result.available = freeBytes();
                return end(diskFull || result.available < result.needed ? DownloadEnd::DiskFull
                                                                        : DownloadEnd::FileError);
            }
            result.error = ShortReadCause(connection, arrived, size);
            return end(DownloadEnd::BadData);
        }
        Notify(observer.received);

        const QByteArray digest = md5.result().toHex().toUpper();
        if (!connection.Receive(frame) || !frame.StartsWith(kDigest) || frame.Bytes().mid(4, 32) != digest) {
            const DownloadEnd how = missing(DownloadEnd::DigestMismatch);
            goodbye();
            discard();
            return end(how);
        }
        // The MD5 only says the bytes came as the server sent them; what may run is decided by the
        // signature of the installation's key, over the product and version too.
        result.bundle = UnpackUpdateBundle(part, installer, key, QString::fromLatin1(kProduct), version);
        if (result.bundle.verdict != BundleVerdict::Ready) {
            goodbye();
            discard();
            switch (result.bundle.verdict) {
            case BundleVerdict::OtherProduct:
                return end(DownloadEnd::OtherProduct);
            case BundleVerdict::NotNewer:
                return end(DownloadEnd::NotNewer);
            case BundleVerdict::NotWritten:
                result.error = result.bundle.problem;
                return end(DownloadEnd::FileError);
            default:
                return end(DownloadEnd::BadSignature);
            }
        }
        QFile::remove(part);
        sendText(kDigestOk);
        sendText(kGoodbye);
        connection.Close();
        result.end = DownloadEnd::Ready;
        result.installerPath = installer;
        return result;
    } catch (const std::exception& e) {
        discard();
        QFile::remove(installer);
        result.error = QString::fromUtf8(e.what());
        return end(DownloadEnd::ConnectionDied);
    }
}

void RemoveUnfinishedDownload(const QString& folder)
{
    QFile::remove(QDir(folder).filePath(QString::fromLatin1(kInstallerName) + QStringLiteral(".part")));
}
