#pragma once

#include <functional>

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

// The one clock of the program. Tests pin "now" with SetNowForTesting and move it on with
// AdvanceForTesting, which also fires the ClockTimers that fall due on the way.
class Clock
{
public:
    // Local time. Made once per millisecond: every local time costs the C library a look at the
    // zone file (a stat of /etc/localtime when TZ is not set), which a row loop must not pay per row.
    static QDateTime Now();
    static QDate Today() { return Now().date(); }
    // "%Y-%m-%d %H:%M:%S" in local time: the form of every stored time stamp.
    static QString NowText();
    // Milliseconds since the epoch, with no local time made: for measuring spans and for whatever
    // asks the clock at every step of a loop.
    static qint64 NowMSecs();
    // Milliseconds on a clock that only moves forward, whatever the wall clock does (set back by
    // the user, moved by a time-zone change): for waits and back-offs. Its origin means nothing.
    // On a pinned clock it moves only with AdvanceForTesting: SetNowForTesting stands for the user
    // setting the wall clock.
    static qint64 MonotonicMSecs();

    static void SetNowForTesting(const QDateTime& now);
    // Moves a pinned clock on by `ms`, firing every ClockTimer due on the way in time order.
    static void AdvanceForTesting(qint64 ms);
    static void ResetForTesting();
    static bool IsPinned();
};

// A repeating timer that counts on the program's clock: a plain QTimer while the clock runs on
// its own; on a pinned clock it fires only as AdvanceForTesting moves "now" past it. Like the
// window timers the program was designed around, an interval of 0 or less never fires.
class ClockTimer : public QObject
{
    Q_OBJECT
public:
    explicit ClockTimer(QObject* parent = nullptr);
    ~ClockTimer() override;

    // (Re)starts the countdown with this interval.
    void Start(int intervalMs);
    void Stop();
    bool IsActive() const { return m_active; }
    int Interval() const { return m_interval; }

Q_SIGNALS:
    void Timeout();

private:
    friend class Clock;
    QTimer m_timer;
    int m_interval = 0;
    bool m_active = false;
    bool m_onPinnedClock = false;
    QDateTime m_due; // on a pinned clock
};
