#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

// A desktop notification server: records what it is asked to show, answers with the id it shows it
// under (the one it replaces, or a new one) after `delayMs`, as a busy desktop may. While `held`,
// answers wait until it is let go; `failing` answers with an error instead (after the wait).
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        uint id;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> Received();
    void Clear();

    std::atomic<int> delayMs{0};
    std::atomic<bool> held{false};
    std::atomic<bool> failing{false};
    // Calls taken, answered or not yet.
    std::atomic<int> calls{0};

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();

private:
    std::mutex m_mutex;
    QList<Shown> m_shown;
    uint m_next = 41;
};

// A bus of the tests' own (never the user's), started from a configuration that starts no service
// on demand, with the server on a connection and a thread of its own, so that it answers while the
// window thread waits for it (or does not).
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus() { Stop(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // With `sessionBus`, the bus becomes this process's session bus (made once per process).
    bool Start(bool sessionBus);
    void Stop();
    QString Address() const { return m_address; }
    // A connection of the caller's own to the bus, named `name` within this process.
    QDBusConnection Connect(const QString& name) const;
    // The server answers under the well-known name, or nobody does.
    bool SetServing(bool on);
    // The user clicks the notification `id`.
    void Click(uint id);
    // The notification `id` leaves the screen (1: expired, 2: closed by the user).
    void Close(uint id, uint reason);
    NotificationServer& Server() { return *m_server; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QThread m_thread;
    NotificationServer* m_server = nullptr;
    std::unique_ptr<QDBusConnection> m_connection;
};
