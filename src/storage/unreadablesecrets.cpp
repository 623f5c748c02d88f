/*
 * Builds the user's message naming the encrypted values that this installation's key cannot open.
 * Token PINs from `token` and the "enc_" rows of `configurari` are each tested with
 * SecretStore::IsSealedElsewhere. The OAuth values are split into client settings and values the
 * authorisation produced, each captioned by OAuthCaption.
 */
#include "storage/unreadablesecrets.h"

#include <QDir>
#include <QStringList>

#include "storage/configkeys.h"
#include "storage/database.h"
#include "storage/secretstore.h"

namespace {
// The caption of an OAuth value on the settings tab.
QString OAuthCaption(const QString& key)
{
    // A key missing from this table falls through to its own name as caption.
    static const std::pair<QString, const char*> captions[] = {
        {OAuth2Keys::ClientId, "Client ID"},          {OAuth2Keys::ClientSecret, "Client Secret"},
        {OAuth2Keys::RedirectUrl, "Callback URL"},    {OAuth2Keys::AccessToken, "Access Token"},
        {OAuth2Keys::Expiration, "Data de expirare"}, {OAuth2Keys::TokenType, "Tip"},
        {OAuth2Keys::RefreshToken, "Refresh Token"},
    };
    for (const auto& [name, caption] : captions) {
        if (name == key)
            return QString::fromLatin1(caption);
    }
    return key;
}
} // namespace

QString UnreadableSecretsMessage(Database& db, const SecretStore& secrets)
{
    QStringList pins;
    for (const SqlRow& row : db.Select(QStringLiteral("select nume,pin from token order by id"))) {
        if (secrets.IsSealedElsewhere(row.values[1].toString()))
            pins << QStringLiteral("Pin (token \"%1\")").arg(row.values[0].toString());
    }
    QStringList client, token;
    // The escape clause makes the underscore literal, so only names that really start with "enc_"
    // match; a bare "_" would match any character.
    for (const SqlRow& row : db.Select(QStringLiteral("select nume,valoare from configurari where nume like "
                                                      "'enc\\_%' escape '\\' order by nume"))) {
        const QString key = row.values[0].toString();
        if (!secrets.IsSealedElsewhere(row.values[1].toString()))
            continue;
        // Client ID, secret and callback URL go in one group and are typed in again; every other
        // key lands in the token group, which is renewed by pressing "Autorizare".
        const bool ofTheClient =
            key == OAuth2Keys::ClientId || key == OAuth2Keys::ClientSecret || key == OAuth2Keys::RedirectUrl;
        (ofTheClient ? client : token) << OAuthCaption(key);
    }
    if (pins.isEmpty() && client.isEmpty() && token.isEmpty())
        return QString();
    QString message =
        QStringLiteral("Unele date criptate nu pot fi citite cu cheia acestei instalari (%1): au fost salvate cu alta "
                       "cheie (folderul programului a fost mutat sau fisierul cheii a fost inlocuit) si sunt citite "
                       "goale. Introduceti-le din nou in pagina \"Configurari\":")
            .arg(QDir::toNativeSeparators(secrets.KeyFilePath()));
    // Each group adds its line only when it has entries; for example, two unreadable PINs give one
    // line naming both tokens, comma-separated.
    if (!pins.isEmpty())
        message += QStringLiteral("\n- <Configuratii Token>: ") + pins.join(QStringLiteral(", "));
    if (!client.isEmpty())
        message += QStringLiteral("\n- <Configuratii Token OAUTH2>: ") + client.join(QStringLiteral(", "));
    if (!token.isEmpty())
        message +=
            QStringLiteral("\n- <Token rezultat> (%1): apasati \"Autorizare\"").arg(token.join(QStringLiteral(", ")));
    return message;
}
