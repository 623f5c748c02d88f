#pragma once

#include <optional>

#include <vector>

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "common/clock.h"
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
// (until EndGathering) gathered into it, every one of them (or, past kMaxBodyChars, their count and
// the newest), also when the desktop took the notification away while the work went on. The errors
// of a piece of work go in one call when it ends, or kGatherMs after the first of them while it
// still runs; any other notice goes at once. A click (the default action) is reported with the
// name of the notice the notification shows. Nothing waits on the service: the calls are
// asynchronous, and notices that come while one is on its way go together in the next call once
// it is answered.
// Where no service answers (none on the bus, an error, no reply within kReplyTimeoutMs) the
// fallback shows those notices instead, and while the service stays silent it shows the later ones
// at once. A service that answers after all (within kLateAnswerMs) is then sent what was gathered
// meanwhile, so that its notification is whole too; the fallback never shows a notice twice.
class Notifier : public QObject
{
    Q_OBJECT
public:
    // How long a notification stays.
    static constexpr int kShowMs = 30000;
    // How long the service may take to answer a notice before the fallback shows it: a busy desktop
    // answers within seconds; the bus's own 25 s would leave the user without word for too long.
    static constexpr int kReplyTimeoutMs = 10000;
    // How long a late answer is still taken: the notification it shows is then brought up to date.
    static constexpr int kLateAnswerMs = 120000;
    // How long the errors of work still under way wait for the next ones before they are sent.
    static constexpr int kGatherMs = 2000;
    // The longest body sent: desktops show a few lines of it, and some cut or refuse long ones.
    // Errors beyond it give way to their count and the newest of them.
    static constexpr int kMaxBodyChars = 2000;

    explicit Notifier(NotificationFallback& fallback, QObject* parent = nullptr);
    // On another bus than the session's.
    Notifier(NotificationFallback& fallback, const QDBusConnection& bus, QObject* parent = nullptr);

    void Notify(const Notice& notice);
    // The errors notified so far are complete: they go now, and the next error starts a notice of
    // its own.
    void EndGathering();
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
    // Sends the notice waiting to go, unless a call is on its way or errors are being gathered.
    void SendWhenDue();
    void Send();
    // No answer within kReplyTimeoutMs: the fallback shows what the calls stand for.
    void NoAnswerYet();
    void Answered(QDBusPendingCallWatcher* watcher);
    void Fallback(const std::vector<FallbackText>& notices);

    // The bus, the session's connected on first use: a start need not wait for it (where no session
    // bus is running, looking for one takes several milliseconds).
    QDBusConnection& Bus() const;
    void ConnectTimers();

    NotificationFallback& m_fallback;
    mutable std::optional<QDBusConnection> m_bus;
    bool m_connected = false; // to the service's signals
    NoticeGathering m_gathering;
    QHash<uint, QString> m_names; // our notifications on screen, by id: the name of what each shows
    uint m_shownId = 0;           // the notification the next notice replaces; 0: none on screen
    bool m_inFlight = false;      // a call is waiting for its answer
    // The call on its way went unanswered past kReplyTimeoutMs: the fallback has shown what it and
    // the notice waiting stand for, and shows later notices at once.
    bool m_late = false;
    ClockTimer m_replyTimer;  // kReplyTimeoutMs for the call on its way
    ClockTimer m_gatherTimer; // kGatherMs since the first error waiting to go
    // The notice to send next (the latest gathered text), and what its call and the one on its way
    // stand for, for the fallback (what it has shown already left out).
    bool m_queued = false;
    QString m_queuedName;
    QString m_queuedTitle;
    std::vector<FallbackText> m_queuedFallback;
    std::vector<FallbackText> m_inFlightFallback;
    QString m_inFlightName;
};
