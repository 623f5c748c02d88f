#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "anaf/authoritycall.h"
#include "anaf/replyreader.h"
#include "common/define.h"

struct MainContext;
class Dataset;
class Tdm;

// One request to the authority's e-Transport service: the common authority call, then the reply
// kept as a file in the company's e-Transport "Raspuns" folder and read as JSON.
struct TransportRequest
{
    explicit TransportRequest(const CallLimits& limits) : call(limits) {}

    AuthorityRequest call;
    QString taxCode;          // names the company's reply folder
    QString replyNamePart;    // "Raspuns_" + file name, or "Stare_mesaj_" + index
    bool stampBefore = false; // the file's time: taken before the request (status checks), else after
};

struct TransportReply
{
    bool sent = false;        // a request went out (the reply file was written, empty when it failed)
    bool transportOk = false; // the exchange completed, whatever its HTTP status
    long httpStatus = 0;      // 0: no HTTP reply came
    QString replyFile;
    // The reply's code: its integer ExecutionStatus, else its integer "status" (the authority's
    // error pages carry only that); none when the request failed or the body is not such JSON.
    std::optional<int> code;
    // The code of the service's own answer: a 2xx reply whose body carries an integer
    // ExecutionStatus. A page of a gateway in front of the service ({"status":404,...}), or anything
    // outside 2xx, has none: the state of a declaration is read only from this.
    std::optional<int> executionStatus;
    JsonReply body;
    // The errorMessage of each element of the "Errors" array, in order (elements without one skipped).
    QStringList errors;

    // A member as text (a number as the digits sent); `defaultValue` when the member is missing.
    QString Text(const QString& key, const QString& defaultValue = QString()) const
    {
        return body.Has(key) ? body.Text(key) : defaultValue;
    }

    // The last error message; empty when there is none.
    QString LastError() const { return errors.isEmpty() ? QString() : errors.last(); }
};

// Runs the request and adds what every e-Transport reply means the same way: no code gives
// "Eroare: raspuns", code 1 "Eroare:" + each error message, 404 "Eroare: " + its "error"; a code
// other than 0, 1 and 404 is no answer either and gives "Eroare: raspuns". Returns "ok" or the
// texts gathered; the status text is cleared at the end.
QString RunTransportRequest(MainContext& main, const TransportRequest& request, TransportReply& reply);

// The upload of the XML file at `path` for the tax code `cif`; the address names the schema
// version unless it is 1. `what` leads the progress text ("aviz ", "confirmare aviz ").
TransportRequest TransportUploadRequest(const QString& path, const QString& cif, qint64 version, const QString& what);

// Asks the state of the message with this upload index for the tax code of the list's current row,
// as RunTransportRequest does.
// `mayLog` decides whether a failed exchange is logged (empty: always).
QString RunTransportStatusRequest(MainContext& main, const QString& index, const Dataset& list, TransportReply& reply,
                                  const std::function<bool(ExchangeFailure)>& mayLog = {});

// The row a status check is about: its id, and its count of the day's checks as read before the
// exchange.
struct StatusCheckRow
{
    qint64 id = 0;
    QVariant counter;
};

// What comes before every status check of the upload index `index` on the current row of `list`,
// whose daily count is in the field `counterField`: empty, with the row in `row`, when the check
// goes on; else the check's result: "ok" for a blank index (nothing to check), "Index de incarcare
// invalid: " + the index when it is not digits only, "fara inregistrare!" without a current row.
QString BeginStatusCheck(const QString& index, const Dataset& list, const QString& counterField, StatusCheckRow& row);

// Puts `list` on the row with that id and writes the values into it. False, writing nothing, when
// the row is no longer in the list. Database errors reach the caller.
bool WriteDeclarationRow(Dataset& list, qint64 id, const QList<QPair<QString, QVariant>>& values);

// A tax code becomes part of an address and of a folder name: digits only. Empty when `cif` is
// such a code; else "Eroare _cif:" + the message, which is logged.
QString RefusedTaxCode(Tdm& dm, const QString& cif);
