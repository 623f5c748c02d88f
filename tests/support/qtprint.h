/*
 * PrintTo overloads in Qt's namespace, so the test framework's argument-dependent lookup finds
 * them and failed checks print quoted, readable Qt values.
 */
#pragma once

#include <ostream>

#include <QString>
#include <QStringList>
#include <QVariant>

// Readable failure messages for Qt values.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << "[";
    // Each element is quoted and a comma and space come between them, e.g. {"a","b"} prints as
    // ["a", "b"].
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", " : "") << '"' << l[i].toStdString() << '"';
    *os << "]";
}
inline void PrintTo(const QVariant& v, std::ostream* os)
{
    *os << "QVariant(" << v.typeName() << ", " << v.toString().toStdString() << ")";
}
QT_END_NAMESPACE
