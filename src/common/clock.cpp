#include "clock.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_mutex;
bool g_pinned = false;
QDateTime g_now;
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

void Clock::ResetForTesting()
{
    std::lock_guard lock(g_mutex);
    g_pinned = false;
}
