#include "anaf/oauth2settings.h"

#include "common/clock.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/database.h"
#include "storage/settingsstore.h"
#include "storage/tdm.h"

OAuth2Settings LoadOAuth2Settings(Tdm& dm)
{
    OAuth2Settings settings;
    settings.client.clientId = MigratedSecret(dm, OAuth2Keys::ClientId);
    settings.client.clientSecret = MigratedSecret(dm, OAuth2Keys::ClientSecret);
    settings.client.callbackUrl = MigratedSecret(dm, OAuth2Keys::RedirectUrl);
    settings.token.accessToken = MigratedSecret(dm, OAuth2Keys::AccessToken);

    QString expiration = MigratedSecret(dm, OAuth2Keys::Expiration);
    if (!expiration.contains(QLatin1Char('/')) && !expiration.contains(QLatin1Char('.')) &&
        !expiration.trimmed().isEmpty()) {
        const QString converted = OAuth2ExpirationFromExpiresIn(expiration, Clock::Now());
        if (converted != expiration) {
            SetSecureConfigValue(dm, OAuth2Keys::Expiration, converted);
            expiration = converted;
        }
    }
    settings.token.expiration = expiration;
    settings.token.tokenType = MigratedSecret(dm, OAuth2Keys::TokenType);
    settings.token.refreshToken = MigratedSecret(dm, OAuth2Keys::RefreshToken);
    return settings;
}

void StoreOAuth2Settings(Tdm& dm, const OAuth2Settings& settings)
{
    Transaction transaction(dm.db);
    StoreOAuth2Client(dm, settings.client);
    StoreOAuth2Token(dm, settings.token);
    transaction.Commit();
}

OAuth2Actions AvailableOAuth2Actions(const OAuth2Client& client, const QString& accessToken)
{
    OAuth2Actions actions;
    actions.authorise = !client.clientId.isEmpty() && !client.clientSecret.isEmpty() && !client.callbackUrl.isEmpty();
    actions.refresh = actions.authorise && !accessToken.isEmpty();
    return actions;
}
