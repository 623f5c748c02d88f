#pragma once

#include <QDate>
#include <QVariant>

// The daily throttle of status checks (`status_checks`, `status_confirmare_checks`): the stored
// value is a day written as the number YYYYMMDD, times 100, plus a count. A check may run while
// the value is below today's YYYYMMDD * 100 + 20; each answered check stores today's
// YYYYMMDD * 100 + (the old value cut to a whole number, modulo 100) + 1, so the count of earlier
// days carries over: after 20 checks a row gets one check a day.
namespace DailyCheck {

inline constexpr qint64 kChecksPerDay = 20;

qint64 Limit(const QDate& today);
// NULL and unreadable values count as 0.
bool Allowed(const QVariant& stored, const QDate& today);
qint64 Next(const QVariant& stored, const QDate& today);

} // namespace DailyCheck
