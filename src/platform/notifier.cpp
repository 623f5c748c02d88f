#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DesktopAlert::DesktopAlert(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_caption(new QLabel(this)),
      m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("alterta_facturi_noi"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont bold = m_caption->font();
    bold.setBold(true);
    m_caption->setFont(bold);
    m_message->setWordWrap(true);
    m_message->setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_caption);
    layout->addWidget(m_message, 1);
    setFixedSize(320, 110);
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &DesktopAlert::Close);
}

void DesktopAlert::Show(const QString& caption, const QString& message)
{
    m_caption->setText(caption);
    m_message->setText(message);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - 8, area.bottom() - height() - 8);
    }
    show();
    raise();
    m_hideTimer.start(ShowTime);
}

void DesktopAlert::Close()
{
    m_hideTimer.stop();
    hide();
}

QString DesktopAlert::Caption() const
{
    return m_caption->text();
}

QString DesktopAlert::Message() const
{
    return m_message->text();
}

void DesktopAlert::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    Q_EMIT MessageClick();
}

Notifier::Notifier(DesktopAlert& fallback, QObject* parent) : QObject(parent), m_fallback(fallback) {}

bool Notifier::ServiceAvailable() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

void Notifier::Notify(const QString& name, const QString& title, const QString& text)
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
             << QStringList{QStringLiteral("default"), title} << QVariantMap() << int(DesktopAlert::kShowMs);
        const QDBusReply<uint> reply = bus.call(call, QDBus::Block, 2000);
        if (reply.isValid()) {
            m_names.insert(reply.value(), name);
            return;
        }
    }
    m_fallback.Show(title, text);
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
