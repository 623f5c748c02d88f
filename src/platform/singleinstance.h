#pragma once

#include <memory>

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

// One running instance per data root. The first start holds a lock file in the data root and
// listens on a local socket named from a hash of the canonical root, reachable by its owner
// only; a later start sends "show" over that socket so the first one brings its window forward.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString& dataRoot, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first: it then holds the lock and listens for "show".
    // False when another process holds the lock; `waitMs` bounds the wait for its socket.
    bool TryBecomeFirst(int waitMs = 5000);
    // Asks the running instance to show its window; true when it received the word.
    bool AskRunningToShow(int waitMs = 5000);

    // The socket name for a data root (stable across processes, short enough for sun_path).
    static QString ServerName(const QString& dataRoot);

Q_SIGNALS:
    void ShowRequested();

private:
    void OnNewConnection();

    QString m_root;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
