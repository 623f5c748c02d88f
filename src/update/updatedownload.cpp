#include "update/updatedownload.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

#include "update/updateprotocol.h"

namespace {
constexpr int kBlock = 1024;
constexpr int kBeforeProgramMs = 100;
constexpr int kBeforeCloseMs = 500;

// The folder exists, is a real folder (not a link) and only its owner may enter it.
bool MakePrivateFolder(const QString& folder)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                                               QFileDevice::ExeUser;
    QFileInfo info(folder);
    if (!info.exists() && !QDir().mkdir(folder, ownerOnly))
        return false;
    info.refresh();
    if (info.isSymLink() || !info.isDir())
        return false;
    return QFile::setPermissions(folder, ownerOnly);
}

void Notify(const std::function<void()>& f)
{
    if (f)
        f();
}
} // namespace

DownloadResult DownloadUpdate(const UpdateSettings& settings, const QString& host, const UpdateVersion& version,
                              const QString& folder, const UpdateKey& key, const DownloadObserver& observer)
{
    using namespace UpdateProtocol;
    DownloadResult result;
    UpdateConnection connection(settings.stallMs, observer.stop);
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

    try {
        const QByteArray record = UpdateIdentityRecord(version.major, version.minor, settings.installationId);
        if (!connection.Receive(frame) || !frame.StartsWith(kGreeting)) {
            goodbye();
            QThread::msleep(kBeforeCloseMs);
            return end(DownloadEnd::Refused);
        }
        connection.Send(record);
        frame.Clear();
        if (!connection.Receive(frame) || !frame.StartsWith(kAccepted)) {
            goodbye();
            QThread::msleep(kBeforeCloseMs);
            return end(DownloadEnd::Refused);
        }
        sendText(kAskProgram);

        if (!MakePrivateFolder(folder)) {
            frame.Put(kGoodbye);
            QThread::msleep(kBeforeCloseMs);
            connection.SendIfOpen(frame.Bytes());
            return end(DownloadEnd::NoFolder);
        }
        QFile::remove(part);
        QFile::remove(installer);

        frame.Clear();
        QThread::msleep(kBeforeProgramMs);
        if (!connection.Receive(frame) || !frame.StartsWith(kProgram) || frame.Length() < 0 ||
            frame.Length() > kMaxProgramBytes) {
            goodbye();
            return end(DownloadEnd::NotOffered);
        }
        const qint64 size = frame.Length();
        // The bundle and the installer taken out of it lie side by side for a moment.
        result.needed = 2 * size;
        result.available = observer.freeBytes ? observer.freeBytes(folder) : QStorageInfo(folder).bytesAvailable();
        if (result.available < result.needed) {
            goodbye();
            return end(DownloadEnd::NoSpace);
        }
        QCryptographicHash md5(QCryptographicHash::Md5);
        if (observer.started)
            observer.started(size);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw std::runtime_error(file.errorString().toStdString());

        // The program is one step, its blocks reads within it: the pace holds across them.
        connection.BeginStep(size);
        const auto block = [&](qint64 count, bool full) {
            QByteArray bytes;
            if (!connection.ReceiveBytes(bytes, count))
                return false;
            if (full && observer.advanced)
                observer.advanced(count);
            md5.addData(bytes);
            return file.write(bytes) == bytes.size();
        };
        bool complete = true;
        for (qint64 i = 0; complete && i < size / kBlock; ++i)
            complete = block(kBlock, true);
        complete = complete && block(size % kBlock, false) && file.flush();
        if (!complete) {
            goodbye();
            discard();
            return end(DownloadEnd::BadData);
        }
        file.close();
        Notify(observer.received);

        const QByteArray digest = md5.result().toHex().toUpper();
        if (!connection.Receive(frame) || !frame.StartsWith(kDigest) || frame.Bytes().mid(4, 32) != digest) {
            goodbye();
            discard();
            return end(DownloadEnd::DigestMismatch);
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
                return end(DownloadEnd::BadData);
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
