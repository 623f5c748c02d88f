#include "platform/folderwatcher.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {
// inotify allows about 8192 watches per user by default; leave room for other programs.
constexpr int kMaxWatchedFiles = 4000;
// A burst that never settles still fires at least this often.
constexpr int kMaxDelayFactor = 8;
} // namespace

FolderWatcher::FolderWatcher(const QString& mask, QObject* parent) : QObject(parent), m_mask(mask)
{
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(300);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    m_deadline->setInterval(300 * kMaxDelayFactor);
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

void FolderWatcher::SetSettleMs(int ms)
{
    m_settle->setInterval(ms);
    m_deadline->setInterval(ms * kMaxDelayFactor);
}

void FolderWatcher::Start(const QString& folder)
{
    Stop();
    if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir())
        return;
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
    delete m_watcher;
    m_watcher = nullptr;
    m_snapshot.clear();
    m_watchedFiles = 0;
    m_folder.clear();
}

bool FolderWatcher::MatchesMask(const QString& fileName) const
{
    // "*.*" stands for any file, with or without an extension.
    if (m_mask.isEmpty() || m_mask == QLatin1String("*.*") || m_mask == QLatin1String("*"))
        return true;
    return QDir::match(m_mask, fileName);
}

QStringList FolderWatcher::Snapshot(const QString& dir) const
{
    QStringList entries;
    const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : files) {
        if (!MatchesMask(info.fileName()))
            continue;
        entries << info.fileName() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
                       QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    return entries;
}

bool FolderWatcher::AddTree(const QString& root)
{
    QStringList dirs{root};
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        dirs << it.next();
    bool anyFile = false;
    for (const QString& dir : dirs) {
        if (m_snapshot.contains(dir))
            continue;
        m_watcher->addPath(dir);
        const QStringList entries = Snapshot(dir);
        m_snapshot.insert(dir, entries);
        anyFile = anyFile || !entries.isEmpty();
        // Files are watched too so that a file rewritten in place is noticed.
        for (const QString& entry : entries) {
            if (m_watchedFiles >= kMaxWatchedFiles)
                break;
            if (m_watcher->addPath(dir + QLatin1Char('/') + entry.section(QLatin1Char('|'), 0, 0)))
                ++m_watchedFiles;
        }
    }
    return anyFile;
}

void FolderWatcher::Forget(const QString& dir)
{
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
    if (!QFileInfo(path).isDir()) {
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
        const QStringList now = Snapshot(path);
        const QStringList before = m_snapshot.value(path);
        if (now != before) {
            changed = true;
            for (const QString& entry : now) {
                if (before.contains(entry) || m_watchedFiles >= kMaxWatchedFiles)
                    continue;
                if (m_watcher->addPath(path + QLatin1Char('/') + entry.section(QLatin1Char('|'), 0, 0)))
                    ++m_watchedFiles;
            }
        }
        m_snapshot.insert(path, now);
        // Folders that appeared (or were dropped by the watcher) are watched from now on.
        const QStringList subdirs = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& name : subdirs) {
            const QString sub = path + QLatin1Char('/') + name;
            if (QFileInfo(sub).isSymLink())
                continue;
            if (!m_snapshot.contains(sub))
                changed = AddTree(sub) || changed;
        }
        // Folders that went away.
        const QStringList known = m_snapshot.keys();
        for (const QString& dir : known) {
            if (QFileInfo(dir).path() == path && !QFileInfo(dir).isDir()) {
                changed = changed || !m_snapshot.value(dir).isEmpty();
                Forget(dir);
            }
        }
    }
    if (changed)
        Touch();
}

void FolderWatcher::OnFileChanged(const QString& path)
{
    if (!m_active)
        return;
    const QFileInfo info(path);
    if (!info.exists()) {
        m_watcher->removePath(path);
        --m_watchedFiles;
    }
    if (MatchesMask(info.fileName())) {
        m_snapshot.insert(info.path(), Snapshot(info.path()));
        Touch();
    }
}

void FolderWatcher::Touch()
{
    m_settle->start();
    if (!m_deadline->isActive())
        m_deadline->start();
}
