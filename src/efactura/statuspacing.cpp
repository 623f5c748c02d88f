/*
 * Decides, in memory, when the automatic status pass may ask about a row again. CallerReplyOf
 * sorts an error text into a verdict or a reply about the caller. CheckInvoiceStatus reports to
 * Failed and Answered, and RunPass asks Due before each request with StatusCredentials, so a
 * rights refusal is bound to the credentials in use. MayLog limits log lines per row and kind of
 * failure.
 */
#include "efactura/statuspacing.h"

#include <algorithm>

#include <QCryptographicHash>

#include "anaf/maincontext.h"
#include "anaf/tokenaccess.h"
#include "common/clock.h"
#include "storage/tdm.h"

CallerReply CallerReplyOf(const QString& message)
{
    // simplified() folds runs of spaces and line breaks into one space, so a wrapped authority
    // text still matches the prefixes.
    const QString text = message.simplified().toLower();
    if (text.startsWith(QLatin1String("s-au facut deja ")) && text.contains(QLatin1String("in cursul zilei")))
        return CallerReply::DailyLimit;
    // The authority's own spelling "petru" and the right one.
    if (text.startsWith(QLatin1String("nu exista niciun cif petru care sa aveti drept")) ||
        text.startsWith(QLatin1String("nu exista niciun cif pentru care sa aveti drept")) ||
        text.startsWith(QLatin1String("nu aveti drept")))
        return CallerReply::NoRights;
    return CallerReply::None;
}

StatusPacing& StatusPacing::Of(MainContext& main)
{
    return main.RunState<StatusPacing>();
}

bool StatusPacing::Due(const QString& table, qint64 id, const QString& credentials) const
{
    // A row that never failed or was held has no entry and is always due.
    const auto it = m_rows.find({table, id});
    if (it == m_rows.end())
        return true;
    const Row& row = it->second;
    if (row.backOffUntil.isValid() && Clock::Now() < row.backOffUntil)
        return false;
    if (row.limitUntil.isValid() && Clock::Today() < row.limitUntil)
        return false;
    if (!row.refusedRights.isEmpty() && row.refusedRights == credentials)
        return false;
    return true;
}

void StatusPacing::Failed(const QString& table, qint64 id)
{
    // Example: failure 1 -> 60 s, 2 -> 120 s, 3 -> 240 s; at 7 the doubling reaches 3840 and is
    // cut to 3600, and the loop stops at the cap however high the count grows.
    Row& row = m_rows[{table, id}];
    ++row.failures;
    qint64 seconds = kFirstBackOffSeconds;
    for (int n = 1; n < row.failures && seconds < kMaxBackOffSeconds; ++n)
        seconds *= 2;
    row.backOffUntil = Clock::Now().addSecs(std::min(seconds, kMaxBackOffSeconds));
}

void StatusPacing::Answered(const QString& table, qint64 id, CallerReply caller, const QString& credentials)
{
    const Key key{table, id};
    // A verdict drops the entry: the failure count, the back-off and earlier holds all go.
    if (caller == CallerReply::None) {
        m_rows.erase(key);
        return;
    }
    Row& row = m_rows[key];
    // A reply about the caller resets the failure count and back-off before it sets its one hold.
    row = Row();
    if (caller == CallerReply::DailyLimit)
        row.limitUntil = Clock::Today().addDays(1);
    else
        row.refusedRights = credentials;
}

bool StatusPacing::MayLog(const QString& table, qint64 id, ExchangeFailure failure)
{
    QDateTime& last = m_logged[{{table, id}, int(failure)}];
    const QDateTime now = Clock::Now();
    // A stamp later than the clock, after the clock went back, does not hold logging back; the
    // stamp is reset to now.
    if (last.isValid() && last.secsTo(now) < kLogEverySeconds && last <= now)
        return false;
    last = now;
    return true;
}

QString StatusCredentials(MainContext& main)
{
    Tdm& dm = main.Dm();
    const QString token = dm.AccessToken.trimmed();
    if (!token.isEmpty())
        return QStringLiteral("bearer:") +
               QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
    // When no token row can be selected, every such case gives the same "cert:" identity.
    try {
        const TokenRow row = SelectedTokenRow(dm);
        return QStringLiteral("cert:%1:").arg(row.id) + row.library;
    } catch (const std::exception&) {
        return QStringLiteral("cert:");
    }
}
