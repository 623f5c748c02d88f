#pragma once

#include <QObject>
#include <QTimer>

// A timer that behaves like the window timers the program was designed around: setting the
// interval or the enabled state restarts the countdown only when the value changes, and an
// interval of 0 or less never fires (a plain QTimer restarts on every start()/setInterval() and
// fires on every idle pass at 0 ms).
class VclTimer : public QObject
{
    Q_OBJECT
public:
    explicit VclTimer(int intervalMs = 1000, bool enabled = true, QObject* parent = nullptr);

    int Interval() const { return m_interval; }
    bool Enabled() const { return m_enabled; }
    // True while a countdown runs (enabled with a positive interval).
    bool IsCounting() const { return m_timer.isActive(); }
    // Milliseconds left of the running countdown; -1 when none runs.
    int RemainingTime() const { return m_timer.remainingTime(); }

    void SetInterval(int intervalMs);
    void SetEnabled(bool enabled);

    // A free integer, as window components carry (the start-up flag lives in tmShow's).
    int Tag = 0;

Q_SIGNALS:
    void Timer();

private:
    void Restart();

    QTimer m_timer;
    int m_interval;
    bool m_enabled;
};
