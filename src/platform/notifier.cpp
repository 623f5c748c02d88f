#include "platform/notifier.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DesktopAlert::DesktopAlert(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_caption(new QLabel(this)),
      m_message(new QLabel), m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("alterta_facturi_noi"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont bold = m_caption->font();
    bold.setBold(true);
    m_caption->setFont(bold);
    m_caption->setTextFormat(Qt::PlainText);
    // Messages carry outside text (a validator's answer, a file name): never read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_message->setCursor(Qt::PointingHandCursor);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_message);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_caption);
    layout->addWidget(m_scroll, 1);
    resize(kWidth, kMinimumHeight);
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &DesktopAlert::Close);
}

void DesktopAlert::Show(const QString& caption, const QString& message)
{
    const QString errorStart = kErrorMark + QLatin1Char('\n');
    const bool error = message.startsWith(errorStart);
    // Only errors of the work under way join those shown; anything else starts the box anew.
    if (!error || !IsShowing() || !m_gathering || m_errors.isEmpty()) {
        m_errors.clear();
        m_other.clear();
    }
    m_gathering = error;
    if (error)
        m_errors << message.mid(errorStart.size());
    else
        m_other = message;
    m_caption->setText(caption);
    m_message->setText(m_errors.isEmpty() ? m_other : errorStart + GatheredErrors());
    FitToText();
    show();
    raise();
    m_hideTimer.start(ShowTime);
}

QString DesktopAlert::GatheredErrors() const
{
    if (m_errors.size() < 2)
        return m_errors.join(QString());
    // Advice shared by the errors is said once, after them all.
    QStringList errors = m_errors;
    QStringList advice;
    for (QString& error : errors)
        for (const QString& line : m_advice) {
            if (line.isEmpty() || !error.contains(QLatin1Char('\n') + line))
                continue;
            error.remove(QLatin1Char('\n') + line);
            if (!advice.contains(line))
                advice << line;
        }
    QString text = errors.join(QStringLiteral("\n\n"));
    if (!advice.isEmpty())
        text += QStringLiteral("\n\n") + advice.join(QLatin1Char('\n'));
    return text;
}

void DesktopAlert::FitToText()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int width = std::min(kWidth, area.width() - 16);
    const QMargins margins = layout()->contentsMargins();
    const int textWidth = width - margins.left() - margins.right();
    const int wanted = margins.top() + margins.bottom() + layout()->spacing() + m_caption->sizeHint().height() +
                       m_message->heightForWidth(textWidth) + 2;
    // Most of the screen at the most: past that the text scrolls.
    const int height = std::clamp(wanted, kMinimumHeight, std::max(kMinimumHeight, area.height() * 2 / 3));
    setFixedSize(width, height);
    move(area.right() - width - 8, area.bottom() - height - 8);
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
             << QStringList{QStringLiteral("default"), title} << QVariantMap() << int(DesktopAlert::kShowMs);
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
