// The window timer: value changes restart the countdown, repeated values do not, and an
// interval of 0 or less never fires.
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/pump.h"

#include "platform/vcltimer.h"

namespace {
struct TickCounter
{
    explicit TickCounter(VclTimer& timer)
    {
        QObject::connect(&timer, &VclTimer::Timer, [this]() { ++count; });
    }
    int count = 0;
};

// Runs the event loop until a timer of `ms`, started now, has fired. Timers of one thread fire in
// the order they fall due, so a timer that should be idle but counts a shorter interval would
// have fired first, however late a loaded machine gets round to them (a wait on the wall clock
// can end before an overdue timer has had its turn).
void PassATimerOf(int ms)
{
    bool passed = false;
    QTimer later;
    later.setSingleShot(true);
    later.setTimerType(Qt::PreciseTimer);
    QObject::connect(&later, &QTimer::timeout, [&passed]() { passed = true; });
    later.start(ms);
    EXPECT_TRUE(Pump(60000, [&]() { return passed; }));
}
} // namespace

// Intervals of 15 s: no pause of a loaded machine reaches them, and they stay below the 20 s from
// which Qt counts timers in whole seconds. A coarse timer may move its deadline by 5% (750 ms)
// either way, so a kept countdown is told from a restarted one only after more than twice that.
TEST(VclTimer, RepeatingTheSameValuesKeepsTheCountdown)
{
    VclTimer timer(15000, true);
    Pump(2000);
    timer.SetInterval(15000);
    timer.SetEnabled(true);
    // Kept: at most 15750 - 2000 left; restarted: at least 14250.
    EXPECT_LE(timer.RemainingTime(), 14000);
    EXPECT_TRUE(timer.IsCounting());
}

TEST(VclTimer, ChangingIntervalOrEnabledRestartsTheCountdown)
{
    VclTimer timer(15000, true);
    Pump(300);
    timer.SetInterval(18000);
    EXPECT_GT(timer.RemainingTime(), 15000);

    Pump(300);
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.IsCounting());
    timer.SetEnabled(true);
    EXPECT_GT(timer.RemainingTime(), 15000);
}

TEST(VclTimer, FiresRepeatedlyWhileEnabled)
{
    VclTimer timer(20, true);
    TickCounter ticks(timer);
    EXPECT_TRUE(Pump(60000, [&]() { return ticks.count >= 3; }));
    timer.SetEnabled(false);
    const int seen = ticks.count;
    PassATimerOf(100);
    EXPECT_EQ(ticks.count, seen);
}

TEST(VclTimer, ZeroOrNegativeIntervalNeverFires)
{
    for (int interval : {0, -5}) {
        VclTimer timer(interval, true);
        TickCounter ticks(timer);
        PassATimerOf(50);
        EXPECT_EQ(ticks.count, 0) << interval;
        EXPECT_FALSE(timer.IsCounting());
        EXPECT_TRUE(timer.Enabled());
        // A positive interval later brings it to life.
        timer.SetInterval(10);
        EXPECT_TRUE(Pump(60000, [&]() { return ticks.count > 0; })) << interval;
    }
}

TEST(VclTimer, DisabledTimerKeepsItsIntervalAndTag)
{
    VclTimer timer(100, false);
    timer.Tag = 1;
    TickCounter ticks(timer);
    PassATimerOf(200);
    EXPECT_EQ(ticks.count, 0);
    EXPECT_EQ(timer.Interval(), 100);
    EXPECT_EQ(timer.Tag, 1);
}
