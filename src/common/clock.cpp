#include "clock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

namespace {
std::mutex g_mutex;
bool g_pinned = false;
QDateTime g_now;
qint64 g_nowMSecs = 0;  // g_now since the epoch
qint64 g_monotonic = 0; // the monotonic reading while pinned
// The last local time made, for the millisecond since the epoch it stands for, and the last
// stamp text, for its second: asked again within them, they are given as they are.
qint64 g_madeAt = std::numeric_limits<qint64>::min();
QDateTime g_made;
qint64 g_textAt = std::numeric_limits<qint64>::min();
QString g_text;
// Timers counting on the pinned clock; touched only by the thread that drives the test.
std::vector<ClockTimer*> g_pinnedTimers;

qint64 SteadyMSecs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Pins the wall clock; the monotonic reading starts from the real one when the clock was running.
void PinLocked(const QDateTime& now, qint64 msecs)
{
    if (!g_pinned)
        g_monotonic = std::max(g_monotonic, SteadyMSecs());
    g_pinned = true;
    g_now = now;
    g_nowMSecs = msecs;
}

QDateTime LocalTimeAt(qint64 msecs)
{
    if (msecs != g_madeAt) {
        g_made = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
        g_madeAt = msecs;
    }
    return g_made;
}
} // namespace

QDateTime Clock::Now()
{
    std::lock_guard lock(g_mutex);
    return g_pinned ? g_now : LocalTimeAt(QDateTime::currentMSecsSinceEpoch());
}

QString Clock::NowText()
{
    std::lock_guard lock(g_mutex);
    if (g_pinned)
        return g_now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A zone's offset is whole seconds and changes on a whole second: within one second since
    // the epoch the local text stays the same.
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != g_textAt) {
        g_text = LocalTimeAt(msecs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        g_textAt = second;
    }
    return g_text;
}

qint64 Clock::NowMSecs()
{
    std::lock_guard lock(g_mutex);
    return g_pinned ? g_nowMSecs : QDateTime::currentMSecsSinceEpoch();
}

qint64 Clock::MonotonicMSecs()
{
    std::lock_guard lock(g_mutex);
    return g_pinned ? g_monotonic : SteadyMSecs();
}

void Clock::SetNowForTesting(const QDateTime& now)
{
    const qint64 msecs = now.toMSecsSinceEpoch();
    std::lock_guard lock(g_mutex);
    PinLocked(now, msecs);
}

void Clock::AdvanceForTesting(qint64 ms)
{
    const QDateTime start = Now();
    const QDateTime target = start.addMSecs(ms);
    qint64 startMonotonic = 0;
    {
        std::lock_guard lock(g_mutex);
        if (!g_pinned)
            PinLocked(start, start.toMSecsSinceEpoch());
        startMonotonic = g_monotonic;
    }
    // Both readings move on together: the monotonic one by exactly the time advanced.
    const auto moveTo = [&](const QDateTime& when) {
        const qint64 msecs = when.toMSecsSinceEpoch();
        std::lock_guard lock(g_mutex);
        g_monotonic = std::max(g_monotonic, startMonotonic + start.msecsTo(when));
        PinLocked(when, msecs);
    };
    for (;;) {
        // The earliest timer due by the target; the clock stands at its due time while it fires.
        ClockTimer* next = nullptr;
        for (ClockTimer* timer : g_pinnedTimers)
            if (timer->m_active && timer->m_due <= target && (!next || timer->m_due < next->m_due))
                next = timer;
        if (!next)
            break;
        moveTo(next->m_due);
        next->m_due = next->m_due.addMSecs(next->m_interval);
        Q_EMIT next->Timeout(); // a handler may stop, restart or delete the timer
    }
    moveTo(target);
}

void Clock::ResetForTesting()
{
    std::lock_guard lock(g_mutex);
    g_pinned = false;
}

bool Clock::IsPinned()
{
    std::lock_guard lock(g_mutex);
    return g_pinned;
}

ClockTimer::ClockTimer(QObject* parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &ClockTimer::Timeout);
}

ClockTimer::~ClockTimer()
{
    Stop();
}

void ClockTimer::Start(int intervalMs)
{
    Stop();
    m_interval = intervalMs;
    if (intervalMs <= 0)
        return;
    m_active = true;
    m_onPinnedClock = Clock::IsPinned();
    if (m_onPinnedClock) {
        m_due = Clock::Now().addMSecs(intervalMs);
        g_pinnedTimers.push_back(this);
    } else {
        m_timer.start(intervalMs);
    }
}

void ClockTimer::Stop()
{
    m_active = false;
    m_timer.stop();
    if (m_onPinnedClock)
        g_pinnedTimers.erase(std::remove(g_pinnedTimers.begin(), g_pinnedTimers.end(), this), g_pinnedTimers.end());
    m_onPinnedClock = false;
}
