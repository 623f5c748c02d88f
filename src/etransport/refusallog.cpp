/*
 * Groups refused connections by reason into episodes held in a map, and drives one timer for all
 * of them. Refused opens an episode or counts into it, then rearms the timer. The timer's Timeout
 * runs EndQuiet, which ends the episodes quiet for an hour and rearms. EndAll ends the rest. Every
 * row passes through Write, which swallows any exception the writer throws.
 */
#include "etransport/refusallog.h"

#include <algorithm>
#include <limits>

RefusalLog::RefusalLog(Writer writer, QObject* parent) : QObject(parent), m_write(std::move(writer))
{
    connect(&m_quiet, &ClockTimer::Timeout, this, &RefusalLog::EndQuiet);
}

void RefusalLog::Write(const QString& row)
{
    // A row that cannot be written (a full disk) does not stop the server.
    try {
        if (m_write)
            m_write(row);
    } catch (...) {
    }
}

void RefusalLog::Refused(const QString& reason, const QString& text)
{
    const qint64 now = Clock::MonotonicMSecs();
    auto found = m_episodes.find(reason);
    if (found == m_episodes.end()) {
        found = m_episodes.emplace(reason, Episode{now, now, Clock::NowText(), 0, text}).first;
        Write(text);
    } else if (now - found->second.loggedAtMs < kRowEveryMs) {
        ++found->second.since;
    } else {
        // Refused all along: the row again, once an hour, with the count of those between.
        Write(text + QStringLiteral(" Alte cereri refuzate din acelasi motiv dupa mesajul precedent: %1.")
                         .arg(found->second.since));
        found->second.loggedAtMs = now;
        found->second.since = 0;
    }
    found->second.lastAtMs = now;
    found->second.lastAtText = Clock::NowText();
    found->second.text = text;
    Arm();
}

void RefusalLog::End(const Episode& episode)
{
    if (episode.since == 0)
        return;
    Write(episode.text +
          QStringLiteral(" Alte cereri refuzate din acelasi motiv dupa mesajul precedent: %1, ultima la %2.")
              .arg(episode.since)
              .arg(episode.lastAtText));
}

void RefusalLog::EndAll()
{
    m_quiet.Stop();
    // Moved out first and the member cleared, since a moved-from map is only valid, not known to
    // be empty.
    const std::map<QString, Episode> ending = std::move(m_episodes);
    m_episodes.clear();
    for (const auto& [reason, episode] : ending)
        End(episode);
}

void RefusalLog::EndQuiet()
{
    const qint64 now = Clock::MonotonicMSecs();
    for (auto it = m_episodes.begin(); it != m_episodes.end();) {
        if (now - it->second.lastAtMs < kRowEveryMs) {
            ++it;
            continue;
        }
        // Copied before erase, which invalidates the iterator that refers to it.
        const Episode episode = it->second;
        it = m_episodes.erase(it);
        End(episode);
    }
    Arm();
}

void RefusalLog::Arm()
{
    qint64 due = std::numeric_limits<qint64>::max();
    for (const auto& [reason, episode] : m_episodes)
        due = std::min(due, episode.lastAtMs + kRowEveryMs);
    if (m_episodes.empty()) {
        m_quiet.Stop();
        return;
    }
    // Clamped because the timer takes an int, and a due time already past fires after 1 ms. For
    // example, last refusal at 1000 and now 3600500 gives due 3601000, a wait of 500 ms.
    m_quiet.Start(int(std::clamp<qint64>(due - Clock::MonotonicMSecs(), 1, std::numeric_limits<int>::max())));
}
