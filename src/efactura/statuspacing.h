#pragma once

#include <map>
#include <utility>

#include <QDate>
#include <QDateTime>
#include <QString>

#include "anaf/authoritycall.h"

struct MainContext;

// Replies of the status services about the caller rather than about the invoice or declaration:
// the authority's daily limit for the message ("S-au facut deja 20 descarcari de mesaj in cursul
// zilei") and its refusals for lack of rights ("Nu exista niciun CIF petru care sa aveti drept",
// "Nu aveti dreptul de inteorgare pentru id_incarcare= ..."). They are no verdict: the row keeps
// waiting.
enum class CallerReply
{
    None,
    DailyLimit,
    NoRights
};
CallerReply CallerReplyOf(const QString& message);

// How the automatic status pass paces the checks of one row, besides the daily check counter:
// - a failed exchange (no reply, an error status, a reply that cannot be read) holds the row back
//   for a minute, the next consecutive one for two, then four, ... up to an hour; a readable reply
//   ends the back-off;
// - the daily limit holds the row back until the next day, a refusal for lack of rights until the
//   credentials are no longer those that were refused.
// A manual "Verifica status" asks regardless; what it learns counts here all the same. Each kind
// of failure of a row is logged at most once an hour.
//
// Kept in memory for as long as the window runs (MainContext::RunState): the persistent counter
// already bounds the checks of a row per day, so a restart costs at most one more check per row.
class StatusPacing
{
public:
    static constexpr qint64 kFirstBackOffSeconds = 60;
    static constexpr qint64 kMaxBackOffSeconds = 3600;
    static constexpr qint64 kLogEverySeconds = 3600;

    // The pacing of the running window.
    static StatusPacing& Of(MainContext& main);

    // Whether the automatic pass may check row `id` of `table` ("facturi", "avize") now, with the
    // credentials `credentials` (StatusCredentials).
    bool Due(const QString& table, qint64 id, const QString& credentials) const;

    // A failed exchange.
    void Failed(const QString& table, qint64 id);
    // A readable reply: the back-off ends; `caller` holds the row back as described above.
    void Answered(const QString& table, qint64 id, CallerReply caller = CallerReply::None,
                  const QString& credentials = QString());

    // Whether this failure of the row may be logged now; true marks it logged.
    bool MayLog(const QString& table, qint64 id, ExchangeFailure failure);

private:
    using Key = std::pair<QString, qint64>;
    struct Row
    {
        int failures = 0;
        QDateTime backOffUntil;
        QDate limitUntil;      // the daily limit: held back before this date
        QString refusedRights; // the credentials refused for lack of rights ("" none)
    };
    std::map<Key, Row> m_rows;
    std::map<std::pair<Key, int>, QDateTime> m_logged;
};

// Which credentials the authority calls use now: a digest of the access token, or the selected
// token row (its id and library) in certificate mode. Never the secret itself.
QString StatusCredentials(MainContext& main);
