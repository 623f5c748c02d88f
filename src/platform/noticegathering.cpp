#include "platform/noticegathering.h"

QString NoticeGathering::Add(const QString& message, bool error, bool shown)
{
    // Only errors of the work under way join those shown; anything else starts the notice anew.
    if (!error || !shown || !m_gathering || m_errors.isEmpty()) {
        m_errors.clear();
        m_other.clear();
    }
    m_gathering = error;
    if (error)
        m_errors << message;
    else
        m_other = message;
    return m_errors.isEmpty() ? m_other : GatheredErrors();
}

QString NoticeGathering::GatheredErrors() const
{
    if (m_errors.size() < 2)
        return m_errors.join(QString());
    // Advice shared by the errors is said once, after them all.
    QStringList errors = m_errors;
    QStringList advice;
    for (QString& error : errors)
        for (const QString& line : m_advice) {
            if (line.isEmpty() || !error.contains(QLatin1Char('\n') + line))
                continue;
            error.remove(QLatin1Char('\n') + line);
            if (!advice.contains(line))
                advice << line;
        }
    QString text = errors.join(QStringLiteral("\n\n"));
    if (!advice.isEmpty())
        text += QStringLiteral("\n\n") + advice.join(QLatin1Char('\n'));
    return text;
}
