/*
 * Runs a private D-Bus daemon and a fake notification server on it, so tests can watch what the
 * code under test tries to show. Start writes a bus config into a temporary directory, starts
 * dbus-daemon, reads the address it prints, optionally makes it the session bus, then moves a
 * NotificationServer onto its own thread and exports its slots on a named connection. Tests then
 * claim or drop the well-known name with SetServing, read or clear the recorded notifications, and
 * send ActionInvoked or NotificationClosed signals as a real server would. Stop undoes Start in
 * reverse order.
 */
#include "support/notificationbus.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QFile>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kServerConnection = QStringLiteral("notification-server");
} // namespace

QList<NotificationServer::Shown> NotificationServer::Received()
{
    std::lock_guard lock(m_mutex);
    // Returns a copy under the lock, since the server thread may append while a test reads.
    return m_shown;
}

void NotificationServer::Clear()
{
    std::lock_guard lock(m_mutex);
    m_shown.clear();
}

uint NotificationServer::Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
{
    Q_UNUSED(appName);
    Q_UNUSED(icon);
    Q_UNUSED(hints);
    Q_UNUSED(timeout);
    // The delay is taken before the call counts: a test that sees the call may change it for the
    // next one without shortening this one.
    const int delay = delayMs.load();
    // Counted before the sleep and the hold, so a test can see that a call has arrived while it is
    // still waiting.
    ++calls;
    QThread::msleep(uint(delay));
    // Spins until a test or Stop clears `held`; Stop clears it first so this loop cannot block
    // shutdown.
    while (held.load())
        QThread::msleep(5);
    if (failing.load()) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("notification refused"));
        return 0;
    }
    std::lock_guard lock(m_mutex);
    // A replacement keeps the id it replaces: replacesId 7 returns 7 and leaves m_next unchanged.
    const uint id = replacesId != 0 ? replacesId : m_next++;
    m_shown.push_back({id, replacesId, summary, body, actions});
    return id;
}

QStringList NotificationServer::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

bool PrivateBus::Start(bool sessionBus)
{
    if (!m_dir.isValid())
        return false;
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The bus listens on a socket inside the temporary directory, and its policy lets any client
    // own names, send anywhere and eavesdrop.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
               "<listen>unix:path=" +
               m_dir.filePath(QStringLiteral("bus")).toUtf8() +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // With --print-address=1 the daemon writes its address as one line on stdout, which is read
    // next.
    if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000))
        return false;
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (sessionBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    // The server lives on its own thread, so a delayed or held Notify does not stall the test's
    // thread.
    m_thread.start();
    m_server = new NotificationServer;
    m_server->moveToThread(&m_thread);
    m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, kServerConnection));
    return m_connection->isConnected() &&
           m_connection->registerObject(kPath, m_server, QDBusConnection::ExportAllSlots);
}

void PrivateBus::Stop()
{
    if (m_server)
        m_server->held = false;
    if (m_connection) {
        m_connection->unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(kServerConnection);
        m_connection.reset();
    }
    if (m_server) {
        // Handed back to this thread by its own, then deleted here.
        QThread* here = QThread::currentThread();
        // moveToThread has to be called from the object's current thread, so it runs there and
        // this thread waits; m_thread must still be running, hence quit comes after.
        QMetaObject::invokeMethod(
            m_server, [this, here]() { m_server->moveToThread(here); }, Qt::BlockingQueuedConnection);
        delete m_server;
        m_server = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
}

QDBusConnection PrivateBus::Connect(const QString& name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}

bool PrivateBus::SetServing(bool on)
{
    // Only the well-known name changes; the object stays exported, so the service can appear and
    // vanish mid-test.
    return on ? m_connection->registerService(kService) : m_connection->unregisterService(kService);
}

void PrivateBus::Click(uint id)
{
    QDBusMessage click = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    // Sends the "default" action key for the notification with this id.
    click << id << QStringLiteral("default");
    m_connection->send(click);
}

void PrivateBus::Close(uint id, uint reason)
{
    QDBusMessage closed = QDBusMessage::createSignal(kPath, kService, QStringLiteral("NotificationClosed"));
    closed << id << reason;
    m_connection->send(closed);
}
