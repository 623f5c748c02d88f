// The program's clock: local time read from the system (shared within a millisecond, the stamp
// text within a second), milliseconds since the epoch without a local time, and the pinned clock
// of the tests.
#include <cstdlib>

#include <QDateTime>
#include <QThread>

#include <gtest/gtest.h>

#include "common/clock.h"

namespace {

const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

class ClockTest : public ::testing::Test
{
protected:
    void TearDown() override { Clock::ResetForTesting(); }
};

TEST_F(ClockTest, ReadsTheSystemClockInLocalTime)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QDateTime now = Clock::Now();
    const qint64 msecs = Clock::NowMSecs();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(now.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(now.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
    EXPECT_GE(now.toMSecsSinceEpoch(), before);
    EXPECT_LE(now.toMSecsSinceEpoch(), after);
    EXPECT_GE(msecs, before);
    EXPECT_LE(msecs, after);

    // The stamp text is the local time's, read within the same second.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString first = Clock::NowText();
        const QDateTime local = Clock::Now();
        if (Clock::NowText() != first)
            continue; // a second ended in between
        EXPECT_EQ(local.toString(kStampFormat), first);
        EXPECT_EQ(first, QDateTime::fromMSecsSinceEpoch(local.toMSecsSinceEpoch()).toString(kStampFormat));
        return;
    }
    FAIL() << "no two reads within one second";
}

// What one read gives is not kept past its own millisecond (its second, for the stamp text).
TEST_F(ClockTest, LaterReadsMoveOn)
{
    const QDateTime first = Clock::Now();
    const qint64 firstMSecs = Clock::NowMSecs();
    const QString firstText = Clock::NowText();
    QThread::msleep(5);
    EXPECT_GE(first.msecsTo(Clock::Now()), 5);
    EXPECT_GE(Clock::NowMSecs() - firstMSecs, 5);
    QThread::msleep(1100);
    EXPECT_NE(Clock::NowText(), firstText);
    EXPECT_GE(first.msecsTo(Clock::Now()), 1105);
}

TEST_F(ClockTest, PinnedClockGivesThePinnedTime)
{
    const QDateTime pinned(QDate(2026, 3, 29), QTime(2, 59, 59, 500)); // half a second before summer time
    Clock::SetNowForTesting(pinned);
    EXPECT_EQ(Clock::Now(), pinned);
    EXPECT_EQ(Clock::NowMSecs(), pinned.toMSecsSinceEpoch());
    EXPECT_EQ(Clock::NowText(), QStringLiteral("2026-03-29 02:59:59"));
    Clock::AdvanceForTesting(1000);
    EXPECT_EQ(Clock::NowMSecs(), pinned.toMSecsSinceEpoch() + 1000);
    EXPECT_EQ(Clock::NowText(), QStringLiteral("2026-03-29 04:00:00"));

    Clock::ResetForTesting();
    EXPECT_LT(std::abs(Clock::NowMSecs() - QDateTime::currentMSecsSinceEpoch()), 60000);
    EXPECT_LE(std::abs(Clock::Now().date().daysTo(QDate::currentDate())), 1);
}

// The monotonic reading moves only forward: on a pinned clock exactly as far as the clock is
// advanced, whatever the wall clock is set to meanwhile (a day back, an hour on); running, with the
// system's steady clock.
TEST_F(ClockTest, MonotonicReadingIgnoresTheWallClockBeingSet)
{
    const qint64 running = Clock::MonotonicMSecs();
    QThread::msleep(5);
    EXPECT_GE(Clock::MonotonicMSecs() - running, 5);

    const QDateTime pinned(QDate(2027, 1, 30), QTime(10, 0));
    Clock::SetNowForTesting(pinned);
    const qint64 start = Clock::MonotonicMSecs();
    EXPECT_GE(start, running);
    Clock::SetNowForTesting(pinned.addDays(-1));
    EXPECT_EQ(Clock::MonotonicMSecs(), start);
    Clock::AdvanceForTesting(60000);
    EXPECT_EQ(Clock::MonotonicMSecs(), start + 60000);
    EXPECT_EQ(Clock::Now(), pinned.addDays(-1).addSecs(60));
    Clock::SetNowForTesting(pinned.addSecs(3600));
    EXPECT_EQ(Clock::MonotonicMSecs(), start + 60000);

    // Timers fired on the way see both readings at their due time.
    ClockTimer timer;
    QList<qint64> fired;
    QObject::connect(&timer, &ClockTimer::Timeout, [&]() { fired << Clock::MonotonicMSecs() - start; });
    timer.Start(1000);
    Clock::AdvanceForTesting(2500);
    EXPECT_EQ(fired, (QList<qint64>{61000, 62000}));
    EXPECT_EQ(Clock::MonotonicMSecs(), start + 62500);
}

} // namespace
