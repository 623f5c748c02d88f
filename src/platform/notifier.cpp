#include "platform/notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QGuiApplication>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

Notifier::Notifier(NotificationFallback& fallback, QObject* parent) : QObject(parent), m_fallback(fallback)
{
    ConnectTimers();
}

Notifier::Notifier(NotificationFallback& fallback, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_fallback(fallback), m_bus(bus)
{
    ConnectTimers();
}

void Notifier::ConnectTimers()
{
    connect(&m_replyTimer, &ClockTimer::Timeout, this, &Notifier::NoAnswerYet);
    connect(&m_gatherTimer, &ClockTimer::Timeout, this, [this]() {
        m_gatherTimer.Stop();
        SendWhenDue();
    });
}

QDBusConnection& Notifier::Bus() const
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

bool Notifier::ServiceAvailable() const
{
    QDBusConnection& bus = Bus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

void Notifier::Notify(const Notice& notice)
{
    const FallbackText fallback{notice.title, notice.alertText.isEmpty() ? notice.text : notice.alertText};
    if (!Bus().isConnected()) {
        Fallback({fallback});
        return;
    }
    if (!m_connected) {
        m_bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                       SLOT(OnActionInvoked(uint, QString)));
        m_bus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                       SLOT(OnNotificationClosed(uint, uint)));
        m_connected = true;
    }
    // The body gathers the errors of the work under way while our notification still shows (or is
    // on its way to the screen, or waits to go), and until that work ends: a notification the
    // desktop took away meanwhile (expired, closed by the user) comes back with all of them.
    const bool gathered = notice.error && m_gathering.Gathering();
    m_gathering.Take(notice.text, notice.error, m_shownId != 0 || m_inFlight || m_queued || gathered);
    m_queuedName = notice.name;
    m_queuedTitle = notice.title;
    m_queued = true;
    // While the service keeps silent past its time, the fallback tells each notice at once; the
    // notification catches up should the service answer.
    if (m_late)
        Fallback({fallback});
    else
        m_queuedFallback.push_back(fallback);
    // An error waits for the others of its work (a scan reports each of its files), anything else
    // goes at once.
    if (!notice.error)
        m_gatherTimer.Stop();
    else if (!m_gatherTimer.IsActive())
        m_gatherTimer.Start(kGatherMs);
    SendWhenDue();
}

void Notifier::EndGathering()
{
    m_gathering.EndGathering();
    m_gatherTimer.Stop();
    SendWhenDue();
}

void Notifier::SendWhenDue()
{
    if (m_queued && !m_inFlight && !m_gatherTimer.IsActive())
        Send();
}

void Notifier::Send()
{
    m_queued = false;
    m_inFlight = true;
    m_inFlightName = m_queuedName;
    // The notification on screen shows this notice from now on: a click meanwhile is about it.
    if (m_shownId != 0)
        m_names.insert(m_shownId, m_queuedName);
    m_inFlightFallback = std::move(m_queuedFallback);
    m_queuedFallback.clear();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The body is made as it goes: a scan that refuses thousands of files has it made a few times,
    // not once per file.
    call << QGuiApplication::applicationDisplayName() << m_shownId << QString() << m_queuedTitle
         << m_gathering.Text(kMaxBodyChars) << QStringList{QStringLiteral("default"), m_queuedTitle} << QVariantMap()
         << int(kShowMs);
    // The bus waits longer than the user does: a late answer still says which notification shows.
    auto* watcher = new QDBusPendingCallWatcher(Bus().asyncCall(call, kLateAnswerMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &Notifier::Answered);
    m_replyTimer.Start(kReplyTimeoutMs);
}

void Notifier::NoAnswerYet()
{
    m_replyTimer.Stop();
    if (!m_inFlight)
        return;
    m_late = true;
    std::vector<FallbackText> notices = std::move(m_inFlightFallback);
    notices.insert(notices.end(), m_queuedFallback.begin(), m_queuedFallback.end());
    m_inFlightFallback.clear();
    m_queuedFallback.clear();
    Fallback(notices);
}

void Notifier::Answered(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    m_replyTimer.Stop();
    m_inFlight = false;
    m_late = false;
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        // No service answered: the fallback shows these notices, and those waiting to go, instead
        // (what it has shown already left out).
        std::vector<FallbackText> notices = std::move(m_inFlightFallback);
        notices.insert(notices.end(), m_queuedFallback.begin(), m_queuedFallback.end());
        m_inFlightFallback.clear();
        m_queuedFallback.clear();
        m_queued = false;
        m_gatherTimer.Stop();
        m_names.remove(m_shownId);
        m_shownId = 0;
        Fallback(notices);
        return;
    }
    m_inFlightFallback.clear();
    const uint id = reply.value();
    if (id != m_shownId)
        m_names.remove(m_shownId);
    m_shownId = id;
    m_names.insert(id, m_inFlightName);
    // What came meanwhile (also while the service was late) replaces what it shows.
    SendWhenDue();
}

void Notifier::Fallback(const std::vector<FallbackText>& notices)
{
    for (const FallbackText& notice : notices)
        m_fallback.Show(notice.caption, notice.message);
}

void Notifier::OnActionInvoked(uint id, const QString& actionKey)
{
    Q_UNUSED(actionKey);
    // The service broadcasts every application's clicks: only ours carry a known id.
    const auto it = m_names.constFind(id);
    if (it == m_names.constEnd())
        return;
    const QString name = *it;
    Q_EMIT ReceiveLocalNotification(name);
}

void Notifier::OnNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    m_names.remove(id);
    // Gone from the screen: the next notice starts a notification of its own.
    if (id == m_shownId)
        m_shownId = 0;
}
