#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QLabel;
class QScrollArea;

// The desktop alert: a small frameless box in the bottom right corner of the screen with a
// caption and a message, closing itself after a while. A click on the message is reported.
// Error messages ("Eroare!!!\n" + the error) of one piece of work (EndGathering closes it) that
// arrive while it shows are gathered: the box then reads "Eroare!!!" once, followed by every error,
// a blank line between two, and the advice they share once after them. Any other message replaces
// what the box showed, as does an error after the work ended, so the box always begins with what
// its latest message is about. The box grows with its text up to most of the screen's height;
// beyond that its text scrolls.
class DesktopAlert : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kShowMs = 30000;
    // The first line of an error message.
    static inline const QString kErrorMark = QStringLiteral("Eroare!!!");

    explicit DesktopAlert(QWidget* parent = nullptr);

    void Show(const QString& caption, const QString& message);
    // The errors shown so far are complete: the next error starts the box anew.
    void EndGathering() { m_gathering = false; }
    // Texts that errors may carry as a line of their own (the way out of a refusal): gathered
    // errors show each of them once, after the list, instead of under every error.
    void SetAdvice(const QStringList& advice) { m_advice = advice; }
    // How long a message stays (kShowMs unless changed).
    int ShowTime = kShowMs;
    void Close();
    QString Caption() const;
    QString Message() const;
    bool IsShowing() const { return !isHidden(); }
    // The errors shown together, each without the "Eroare!!!" line.
    QStringList Errors() const { return m_errors; }

Q_SIGNALS:
    void MessageClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void FitToText();
    QString GatheredErrors() const;
    static constexpr int kWidth = 420;
    static constexpr int kMinimumHeight = 110;

    QLabel* m_caption;
    QLabel* m_message;
    QScrollArea* m_scroll;
    QTimer m_hideTimer;
    QStringList m_errors;
    QString m_other;
    QStringList m_advice;
    bool m_gathering = false; // the errors shown belong to work still under way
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
    // Where the desktop alert stands in, it shows `alertText` (when given) instead of `text`.
    void Notify(const QString& name, const QString& title, const QString& text, const QString& alertText = {});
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
