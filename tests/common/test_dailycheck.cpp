#include <gtest/gtest.h>

#include "common/dailycheck.h"

// The daily throttle of status checks: the limit of a day and the value an answered check stores.
TEST(DailyCheck, CountsCarryOverFromEarlierDays)
{
    const QDate today(2024, 3, 15);
    const qint64 d = 20240315;
    const struct
    {
        QVariant stored;
        bool allowed;
        qint64 next;
    } cases[] = {
        {QVariant(), true, d * 100 + 1}, // never checked
        {0, true, d * 100 + 1},
        {QVariant(20240314.0 * 100 + 18), true, d * 100 + 19}, // eighteen checks, the last yesterday
        {d * 100 + 19, true, d * 100 + 20},
        {d * 100 + 20, false, d * 100 + 21},          // today's limit reached
        {20240314LL * 100 + 20, true, d * 100 + 21},  // twenty on earlier days: one check today
        {20240314LL * 100 + 99, true, d * 100 + 100}, // reads as the next day with no count
        {QVariant(QString("2024031510")), true, d * 100 + 11},
        {QVariant(QString("rubbish")), true, d * 100 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        EXPECT_EQ(DailyCheck::Allowed(c.stored, today), c.allowed);
        EXPECT_EQ(DailyCheck::Next(c.stored, today), c.next);
    }
    EXPECT_EQ(DailyCheck::Limit(today), d * 100 + 20);
    EXPECT_FALSE(DailyCheck::Allowed(20240316LL * 100, today));
}
