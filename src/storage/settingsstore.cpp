/*
 * Loads and saves the configuration tab's values through the config helpers on the data module,
 * and turns the typed day count and sync minutes into stored values and a timer interval.
 * LoadStoredSettings and SaveStoredSettings cover the same keys. Saving also writes UploadAfterAdd
 * when it is given, and a message-list start derived from the clamped day count.
 * ReadSettingsToApply reads the interval through the same helper as LoadStoredSettings, and it
 * loads the access token into the data module as a side effect. MigratedSecret moves a value kept
 * under a plain legacy key into the encrypted store.
 */
#include "storage/settingsstore.h"

#include <climits>

#include <QDateTime>
#include <QFileInfo>

#include "common/clock.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/database.h"
#include "storage/tdm.h"

namespace {
// 5 minutes × 60000 ms. This matches the "5" that a blank stored interval reads as.
constexpr int kDefaultSyncMs = 300000;

// Both loaders read the interval through here, so they pass GetConfigValue the same default.
QString StoredSyncMinutes(Tdm& dm, int defaultSyncMinutes)
{
    return GetConfigValue(dm, ConfigKeys::SyncMinutes, QString::number(defaultSyncMinutes));
}
} // namespace

StoredSettings LoadStoredSettings(Tdm& dm, int defaultSyncMinutes)
{
    StoredSettings values;
    values.otherProgramsInvoices = ReadConfig(dm, ConfigKeys::OtherProgramsInvoices);
    values.invoiceFolder = ReadConfig(dm, ConfigKeys::InvoiceFolder);
    values.transportFolder = ReadConfig(dm, ConfigKeys::TransportFolder);
    values.messageListDays = ReadConfig(dm, ConfigKeys::MessageListDays);
    values.syncMinutes = StoredSyncMinutes(dm, defaultSyncMinutes);
    // A stored value that is present but blank, such as "  ", reads as "5" rather than the
    // caller's default.
    if (values.syncMinutes.trimmed().isEmpty())
        values.syncMinutes = QStringLiteral("5");
    values.startWithSystem = ReadConfig(dm, ConfigKeys::StartWithSystem);
    values.downloadUpdates = ReadConfig(dm, ConfigKeys::DownloadUpdates);
    values.searchSubfolders = ReadConfig(dm, ConfigKeys::SearchSubfolders);
    values.saveFilters = ReadConfig(dm, ConfigKeys::SaveFilters);
    return values;
}

void SaveStoredSettings(Tdm& dm, const StoredSettings& values)
{
    WriteConfig(dm, ConfigKeys::OtherProgramsInvoices, values.otherProgramsInvoices);
    WriteConfig(dm, ConfigKeys::InvoiceFolder, values.invoiceFolder);
    WriteConfig(dm, ConfigKeys::TransportFolder, values.transportFolder);
    WriteConfig(dm, ConfigKeys::StartWithSystem, values.startWithSystem);
    // When the optional is empty, the stored value is left as it is.
    if (values.uploadAfterAdd)
        WriteConfig(dm, ConfigKeys::UploadAfterAdd, *values.uploadAfterAdd);
    WriteConfig(dm, ConfigKeys::DownloadUpdates, values.downloadUpdates);
    WriteConfig(dm, ConfigKeys::SearchSubfolders, values.searchSubfolders);
    WriteConfig(dm, ConfigKeys::SaveFilters, values.saveFilters);
    WriteConfig(dm, ConfigKeys::SyncMinutes, values.syncMinutes);

    // For example, "90" is stored as "60" and "x" as "0".
    const int days = ClampMessageListDays(values.messageListDays);
    WriteConfig(dm, ConfigKeys::MessageListDays, QString::number(days));
    // For a count of 30, the start is 30 days before now, shifted 5 minutes later.
    const QDateTime start = Clock::Now().addSecs(5 * 60).addDays(-days);
    // Seconds since the epoch with "000" appended give milliseconds at whole-second precision. An
    // invalid start is stored as an empty string.
    WriteConfig(dm, ConfigKeys::MessageListStart,
                start.isValid() ? QString::number(start.toSecsSinceEpoch()) + QStringLiteral("000") : QString());
}

// toInt fails on an empty or non-numeric text. Only the upper bound is clamped.
int ClampMessageListDays(const QString& typed)
{
    bool ok = false;
    const int days = typed.toInt(&ok);
    if (!ok)
        return 0;
    return days > kMaxMessageListDays ? kMaxMessageListDays : days;
}

// QChar(8) is backspace. If current is "6", '1' gives 61, which is above 60 and refused. If
// current is empty, '0' gives 0, which is below 1 and refused.
bool MessageListDaysAccepts(const QString& current, QChar ch)
{
    if (ch == QChar(8))
        return true;
    bool ok = false;
    const int value = (current + ch).toInt(&ok);
    return ok && value >= 1 && value <= kMaxMessageListDays;
}

// Trimmed text is parsed as 64 bits, so the multiplication cannot overflow before the cap. "15"
// gives 900000, "abc" gives 300000, "0" gives 0, and anything above 35791 minutes (INT_MAX /
// 60000) gives INT_MAX.
int SyncIntervalMs(const QString& minutesText)
{
    bool ok = false;
    const qint64 minutes = minutesText.trimmed().toLongLong(&ok);
    if (!ok)
        return kDefaultSyncMs;
    if (minutes <= 0)
        return 0; // never fires
    if (minutes > INT_MAX / 60000)
        return INT_MAX;
    return int(minutes * 60000);
}

SettingsToApply ReadSettingsToApply(Tdm& dm, int defaultSyncMinutes)
{
    // Assigns the data module's token before the folders are read, which the caller cannot see
    // from the return value.
    dm.AccessToken = GetSecureConfigValue(dm, OAuth2Keys::AccessToken, QString());
    // Keeps a path only when it is non-blank and names an existing directory. Otherwise it yields
    // "".
    auto existing = [](const QString& path) {
        return !path.trimmed().isEmpty() && QFileInfo(path).isDir() ? path : QString();
    };
    SettingsToApply apply;
    apply.invoiceFolder = existing(ReadConfig(dm, ConfigKeys::InvoiceFolder));
    apply.transportFolder = existing(ReadConfig(dm, ConfigKeys::TransportFolder));
    apply.syncIntervalMs = SyncIntervalMs(StoredSyncMinutes(dm, defaultSyncMinutes));
    return apply;
}

QString MigratedSecret(Tdm& dm, const QString& encryptedKey)
{
    const QString plainKey = OAuth2Keys::PlainLegacyKey(encryptedKey);
    QString value = GetSecureConfigValue(dm, encryptedKey, QString());
    const QString plain = GetConfigValue(dm, plainKey, QString());
    // A blank encrypted value counts as absent, so a plain copy can still replace it.
    if (!value.trimmed().isEmpty()) {
        // The encrypted value wins; an old plain copy beside it is not left in the clear.
        if (!plain.isEmpty())
            SetConfigValue(dm, plainKey, QString());
        return value;
    }
    // Neither copy holds text, so the encrypted value is returned as read, which may be blank.
    if (plain.trimmed().isEmpty())
        return value;
    // Moved in one step, so the value is never lost nor left in the clear.
    Transaction transaction(dm.db);
    SetSecureConfigValue(dm, encryptedKey, plain);
    SetConfigValue(dm, plainKey, QString());
    transaction.Commit();
    return plain;
}
