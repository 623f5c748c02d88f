/*
 * Turns report values into the text a memo shows, and reads such text back into a number.
 * FormatDisplayValue chooses a path from the display format's kind. Numbers go through either a
 * printf-like "%" directive or a picture built from "0#,.", dates go through a picture of letter
 * runs, and booleans go through a word pair. Both number paths share Fixed, Group and Separate to
 * build digit text. ValueAsDateTime accepts day numbers counted from 1899-12-30 or ISO-like texts,
 * and DisplayedNumber parses shown text into its value and its count of decimals.
 */
#include "documents/report/reportformat.h"

#include <cmath>

#include <QLocale>
#include <QRegularExpression>

#include "common/define.h"

namespace {

constexpr int kMaxDirectiveWidth = 1024;
constexpr int kMaxDirectiveDecimals = 64;

// Fixed text with `decimals` digits after ".", halves rounded up.
QString Fixed(double value, int decimals)
{
    // Decimals are clamped to 0..18, so a picture asking for 64 decimals gets 18.
    decimals = std::clamp(decimals, 0, 18);
    double rounded = value;
    // When RoundHalfUp throws std::out_of_range, the value stays unrounded and QString::number
    // does its own rounding.
    try {
        rounded = RoundHalfUp(value, decimals);
    } catch (const std::out_of_range&) {
    }
    QString text = QString::number(rounded, 'f', decimals);
    // For example, -0.001 with 2 decimals prints as "-0.00" and becomes "0.00".
    static const QRegularExpression negativeZero(QStringLiteral("^-0(\\.0*)?$"));
    if (negativeZero.match(text).hasMatch())
        text.remove(0, 1); // no "-0.00"
    return text;
}

// Puts the separator before each group of three digits, counted from the right: "1234567" becomes
// "1,234,567". The input must be bare digits, with the sign already removed.
QString Group(const QString& digits, const QString& separator)
{
    if (separator.isEmpty())
        return digits;
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}

// "-1234.50" to "-1,234.50" with the given separators.
QString Separate(const QString& fixed, bool group, const QString& decimalSeparator, const QString& thousandSeparator)
{
    QString sign;
    QString body = fixed;
    // The sign is split off first so Group counts only digits; otherwise "-123" would become
    // "-,123".
    if (body.startsWith(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
        body.remove(0, 1);
    }
    const qsizetype dot = body.indexOf(QLatin1Char('.'));
    QString whole = dot < 0 ? body : body.left(dot);
    const QString fraction = dot < 0 ? QString() : body.mid(dot + 1);
    if (group)
        whole = Group(whole, thousandSeparator);
    return sign + whole + (fraction.isEmpty() ? QString() : decimalSeparator + fraction);
}

} // namespace

QString FormatNumberDirective(double value, const QString& format, const QString& decimalSeparator,
                              const QString& thousandSeparator)
{
    // The pattern is %[-][width][.precision]type, as in "Total %8.2n lei". Only the first
    // directive is replaced, and the text around it is kept.
    static const QRegularExpression directive(QStringLiteral("%(-?)(\\d*)(?:\\.(\\d+))?([fFnNdDgGeEmM])"));
    const QRegularExpressionMatch m = directive.match(format);
    if (!m.hasMatch())
        return format;
    // Case is ignored, so "F" and "f" behave alike. The letters f, n and m take the fixed-point
    // branch below, and only n and m group thousands.
    const QChar type = m.captured(4).at(0).toLower();
    const bool hasPrecision = !m.captured(3).isEmpty();
    // Widths and decimals beyond these say nothing more; they only make the text huge.
    const int precision = std::min(m.captured(3).toInt(), kMaxDirectiveDecimals);
    QString text;
    if (type == QLatin1Char('d')) {
        // WholeNumber is used when it yields a value; otherwise the value is truncated toward
        // zero. A precision pads with leading zeros, so 42 with "%.5d" gives "00042".
        const std::optional<qint64> whole = WholeNumber(value);
        text = whole ? QString::number(*whole) : QString::number(std::trunc(value), 'f', 0);
        if (hasPrecision && text.size() < precision)
            text = QString(precision - text.size(), QLatin1Char('0')) + text;
    } else if (type == QLatin1Char('g')) {
        // Defaults to 15 significant digits and never fewer than 1. Separate is called with
        // grouping off, so it only swaps in the decimal separator.
        text = Separate(QString::number(value, 'g', hasPrecision ? std::max(1, precision) : 15), false,
                        decimalSeparator, thousandSeparator);
    } else if (type == QLatin1Char('e')) {
        // Gives `precision` digits after the point, with an uppercase "E" exponent.
        text = QString::number(value, 'E', hasPrecision ? precision : 15);
        text.replace(QLatin1Char('.'), decimalSeparator);
    } else {
        const bool group = type == QLatin1Char('n') || type == QLatin1Char('m');
        // Without a precision, two decimals are shown.
        text = Separate(Fixed(value, hasPrecision ? precision : 2), group, decimalSeparator, thousandSeparator);
    }
    const int width = std::min(m.captured(2).toInt(), kMaxDirectiveWidth);
    // Pads with spaces up to the width and never cuts longer text. The "-" flag pads on the right
    // instead of the left.
    if (text.size() < width)
        text = m.captured(1).isEmpty() ? text.rightJustified(width) : text.leftJustified(width);
    return format.left(m.capturedStart()) + text + format.mid(m.capturedEnd());
}

QString FormatFloatPicture(const QString& picture, double value, const QString& decimalSeparator,
                           const QString& thousandSeparator)
{
    // Sections "positive;negative;zero".
    const QStringList sections = picture.split(QLatin1Char(';'));
    QString pic = sections.value(0);
    bool negativeSection = false;
    // The negative section prints the absolute value, so the picture itself carries the sign:
    // "0.00;(0.00)" shows -5 as "(5.00)". An empty or absent section falls back to the first one,
    // and then the number keeps its own "-". The zero section applies only to an exact 0.
    if (value < 0 && sections.size() > 1 && !sections[1].isEmpty()) {
        pic = sections[1];
        negativeSection = true;
    } else if (value == 0 && sections.size() > 2 && !sections[2].isEmpty()) {
        pic = sections[2];
    }
    // The digits part runs from the first to the last of "0#,.", the rest is literal.
    qsizetype first = -1, last = -1;
    // Everything before the first and after the last of these characters is copied literally, as
    // in "Total: #,##0.00 lei".
    for (qsizetype i = 0; i < pic.size(); ++i) {
        if (QStringLiteral("0#,.").contains(pic[i])) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return pic;
    const QString digits = pic.mid(first, last - first + 1);
    const qsizetype dot = digits.indexOf(QLatin1Char('.'));
    const QString intPart = dot < 0 ? digits : digits.left(dot);
    const QString fracPart = dot < 0 ? QString() : digits.mid(dot + 1);
    // For "#,##0.0#": intPart is "#,##0" and fracPart is "0#", giving decimals 1..2, one integer
    // digit and grouping. So 1234.5 becomes "1234.50", then "1234.5", then "1,234.5".
    const int minDecimals = int(fracPart.count(QLatin1Char('0')));
    const int maxDecimals = int(fracPart.count(QLatin1Char('0')) + fracPart.count(QLatin1Char('#')));
    const int minInteger = int(intPart.count(QLatin1Char('0')));
    const bool group = intPart.contains(QLatin1Char(','));

    QString fixed = Fixed(negativeSection ? std::fabs(value) : value, maxDecimals);
    QString sign;
    if (fixed.startsWith(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
        fixed.remove(0, 1);
    }
    const qsizetype p = fixed.indexOf(QLatin1Char('.'));
    QString whole = p < 0 ? fixed : fixed.left(p);
    QString fraction = p < 0 ? QString() : fixed.mid(p + 1);
    // Trailing zeros are dropped only down to the number of "0"s after the point.
    while (fraction.size() > minDecimals && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    // With no "0" before the point, a zero whole part vanishes: "#.##" shows 0.5 as ".5".
    if (whole == QLatin1String("0") && minInteger == 0)
        whole.clear();
    while (whole.size() < minInteger)
        whole.prepend(QLatin1Char('0'));
    if (group)
        whole = Group(whole, thousandSeparator);
    const QString number = sign + whole + (fraction.isEmpty() ? QString() : decimalSeparator + fraction);
    return pic.left(first) + number + pic.mid(last + 1);
}

// Letters form runs, and case is ignored. Names come from fixed lists; day names start at Monday
// because QDate::dayOfWeek returns 1 for Monday.
QString FormatDateTimePicture(const QString& picture, const QDateTime& when)
{
    static const QStringList dayShort{QStringLiteral("Lu"), QStringLiteral("Ma"), QStringLiteral("Mi"),
                                      QStringLiteral("Jo"), QStringLiteral("Vi"), QStringLiteral("Sa"),
                                      QStringLiteral("Du")};
    static const QStringList dayLong{QStringLiteral("luni"),    QStringLiteral("marti"),  QStringLiteral("miercuri"),
                                     QStringLiteral("joi"),     QStringLiteral("vineri"), QStringLiteral("sambata"),
                                     QStringLiteral("duminica")};
    static const QStringList monthShort{QStringLiteral("ian"), QStringLiteral("feb"), QStringLiteral("mar"),
                                        QStringLiteral("apr"), QStringLiteral("mai"), QStringLiteral("iun"),
                                        QStringLiteral("iul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                        QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    static const QStringList monthLong{
        QStringLiteral("ianuarie"),  QStringLiteral("februarie"), QStringLiteral("martie"),
        QStringLiteral("aprilie"),   QStringLiteral("mai"),       QStringLiteral("iunie"),
        QStringLiteral("iulie"),     QStringLiteral("august"),    QStringLiteral("septembrie"),
        QStringLiteral("octombrie"), QStringLiteral("noiembrie"), QStringLiteral("decembrie")};
    const QDate d = when.date();
    const QTime t = when.time();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString out;
    // An "m" or "mm" that follows an hour run, with only ":" or spaces between them, means
    // minutes. So "hh:mm" shows minutes while "dd.mm.yyyy" shows the month.
    bool afterHour = false;
    qsizetype i = 0;
    auto run = [&](QChar c) {
        qsizetype n = 0;
        while (i + n < picture.size() && picture[i + n].toLower() == c)
            ++n;
        return n;
    };
    while (i < picture.size()) {
        const QChar c = picture[i].toLower();
        // Text between matching quotes is copied as is. An unclosed quote copies the rest of the
        // picture.
        if (picture[i] == QLatin1Char('\'') || picture[i] == QLatin1Char('"')) {
            const qsizetype end = picture.indexOf(picture[i], i + 1);
            out += picture.mid(i + 1, (end < 0 ? picture.size() : end) - i - 1);
            i = end < 0 ? picture.size() : end + 1;
            continue;
        }
        if (c == QLatin1Char('y')) {
            const qsizetype n = run(c);
            // One or two "y"s give the last two digits of the year, and three or more give the
            // full year.
            out += n <= 2 ? two(d.year() % 100) : QString::number(d.year());
            i += n;
        } else if (c == QLatin1Char('m')) {
            const qsizetype n = run(c);
            if (afterHour && n <= 2)
                out += n == 1 ? QString::number(t.minute()) : two(t.minute());
            else if (n == 1)
                out += QString::number(d.month());
            else if (n == 2)
                out += two(d.month());
            else if (n == 3)
                out += monthShort.value(d.month() - 1);
            else
                out += monthLong.value(d.month() - 1);
            afterHour = false;
            i += n;
        } else if (c == QLatin1Char('d')) {
            const qsizetype n = run(c);
            if (n == 1)
                out += QString::number(d.day());
            else if (n == 2)
                out += two(d.day());
            else if (n == 3)
                out += dayShort.value(d.dayOfWeek() - 1);
            else
                out += dayLong.value(d.dayOfWeek() - 1);
            i += n;
        } else if (c == QLatin1Char('h')) {
            const qsizetype n = run(c);
            out += n == 1 ? QString::number(t.hour()) : two(t.hour());
            afterHour = true;
            i += n;
            continue;
        } else if (c == QLatin1Char('n')) {
            const qsizetype n = run(c);
            out += n == 1 ? QString::number(t.minute()) : two(t.minute());
            i += n;
        } else if (c == QLatin1Char('s')) {
            const qsizetype n = run(c);
            out += n == 1 ? QString::number(t.second()) : two(t.second());
            i += n;
        } else if (c == QLatin1Char('z')) {
            const qsizetype n = run(c);
            // Fewer than three "z"s give the milliseconds without padding.
            out += n >= 3 ? QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0')) : QString::number(t.msec());
            i += n;
        } else {
            out += picture[i++];
            // A separator between hour and minutes keeps "mm" meaning minutes.
            if (c != QLatin1Char(':') && !c.isSpace())
                afterHour = false;
        }
    }
    return out;
}

std::optional<QDateTime> ValueAsDateTime(const ReportValue& value)
{
    switch (value.type) {
    case ReportValue::Type::DateTime:
        return value.dateTime;
    // The whole part counts days from 1899-12-30 and the fraction is the time of day: 1.25 is
    // 1899-12-31 06:00.
    case ReportValue::Type::Number: {
        const QDate base(1899, 12, 30);
        // Beyond the year 9999 (or before year 1) a day number is no date.
        const double floorDays = std::floor(value.number);
        // Because the test is negated, NaN is also refused.
        if (!(floorDays >= -693593 && floorDays <= 2958465))
            return std::nullopt;
        const qint64 days = qint64(floorDays);
        const double fraction = value.number - floorDays;
        return QDateTime(base.addDays(days), QTime(0, 0).addMSecs(int(std::lround(fraction * 86400000.0))));
    }
    case ReportValue::Type::Text: {
        // Accepts "YYYY-MM-DD" with an optional " HH:MM" or "THH:MM" and optional ":SS". Absent
        // seconds read as 0.
        static const QRegularExpression iso(
            QStringLiteral("^\\s*(\\d{4})-(\\d{2})-(\\d{2})(?:[ T](\\d{2}):(\\d{2})(?::(\\d{2}))?)?\\s*$"));
        const QRegularExpressionMatch m = iso.match(value.text);
        if (!m.hasMatch())
            return std::nullopt;
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (!date.isValid())
            return std::nullopt;
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        // An out-of-range time such as 25:00 falls back to midnight, while an impossible date
        // gives nullopt.
        return QDateTime(date, time.isValid() ? time : QTime(0, 0));
    }
    default:
        return std::nullopt;
    }
}

// Uses 1-based positions. An index below 1 counts as 1, and the count is clipped at the end:
// ("Report", 2, 3) gives "epo". A count of zero or less, or an index past the end, gives an empty
// text.
QString CopyText(const QString& text, qint64 index, qint64 count)
{
    if (index < 1)
        index = 1;
    if (count <= 0 || index > text.size())
        return QString();
    return text.mid(index - 1, qsizetype(std::min<qint64>(count, text.size() - index + 1)));
}

QString FormatDisplayValue(const ReportValue& value, const DisplayFormat& format, bool hideZeros)
{
    if (value.IsNull())
        return QString();
    // Any value that converts to the number 0 is hidden, whatever its type.
    if (hideZeros) {
        bool ok = false;
        if (value.ToNumber(&ok) == 0 && ok)
            return QString();
    }
    switch (format.kind) {
    case FormatKind::Text:
        return value.ToText();
    case FormatKind::Numeric: {
        bool ok = false;
        const double v = value.ToNumber(&ok);
        // Date-times and values that are not numbers are shown as plain text even under a numeric
        // format.
        if (!ok || value.type == ReportValue::Type::DateTime || format.formatStr.isEmpty())
            return value.ToText();
        if (format.formatStr.contains(QLatin1Char('%')))
            return FormatNumberDirective(v, format.formatStr, format.decimalSeparator, format.thousandSeparator);
        return FormatFloatPicture(format.formatStr, v, format.decimalSeparator, format.thousandSeparator);
    }
    case FormatKind::DateTime: {
        const std::optional<QDateTime> when = ValueAsDateTime(value);
        if (!when || format.formatStr.isEmpty())
            return value.ToText();
        return FormatDateTimePicture(format.formatStr, *when);
    }
    case FormatKind::Boolean: {
        const QStringList words = format.formatStr.split(QLatin1Char(','));
        if (words.size() != 2)
            return value.ToText();
        // The format is "false word,true word": with "No,Yes", a true value shows "Yes".
        return value.ToBool() ? words[1] : words[0];
    }
    }
    // Reached only when `kind` holds a value outside the listed kinds.
    return value.ToText();
}

std::optional<ShownNumber> DisplayedNumber(const QString& text, const DisplayFormat& format)
{
    QString plain = text.trimmed();
    // This undoes the number formats: the thousand separator is removed unless it equals the
    // decimal one, and the decimal separator becomes ".". With "." and ",", the text "1.234,50"
    // becomes "1234.50".
    if (!format.thousandSeparator.isEmpty() && format.thousandSeparator != format.decimalSeparator)
        plain.remove(format.thousandSeparator);
    if (!format.decimalSeparator.isEmpty() && format.decimalSeparator != QLatin1String("."))
        plain.replace(format.decimalSeparator, QLatin1String("."));
    // A leading "+", an exponent or surrounding text such as a currency is refused.
    static const QRegularExpression kPlainNumber(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    if (!kPlainNumber.match(plain).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(plain, &ok);
    if (!ok)
        return std::nullopt;
    const qsizetype dot = plain.indexOf(QLatin1Char('.'));
    // The decimal count is the number of digits after the point as written, so "1234.50" gives
    // 1234.5 with 2 decimals.
    return ShownNumber{value, dot < 0 ? 0 : int(plain.size() - dot - 1)};
}
