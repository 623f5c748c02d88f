#pragma once

#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "anaf/httpclient.h"
#include "common/resulttext.h"

struct MainContext;
class Tdm;

// Deployment: the authority's host for bearer-token calls ("api_host") and for certificate
// clients ("ws_host"); both reached on port 443. "cap_tls12" = "1" keeps certificate calls at
// TLS 1.2 (cards without RSA-PSS).
QString AuthorityApiHost();
QString AuthorityWsHost();

// What went wrong with an exchange: no HTTP reply came (or it broke off), the reply had an error
// status, or it could not be read as the service's answer.
enum class ExchangeFailure
{
    NoReply,
    ErrorStatus,
    Unreadable
};

// The text of a call refused because another authority call is still running.
inline const QString kAuthorityCallRunningText = QStringLiteral("O alta cerere catre ANAF este in curs");

// One authority request. The address is "https://" + host + ":443/" + environment + servicePath.
struct AuthorityRequest
{
    // The call's kind of limits (CallLimit::kUpload, kStatus, kArchive, ...).
    explicit AuthorityRequest(const CallLimits& callLimits) : limits(callLimits) {}

    enum class Kind
    {
        Get,     // reply body in AuthorityReply::body
        GetFile, // reply body straight into `file` (which appears only when the exchange completed)
        PostFile // `file`'s bytes are the request body
    };
    Kind kind = Kind::Get;
    QString servicePath; // with its query, e.g. "/FCTEL/rest/stareMesaj?id_incarcare=123"
    QString file;
    QByteArray contentType; // empty: none (curl's default form type is suppressed too)
    QString progressText;   // status text shown before the request
    QString environment;    // empty: Tdm::Environment
    // A route the authority publishes without credentials: sent to the web-service host with
    // neither the token's certificate nor an access token.
    bool withoutCredentials = false;
    // What the reply may hold and how long the call may take: a larger or later reply fails it.
    CallLimits limits;
    // Several requests under one set of credentials (the pages of the message list): when set, it
    // runs instead of the single request and sends through `send` as often as it needs; each
    // transport failure is gathered into the result.
    std::function<void(const std::function<HttpResult(const QString& servicePath)>& send)> pages;
    // Whether a failed exchange (NoReply, ErrorStatus) is logged this time; empty: always. The
    // status checks log each kind of failure of a row at most once an hour.
    std::function<bool(ExchangeFailure)> mayLog;
};

// What came back, whatever the result text says. A reply outside 2xx always puts "HTTP nnn" into
// the result, yet its status and body are kept here: an operation that reads the authority's
// error body (the e-Transport status check's 404 JSON) looks at httpStatus and body itself and
// decides its own result; every other operation just returns the gathered text.
struct AuthorityReply
{
    bool sent = false;        // a request went out
    bool transportOk = false; // the last exchange completed (whatever its HTTP status)
    long httpStatus = 0;      // of the last exchange
    QByteArray body;          // the reply (Get, PostFile), also for a status outside 2xx
    QString Text() const { return QString::fromUtf8(body); }
    bool Refused() const { return transportOk && (httpStatus < 200 || httpStatus >= 300); }
};

struct AuthorityCallOptions
{
    // The bearer-mode expiry check; false: "Eroare reinoire Token" and nothing is sent.
    // Default: RefreshAccessTokenIfDue.
    std::function<bool(MainContext&, const QString& storedExpiration)> refreshIfDue;
};

// The one sequence of every authority request: credentials (the access token as a bearer to the
// API host, or else the token's certificate to the web-service host, never both; none for a
// route published without credentials), the address,
// one HTTP client for the call, the errors gathered ("ok", or the texts one per line, "HTTP nnn"
// for every reply outside 2xx, the body kept in `reply` all the same), the
// token's storage closed afterwards when its row asks for it. Calls never nest: while one runs
// (AuthoritySession::callRunning) another returns kAuthorityCallRunningText at once.
QString AuthorityCall(MainContext& main, const AuthorityRequest& request, AuthorityReply* reply = nullptr,
                      const AuthorityCallOptions& options = {});

// The token pre-opening of the batch passes (uploads, status checks), before their loop: true in
// bearer mode, or when a token row is selected and its certificate opened with one valid today.
// A false answer ends the pass silently.
bool OpenTokenForBatch(MainContext& main);

// Ids and indexes from the authority or a peer go into addresses and file names only when they
// are digits (at least one, nothing else).
bool IsAuthorityId(const QString& id);

// A value for an address's query, percent-encoded so that it stays one value.
QString AuthorityQueryValue(const QString& value);

// "yyyy-MM-dd hh:mm:00" from the authority's "yyyyMMddhhmm..." time (a part missing or not a
// number counts as 0).
QString AuthorityTimeText(const QString& stamp);

// The gathering rule of ResultText over a plain text result.
inline void GatherError(QString& result, const QString& text)
{
    ResultText::Gather(result, text);
}

// The reply file of an operation: in the company's "Raspuns" folder (e-Factura or e-Transport),
// `namePart` ("Raspuns_" + file name, "Stare_mesaj_" + index) + "_" + yyyyMMddHHmmss of `when`
// + ".xml" (e-Factura) or ".json" (e-Transport).
QString AuthorityReplyFilePath(Tdm& dm, bool efactura, const QString& taxCode, const QString& namePart,
                               const QDateTime& when);
// Writes a reply file whole (or not at all); a failure gathers
// "Eroare salvare fisier raspuns :" + the reason. True when written.
bool SaveAuthorityReplyFile(const QString& path, const QByteArray& bytes, QString& result);
