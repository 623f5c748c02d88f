#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

Notifier::Notifier(NotificationFallback& fallback, QObject* parent) : QObject(parent), m_fallback(fallback) {}

bool Notifier::ServiceAvailable() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

void Notifier::Notify(const QString& name, const QString& title, const QString& text, const QString& alertText)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (ServiceAvailable()) {
        if (!m_connected) {
            bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(OnActionInvoked(uint, QString)));
            bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(OnNotificationClosed(uint, uint)));
            m_connected = true;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        call << QGuiApplication::applicationDisplayName() << uint(0) << QString() << title << text
             << QStringList{QStringLiteral("default"), title} << QVariantMap() << int(kShowMs);
        const QDBusReply<uint> reply = bus.call(call, QDBus::Block, 2000);
        if (reply.isValid()) {
            m_names.insert(reply.value(), name);
            return;
        }
    }
    m_fallback.Show(title, alertText.isEmpty() ? text : alertText);
}

void Notifier::OnActionInvoked(uint id, const QString& actionKey)
{
    Q_UNUSED(actionKey);
    // The service broadcasts every application's clicks: only ours carry a known id.
    const auto it = m_names.constFind(id);
    if (it == m_names.constEnd())
        return;
    const QString name = *it;
    m_names.erase(it);
    Q_EMIT ReceiveLocalNotification(name);
}

void Notifier::OnNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    m_names.remove(id);
}
