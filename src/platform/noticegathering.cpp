#include "platform/noticegathering.h"

#include <algorithm>

namespace {
// `text` in at most `maxChars` characters, its end cut off with an ellipsis when it is longer.
QString Cut(const QString& text, int maxChars)
{
    if (maxChars <= 0 || text.size() <= maxChars)
        return text;
    return text.left(std::max(0, maxChars - 1)) + QChar(0x2026);
}
} // namespace

void NoticeGathering::Take(const QString& message, bool error, bool shown)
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
}

QString NoticeGathering::Text(int maxChars) const
{
    if (m_errors.isEmpty())
        return Cut(m_other, maxChars);
    if (m_errors.size() < 2)
        return Cut(m_errors.constFirst(), maxChars);
    // Advice shared by the errors is said once, after them all.
    QStringList advice;
    const auto withoutAdvice = [&](QString error) {
        for (const QString& line : m_advice) {
            if (line.isEmpty() || !error.contains(QLatin1Char('\n') + line))
                continue;
            error.remove(QLatin1Char('\n') + line);
            if (!advice.contains(line))
                advice << line;
        }
        return error;
    };
    const QString blank = QStringLiteral("\n\n");
    QStringList errors;
    errors.reserve(m_errors.size());
    for (const QString& error : m_errors)
        errors << withoutAdvice(error);
    const QString tail = advice.isEmpty() ? QString() : blank + advice.join(QLatin1Char('\n'));
    QString whole = errors.join(blank);
    if (maxChars <= 0 || whole.size() + tail.size() <= maxChars)
        return whole + tail;

    // Too long for the notice: how many there are, and as many of the newest as fit.
    const auto head = [&](qsizetype shown) {
        return QStringLiteral("Erori: %1 (ultimele %2 mai jos)").arg(errors.size()).arg(shown) + blank;
    };
    const qsizetype room = maxChars - tail.size() - head(errors.size()).size();
    qsizetype used = 0;
    qsizetype first = errors.size();
    while (first > 0 && used + errors.at(first - 1).size() + (used > 0 ? blank.size() : 0) <= room) {
        used += errors.at(first - 1).size() + (used > 0 ? blank.size() : 0);
        --first;
    }
    if (first == errors.size()) {
        // Not even the newest fits whole: its beginning says what it is about.
        return Cut(head(1) + errors.constLast(), maxChars - int(tail.size())) + tail;
    }
    return head(errors.size() - first) + errors.mid(first).join(blank) + tail;
}
