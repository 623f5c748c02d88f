#pragma once

#include <QString>
#include <QVariant>

// How a list's values read as text and compare: the same for its cursor, its filter and its order.

// A value's text as the list shows it and its filters read it.
inline QString ValueText(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return QString();
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        QString text = QString::number(d, 'g', 15);
        // SQLite writes a whole real with ".0"; filters see the same text.
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
            text += QStringLiteral(".0");
        return text;
    }
    return v.toString();
}

// Whether a value compares as a number.
inline bool IsNumeric(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double || t == QMetaType::ULongLong ||
           t == QMetaType::Bool;
}

// Order of values as SQLite sorts them: NULL, numbers, texts, blobs.
inline int CompareValues(const QVariant& a, const QVariant& b)
{
    const bool an = a.isNull() || !a.isValid();
    const bool bn = b.isNull() || !b.isValid();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const bool anum = IsNumeric(a);
    const bool bnum = IsNumeric(b);
    if (anum && bnum) {
        if (a.typeId() != QMetaType::Double && b.typeId() != QMetaType::Double) {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (anum != bnum)
        return anum ? -1 : 1;
    return QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
}
