#include "common/durablefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

namespace {

QString SystemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool Fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// The device's own words, unless it has none: then what the system said last.
QString DeviceReason(const QFileDevice& file, int code)
{
    if (file.error() != QFileDevice::NoError && !file.errorString().isEmpty() &&
        file.errorString() != QLatin1String("Unknown error"))
        return file.errorString();
    return SystemReason(code != 0 ? code : EIO);
}

// fsync, again when a signal cuts it short.
int SyncDescriptor(int fd)
{
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

bool WriteAllBytes(QFileDevice& file, const char* data, qint64 size, QString* error)
{
    // A write that stopped short set no error: the next one meets the cause and names it.
    bool shortBefore = false;
    while (size > 0) {
        errno = 0;
        const qint64 written = file.write(data, size);
        if (written < 0 || (written == 0 && shortBefore))
            return Fail(error, DeviceReason(file, errno));
        shortBefore = written < size;
        data += written;
        size -= written;
    }
    return true;
}

bool CopyRestOfFile(QFileDevice& in, QFileDevice& out, QString* error)
{
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty())
            return Fail(error, in.errorString());
        if (!WriteAllBytes(out, chunk, error))
            return false;
    }
    return true;
}

bool FlushFile(QFileDevice& file, QString* error)
{
    for (;;) {
        const qint64 before = file.bytesToWrite();
        errno = 0;
        if (file.flush())
            return true;
        // Part of the buffer went out before the disk refused the rest: the next try names why.
        if (file.bytesToWrite() > 0 && file.bytesToWrite() < before)
            continue;
        return Fail(error, DeviceReason(file, errno));
    }
}

bool SyncFile(QFileDevice& file, QString* error)
{
    if (!FlushFile(file, error))
        return false;
    if (SyncDescriptor(file.handle()) != 0)
        return Fail(error, SystemReason(errno));
    return true;
}

namespace {
// Opens `path` read-only with `flags` and syncs it: a file's data, or a folder's entries.
bool SyncOpened(const QString& path, int flags, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return Fail(error, SystemReason(errno));
    const bool synced = SyncDescriptor(fd) == 0;
    const int code = errno;
    ::close(fd);
    return synced || Fail(error, SystemReason(code));
}
} // namespace

bool SyncFile(const QString& path, QString* error)
{
    return SyncOpened(path, 0, error);
}

bool SyncFolder(const QString& folder, QString* error)
{
    return SyncOpened(folder, O_DIRECTORY, error);
}

bool CloseFile(QFileDevice& file, QString* error)
{
    if (!file.isOpen())
        return true;
    // What Qt holds goes out first, so that its failure keeps its cause.
    const bool flushed = FlushFile(file, error);
    errno = 0;
    file.close();
    if (!flushed)
        return false;
    if (file.error() != QFileDevice::NoError)
        return Fail(error, DeviceReason(file, errno));
    return true;
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    QString reason;
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!ok)
        reason = file.errorString();
    ok = ok && WriteAllBytes(file, bytes, &reason);
    // The close (the flush of what Qt holds) counts too; an earlier cause is kept over its own.
    ok = CloseFile(file, ok ? &reason : nullptr) && ok;
    if (!ok && error)
        *error = reason;
    return ok;
}

bool RenameSynced(const QString& source, const QString& target, QString* error, bool* crossDevice)
{
    if (crossDevice)
        *crossDevice = false;
    if (!SyncFile(source, error))
        return false;
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        const int code = errno;
        if (crossDevice)
            *crossDevice = code == EXDEV;
        return Fail(error, SystemReason(code));
    }
    // The rename itself lives in the folder.
    return SyncFolder(QFileInfo(target).absolutePath(), error);
}
