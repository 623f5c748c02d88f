#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// What shows a notification where the desktop's notification service is missing or refuses (the
// desktop alert of the main window).
class NotificationFallback
{
public:
    virtual ~NotificationFallback() = default;
    virtual void Show(const QString& caption, const QString& message) = 0;
};

// System notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Each notification carries a name; a click on it (its default action) is
// reported with that name. Where the service is missing or refuses, the fallback shows the same
// text instead.
class Notifier : public QObject
{
    Q_OBJECT
public:
    // How long a notification stays.
    static constexpr int kShowMs = 30000;

    Notifier(NotificationFallback& fallback, QObject* parent = nullptr);

    // Shows `text` under `title`; `name` comes back through ReceiveLocalNotification on a click.
    // Where the fallback stands in, it shows `alertText` (when given) instead of `text`.
    void Notify(const QString& name, const QString& title, const QString& text, const QString& alertText = {});
    bool ServiceAvailable() const;

Q_SIGNALS:
    void ReceiveLocalNotification(const QString& name);

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id, uint reason);

private:
    NotificationFallback& m_fallback;
    QHash<uint, QString> m_names;
    bool m_connected = false;
};
