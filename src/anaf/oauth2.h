#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "storage/configkeys.h"

struct MainContext;
class Tdm;

// The client registration at the authority's OAuth service.
struct OAuth2Client
{
    QString clientId;
    QString clientSecret;
    QString callbackUrl;
};

// The token values kept under the encrypted "enc_oauth2_*" keys.
struct OAuth2Token
{
    QString accessToken;
    QString expiration; // "dd/MM/yyyy HH:mm:ss" local time, or a bare number of seconds <= 180
    QString tokenType;
    QString refreshToken;
};

// Why a token request stored nothing: the text for the user, and its kind (the transfer's error,
// the HTTP status with the authority's words, what the reply lacked), which stays the same while
// the text may vary with the transfer's timing.
struct OAuth2Failure
{
    QString text;
    QString kind;
};

// The format of a stored expiration.
inline const QString kOAuth2ExpirationFormat = QStringLiteral("dd/MM/yyyy HH:mm:ss");

// Deployment: the OAuth host (setting "oauth_host"), and the maker's own registration
// ("oauth_client_id", "oauth_client_secret", "oauth_callback_url"), empty until configured.
QString OAuth2Host();
OAuth2Client DefaultOAuth2Client();
// The address whose arrival ends the browser wait: the maker's callback when configured,
// else the client's own callback URL.
QString OAuth2CallbackPrefix(const OAuth2Client& client);
// The authorise address opened in the browser (each query value percent-encoded), with the
// `state` that the authority sends back with the code.
QString OAuth2AuthorizeUrl(const OAuth2Client& client, const QString& state);
// A new `state` for one authorisation: 256 random bits, URL-safe.
QString NewOAuth2State();

// What the browser's final address brings back to the authorisation that sent `state`.
struct OAuth2Return
{
    enum class Kind
    {
        Code,         // the callback address with its code and the state sent: `code`
        NoCode,       // no code at all: the authority's answer (an error, or the window closed)
        WrongAddress, // a code at an address other than the callback
        WrongState,   // the callback's code without the state sent (missing, other, repeated)
    };
    Kind kind = Kind::NoCode;
    QString code;
};
// The code is only the `code` query parameter of the callback address itself (scheme, host, port
// and path equal), returned with the same `state`.
OAuth2Return ReadOAuth2Return(const QString& finalUrl, const QString& callback, const QString& state);

OAuth2Client LoadOAuth2Client(Tdm& dm);
void StoreOAuth2Client(Tdm& dm, const OAuth2Client& client);
OAuth2Token LoadOAuth2Token(Tdm& dm);
void StoreOAuth2Token(Tdm& dm, const OAuth2Token& token);

// The stored expiration for a reply's "expires_in": now + (n - 180) s, formatted; the text
// itself when n <= 180 (0 when not a number).
QString OAuth2ExpirationFromExpiresIn(const QString& expiresIn, const QDateTime& now);
// Reads a stored expiration ("dd/MM/yyyy HH:mm:ss", or with "."); invalid when it is no date.
QDateTime ParseOAuth2Expiration(const QString& text);
// The four fields of a token reply; nullopt when it holds no "access_token".
std::optional<OAuth2Token> ParseOAuth2TokenReply(const QByteArray& reply, const QDateTime& now);

// "Autorizare": stores the client data, lets `browse` show the authorise page until the callback
// address arrives (it returns the final address), takes the code from it and requests the token.
// A code that does not come back as ReadOAuth2Return wants it is refused with a message, and no
// token is requested. Returns the token stored, nullopt when nothing was stored. Lifts a held
// refresh failure.
using OAuth2Browser = std::function<QString(const QString& startUrl, const QString& callbackPrefix)>;
std::optional<OAuth2Token> AuthorizeOAuth2(MainContext& main, const OAuth2Client& client, const OAuth2Browser& browse);
// "Actualizare": the refresh request. A reply without "refresh_token" keeps `refreshToken`; a reply
// with an access token is a success even when the token is the one already held. Unless `quiet`, a
// failed request is logged and shown. `failure` receives why no token was stored (the request's
// failure with the authority's "error" and "error_description", or a reply without an access
// token); empty on success, which also lifts a held failure (TokenRefreshHeld).
std::optional<OAuth2Token> RefreshOAuth2Token(MainContext& main, const OAuth2Client& client,
                                              const QString& refreshToken, bool quiet,
                                              OAuth2Failure* failure = nullptr);
// "Revocare" after the user's confirmation (asked here): false when the user declined. The four
// token keys are emptied whether or not the request succeeded.
bool RevokeOAuth2Token(MainContext& main, const OAuth2Client& client, const QString& accessToken);

// Before every bearer authority call: when the stored expiration lies within three days, refresh
// quietly with the stored client data and refresh token. False when a refresh was due and no new
// access token was stored (the caller returns TokenRefreshRefusalText and sends nothing).
// A failed refresh is remembered (AuthoritySession::refreshHold): while its back-off runs no new
// request is made and false comes back at once, except once for a command the user has just
// started (UserCommandMark), which tries again at once. While the failure holds, the status bar shows
// a lasting sign with its reason and where to act (Shell::SetStatusSign). Each new reason is
// reported once, with the authority's words and where to act: one error-journal row and, unless a
// command of the user's reports it (CommandTokenRefusal), a box while the window is shown, else a
// notification.
bool RefreshAccessTokenIfDue(MainContext& main, const QString& storedExpiration);

// Whether a failed refresh holds the bearer calls back now: the stored client data and token are
// those that failed and the back-off has not passed. Passes that need the token then send nothing.
bool TokenRefreshHeld(MainContext& main);
// Drops a held failure whose credentials are no longer those stored (or that no call will use: no
// access token), and its sign with it. Run whenever the settings are applied.
void UpdateTokenRefreshSign(MainContext& main);
// What a bearer call returns when no token could be had: "Eroare reinoire Token", followed, while a
// failure holds, by its reason and where to act.
QString TokenRefreshRefusalText(MainContext& main);
// The report of a refresh refused while the running window command was at work; "" when none was.
// Commands whose calls leave their results in the rows show it once at their end.
QString CommandTokenRefusal(MainContext& main);
