#pragma once

#include <optional>

#include <QChar>
#include <QString>
#include <QVariant>

class Tdm;

// The values the "Configurari" tab edits, as kept in `configurari` (the token row and the OAuth2
// values have their own readers).
struct StoredSettings
{
    bool otherProgramsInvoices = false;
    QString invoiceFolder;
    bool searchSubfolders = false;
    QString transportFolder;
    QString messageListDays; // as typed; clamped when saved
    QString syncMinutes;     // as typed
    bool startWithSystem = false;
    bool downloadUpdates = false;
    bool saveFilters = false;
    std::optional<bool> uploadAfterAdd; // written only when given
};

// The longest message-list window, in days.
inline constexpr int kMaxMessageListDays = 60;

// Reads the values; a missing key is stored with its default. A missing interval is stored as
// `defaultSyncMinutes` (the timer's own); a blank one reads as "5".
StoredSettings LoadStoredSettings(Tdm& dm, int defaultSyncMinutes);
// Writes the values. The day count is stored clamped (no number is 0, above 60 is 60), and the
// message list's start (now + 5 minutes - that many days, in milliseconds) beside it.
void SaveStoredSettings(Tdm& dm, const StoredSettings& values);
// The day count as stored: a text that is no number is 0, above 60 is 60.
int ClampMessageListDays(const QString& typed);
// The key filter of the day count: whether `ch` typed after `current` passes (backspace always).
bool MessageListDaysAccepts(const QString& current, QChar ch);
// The synchronisation timer's interval for a stored minute count: no number is the 5 minutes
// default, <= 0 never fires (0), too large is capped.
int SyncIntervalMs(const QString& minutesText);

// What applying the stored settings needs: the watched folders (only existing folders; "" leaves
// the watcher stopped) and the synchronisation interval. Reads the access token into `dm`.
struct SettingsToApply
{
    QString invoiceFolder;
    QString transportFolder;
    int syncIntervalMs = 0;
};
SettingsToApply ReadSettingsToApply(Tdm& dm, int defaultSyncMinutes);

// The encrypted value under `encryptedKey`. Old versions kept it in the clear under the key
// without "enc_": such a value moves to the encrypted key in one step, and a plain copy beside an
// encrypted value is emptied.
QString MigratedSecret(Tdm& dm, const QString& encryptedKey);
