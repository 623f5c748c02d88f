#pragma once

#include <functional>

#include <QDate>
#include <QDateTime>
#include <QString>

// The one clock of the program. Tests pin "now" with SetNowForTesting.
class Clock
{
public:
    static QDateTime Now();
    static QDate Today() { return Now().date(); }
    // "%Y-%m-%d %H:%M:%S" in local time: the form of every stored time stamp.
    static QString NowText();

    static void SetNowForTesting(const QDateTime& now);
    static void ResetForTesting();
};
