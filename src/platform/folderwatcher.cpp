/*
 * Keeps a snapshot of each watched folder's matching files (size and modification time in
 * nanoseconds) and turns watcher events into one delayed Changed signal. Start walks the tree with
 * AddTree, which lists each folder once and registers it, and up to kMaxWatchedFiles files, with
 * the QFileSystemWatcher. A folder event lists only that folder again and compares it with its
 * snapshot, adding new sub-trees and forgetting vanished ones; a file event stats only that file.
 * Each change goes through Touch, which restarts the settle timer and starts the deadline timer
 * only when it is idle. Stop clears all of this state, and the m_active check makes later events
 * do nothing.
 */
#include "platform/folderwatcher.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {
// inotify allows about 8192 watches per user by default; leave room for other programs.
constexpr int kMaxWatchedFiles = 4000;
// A burst that never settles still fires at least this often.
constexpr int kMaxDelayFactor = 8;
} // namespace

FolderWatcher::FolderWatcher(const QString& mask, QObject* parent) : QObject(parent)
{
    // "*.*" stands for any file, with or without an extension.
    m_anyFile = mask.isEmpty() || mask == QLatin1String("*.*") || mask == QLatin1String("*");
    // The mask is matched case-insensitively against the whole file name, so "*.XML" matches
    // "a.xml".
    if (!m_anyFile)
        m_pattern = QRegularExpression(QRegularExpression::wildcardToRegularExpression(mask),
                                       QRegularExpression::CaseInsensitiveOption);
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(300);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    // With the default 300 ms, the deadline is 2400 ms: a change every 100 ms keeps restarting the
    // settle timer, but Changed still fires 2400 ms after the burst began.
    m_deadline->setInterval(300 * kMaxDelayFactor);
    // Either timeout stops both timers, so one burst gives one Changed.
    auto fire = [this] {
        m_settle->stop();
        m_deadline->stop();
        if (m_active)
            Q_EMIT Changed();
    };
    connect(m_settle, &QTimer::timeout, this, fire);
    connect(m_deadline, &QTimer::timeout, this, fire);
}

FolderWatcher::~FolderWatcher() = default;

// The deadline stays kMaxDelayFactor times the settle delay, e.g. 500 ms gives 4000 ms.
void FolderWatcher::SetSettleMs(int ms)
{
    m_settle->setInterval(ms);
    m_deadline->setInterval(ms * kMaxDelayFactor);
}

void FolderWatcher::Start(const QString& folder)
{
    // Stop runs first, so the earlier watcher, snapshot and counter are dropped; a missing folder
    // leaves the watcher stopped and Folder() empty.
    Stop();
    if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir())
        return;
    // The absolute form keeps snapshot keys, which are built by joining names with '/', and the
    // comparison with m_folder in OnDirectoryChanged in one form.
    m_folder = QDir(folder).absolutePath();
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatcher::OnDirectoryChanged);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &FolderWatcher::OnFileChanged);
    m_active = true;
    AddTree(m_folder);
}

void FolderWatcher::Stop()
{
    m_active = false;
    m_settle->stop();
    m_deadline->stop();
    // Deleting the watcher drops all of its paths at once.
    delete m_watcher;
    m_watcher = nullptr;
    m_snapshot.clear();
    m_watchedFiles = 0;
    m_folder.clear();
}

bool FolderWatcher::MatchesMask(const QString& fileName) const
{
    return m_anyFile || m_pattern.match(fileName).hasMatch();
}

bool FolderWatcher::List(const QString& dir, Listing& listing) const
{
    // The listing is reset so that a false return leaves it empty.
    listing = {};
    DIR* handle = ::opendir(QFile::encodeName(dir).constData());
    if (!handle)
        return false;
    while (const dirent* entry = ::readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Folders reached through a link are not entered: they could loop back into the tree.
        if (entry->d_type == DT_DIR) {
            listing.folders << QFile::decodeName(entry->d_name);
            continue;
        }
        // Where the file system gives no type, stat without following links decides, so a link to
        // a folder is not entered.
        struct stat info = {};
        if (entry->d_type == DT_UNKNOWN && ::fstatat(::dirfd(handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            listing.folders << QFile::decodeName(entry->d_name);
            continue;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (!MatchesMask(name))
            continue;
        // Any other entry is a file here (links followed; a broken link as the link itself).
        if (::fstatat(::dirfd(handle), entry->d_name, &info, 0) != 0 &&
            ::fstatat(::dirfd(handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A link that resolves to a folder counts as neither a file nor a folder.
        if (S_ISDIR(info.st_mode))
            continue;
        // Time in nanoseconds, e.g. 5 s and 7 ns give 5000000007.
        listing.files.insert(name,
                             {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
    }
    ::closedir(handle);
    return true;
}

bool FolderWatcher::AddTree(const QString& root)
{
    QStringList pending{root};
    bool anyFile = false;
    while (!pending.isEmpty()) {
        // takeLast walks the tree depth first.
        const QString dir = pending.takeLast();
        // Folders already in the snapshot are skipped, so adding a tree again only adds its new
        // parts.
        if (m_snapshot.contains(dir))
            continue;
        Listing listing;
        // An unreadable folder is neither watched nor kept in the snapshot.
        if (!List(dir, listing))
            continue;
        m_watcher->addPath(dir);
        for (const QString& name : listing.folders)
            pending << dir + QLatin1Char('/') + name;
        anyFile = anyFile || !listing.files.isEmpty();
        // Files are watched too so that a file rewritten in place is noticed.
        for (auto it = listing.files.cbegin(); it != listing.files.cend() && m_watchedFiles < kMaxWatchedFiles; ++it) {
            // Only paths the watcher accepts are counted; past the limit, files are noticed only
            // through their folder's listing.
            if (m_watcher->addPath(dir + QLatin1Char('/') + it.key()))
                ++m_watchedFiles;
        }
        m_snapshot.insert(dir, std::move(listing.files));
    }
    return anyFile;
}

void FolderWatcher::Forget(const QString& dir)
{
    // The trailing '/' makes forgetting "/a/b" keep "/a/bc".
    const QString prefix = dir + QLatin1Char('/');
    for (auto it = m_snapshot.begin(); it != m_snapshot.end();) {
        if (it.key() == dir || it.key().startsWith(prefix)) {
            m_watcher->removePath(it.key());
            it = m_snapshot.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatcher::OnDirectoryChanged(const QString& path)
{
    if (!m_active)
        return;
    bool changed = false;
    Listing listing;
    // A folder that is gone or unreadable counts as a change only when it or a folder below it
    // held matching files, so removing an empty folder fires nothing.
    if (!QFileInfo(path).isDir() || !List(path, listing)) {
        for (auto it = m_snapshot.cbegin(); it != m_snapshot.cend(); ++it)
            if ((it.key() == path || it.key().startsWith(path + QLatin1Char('/'))) && !it.value().isEmpty())
                changed = true;
        Forget(path);
        // The watched folder itself was removed or replaced: watch it again when it is back.
        if (path == m_folder && QFileInfo(m_folder).isDir())
            changed = AddTree(m_folder) || changed;
    } else {
        if (!m_watcher->directories().contains(path))
            m_watcher->addPath(path);
        // operator[] makes an empty entry for a folder not yet known.
        QHash<QString, FileState>& before = m_snapshot[path];
        // QHash equality compares names and FileState, so a change of size or time alone counts.
        if (listing.files != before) {
            changed = true;
            // Files that appeared are watched from now on.
            for (auto it = listing.files.cbegin(); it != listing.files.cend() && m_watchedFiles < kMaxWatchedFiles;
                 ++it) {
                if (!before.contains(it.key()) && m_watcher->addPath(path + QLatin1Char('/') + it.key()))
                    ++m_watchedFiles;
            }
            before = std::move(listing.files);
        }
        // Folders that appeared (or were dropped by the watcher) are watched from now on.
        const QString prefix = path + QLatin1Char('/');
        for (const QString& name : listing.folders) {
            const QString sub = prefix + name;
            if (!m_snapshot.contains(sub))
                changed = AddTree(sub) || changed;
        }
        // Folders that went away.
        QStringList gone;
        // Only direct children are checked: with prefix "/w/", "/w/a" is tested, while "/w/a/b"
        // goes with Forget("/w/a").
        for (auto it = m_snapshot.cbegin(); it != m_snapshot.cend(); ++it) {
            const QString& dir = it.key();
            if (dir.startsWith(prefix) && dir.indexOf(QLatin1Char('/'), prefix.size()) < 0 &&
                !listing.folders.contains(dir.mid(prefix.size())))
                gone << dir;
        }
        for (const QString& dir : gone) {
            for (auto it = m_snapshot.cbegin(); it != m_snapshot.cend(); ++it)
                if ((it.key() == dir || it.key().startsWith(dir + QLatin1Char('/'))) && !it.value().isEmpty())
                    changed = true;
            Forget(dir);
        }
    }
    if (changed)
        Touch();
}

void FolderWatcher::OnFileChanged(const QString& path)
{
    if (!m_active)
        return;
    // "/w/a/f.xml" splits into "/w/a" and "f.xml".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString dir = path.left(slash);
    const QString name = path.mid(slash + 1);
    if (!MatchesMask(name))
        return;
    // Only this file is looked at again, not its whole folder.
    struct stat info = {};
    auto known = m_snapshot.find(dir);
    // stat follows links; a failure means the file is gone, so its watch, count and snapshot entry
    // go too.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        m_watcher->removePath(path);
        --m_watchedFiles;
        if (known != m_snapshot.end())
            known->remove(name);
    } else if (known != m_snapshot.end() && !S_ISDIR(info.st_mode)) {
        known->insert(name, {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
    }
    // Any event for a matching file calls Touch, without comparing it to its old state.
    Touch();
}

void FolderWatcher::Touch()
{
    m_settle->start();
    if (!m_deadline->isActive())
        m_deadline->start();
}
