#include "anaf/oauth2.h"

#include <algorithm>
#include <array>
#include <exception>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "anaf/authoritysession.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2callback.h"
#include "anaf/httpclient.h"
#include "common/clock.h"
#include "common/define.h"
#include "common/deployment.h"
#include "common/shell.h"
#include "storage/config.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {
const QString kAuthorizePath = QStringLiteral("/anaf-oauth2/v1/authorize");
const QString kTokenPath = QStringLiteral("/anaf-oauth2/v1/token");
// The authority's revocation endpoint sits beside the other two ("/anafoauth2/" does not exist).
const QString kRevokePath = QStringLiteral("/anaf-oauth2/v1/revoke");

// The notice whose click opens the error journal.
const QString kErrorNotice = QStringLiteral("Eroare!!!");

// A token reply is a few kilobytes; anything far larger is not one.
constexpr qsizetype kMaxReplyBytes = 1 << 20;
// Seconds by which the stored expiration precedes the authority's.
constexpr int kExpirySafetySeconds = 180;
// The back-off of a failed automatic refresh: a minute, doubling, at most an hour.
constexpr qint64 kFirstRefreshBackOffSeconds = 60;
constexpr qint64 kMaxRefreshBackOffSeconds = 3600;
// How much of the authority's own error text a message repeats.
constexpr qsizetype kMaxErrorDetail = 300;

// What a bearer call returns when its token could not be refreshed.
const QString kRefreshRefused = QStringLiteral("Eroare reinoire Token");

// Where the user puts the credentials right.
const QString kWhereToAct = QStringLiteral("Verificati autorizarea in \"Configurari\" > \"Autorizare\".");

// Where a record kept under encrypted keys keeps each of its values.
template <typename Record> struct SecureField
{
    const QString& key;
    QString Record::*member;
};

const std::array<SecureField<OAuth2Client>, 3> kClientFields{{
    {OAuth2Keys::ClientId, &OAuth2Client::clientId},
    {OAuth2Keys::ClientSecret, &OAuth2Client::clientSecret},
    {OAuth2Keys::RedirectUrl, &OAuth2Client::callbackUrl},
}};

const std::array<SecureField<OAuth2Token>, 4> kTokenFields{{
    {OAuth2Keys::AccessToken, &OAuth2Token::accessToken},
    {OAuth2Keys::Expiration, &OAuth2Token::expiration},
    {OAuth2Keys::TokenType, &OAuth2Token::tokenType},
    {OAuth2Keys::RefreshToken, &OAuth2Token::refreshToken},
}};

template <typename Record, std::size_t N>
Record LoadSecureRecord(Tdm& dm, const std::array<SecureField<Record>, N>& fields)
{
    Record record;
    for (const SecureField<Record>& field : fields)
        record.*field.member = GetSecureConfigValue(dm, field.key, {});
    return record;
}

// A record's values belong together: all are written or none.
template <typename Record, std::size_t N>
void StoreSecureRecord(Tdm& dm, const Record& record, const std::array<SecureField<Record>, N>& fields)
{
    Transaction transaction(dm.db);
    for (const SecureField<Record>& field : fields)
        SetSecureConfigValue(dm, field.key, record.*field.member);
    transaction.Commit();
}

QString OAuth2BaseUrl()
{
    return QStringLiteral("https://") + OAuth2Host();
}

QByteArray FormBody(const std::vector<std::pair<QByteArray, QString>>& fields)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += name + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// What a token request brought: the reply body (also of an error status, for the authority's
// own error text), and why the request failed (transport, or an HTTP error status with that text).
struct FormReply
{
    QByteArray body;
    QString failure;
    QString failureKind; // the transfer's error code, or the status with the authority's words
};

QString JsonText(const QJsonValue& value);

// The authority's own words in an error reply ("error", "error_description"); "" when the body
// holds neither.
QString AuthorityErrorDetail(const QByteArray& body)
{
    if (body.isEmpty() || body.size() > kMaxReplyBytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return {};
    const QJsonObject object = document.object();
    QStringList parts;
    for (const char* key : {"error", "error_description"}) {
        const QString text = JsonText(object.value(QLatin1String(key))).simplified();
        if (!text.isEmpty())
            parts << text.left(kMaxErrorDetail);
    }
    return parts.join(QStringLiteral(": "));
}

// The form POST every token request uses. `log`: a failed request is logged here (the caller shows
// it); the automatic refresh reports its failures itself.
FormReply PostForm(Tdm& dm, const QString& path, const std::vector<std::pair<QByteArray, QString>>& fields,
                   bool log = true)
{
    HttpRequest request(CallLimit::kToken);
    request.method = "POST";
    request.url = OAuth2BaseUrl() + path;
    request.headers = {
        {"Content-Type", "application/x-www-form-urlencoded;charset=UTF-8"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"User-Agent", "Mozilla/3.0 (compatible)"},
    };
    request.body = FormBody(fields);
    HttpClient client;
    const HttpResult result = client.Perform(request);
    QString failure;
    QString kind;
    if (!result.transportOk) {
        failure = result.errorText.isEmpty() ? QStringLiteral("Eroare de comunicatie") : result.errorText;
        // The transfer's own text may carry its timing: the code says what happened.
        kind = QStringLiteral("transfer %1").arg(result.curlCode);
    } else if (result.httpStatus >= 400) {
        failure = QStringLiteral("HTTP/1.1 %1").arg(result.httpStatus);
        const QString detail = AuthorityErrorDetail(result.body);
        if (!detail.isEmpty())
            failure += QStringLiteral(" - ") + detail;
        kind = failure;
    }
    if (!failure.isEmpty() && log)
        WriteLog(dm, LogCategory::ErrorUnlisted, failure);
    return {result.transportOk ? result.body : QByteArray(), failure, kind};
}

// Why a token request stored no token: the request's failure, or a reply that holds no access token.
OAuth2Failure WhyNoToken(const FormReply& reply)
{
    if (!reply.failure.isEmpty())
        return {reply.failure, reply.failureKind};
    QString text = reply.body.trimmed().isEmpty() ? QStringLiteral("Raspuns gol de la serverul ANAF")
                                                  : QStringLiteral("Raspunsul serverului ANAF nu contine access_token");
    const QString detail = AuthorityErrorDetail(reply.body);
    if (!detail.isEmpty())
        text += QStringLiteral(" - ") + detail;
    return {text, text};
}

// What a refused refresh tells the user: the caller's text, the reason and where to act.
QString RefusalReport(const QString& reason)
{
    return kRefreshRefused + QLatin1Char('\n') + reason + QLatin1Char('\n') + kWhereToAct;
}

// The status bar's sign while a failed refresh holds the bearer calls back: where to act comes before
// the authority's words, which a narrow bar cuts first (its tooltip has them whole).
QString HoldSign(const QString& reason)
{
    return QStringLiteral("Transmiterea catre ANAF este oprita. ") + kWhereToAct + QLatin1Char(' ') + kRefreshRefused +
           QStringLiteral(": ") + reason;
}

// The report of a failed refresh, once for each new reason, with the authority's words and where
// to act: one row of the error journal, and unless the user's own command reports it, a box while
// the window is shown; while it is hidden in the tray a notification (a click on the notice opens
// the error journal), never a modal box that would hold a pass until someone comes to close it.
void ReportRefreshFailure(MainContext& main, const QString& report, bool show)
{
    WriteLog(main.Dm(), LogCategory::Error, report);
    if (!show)
        return;
    if (main.Ui().WindowShown())
        main.Ui().ShowMessage(report);
    else
        main.Ui().Notify(kErrorNotice, report);
}

// The hold ends: the calls go out again, and the sign goes.
void LiftHold(MainContext& main)
{
    std::optional<TokenRefreshHold>& hold = main.Authority().refreshHold;
    if (!hold)
        return;
    hold.reset();
    main.Ui().SetStatusSign(QString());
}

// A digest of everything a refresh depends on, as stored: the client data and the token.
QByteArray StoredCredentialsDigest(Tdm& dm)
{
    const OAuth2Client client = LoadOAuth2Client(dm);
    const OAuth2Token token = LoadOAuth2Token(dm);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString* part : {&client.clientId, &client.clientSecret, &client.callbackUrl, &token.accessToken,
                                &token.expiration, &token.tokenType, &token.refreshToken}) {
        hash.addData(part->toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return hash.result();
}

// The hold of the last failed refresh, dropped when the stored credentials are no longer those
// that failed.
std::optional<TokenRefreshHold>& CurrentHold(MainContext& main, const QByteArray& credentials)
{
    std::optional<TokenRefreshHold>& hold = main.Authority().refreshHold;
    if (hold && hold->credentials != credentials)
        LiftHold(main);
    return hold;
}

// Remembers a failed automatic refresh and shows it in the status bar. The first failure with these
// credentials is reported, and so is each later one of another kind (a 502, then "invalid_grant"):
// the report always follows the authority's latest words. Under a command of the user's, the
// command shows the report itself.
void HoldRefresh(MainContext& main, const QByteArray& credentials, const OAuth2Failure& failure)
{
    AuthoritySession& session = main.Authority();
    std::optional<TokenRefreshHold>& hold = CurrentHold(main, credentials);
    const bool news = !hold || hold->reasonKind != failure.kind;
    if (!hold)
        hold = TokenRefreshHold{credentials, 0, 0, {}, {}};
    ++hold->failures;
    qint64 seconds = kFirstRefreshBackOffSeconds;
    for (int n = 1; n < hold->failures && seconds < kMaxRefreshBackOffSeconds; ++n)
        seconds *= 2;
    hold->until = Clock::MonotonicMSecs() + std::min(seconds, kMaxRefreshBackOffSeconds) * 1000;
    hold->reason = failure.text;
    hold->reasonKind = failure.kind;
    main.Ui().SetStatusSign(HoldSign(failure.text));
    const QString report = RefusalReport(failure.text);
    if (session.userCommand)
        session.commandRefusal = report;
    if (news)
        ReportRefreshFailure(main, report, !session.userCommand);
}

// Whether the stored expiration makes a refresh due now: within its last three days. An empty or
// bare-number expiration never does.
bool RefreshDue(const QString& storedExpiration)
{
    const QDateTime now = Clock::Now();
    QDateTime expiration = ParseOAuth2Expiration(storedExpiration);
    if (!expiration.isValid())
        expiration = now.addDays(4);
    return expiration.addDays(-3) <= now;
}

// A JSON member read as text; numbers without a fraction keep their integer form.
QString JsonText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        const qint64 whole = value.toInteger(qint64(d));
        if (double(whole) == d)
            return QString::number(whole);
        return QLocale::c().toString(d, 'g', 17);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// Runs `body`; an unexpected error is logged and, unless quiet, shown after `prefix`.
template <typename Fn> void Guarded(Tdm& dm, const QString& prefix, bool quiet, Fn&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        WriteLog(dm, LogCategory::ErrorUnlisted, message);
        if (!quiet)
            ShowMessageLogged(dm, prefix + message);
    }
}

// Stores the token of a reply; `keptRefreshToken` stands in for a refresh token the reply leaves out.
std::optional<OAuth2Token> StoreTokenReply(Tdm& dm, const QByteArray& reply, const QString& keptRefreshToken = {})
{
    std::optional<OAuth2Token> token = ParseOAuth2TokenReply(reply, Clock::Now());
    if (token) {
        if (token->refreshToken.isEmpty())
            token->refreshToken = keptRefreshToken;
        StoreOAuth2Token(dm, *token);
    }
    return token;
}
} // namespace

QString OAuth2Host()
{
    return ReadDeployment(DeploymentKeys::OAuthHost);
}

OAuth2Client DefaultOAuth2Client()
{
    return {ReadDeployment(DeploymentKeys::OAuthClientId), ReadDeployment(DeploymentKeys::OAuthClientSecret),
            ReadDeployment(DeploymentKeys::OAuthCallbackUrl)};
}

QString OAuth2CallbackPrefix(const OAuth2Client& client)
{
    const QString maker = DefaultOAuth2Client().callbackUrl;
    return maker.trimmed().isEmpty() ? client.callbackUrl : maker;
}

QString OAuth2AuthorizeUrl(const OAuth2Client& client, const QString& state)
{
    return OAuth2BaseUrl() + kAuthorizePath + QStringLiteral("?response_type=code&client_id=") +
           QString::fromLatin1(QUrl::toPercentEncoding(client.clientId)) + QStringLiteral("&redirect_uri=") +
           QString::fromLatin1(QUrl::toPercentEncoding(client.callbackUrl)) +
           QStringLiteral("&token_content_type=jwt&state=") + QString::fromLatin1(QUrl::toPercentEncoding(state));
}

QString NewOAuth2State()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

OAuth2Return ReadOAuth2Return(const QString& finalUrl, const QString& callback, const QString& state)
{
    const QUrlQuery query{QUrl(finalUrl)};
    const QStringList codes = query.allQueryItemValues(QStringLiteral("code"), QUrl::FullyDecoded);
    if (codes.isEmpty())
        return {OAuth2Return::Kind::NoCode, {}};
    if (!IsOAuth2CallbackAddress(finalUrl, callback))
        return {OAuth2Return::Kind::WrongAddress, {}};
    const QStringList states = query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
    if (state.isEmpty() || states != QStringList{state} || codes.size() != 1)
        return {OAuth2Return::Kind::WrongState, {}};
    return {OAuth2Return::Kind::Code, codes.front()};
}

OAuth2Client LoadOAuth2Client(Tdm& dm)
{
    return LoadSecureRecord(dm, kClientFields);
}

void StoreOAuth2Client(Tdm& dm, const OAuth2Client& client)
{
    StoreSecureRecord(dm, client, kClientFields);
}

OAuth2Token LoadOAuth2Token(Tdm& dm)
{
    return LoadSecureRecord(dm, kTokenFields);
}

void StoreOAuth2Token(Tdm& dm, const OAuth2Token& token)
{
    StoreSecureRecord(dm, token, kTokenFields);
}

QString OAuth2ExpirationFromExpiresIn(const QString& expiresIn, const QDateTime& now)
{
    bool ok = false;
    int seconds = expiresIn.trimmed().toInt(&ok);
    if (!ok)
        seconds = 0;
    if (seconds <= kExpirySafetySeconds)
        return expiresIn;
    return now.addSecs(qint64(seconds) - kExpirySafetySeconds).toString(kOAuth2ExpirationFormat);
}

QDateTime ParseOAuth2Expiration(const QString& text)
{
    // Day first, "/" or "." between the date parts, seconds optional.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(\d{1,2})([/.])(\d{1,2})\2(\d{4})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(4).toInt(), m.captured(3).toInt(), m.captured(1).toInt());
    const QTime time(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

std::optional<OAuth2Token> ParseOAuth2TokenReply(const QByteArray& reply, const QDateTime& now)
{
    if (reply.isEmpty() || reply.size() > kMaxReplyBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    OAuth2Token token;
    token.accessToken = JsonText(object.value(QStringLiteral("access_token")));
    if (token.accessToken.isEmpty())
        return std::nullopt;
    token.refreshToken = JsonText(object.value(QStringLiteral("refresh_token")));
    token.tokenType = JsonText(object.value(QStringLiteral("token_type")));
    token.expiration = OAuth2ExpirationFromExpiresIn(JsonText(object.value(QStringLiteral("expires_in"))), now);
    return token;
}

std::optional<OAuth2Token> AuthorizeOAuth2(MainContext& main, const OAuth2Client& client, const OAuth2Browser& browse)
{
    Tdm& dm = main.Dm();
    // The user acts on the credentials: a failed refresh no longer holds the calls back.
    LiftHold(main);
    std::optional<OAuth2Token> stored;
    Guarded(dm, QStringLiteral("Eroare descarcare token:\r\n"), false, [&] {
        StoreOAuth2Client(dm, client);
        ShowStatus(dm, QStringLiteral("Transmit cerere pentru autorizare ..."));
        // The state binds the answer to this login: a code from any other (a forged return, an
        // older login) is not ours to exchange.
        const QString state = NewOAuth2State();
        const QString callback = OAuth2CallbackPrefix(client);
        const QString finalUrl = browse(OAuth2AuthorizeUrl(client, state), callback);
        ShowStatus(dm, QString());
        // Closed before the authority answered (by the user, or its browser ended): nothing
        // came back to show.
        if (finalUrl.isEmpty())
            return;
        const OAuth2Return answer = ReadOAuth2Return(finalUrl, callback, state);
        switch (answer.kind) {
        case OAuth2Return::Kind::Code:
            break;
        case OAuth2Return::Kind::NoCode:
            ShowMessageLogged(dm, QStringLiteral("Mesaj raspuns server ANAF:\r\n") + finalUrl);
            return;
        case OAuth2Return::Kind::WrongAddress:
            // The address holds a code: it is neither shown nor logged.
            ShowMessageLogged(dm, QStringLiteral("Autorizare refuzata: raspunsul nu a venit la adresa de callback ") +
                                      callback);
            return;
        case OAuth2Return::Kind::WrongState:
            ShowMessageLogged(dm, QStringLiteral("Autorizare refuzata: raspunsul nu corespunde cererii de autorizare "
                                                 "(parametrul state lipseste sau difera)"));
            return;
        }
        const QString code = answer.code;
        ShowStatus(dm, QStringLiteral("Astept Token ANAF"));
        const FormReply reply = PostForm(dm, kTokenPath,
                                         {{"grant_type", QStringLiteral("authorization_code")},
                                          {"code", code},
                                          {"client_id", client.clientId},
                                          {"client_secret", client.clientSecret},
                                          {"redirect_uri", client.callbackUrl},
                                          {"token_content_type", QStringLiteral("jwt")}});
        if (!reply.failure.isEmpty())
            ShowMessageLogged(dm, reply.failure);
        ShowStatus(dm, QString());
        if (reply.failure.isEmpty()) {
            stored = StoreTokenReply(dm, reply.body);
            // A reply that brings no token is said once, as a refused request is: the login got nothing.
            if (!stored)
                ShowMessageLogged(dm, QStringLiteral("Eroare descarcare token:\r\n") + WhyNoToken(reply).text);
        }
    });
    return stored;
}

std::optional<OAuth2Token> RefreshOAuth2Token(MainContext& main, const OAuth2Client& client,
                                              const QString& refreshToken, bool quiet, OAuth2Failure* failure)
{
    Tdm& dm = main.Dm();
    std::optional<OAuth2Token> stored;
    OAuth2Failure why;
    try {
        ShowStatus(dm, QStringLiteral("Transmit cerere pentru actualizare Token..."));
        const FormReply reply = PostForm(dm, kTokenPath,
                                         {{"client_id", client.clientId},
                                          {"client_secret", client.clientSecret},
                                          {"refresh_token", refreshToken},
                                          {"grant_type", QStringLiteral("refresh_token")}},
                                         !quiet);
        if (!reply.failure.isEmpty() && !quiet)
            ShowMessageLogged(dm, reply.failure);
        ShowStatus(dm, QString());
        // An error reply is never a token, whatever it holds. The server may leave the refresh token
        // out of its reply: the one sent stays valid then.
        if (reply.failure.isEmpty())
            stored = StoreTokenReply(dm, reply.body, refreshToken);
        if (!stored)
            why = WhyNoToken(reply);
    } catch (const std::exception& e) {
        why.text = QString::fromUtf8(e.what());
        why.kind = why.text;
        if (!quiet) {
            WriteLog(dm, LogCategory::ErrorUnlisted, why.text);
            ShowMessageLogged(dm, QStringLiteral("Eroare actualizare token:\r\n") + why.text);
        }
    }
    if (stored)
        LiftHold(main);
    if (failure)
        *failure = why;
    return stored;
}

bool RevokeOAuth2Token(MainContext& main, const OAuth2Client& client, const QString& accessToken)
{
    Tdm& dm = main.Dm();
    if (!main.Ui().AskYesNo(
            QStringLiteral("ATENTIE!"),
            QStringLiteral("Atentie, acest lucru va dezativa tonkenul existent!\nDoriti sa continuati?"), false))
        return false;
    Guarded(dm, QStringLiteral("Eroare revocare token:\r\n"), false, [&] {
        ShowStatus(dm, QStringLiteral("Transmit cerere pentru revocare Token..."));
        // The token goes in the standard revocation field as well as in "access_token".
        const FormReply reply = PostForm(dm, kRevokePath,
                                         {{"client_id", client.clientId},
                                          {"client_secret", client.clientSecret},
                                          {"access_token", accessToken},
                                          {"token", accessToken}});
        if (!reply.failure.isEmpty())
            ShowMessageLogged(dm, reply.failure);
        ShowStatus(dm, QString());
        StoreOAuth2Token(dm, OAuth2Token{});
    });
    return true;
}

bool TokenRefreshHeld(MainContext& main)
{
    if (!main.Authority().refreshHold || main.Dm().AccessToken.trimmed().isEmpty())
        return false;
    const std::optional<TokenRefreshHold>& hold = CurrentHold(main, StoredCredentialsDigest(main.Dm()));
    return hold && Clock::MonotonicMSecs() < hold->until;
}

void UpdateTokenRefreshSign(MainContext& main)
{
    if (!main.Authority().refreshHold)
        return;
    // Without an access token no call asks for a refresh any more.
    if (main.Dm().AccessToken.trimmed().isEmpty())
        LiftHold(main);
    else
        CurrentHold(main, StoredCredentialsDigest(main.Dm()));
}

QString TokenRefreshRefusalText(MainContext& main)
{
    const std::optional<TokenRefreshHold>& hold = main.Authority().refreshHold;
    return hold ? RefusalReport(hold->reason) : kRefreshRefused;
}

QString CommandTokenRefusal(MainContext& main)
{
    return main.Authority().commandRefusal;
}

bool RefreshAccessTokenIfDue(MainContext& main, const QString& storedExpiration)
{
    if (!RefreshDue(storedExpiration))
        return true;
    Tdm& dm = main.Dm();
    AuthoritySession& session = main.Authority();
    const QByteArray credentials = StoredCredentialsDigest(dm);
    const std::optional<TokenRefreshHold>& hold = CurrentHold(main, credentials);
    // The user has just acted: a held failure is tried again once, at once, for the command.
    const bool userRetry = session.userCommand && !session.userRefreshTried;
    if (hold && Clock::MonotonicMSecs() < hold->until && !userRetry) {
        if (session.userCommand)
            session.commandRefusal = RefusalReport(hold->reason);
        return false;
    }
    if (session.userCommand)
        session.userRefreshTried = true;
    OAuth2Failure failure;
    const std::optional<OAuth2Token> token =
        RefreshOAuth2Token(main, LoadOAuth2Client(dm), LoadOAuth2Token(dm).refreshToken, true, &failure);
    if (!token) {
        HoldRefresh(main, credentials, failure);
        return false;
    }
    // The call that asked goes on with the new token (the same one, when the authority gave it again).
    dm.AccessToken = token->accessToken;
    return true;
}
