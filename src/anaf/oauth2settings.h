#pragma once

#include "anaf/oauth2.h"

class Tdm;

// The OAuth2 client data and token as the settings tab shows and saves them.
struct OAuth2Settings
{
    OAuth2Client client;
    OAuth2Token token;
};

// Reads both. Values old versions kept in the clear move to their encrypted keys (MigratedSecret),
// and an expiry kept as a bare number of seconds is stored as a date, three minutes early.
OAuth2Settings LoadOAuth2Settings(Tdm& dm);
// Stores both in one transaction.
void StoreOAuth2Settings(Tdm& dm, const OAuth2Settings& settings);

// Which OAuth2 buttons the entered values allow: "Autorizare" with the client id, secret and
// callback given (any character counts, blanks too), "Actualizare" and "Revocare" with an access
// token as well.
struct OAuth2Actions
{
    bool authorise = false;
    bool refresh = false;
};
OAuth2Actions AvailableOAuth2Actions(const OAuth2Client& client, const QString& accessToken);
