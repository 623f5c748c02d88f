/*
 * Turns dataset values into ReportValue and converts a ReportValue back to text, a number or a
 * boolean, always with "." and never through a locale. FromVariant keeps numbers, booleans and
 * dates typed and makes everything else text. ToText and ToNumber rely on PlainNumberText and
 * ParseNumberText, so a number written out parses back. WholeNumber and SaturatedWhole turn
 * doubles into 64-bit integers.
 */
#include "documents/report/reportvalue.h"

#include <cmath>
#include <limits>

#include <QRegularExpression>

ReportValue ReportValue::FromVariant(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return Null();
    // Every integer type becomes a double, so 64-bit integers beyond 2^53 are rounded.
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return Of(v.toDouble());
    case QMetaType::Bool:
        return Of(v.toBool());
    case QMetaType::QDateTime:
        return Of(v.toDateTime());
    case QMetaType::QDate:
        // A date becomes midnight, so ToText shows it without a time.
        return Of(v.toDate().startOfDay());
    default:
        return Of(v.toString());
    }
}

QString ReportValue::ToText() const
{
    switch (type) {
    case Type::Null:
        return QString();
    case Type::Bool:
        return boolean ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Number:
        return PlainNumberText(number);
    case Type::Text:
        return text;
    case Type::DateTime:
        // Only a time of exactly 00:00:00 drops the time part: 5 March at 00:00:00 prints as
        // "05.03.yyyy", at 00:00:01 with the time.
        return dateTime.time() == QTime(0, 0) ? dateTime.toString(QStringLiteral("dd.MM.yyyy"))
                                              : dateTime.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    }
    return QString();
}

double ReportValue::ToNumber(bool* ok) const
{
    if (ok)
        *ok = true;
    switch (type) {
    case Type::Null:
        return 0;
    case Type::Bool:
        return boolean ? 1 : 0;
    case Type::Number:
        return number;
    // Dates never count as numbers, so a caller checking ok can reject them.
    case Type::DateTime:
        if (ok)
            *ok = false;
        return 0;
    case Type::Text: {
        bool converted = false;
        const double v = ParseNumberText(text, &converted);
        if (ok)
            *ok = converted;
        return converted ? v : 0;
    }
    }
    return 0;
}

bool ReportValue::ToBool() const
{
    switch (type) {
    case Type::Bool:
        return boolean;
    case Type::Number:
        return number != 0;
    case Type::Text:
        // Only the text "True", in any case, is true; "1" or "yes" give false.
        return text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    default:
        return false;
    }
}

QString PlainNumberText(double value)
{
    // Below 1e15 a whole value converts to qint64 exactly and prints without decimals: 3.0 gives
    // "3", 2.5 falls through to "2.5".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

std::optional<qint64> WholeNumber(double value)
{
    // 2^63 is a double exactly; every whole double below it in size converts without loss.
    constexpr double kLimit = 9223372036854775808.0;
    const double whole = std::trunc(value);
    if (!(whole >= -kLimit && whole < kLimit)) // NaN fails both
        return std::nullopt;
    return qint64(whole);
}

qint64 SaturatedWhole(double value)
{
    if (std::isnan(value))
        return 0;
    if (const std::optional<qint64> whole = WholeNumber(value))
        return *whole;
    // The infinities and out-of-range values clamp to the nearer end.
    return value < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

double ParseNumberText(const QString& text, bool* ok)
{
    // Hex, "inf", "nan" and "12,50" are rejected here.
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?\\s*$"));
    if (!number.match(text).hasMatch()) {
        *ok = false;
        return 0;
    }
    const double v = text.trimmed().toDouble(ok);
    // An exponent too large for a double, such as "1e400", matches the pattern but is refused
    // here.
    if (*ok && !std::isfinite(v))
        *ok = false;
    return v;
}
