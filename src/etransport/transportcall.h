#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "anaf/authoritycall.h"
#include "anaf/replyreader.h"

struct MainContext;
class Dataset;

// One request to the authority's e-Transport service: the common authority call, then the reply
// kept as a file in the company's e-Transport "Raspuns" folder and read as JSON.
struct TransportRequest
{
    AuthorityRequest call;
    QString taxCode;          // names the company's reply folder
    QString replyNamePart;    // "Raspuns_" + file name, or "Stare_mesaj_" + index
    bool stampBefore = false; // the file's time: taken before the request (status checks), else after
};

struct TransportReply
{
    bool sent = false; // a request went out (the reply file was written, empty when it failed)
    QString replyFile;
    // The reply's code: its integer ExecutionStatus, else its integer "status" (the authority's
    // error pages carry only that); none when the request failed or the body is not such JSON.
    std::optional<int> code;
    JsonReply body;
    // The errorMessage of each element of the "Errors" array, in order (elements without one skipped).
    QStringList errors;

    // A member as text (a number as the digits sent); `defaultValue` when the member is missing.
    QString Text(const QString& key, const QString& defaultValue = QString()) const
    {
        return body.Has(key) ? body.Text(key) : defaultValue;
    }
};

// Runs the request and adds what every e-Transport reply means the same way: no code gives
// "Eroare: raspuns", code 1 "Eroare:" + each error message, 404 "Eroare: " + its "error"; a code
// other than 0, 1 and 404 is no answer either and gives "Eroare: raspuns". Returns "ok" or the
// texts gathered; the status text is cleared at the end.
QString RunTransportRequest(MainContext& main, const TransportRequest& request, TransportReply& reply);

// "YYYY-MM-DD hh:mm:00" from the authority's "YYYYMMDDhhmm..." time (a part missing or not a
// number counts as 0).
QString TransportReplyTime(const QString& dateResponse);

// A stored number as a decimal text: 123 whether SQLite kept it as an integer, a real or a text.
QString NumberText(const QVariant& value);

// Puts `list` on the row with that id and writes the values into it. False, writing nothing, when
// the row is no longer in the list. Database errors reach the caller.
bool WriteDeclarationRow(Dataset& list, qint64 id, const QList<QPair<QString, QVariant>>& values);
