/*
 * Wraps a coarse QTimer whose countdown only Restart starts or stops; the constructor and each
 * setter call it, and the setters do so only when their value changes.
 */
#include "platform/vcltimer.h"

VclTimer::VclTimer(int intervalMs, bool enabled, QObject* parent)
    : QObject(parent), m_interval(intervalMs), m_enabled(enabled)
{
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &VclTimer::Timer);
    Restart();
}

void VclTimer::SetInterval(int intervalMs)
{
    if (intervalMs == m_interval)
        return;
    m_interval = intervalMs;
    Restart();
}

void VclTimer::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Restart();
}

void VclTimer::Restart()
{
    m_timer.stop();
    // Stopping first gives each change a fresh full countdown; an interval of 0 or less leaves the
    // timer stopped.
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
}
