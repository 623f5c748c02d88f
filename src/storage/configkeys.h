#pragma once

#include <utility>

#include <QString>

class Tdm;

// The keys of table `configurari`, each declared once with its type and its default. A key that
// is missing is stored with its default the first time it is read, as every reader of the table
// has always done. The filter boxes of the invoice lists keep their texts under keys of their own
// ("<list>_<box>_filter"), declared with the boxes.
template <typename T> class ConfigKey
{
public:
    ConfigKey(const char* name, T defaultValue) : m_name(QString::fromLatin1(name)), m_default(std::move(defaultValue))
    {
    }
    const QString& Name() const { return m_name; }
    const T& Default() const { return m_default; }
    // The plain readers (GetConfigValue, GetSecureConfigValue) take a key where they take a name.
    operator const QString&() const { return m_name; }

private:
    QString m_name;
    T m_default;
};

// A text key.
QString ReadConfig(Tdm& dm, const ConfigKey<QString>& key);
void WriteConfig(Tdm& dm, const ConfigKey<QString>& key, const QString& value);
// A yes/no key: read as ReadYesNo reads it (ConversionError for a stored text that is neither),
// its default stored as "true"/"false", written as "True"/"False".
bool ReadConfig(Tdm& dm, const ConfigKey<bool>& key);
void WriteConfig(Tdm& dm, const ConfigKey<bool>& key, bool value);

namespace ConfigKeys {
// The sent list shows invoices uploaded by other programs (status 12 and 13), and the message
// list adds them.
inline const ConfigKey<bool> OtherProgramsInvoices{"descarca_facturi_alte_programe", false};
// The watched e-Factura folder, its sub-folders too, and the e-Transport folder.
inline const ConfigKey<QString> InvoiceFolder{"eFPath", QString()};
inline const ConfigKey<bool> SearchSubfolders{"cauta_subdirectoare", false};
inline const ConfigKey<QString> TransportFolder{"eTPath", QString()};
// The id of the chosen row of table `token`.
inline const ConfigKey<QString> SelectedToken{"pkcs11id", QStringLiteral("-1")};
// Days back the message list looks.
inline const ConfigKey<QString> MessageListDays{"eFzile", QStringLiteral("60")};
// Minutes between synchronisations; when missing, the settings tab stores the timer's own interval.
inline const ConfigKey<QString> SyncMinutes{"eFPrimite", QStringLiteral("5")};
// Start of the message-list window in milliseconds since the epoch (written, kept for the record).
inline const ConfigKey<QString> MessageListStart{"startTime", QString()};
// The same for one company's list, kept under "startTime" followed by its tax code.
inline QString CompanyMessageListStart(const QString& taxCode)
{
    return MessageListStart.Name() + taxCode;
}
inline const ConfigKey<bool> StartWithSystem{"start_with_win", false};
inline const ConfigKey<bool> DownloadUpdates{"descarca_actualizari", false};
inline const ConfigKey<bool> SaveFilters{"salveaza_filtrele", false};
// e-Transport declarations are uploaded as soon as they are added.
inline const ConfigKey<bool> UploadAfterAdd{"incarca_dupa_adaugare", false};
// The single company of old versions, moved into `cifuri` at start.
inline const ConfigKey<QString> LegacyCompany{"eFcif", QString()};
} // namespace ConfigKeys

// The encrypted keys (read and written with Get/SetSecureConfigValue; text, default empty). Old
// versions kept the same values in the clear under the name without "enc_"; the settings tab
// moves them.
namespace OAuth2Keys {
inline const QString ClientId = QStringLiteral("enc_oauth2_ClientID");
inline const QString ClientSecret = QStringLiteral("enc_oauth2_ClientSecret");
inline const QString RedirectUrl = QStringLiteral("enc_oauth2_RedirectURL");
inline const QString AccessToken = QStringLiteral("enc_oauth2_AccessToken");
inline const QString Expiration = QStringLiteral("enc_oauth2_Expiration");
inline const QString TokenType = QStringLiteral("enc_oauth2_TokenType");
inline const QString RefreshToken = QStringLiteral("enc_oauth2_RefreshToken");
// The key an old version kept the value of an encrypted key under.
inline QString PlainLegacyKey(const QString& encryptedKey)
{
    return encryptedKey.mid(4);
}
} // namespace OAuth2Keys
