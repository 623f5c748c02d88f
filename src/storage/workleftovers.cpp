#include "storage/workleftovers.h"

#include <cerrno>
#include <map>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// The temporary folders this process locked, each open once: the lock stays until the process
// ends, killed or not.
std::mutex g_locksMutex;
std::map<QString, int> g_locks;

bool IsLeftover(const char* name, mode_t type)
{
    static const QRegularExpression folder(QStringLiteral("^(ods|pdf|val|xlsx)-[A-Za-z0-9]{6}$"));
    static const QRegularExpression file(QStringLiteral("^[0-9]+\\.tmp(\\.log)?$"));
    const QString text = QFile::decodeName(name);
    if (type == S_IFDIR)
        return folder.match(text).hasMatch();
    if (type == S_IFREG || type == S_IFLNK)
        return file.match(text).hasMatch() || folder.match(text).hasMatch();
    return false;
}

// True while `fd` is the folder at `path`.
bool SameFolder(int fd, const QByteArray& path)
{
    struct stat held = {};
    struct stat now = {};
    return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

// The folder's lock descriptor of this process, opened (again when the folder was replaced).
// Folders gone or replaced since are let go.
int LockOf(const QString& tempFolder)
{
    for (auto it = g_locks.begin(); it != g_locks.end();) {
        if (SameFolder(it->second, QFile::encodeName(it->first))) {
            ++it;
            continue;
        }
        ::close(it->second);
        it = g_locks.erase(it);
    }
    if (const auto known = g_locks.find(tempFolder); known != g_locks.end())
        return known->second;
    const int fd = ::open(QFile::encodeName(tempFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        g_locks[tempFolder] = fd;
    return fd;
}

int Lock(int fd, int operation)
{
    int result = 0;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

int RemoveMatching(int folderFd, const QString& tempFolder)
{
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return 0;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return 0;
    }
    QStringList folders;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info = {};
        if (::fstatat(listFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const mode_t type = info.st_mode & S_IFMT;
        if (!IsLeftover(entry->d_name, type))
            continue;
        if (type == S_IFDIR)
            folders << QFile::decodeName(entry->d_name);
        else if (::unlinkat(listFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    // A working folder holds only what its work wrote; links in it are removed, not followed.
    for (const QString& name : folders)
        if (QDir(tempFolder + QLatin1Char('/') + name).removeRecursively())
            ++removed;
    return removed;
}

} // namespace

int RemoveWorkLeftovers(const QString& tempFolder)
{
    std::lock_guard guard(g_locksMutex);
    const int fd = LockOf(tempFolder);
    if (fd < 0)
        return 0;
    int removed = 0;
    if (Lock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = RemoveMatching(fd, tempFolder);
    Lock(fd, LOCK_SH);
    return removed;
}
