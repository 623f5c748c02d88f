#pragma once

#include <functional>
#include <map>

#include <QObject>
#include <QString>

#include "common/clock.h"

// The log rows of refused local connections, for each reason (an account, a peer that went, ...):
// the first refusal of an episode is written at once; those that follow it are counted. An episode
// ends an hour after its last refusal (or when the program ends, EndAll), and its count, when there
// is one, is written then, with the time of the last refusal. A refusal an hour or more after the
// episode's latest row, the refusals never having paused that long, is written again with the count
// of those between, so a steady stream is told once an hour.
class RefusalLog final : public QObject
{
    Q_OBJECT
public:
    // Writes one row of the error log.
    using Writer = std::function<void(const QString& row)>;
    // How long the refusals of one reason follow its row in silence (counted), and how long an
    // episode lasts after its last refusal.
    static constexpr qint64 kRowEveryMs = 60 * 60 * 1000;

    explicit RefusalLog(Writer writer, QObject* parent = nullptr);

    // A connection was refused for `reason`; `text` says why, as its row does.
    void Refused(const QString& reason, const QString& text);
    // Every episode ends now (the program ends): the counts not yet written are.
    void EndAll();

private:
    struct Episode
    {
        qint64 loggedAtMs = 0; // the episode's latest row, on the monotonic clock
        qint64 lastAtMs = 0;   // its latest refusal, on the monotonic clock
        QString lastAtText;    // the same on the wall clock, for the row
        int since = 0;         // refusals since the latest row
        QString text;
    };
    void Write(const QString& row);
    // The count row of an episode that ends.
    void End(const Episode& episode);
    // Ends the episodes quiet for an hour.
    void EndQuiet();
    // The timer for the next episode to end.
    void Arm();

    Writer m_write;
    std::map<QString, Episode> m_episodes;
    ClockTimer m_quiet;
};
