#include "anaf/oauth2.h"

#include <exception>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "anaf/authoritysession.h"
#include "anaf/oauth2callback.h"
#include "anaf/httpclient.h"
#include "common/clock.h"
#include "common/define.h"
#include "common/deployment.h"
#include "common/maincontext.h"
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

// What a token request brought: the reply body, or why the request failed (transport or an HTTP
// error status; the body is then empty).
struct FormReply
{
    QByteArray body;
    QString failure;
};

// The form POST every token request uses. A failed request is logged here; the caller shows it.
FormReply PostForm(Tdm& dm, const QString& path, const std::vector<std::pair<QByteArray, QString>>& fields)
{
    HttpRequest request;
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
    if (!result.transportOk)
        failure = result.errorText.isEmpty() ? QStringLiteral("Eroare de comunicatie") : result.errorText;
    else if (result.httpStatus >= 400)
        failure = QStringLiteral("HTTP/1.1 %1").arg(result.httpStatus);
    if (!failure.isEmpty()) {
        WriteLog(dm, LogCategory::ErrorUnlisted, failure);
        return {{}, failure};
    }
    return {result.body, {}};
}

// A failed request of the refresh that an authority call makes by itself. The user hears of it
// once per pass, however many rows the pass has; while the window is hidden in the tray through a
// notification and a row of the error journal (a click on the notice opens the journal), never
// through a modal box that would hold the pass until someone comes to close it.
void ReportQuietRefreshFailure(MainContext& main, const QString& failure)
{
    Tdm& dm = main.Dm();
    AuthoritySession& session = main.Authority();
    if (session.passDepth > 0) {
        if (session.refreshFailureReported)
            return;
        session.refreshFailureReported = true;
    }
    if (!main.Ui().WindowShown()) {
        const QString text = QStringLiteral("Eroare reinoire Token\n") + failure;
        WriteLog(dm, LogCategory::Error, text);
        main.Ui().Notify(kErrorNotice, text);
        return;
    }
    ShowMessageLogged(dm, failure);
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

std::optional<OAuth2Token> StoreTokenReply(Tdm& dm, const QByteArray& reply)
{
    std::optional<OAuth2Token> token = ParseOAuth2TokenReply(reply, Clock::Now());
    if (token)
        StoreOAuth2Token(dm, *token);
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
    return {GetSecureConfigValue(dm, OAuth2Keys::ClientId, {}), GetSecureConfigValue(dm, OAuth2Keys::ClientSecret, {}),
            GetSecureConfigValue(dm, OAuth2Keys::RedirectUrl, {})};
}

void StoreOAuth2Client(Tdm& dm, const OAuth2Client& client)
{
    Transaction transaction(dm.db);
    SetSecureConfigValue(dm, OAuth2Keys::ClientId, client.clientId);
    SetSecureConfigValue(dm, OAuth2Keys::ClientSecret, client.clientSecret);
    SetSecureConfigValue(dm, OAuth2Keys::RedirectUrl, client.callbackUrl);
    transaction.Commit();
}

OAuth2Token LoadOAuth2Token(Tdm& dm)
{
    return {GetSecureConfigValue(dm, OAuth2Keys::AccessToken, {}), GetSecureConfigValue(dm, OAuth2Keys::Expiration, {}),
            GetSecureConfigValue(dm, OAuth2Keys::TokenType, {}),
            GetSecureConfigValue(dm, OAuth2Keys::RefreshToken, {})};
}

void StoreOAuth2Token(Tdm& dm, const OAuth2Token& token)
{
    // The four values belong together: all or none.
    Transaction transaction(dm.db);
    SetSecureConfigValue(dm, OAuth2Keys::AccessToken, token.accessToken);
    SetSecureConfigValue(dm, OAuth2Keys::Expiration, token.expiration);
    SetSecureConfigValue(dm, OAuth2Keys::TokenType, token.tokenType);
    SetSecureConfigValue(dm, OAuth2Keys::RefreshToken, token.refreshToken);
    transaction.Commit();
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
        stored = StoreTokenReply(dm, reply.body);
    });
    return stored;
}

std::optional<OAuth2Token> RefreshOAuth2Token(MainContext& main, const OAuth2Client& client,
                                              const QString& refreshToken, bool quiet)
{
    Tdm& dm = main.Dm();
    std::optional<OAuth2Token> stored;
    Guarded(dm, QStringLiteral("Eroare actualizare token:\r\n"), quiet, [&] {
        ShowStatus(dm, QStringLiteral("Transmit cerere pentru actualizare Token..."));
        const FormReply reply = PostForm(dm, kTokenPath,
                                         {{"client_id", client.clientId},
                                          {"client_secret", client.clientSecret},
                                          {"refresh_token", refreshToken},
                                          {"grant_type", QStringLiteral("refresh_token")}});
        // A failed request is reported even in a quiet run.
        if (!reply.failure.isEmpty()) {
            if (quiet)
                ReportQuietRefreshFailure(main, reply.failure);
            else
                ShowMessageLogged(dm, reply.failure);
        }
        ShowStatus(dm, QString());
        stored = StoreTokenReply(dm, reply.body);
    });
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

bool RefreshAccessTokenIfDue(MainContext& main, const QString& storedExpiration)
{
    Tdm& dm = main.Dm();
    const QDateTime now = Clock::Now();
    QDateTime expiration = ParseOAuth2Expiration(storedExpiration);
    // An empty or bare-number expiration never makes a refresh due.
    if (!expiration.isValid())
        expiration = now.addDays(4);
    if (expiration.addDays(-3) > now)
        return true;
    const QString oldToken = GetSecureConfigValue(dm, OAuth2Keys::AccessToken, {});
    RefreshOAuth2Token(main, LoadOAuth2Client(dm), GetSecureConfigValue(dm, OAuth2Keys::RefreshToken, {}), true);
    const QString newToken = GetSecureConfigValue(dm, OAuth2Keys::AccessToken, {});
    if (newToken == oldToken)
        return false;
    // The call that asked goes on with the new token.
    dm.AccessToken = newToken;
    return true;
}
