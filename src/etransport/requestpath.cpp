#include "etransport/requestpath.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace {
// Whether a file system is one of the kernel's own trees, whose "files" are the state of
// processes and of the machine (the environment of a process, say), never a declaration; wherever
// it is mounted. Device nodes are no regular files and are refused as such.
bool IsKernelFileSystem(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
        return true;
    default:
        return false;
    }
}
} // namespace

bool IsUsableRequestPath(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    // Checked before it is opened: opening a device or a pipe may itself do something.
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct statfs fs = {};
    const bool usable =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fstatfs(fd, &fs) == 0 && !IsKernelFileSystem(fs);
    ::close(fd);
    return usable;
}
