#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One running instance per data root. The first start holds a lock file in the data root and
// listens on a local socket in a folder only its user can enter (the user's runtime folder, else a
// private folder of the data root); a later start checks that the socket is its own user's and
// sends "show" over it, so the first one brings its window forward. The first one takes the word
// only from its own user's programs.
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

    // The socket's full path for a data root (the same in every process of the user): in
    // XDG_RUNTIME_DIR when that is a folder of this user's that nobody else may write to, else in
    // the folder "run" of the data root, else (a root too long for a socket's name) in a folder of
    // this user's in the temporary folder. Its folder is made, for its owner alone, when missing;
    // "" when no such folder can be had.
    static QString SocketPath(const QString& dataRoot);

Q_SIGNALS:
    void ShowRequested();

private:
    bool Listen(const QString& path);
    void StopListening();
    void OnNewConnection();

    QString m_root;
    QLockFile m_lock;
    // The listening socket (-1 when not listening), its file and which file that is (device and
    // inode), so that only our own file is removed at the end.
    int m_listener = -1;
    QSocketNotifier* m_accepting = nullptr;
    QString m_socketPath;
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
};
