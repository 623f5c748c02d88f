#include "common/dailycheck.h"

#include <cmath>

#include <QLocale>

namespace DailyCheck {

namespace {
qint64 DayNumber(const QDate& day)
{
    return qint64(day.year()) * 10000 + day.month() * 100 + day.day();
}

double StoredValue(const QVariant& stored)
{
    if (stored.isNull() || !stored.isValid())
        return 0;
    bool ok = false;
    const double value = stored.typeId() == QMetaType::QString ? QLocale::c().toDouble(stored.toString().trimmed(), &ok)
                                                               : stored.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}
} // namespace

qint64 Limit(const QDate& today)
{
    return DayNumber(today) * 100 + kChecksPerDay;
}

bool Allowed(const QVariant& stored, const QDate& today)
{
    return StoredValue(stored) < double(Limit(today));
}

qint64 Next(const QVariant& stored, const QDate& today)
{
    const double value = std::trunc(StoredValue(stored));
    // A value outside any day (damaged) starts the count again.
    const qint64 whole = value >= 0 && value < 9.0e18 ? qint64(value) : 0;
    return DayNumber(today) * 100 + (whole % 100) + 1;
}

} // namespace DailyCheck
