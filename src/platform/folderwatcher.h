#pragma once

#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

// Watches a folder and all its sub-folders for changes of files that match a mask ("*.*" for
// any file, "*.xml"). New sub-folders are watched as they appear. A burst of changes (a file
// written in several steps, a folder copied in) fires Changed once, after a short settle delay.
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    explicit FolderWatcher(const QString& mask, QObject* parent = nullptr);
    ~FolderWatcher() override;

    // Starts watching `folder` (stops any earlier watch first). A missing folder is not watched.
    void Start(const QString& folder);
    void Stop();
    bool IsActive() const { return m_active; }
    QString Folder() const { return m_folder; }
    // Settle delay between the last change of a burst and Changed (default 300 ms).
    void SetSettleMs(int ms);

Q_SIGNALS:
    void Changed();

private:
    // A matching file as last seen.
    struct FileState
    {
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const FileState& other) const = default;
    };
    // One folder's matching files by name, and its sub-folders (links to folders left out).
    struct Listing
    {
        QHash<QString, FileState> files;
        QStringList folders;
    };
    // Lists `dir` in one pass over its entries (one stat each); false when it cannot be read.
    bool List(const QString& dir, Listing& listing) const;

    void OnDirectoryChanged(const QString& path);
    void OnFileChanged(const QString& path);
    // Watches `root` and every folder below it; true when any of them holds a matching file.
    bool AddTree(const QString& root);
    void Forget(const QString& dir);
    bool MatchesMask(const QString& fileName) const;
    void Touch();

    bool m_anyFile = true;
    QRegularExpression m_pattern;
    QString m_folder;
    bool m_active = false;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_settle = nullptr;
    QTimer* m_deadline = nullptr;
    // Per watched folder: its matching files as last seen. Compared as maps by name, so a drop into
    // a folder of tens of thousands of files costs one listing, not a search per file.
    QHash<QString, QHash<QString, FileState>> m_snapshot;
    int m_watchedFiles = 0;
};
