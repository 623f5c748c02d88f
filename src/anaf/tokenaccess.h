#pragma once

#include <QString>

struct MainContext;
class Tdm;

// The text of an opened token that holds no certificate valid today (with its key): the call then
// sends nothing and must not report success.
inline const QString kNoValidCertificateText = QStringLiteral("Niciun certificat valid pe token!!!");

// The texts of a certificate call without a token row, or without the chosen one.
inline const QString kNoTokenAddedText = QStringLiteral("Nu a fost adaugat token!!!");
inline const QString kNoTokenSelectedText = QStringLiteral("Nu a fost selectat un token");
// Where the credentials for the authority are set, and the status bar's word while there are none.
inline const QString kCredentialsHint =
    QStringLiteral("Datele de acces la ANAF se seteaza in \"Configurari\" (\"Autorizare\" sau \"Librarie PKCS #11\"), "
                   "apoi \"Salveaza\".");
inline const QString kNoCredentialsText = QStringLiteral(
    "Lipsesc datele de acces la ANAF: se seteaza in \"Configurari\" (\"Autorizare\" sau \"Librarie PKCS #11\"), apoi "
    "\"Salveaza\".");
// `text` as shown to the user: when one of its lines says that no token was added or chosen,
// kCredentialsHint follows it once, at its end.
QString WithCredentialsHint(const QString& text);
// Whether the settings hold credentials for the authority: an access token, or a chosen token row
// with its library.
bool HasCredentials(Tdm& dm);

// The token row chosen by the configuration key "pkcs11id".
struct TokenRow
{
    bool found = false;
    qint64 id = -1;
    QString library; // "librarie"
    int auth = 0;    // 1: close the storage after every authority call
};
// Whether the token table holds any row.
bool HasTokenRows(Tdm& dm);
TokenRow SelectedTokenRow(Tdm& dm);

// Opens the chosen token's certificate storage (main.Authority().certStorage) and chooses its certificate:
// "ok", or the error texts gathered, one per line. The storage is usable afterwards when it is
// open and its Tag is 0 or more. The PIN comes from the token row, or from the PIN prompt (and is
// then stored in the row); every failed opening erases the stored PIN, so a wrong PIN is never
// tried twice. The PIN never reaches a status text, a log row or a returned text.
QString OpenTokenCertificate(MainContext& main, const QString& libraryPath);
// Closes the storage when it is open (Tag is left to the caller).
void CloseCertStorage(MainContext& main);
// The settings tab's check of a library file: loads it and reads its slots. On failure shows
// "Eroare deschidere librarie: " + library + "\r\n" + reason and returns false.
bool ProbeTokenLibrary(MainContext& main, const QString& libraryPath);
// The PIN prompt: true and `pin` set when confirmed; false (pin untouched) when cancelled.
bool AskTokenPin(MainContext& main, const QString& caption, const QString& prompt, QString& pin);
// Whether today (Clock) lies between the two validity texts, by date at 00:00. Characters 1-4,
// 6-7 and 9-10 hold year, month and day; an unreadable text stands for (now - 10 days) + 1 year.
bool IsCertificateValidToday(const QString& validFrom, const QString& validTo);
