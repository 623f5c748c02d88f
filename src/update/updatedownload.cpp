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

// One download. Every step either leads on (true) or has said goodbye, cleaned up and recorded
// how the download ended (false).
class Download
{
public:
    Download(const UpdateSettings& settings, const UpdateVersion& version, const QString& folder, const UpdateKey& key,
             const DownloadObserver& observer);
    Q_DISABLE_COPY_MOVE(Download)

    DownloadResult Run(const QString& host);

private:
    // The greeting, the identification and its acceptance, then the ask for the program.
    bool Handshake();
    // The private folder made, and nothing left in it of an earlier download.
    bool PrepareFolder();
    // The program's size as offered: within the cap, and fitting twice in the free space.
    bool TakeOffer();
    bool OpenPart();
    // The program's bytes into the part file, in blocks, and their MD5.
    bool ReceiveProgram();
    bool ReceiveBlock(qint64 count, bool full);
    bool CheckDigest();
    // The installer taken out of the bundle, if the installation's key signed it.
    bool UnpackInstaller();
    void Finish();

    void SendText(const char* text);
    void Goodbye();
    // Everything but a verified installer goes away again.
    void Discard();
    qint64 FreeBytes() const;
    // Closes the connection and records how the download ended; false, for the step to return.
    bool EndWith(DownloadEnd how);
    // A frame that did not come before the program: a server fallen silent is no refusal.
    DownloadEnd Missing(DownloadEnd how) const;

    const UpdateSettings& m_settings;
    const UpdateVersion& m_version;
    const QString m_folder;
    const UpdateKey& m_key;
    const DownloadObserver& m_observer;
    DownloadResult m_result;
    UpdateConnection m_connection;
    const QString m_installer;
    const QString m_part;
    QFile m_file;
    // One frame buffer for everything received and sent: a text sent goes over the start of the
    // frame that came last.
    UpdateFrame m_frame;
    qint64 m_size = 0;
    QCryptographicHash m_md5{QCryptographicHash::Md5};
    qint64 m_arrived = 0;
    QString m_writeError;
    bool m_diskFull = false;
};

Download::Download(const UpdateSettings& settings, const UpdateVersion& version, const QString& folder,
                   const UpdateKey& key, const DownloadObserver& observer)
    : m_settings(settings), m_version(version), m_folder(folder), m_key(key), m_observer(observer),
      // The user can stop the download at any moment: a slow link is let finish, only a stall ends it.
      m_connection(settings.stallMs, observer.stop, UpdateConnection::Pace::Free),
      m_installer(QDir(folder).filePath(QString::fromLatin1(kInstallerName))),
      m_part(m_installer + QStringLiteral(".part")), m_file(m_part)
{
    m_result.stallMs = settings.stallMs;
}

DownloadResult Download::Run(const QString& host)
{
    if (!m_connection.Connect(host, m_settings.port)) {
        if (m_connection.Stopped())
            m_result.end = DownloadEnd::Stopped;
        return m_result;
    }
    try {
        if (Handshake() && PrepareFolder() && TakeOffer() && OpenPart() && ReceiveProgram() && CheckDigest() &&
            UnpackInstaller())
            Finish();
        return m_result;
    } catch (const std::exception& e) {
        Discard();
        QFile::remove(m_installer);
        m_result.error = QString::fromUtf8(e.what());
        EndWith(DownloadEnd::ConnectionDied);
        return m_result;
    }
}

bool Download::Handshake()
{
    using namespace UpdateProtocol;
    const QByteArray record = UpdateIdentityRecord(m_version.major, m_version.minor, m_settings.installationId);
    if (!m_connection.Receive(m_frame) || !m_frame.StartsWith(kGreeting)) {
        const DownloadEnd how = Missing(DownloadEnd::Refused);
        Goodbye();
        QThread::msleep(kBeforeCloseMs);
        return EndWith(how);
    }
    m_connection.Send(record);
    m_frame.Clear();
    if (!m_connection.Receive(m_frame) || !m_frame.StartsWith(kAccepted)) {
        const DownloadEnd how = Missing(DownloadEnd::Refused);
        Goodbye();
        QThread::msleep(kBeforeCloseMs);
        return EndWith(how);
    }
    SendText(kAskProgram);
    return true;
}

bool Download::PrepareFolder()
{
    if (const QString problem = PrivateFolderProblem(m_folder); !problem.isEmpty()) {
        m_result.error = problem;
        m_frame.Put(UpdateProtocol::kGoodbye);
        QThread::msleep(kBeforeCloseMs);
        m_connection.SendIfOpen(m_frame.Bytes());
        return EndWith(DownloadEnd::NoFolder);
    }
    QFile::remove(m_part);
    QFile::remove(m_installer);
    return true;
}

bool Download::TakeOffer()
{
    m_frame.Clear();
    QThread::msleep(kBeforeProgramMs);
    if (!m_connection.Receive(m_frame) || !m_frame.StartsWith(UpdateProtocol::kProgram) || m_frame.Length() < 0) {
        const DownloadEnd how = Missing(DownloadEnd::NotOffered);
        Goodbye();
        return EndWith(how);
    }
    m_size = m_frame.Length();
    m_result.offered = m_size;
    if (m_size > UpdateProtocol::kMaxProgramBytes) {
        Goodbye();
        return EndWith(DownloadEnd::TooLarge);
    }
    // The bundle and the installer taken out of it lie side by side for a moment.
    m_result.needed = 2 * m_size;
    m_result.available = FreeBytes();
    if (m_result.available < m_result.needed) {
        Goodbye();
        return EndWith(DownloadEnd::NoSpace);
    }
    return true;
}

bool Download::OpenPart()
{
    if (m_observer.started)
        m_observer.started(m_size);
    // Unbuffered: a write that fails does so at once, with its cause.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_result.error = QStringLiteral("Fisierul %1 nu poate fi creat: %2").arg(m_part, m_file.errorString());
        Goodbye();
        Discard();
        return EndWith(DownloadEnd::FileError);
    }
    return true;
}

bool Download::ReceiveProgram()
{
    bool complete = true;
    for (qint64 i = 0; complete && i < m_size / kBlock; ++i)
        complete = ReceiveBlock(kBlock, true);
    complete = complete && ReceiveBlock(m_size % kBlock, false) && CloseFile(m_file, &m_writeError);
    if (!complete) {
        Goodbye();
        Discard();
        if (!m_writeError.isEmpty()) {
            m_result.error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(m_part, m_writeError);
            // What is free once the part is gone, against what the whole download needs.
            m_result.available = FreeBytes();
            return EndWith(m_diskFull || m_result.available < m_result.needed ? DownloadEnd::DiskFull
                                                                              : DownloadEnd::FileError);
        }
        m_result.error = ShortReadCause(m_connection, m_arrived, m_size);
        return EndWith(DownloadEnd::BadData);
    }
    Notify(m_observer.received);
    return true;
}

bool Download::ReceiveBlock(qint64 count, bool full)
{
    QByteArray bytes;
    const bool received = m_connection.ReceiveBytes(bytes, count);
    m_arrived += bytes.size();
    if (!received)
        return false;
    if (full && m_observer.advanced)
        m_observer.advanced(count);
    m_md5.addData(bytes);
    if (WriteAllBytes(m_file, bytes, &m_writeError))
        return true;
    m_diskFull = m_file.error() == QFileDevice::ResourceError;
    return false;
}

bool Download::CheckDigest()
{
    const QByteArray digest = m_md5.result().toHex().toUpper();
    if (!m_connection.Receive(m_frame) || !m_frame.StartsWith(UpdateProtocol::kDigest) ||
        m_frame.Bytes().mid(4, 32) != digest) {
        const DownloadEnd how = Missing(DownloadEnd::DigestMismatch);
        Goodbye();
        Discard();
        return EndWith(how);
    }
    return true;
}

bool Download::UnpackInstaller()
{
    // The MD5 only says the bytes came as the server sent them; what may run is decided by the
    // signature of the installation's key, over the product and version too.
    m_result.bundle =
        UnpackUpdateBundle(m_part, m_installer, m_key, QString::fromLatin1(UpdateProtocol::kProduct), m_version);
    if (m_result.bundle.verdict == BundleVerdict::Ready)
        return true;
    Goodbye();
    Discard();
    switch (m_result.bundle.verdict) {
    case BundleVerdict::OtherProduct:
        return EndWith(DownloadEnd::OtherProduct);
    case BundleVerdict::NotNewer:
        return EndWith(DownloadEnd::NotNewer);
    case BundleVerdict::NotWritten:
        m_result.error = m_result.bundle.problem;
        return EndWith(DownloadEnd::FileError);
    default:
        return EndWith(DownloadEnd::BadSignature);
    }
}

void Download::Finish()
{
    QFile::remove(m_part);
    SendText(UpdateProtocol::kDigestOk);
    SendText(UpdateProtocol::kGoodbye);
    m_connection.Close();
    m_result.end = DownloadEnd::Ready;
    m_result.installerPath = m_installer;
}

void Download::SendText(const char* text)
{
    m_frame.Put(text);
    m_connection.Send(m_frame.Bytes());
}

void Download::Goodbye()
{
    m_frame.Put(UpdateProtocol::kGoodbye);
    m_connection.SendIfOpen(m_frame.Bytes());
}

void Download::Discard()
{
    m_file.close();
    QFile::remove(m_part);
}

qint64 Download::FreeBytes() const
{
    return m_observer.freeBytes ? m_observer.freeBytes(m_folder) : QStorageInfo(m_folder).bytesAvailable();
}

bool Download::EndWith(DownloadEnd how)
{
    m_connection.Close();
    // Whatever failed on the way, a stop is what ended it.
    m_result.end = m_connection.Stopped() ? DownloadEnd::Stopped : how;
    return false;
}

DownloadEnd Download::Missing(DownloadEnd how) const
{
    return m_connection.LastReadEnd() == UpdateConnection::ReadEnd::Stalled ? DownloadEnd::Stalled : how;
}
} // namespace

DownloadResult DownloadUpdate(const UpdateSettings& settings, const QString& host, const UpdateVersion& version,
                              const QString& folder, const UpdateKey& key, const DownloadObserver& observer)
{
    return Download(settings, version, folder, key, observer).Run(host);
}

void RemoveUnfinishedDownload(const QString& folder)
{
    QFile::remove(QDir(folder).filePath(QString::fromLatin1(kInstallerName) + QStringLiteral(".part")));
}
