#pragma once

#include <vector>

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/noticegathering.h"

class QDBusPendingCallWatcher;

// What shows a notification where the desktop's notification service is missing or refuses (the
// desktop alert of the main window).
class NotificationFallback
{
public:
    virtual ~NotificationFallback() = default;
    virtual void Show(const QString& caption, const QString& message) = 0;
};

// One notice, as its sender makes it.
struct Notice
{
    QString name;        // comes back through ReceiveLocalNotification on a click
    QString title;       // the notification's summary
    QString text;        // its body
    QString alertText{}; // what the fallback shows instead, when given
    bool error = false;  // an error of the work under way: gathered with the others of that work
};

// System notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus), as the desktop alert shows its messages: one notification at a time on screen,
// each later notice replacing the one before (replaces_id), and the errors of one piece of work
// (until EndGathering) gathered into it. A click (the default action) is reported with the name of
// the notice the notification shows. Nothing waits on the service: the calls are asynchronous, and
// notices that come while one is on its way go together in the next call once it is answered.
// Where no service answers (none on the bus, an error, no reply within kReplyTimeoutMs) the
// fallback shows those notices instead; a notice is never shown by both.
class Notifier : public QObject
{
    Q_OBJECT
public:
    // How long a notification stays.
    static constexpr int kShowMs = 30000;
    // How long the service may take to answer a notice before the fallback shows it: a busy desktop
    // answers within seconds; the bus's own 25 s would leave the user without word for too long.
    static constexpr int kReplyTimeoutMs = 10000;

    explicit Notifier(NotificationFallback& fallback, QObject* parent = nullptr);
    // On another bus than the session's.
    Notifier(NotificationFallback& fallback, const QDBusConnection& bus, QObject* parent = nullptr);

    void Notify(const Notice& notice);
    // The errors notified so far are complete: the next error starts a notice of its own.
    void EndGathering() { m_gathering.EndGathering(); }
    // Texts that errors may carry as a line of their own: gathered errors say them once.
    void SetAdvice(const QStringList& advice) { m_gathering.SetAdvice(advice); }
    // Asks the bus whether a service is there (blocking: for tests and diagnostics only).
    bool ServiceAvailable() const;

Q_SIGNALS:
    void ReceiveLocalNotification(const QString& name);

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id, uint reason);

private:
    // What the fallback shows of a notice, should the service not answer.
    struct FallbackText
    {
        QString caption;
        QString message;
    };
    void Send();
    void Answered(QDBusPendingCallWatcher* watcher);
    void Fallback(const std::vector<FallbackText>& notices);

    NotificationFallback& m_fallback;
    QDBusConnection m_bus;
    bool m_connected = false; // to the service's signals
    NoticeGathering m_gathering;
    QHash<uint, QString> m_names; // our notifications on screen, by id: the name of what each shows
    uint m_shownId = 0;           // the notification the next notice replaces; 0: none on screen
    bool m_inFlight = false;      // a call is waiting for its answer
    // The notice to send next (the latest gathered text), and what its call and the one on its way
    // stand for, for the fallback.
    bool m_queued = false;
    QString m_queuedName;
    QString m_queuedTitle;
    QString m_queuedBody;
    std::vector<FallbackText> m_queuedFallback;
    std::vector<FallbackText> m_inFlightFallback;
    QString m_inFlightName;
};
