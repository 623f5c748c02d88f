#pragma once

#include <QHash>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;

// The desktop alert: a small frameless box in the bottom right corner of the screen with a
// caption and a message, closing itself after a while. A click on the message is reported.
class DesktopAlert : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kShowMs = 30000;

    explicit DesktopAlert(QWidget* parent = nullptr);

    void Show(const QString& caption, const QString& message);
    // How long a message stays (kShowMs unless changed).
    int ShowTime = kShowMs;
    void Close();
    QString Caption() const;
    QString Message() const;
    bool IsShowing() const { return !isHidden(); }

Q_SIGNALS:
    void MessageClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_caption;
    QLabel* m_message;
    QTimer m_hideTimer;
};

// System notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Each notification carries a name; a click on it (its default action) is
// reported with that name. Where the service is missing or refuses, the desktop alert shows the
// same text instead.
class Notifier : public QObject
{
    Q_OBJECT
public:
    Notifier(DesktopAlert& fallback, QObject* parent = nullptr);

    // Shows `text` under `title`; `name` comes back through ReceiveLocalNotification on a click.
    void Notify(const QString& name, const QString& title, const QString& text);
    bool ServiceAvailable() const;

Q_SIGNALS:
    void ReceiveLocalNotification(const QString& name);

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id, uint reason);

private:
    DesktopAlert& m_fallback;
    QHash<uint, QString> m_names;
    bool m_connected = false;
};
