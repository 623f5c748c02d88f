#include "clock.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
std::mutex g_mutex;
bool g_pinned = false;
QDateTime g_now;
// Timers counting on the pinned clock; touched only by the thread that drives the test.
std::vector<ClockTimer*> g_pinnedTimers;
} // namespace

QDateTime Clock::Now()
{
    std::lock_guard lock(g_mutex);
    return g_pinned ? g_now : QDateTime::currentDateTime();
}

QString Clock::NowText()
{
    return Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void Clock::SetNowForTesting(const QDateTime& now)
{
    std::lock_guard lock(g_mutex);
    g_pinned = true;
    g_now = now;
}

void Clock::AdvanceForTesting(qint64 ms)
{
    const QDateTime target = Now().addMSecs(ms);
    for (;;) {
        // The earliest timer due by the target; the clock stands at its due time while it fires.
        ClockTimer* next = nullptr;
        for (ClockTimer* timer : g_pinnedTimers)
            if (timer->m_active && timer->m_due <= target && (!next || timer->m_due < next->m_due))
                next = timer;
        if (!next)
            break;
        SetNowForTesting(next->m_due);
        next->m_due = next->m_due.addMSecs(next->m_interval);
        Q_EMIT next->Timeout(); // a handler may stop, restart or delete the timer
    }
    SetNowForTesting(target);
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
