#pragma once

#include <optional>

#include <QDateTime>
#include <QString>
#include <QVariant>

// A value of a report expression.
struct ReportValue
{
    enum class Type
    {
        Null,
        Bool,
        Number,
        Text,
        DateTime
    };
    Type type = Type::Null;
    double number = 0;
    bool boolean = false;
    QString text;
    QDateTime dateTime;

    static ReportValue Null() { return {}; }
    static ReportValue Of(double v)
    {
        ReportValue r;
        r.type = Type::Number;
        r.number = v;
        return r;
    }
    static ReportValue Of(bool v)
    {
        ReportValue r;
        r.type = Type::Bool;
        r.boolean = v;
        return r;
    }
    static ReportValue Of(const QString& v)
    {
        ReportValue r;
        r.type = Type::Text;
        r.text = v;
        return r;
    }
    static ReportValue Of(const QDateTime& v)
    {
        ReportValue r;
        r.type = Type::DateTime;
        r.dateTime = v;
        return r;
    }
    // A dataset value: numbers stay numbers, NULL stays Null, everything else is text.
    static ReportValue FromVariant(const QVariant& v);

    bool IsNull() const { return type == Type::Null; }
    // The plain text of the value: whole numbers without decimals, others with up to 15
    // significant digits and "."; Null as "".
    QString ToText() const;
    // A number; texts that hold one convert (ok false otherwise), Null is 0.
    double ToNumber(bool* ok = nullptr) const;
    bool ToBool() const;
};

// Numbers in and out of values, never through a locale ("." always).

// Whole numbers without decimals, others with up to 15 significant digits.
QString PlainNumberText(double value);
// The whole part of a number when it fits in 64 bits; nullopt for NaN, the infinities and
// anything of 2^63 or more in size.
std::optional<qint64> WholeNumber(double value);
// The whole part held to the 64-bit range (NaN gives 0): for positions and counts, where
// "past the end" is all that a huge value can mean.
qint64 SaturatedWhole(double value);
// A number written with "." (surrounding blanks allowed); ok false for anything else
// (texts such as "12,50", "inf", a date).
double ParseNumberText(const QString& text, bool* ok);
