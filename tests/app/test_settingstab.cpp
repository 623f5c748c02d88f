/*
 * Tests the settings tab against a real database and main context from the OperationEnv fixture
 * (dm, main, shell, home), with the clock pinned so every date-derived value is fixed. Each hook
 * the tab would use to start or stop background work is replaced by a lambda that appends one text
 * to `calls`, so a test can check which actions ran and in what order. Most tests follow the tab's
 * own sequence (LoadSettings, ConfigurariShow, edits, SaveSettings or a button, ApplySettings) and
 * then read the configurari and token tables directly. Some tests drive real file dialogs answered
 * from a timer, a filled disk mount, or a SoftHSM2 library.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "anaf/certstorage.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "app/settingstab.h"
#include "common/clock.h"
#include "platform/autostart.h"
#include "platform/registrystore.h"
#include "anaf/authoritysession.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "emulator/softhsm.h"
#include "support/filedialog.h"
#include "support/keys.h"
#include "support/envvar.h"
#include "support/operationenv.h"
#include "support/fulldisk.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {
// Fixture: each test gets a fresh home and database from OperationEnv plus a recording set of
// hooks, so no real watcher, scan or timer is ever touched by the tab.
class SettingsTabTest : public ::testing::Test, protected OperationEnv
{
protected:
    void SetUp() override
    {
        // Fixed at 29/01/2027 10:00, local time; the expected values below are derived from it:
        // startTime 30/11/2026 10:05 and a stored expiry of 3600 seconds shown as 10:57, one hour
        // on less three minutes.
        Clock::SetNowForTesting(QDateTime(QDate(2027, 1, 29), QTime(10, 0)));
        // Recorded first by LoadSettings, salveaza and renunta, which the tests check with
        // calls.front().
        hooks.stopBackgroundWork = [this] { calls << "stop"; };
        // Records both folders joined by "|", so an empty eTransport folder shows as
        // "watch:<folder>|" and two empty folders as "watch:|".
        hooks.startWatchers = [this](const QString& ef, const QString& et) { calls << "watch:" + ef + "|" + et; };
        hooks.scanInvoiceFolder = [this] { calls << "scan"; };
        hooks.countTransportFiles = [this] { calls << "count"; };
        // The interval is recorded in milliseconds: 5 minutes gives "sync:300000", 7 gives 420000,
        // 2 gives 120000.
        hooks.setSyncInterval = [this](int ms) { calls << "sync:" + QString::number(ms); };
        hooks.setUpdateTimerEnabled = [this](bool on) { calls << QString("update:%1").arg(on); };
        hooks.showEFacturaTab = [this] { calls << "efactura"; };
        // QString::arg gets the bool as an int, so this records "button10:0" or "button10:1".
        hooks.setSentRefreshVisible = [this](bool on) { calls << QString("button10:%1").arg(on); };
        // Always answers yes; no test here changes it.
        hooks.loadAfterAdd = [] { return true; };
    }
    // Puts the real clock back so the pinned time cannot leak into later tests.
    void TearDown() override { Clock::ResetForTesting(); }

    // The stored text of a key, without creating it; "<none>" when missing.
    QString Stored(const QString& name)
    {
        const QVariant v = dm.db.Scalar(QStringLiteral("select valoare from configurari where nume=:n"), {{"n", name}});
        return v.isValid() ? v.toString() : QStringLiteral("<none>");
    }
    // Ordered by id so the result can be compared with an exact vector.
    std::vector<qint64> TokenIds()
    {
        std::vector<qint64> ids;
        for (const SqlRow& row : dm.db.Select(QStringLiteral("select id from token order by id")))
            ids.push_back(row.values[0].toLongLong());
        return ids;
    }
    // Sends only key presses, through sendEvent, so whatever filter the edit has sees each key as
    // typing would; QChar(8) becomes Backspace, any other character uses its code point as the key
    // and itself as the text.
    static void Type(QLineEdit* edit, const QString& keys)
    {
        for (QChar c : keys) {
            QKeyEvent press(QEvent::KeyPress, c == QChar(8) ? int(Qt::Key_Backspace) : int(c.unicode()), Qt::NoModifier,
                            QString(c));
            QApplication::sendEvent(edit, &press);
        }
    }

    SettingsHooks hooks;
    QStringList calls;
};
} // namespace

// With no stored settings, the first load writes every default, creates the first token row and
// hides the sent-list refresh.
TEST_F(SettingsTabTest, FirstStartStoresTheDefaults)
{
    // `main` is the OperationEnv main context.
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    EXPECT_EQ(tab.eFzile->text(), "60");
    EXPECT_EQ(tab.eFPrimite->text(), "5");
    EXPECT_EQ(calls.front(), "stop");
    EXPECT_TRUE(calls.contains("button10:0"));
    const std::pair<const char*, const char*> defaults[] = {
        {"descarca_facturi_alte_programe", "false"},
        {"eFPath", ""},
        {"eTPath", ""},
        {"pkcs11id", "-1"},
        {"eFzile", "60"},
        {"eFPrimite", "5"},
        {"start_with_win", "false"},
        {"descarca_actualizari", "false"},
        {"cauta_subdirectoare", "false"},
        {"salveaza_filtrele", "false"},
        {"oauth2_ClientID", ""},
        {"oauth2_Expiration", ""},
    };
    for (const auto& [key, value] : defaults)
        EXPECT_EQ(Stored(key), value) << key;
    // The encrypted OAuth2 keys are only checked to exist; their stored text is not readable
    // plainly.
    for (const QString& key :
         {OAuth2Keys::ClientId, OAuth2Keys::ClientSecret, OAuth2Keys::RedirectUrl, OAuth2Keys::AccessToken,
          OAuth2Keys::Expiration, OAuth2Keys::TokenType, OAuth2Keys::RefreshToken})
        EXPECT_NE(Stored(key), "<none>") << qPrintable(key);
    // Exactly one token row, id 1, named "Token 1" and not authenticated.
    ASSERT_EQ(TokenIds(), std::vector<qint64>{1});
    EXPECT_EQ(dm.db.Scalar("select nume from token").toString(), "Token 1");
    EXPECT_EQ(dm.db.Scalar("select auth from token").toInt(), 0);
}

// Every edited value is saved, read back by a fresh tab, and then applied; the Cyrillic folder
// name checks a non-ASCII path survives the round trip.
TEST_F(SettingsTabTest, SaveAndLoadRoundTrip)
{
    const QString folder = home.Path(QStringLiteral("Фактуры"));
    QDir().mkpath(folder);
    {
        SettingsTab tab(main, hooks);
        tab.LoadSettings();
        // Shown first so the edits below land on a tab that has loaded its fields, as a user would
        // see it.
        tab.ConfigurariShow();
        tab.eFPath->setText(folder);
        tab.cbSubDir->setChecked(true);
        tab.cbDescarc->setChecked(true);
        tab.eFPrimite->setText(QStringLiteral("7"));
        tab.edtClientID->setText(QStringLiteral("CID"));
        tab.edtClientSecret->setText(QStringLiteral("TOPSECRET"));
        tab.edtCallbackURL->setText(QStringLiteral("https://cb/"));
        tab.edtAccessToken->setText(QStringLiteral("ACCESSTOKEN"));
        tab.edtExpiration->setText(QStringLiteral("01/02/2027 10:00:00"));
        tab.pkcs11pin->setText(QStringLiteral("1234"));
        // setText never emits textEdited, which Qt raises only for user edits, so it is emitted
        // here by hand as typing the PIN would.
        Q_EMIT tab.pkcs11pin->textEdited(QStringLiteral("1234"));
        tab.SaveSettings();
    }
    // Booleans are stored as "True" / "False".
    EXPECT_EQ(Stored("cauta_subdirectoare"), "True");
    EXPECT_EQ(Stored("descarca_facturi_alte_programe"), "True");
    EXPECT_EQ(Stored("incarca_dupa_adaugare"), "True");
    // The chosen token is the single row created on first start, id 1.
    EXPECT_EQ(Stored("pkcs11id"), "1");
    // Secrets are stored encrypted, never as typed.
    EXPECT_FALSE(Stored(OAuth2Keys::ClientSecret).contains("TOPSECRET"));
    EXPECT_FALSE(Stored(OAuth2Keys::AccessToken).contains("ACCESSTOKEN"));
    EXPECT_FALSE(dm.db.Scalar("select pin from token").toString().contains("1234"));
    // now + 5 minutes - 60 days, in UTC milliseconds
    const QDateTime start(QDate(2026, 11, 30), QTime(10, 5));
    EXPECT_EQ(Stored("startTime"), QString::number(start.toSecsSinceEpoch()) + "000");

    // A second tab on the same database; everything below is read back from storage, including the
    // decrypted secrets and PIN.
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    EXPECT_EQ(tab.eFPath->text(), folder);
    EXPECT_TRUE(tab.cbSubDir->isChecked());
    EXPECT_EQ(tab.eFPrimite->text(), "7");
    EXPECT_EQ(tab.edtClientSecret->text(), "TOPSECRET");
    EXPECT_EQ(tab.edtExpiration->text(), "01/02/2027 10:00:00");
    EXPECT_EQ(tab.pkcs11pin->text(), "1234");
    EXPECT_EQ(dm.AccessToken, "ACCESSTOKEN");
    // Unlike the first start, this load makes the sent-list refresh visible.
    EXPECT_TRUE(calls.contains("button10:1"));

    calls.clear();
    // Applying with no "stop" first: watch the eFactura folder with an empty eTransport folder,
    // scan, count the transport files, then set the interval, 7 minutes being 420000 ms.
    tab.ApplySettings();
    EXPECT_EQ(calls, QStringList({"watch:" + folder + "|", "scan", "count", "sync:420000"}));
}

// The day count is bounded when saved, per this table: text that is no number stores 0, 75 stores
// the cap of 60, 30 stays, and -3 is stored unchanged.
TEST_F(SettingsTabTest, DayCountIsClampedWhenSaved)
{
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    const std::pair<const char*, const char*> cases[] = {{"abc", "0"}, {"75", "60"}, {"30", "30"}, {"-3", "-3"}};
    for (const auto& [typed, stored] : cases) {
        tab.eFzile->setText(QString::fromLatin1(typed));
        tab.SaveSettings();
        EXPECT_EQ(Stored("eFzile"), stored) << typed;
    }
}

// The filter's rule itself is tested with the stored settings.
TEST_F(SettingsTabTest, KeyFilters)
{
    SettingsTab tab(main, hooks);
    // Cleared first so the filter sees only the typed keys.
    tab.eFzile->clear();
    Type(tab.eFzile, QStringLiteral("6x05"));
    // The letter is dropped, and of the digits "605" only "60" is kept.
    EXPECT_EQ(tab.eFzile->text(), "60");
    tab.eFPrimite->clear();
    Type(tab.eFPrimite, QStringLiteral("1a5"));
    EXPECT_EQ(tab.eFPrimite->text(), "15");
}

// The interval's rule itself is tested with the stored settings.
TEST_F(SettingsTabTest, SynchronisationInterval)
{
    // An empty stored value falls back to 5 when loaded, and 5 minutes is applied as 300000 ms.
    SetConfigValue(dm, QStringLiteral("eFPrimite"), QString());
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    EXPECT_EQ(tab.eFPrimite->text(), "5");
    calls.clear();
    tab.ApplySettings();
    EXPECT_EQ(calls.back(), "sync:300000");
}

// Per case: 3600 stored seconds turn into a date from the pinned clock, 180 stays as that text, a
// date stays a date and empty stays empty; whatever is shown is also written back to the encrypted
// key.
TEST_F(SettingsTabTest, ExpiryAsSecondsBecomesADate)
{
    const std::pair<const char*, const char*> cases[] = {
        {"3600", "29/01/2027 10:57:00"}, {"180", "180"}, {"01/02/2027 10:00:00", "01/02/2027 10:00:00"}, {"", ""}};
    for (const auto& [stored, shown] : cases) {
        SetSecureConfigValue(dm, OAuth2Keys::Expiration, QString::fromLatin1(stored));
        SettingsTab tab(main, hooks);
        tab.LoadSettings();
        EXPECT_EQ(tab.edtExpiration->text(), shown) << stored;
        EXPECT_EQ(GetSecureConfigValue(dm, OAuth2Keys::Expiration, {}), shown) << stored;
    }
}

// Old plain OAuth2 values are read, moved into the encrypted keys and the plain keys left stored
// as "" rather than removed; the expiry in seconds is converted on the way.
TEST_F(SettingsTabTest, PlainOAuthValuesMoveToTheEncryptedKeys)
{
    SetConfigValue(dm, QStringLiteral("oauth2_ClientSecret"), QStringLiteral("old-secret"));
    SetConfigValue(dm, QStringLiteral("oauth2_RefreshToken"), QStringLiteral("old-refresh"));
    SetConfigValue(dm, QStringLiteral("oauth2_Expiration"), QStringLiteral("3600"));
    SetSecureConfigValue(dm, OAuth2Keys::ClientId, QStringLiteral("kept"));
    // A plain client id beside an encrypted one, to check the encrypted value wins.
    SetConfigValue(dm, QStringLiteral("oauth2_ClientID"), QStringLiteral("ignored"));
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    EXPECT_EQ(tab.edtClientSecret->text(), "old-secret");
    EXPECT_EQ(tab.edtNewRefreshToken->text(), "old-refresh");
    EXPECT_EQ(tab.edtExpiration->text(), "29/01/2027 10:57:00");
    EXPECT_EQ(tab.edtClientID->text(), "kept");
    EXPECT_EQ(GetSecureConfigValue(dm, OAuth2Keys::ClientSecret, {}), "old-secret");
    EXPECT_EQ(Stored("oauth2_ClientSecret"), "");
    EXPECT_EQ(Stored("oauth2_RefreshToken"), "");
    EXPECT_EQ(Stored("oauth2_Expiration"), "");
    // A plain copy beside an encrypted value is not used, and not left in the clear either.
    EXPECT_EQ(Stored("oauth2_ClientID"), "");
}

// Loading keeps only the token row named by pkcs11id; when that id has no row (7), only row 1
// remains, and qToken ends on the row kept.
TEST_F(SettingsTabTest, OnlyTheChosenTokenRowRemains)
{
    const std::pair<const char*, qint64> cases[] = {{"2", 2}, {"7", 1}};
    for (const auto& [chosen, kept] : cases) {
        dm.db.Execute("delete from token");
        // Three rows each round, since the previous round has already deleted two of them.
        for (int id : {1, 2, 3})
            dm.db.Execute("insert into token (id,nume,auth) values (:id,:n,0)",
                          {{"id", id}, {"n", QString("T%1").arg(id)}});
        SetConfigValue(dm, QStringLiteral("pkcs11id"), QString::fromLatin1(chosen));
        SettingsTab tab(main, hooks);
        tab.LoadSettings();
        EXPECT_EQ(TokenIds(), std::vector<qint64>{kept}) << chosen;
        EXPECT_EQ(dm.qToken.AsInt("id"), kept);
    }
}

// "Renunta" writes the newly edited PIN to the token row but reloads every other field from
// storage, then runs the same apply sequence as a save.
TEST_F(SettingsTabTest, RenuntaKeepsTheNewPinButDropsOtherEdits)
{
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    tab.ConfigurariShow();
    tab.pkcs11pin->setText(QStringLiteral("9999"));
    Q_EMIT tab.pkcs11pin->textEdited(QStringLiteral("9999"));
    tab.eFPath->setText(QStringLiteral("/somewhere/else"));
    tab.edtClientID->setText(QStringLiteral("typed"));
    calls.clear();
    // The stored eFPath is still "", so the folder edit returns to empty and the watchers get "|".
    tab.renuntaClick();
    EXPECT_EQ(tab.pkcs11pin->text(), "9999");
    EXPECT_EQ(dm.qToken.AsString("pin"), "9999");
    EXPECT_EQ(tab.eFPath->text(), "");
    EXPECT_EQ(Stored("eFPath"), "");
    EXPECT_EQ(tab.edtClientID->text(), "");
    EXPECT_EQ(calls.front(), "stop");
    // Checked from "efactura" on, so only the tail order is fixed, with the default 5 minute
    // interval.
    EXPECT_EQ(calls.mid(calls.indexOf("efactura")),
              QStringList({"efactura", "watch:|", "scan", "count", "sync:300000"}));
}

// Showing the tab marks the shell busy; "Salveaza" stores, reloads, shows the eFactura list and
// applies, and its own busy state ends the tab's.
TEST_F(SettingsTabTest, SalveazaSavesLoadsShowsTheListAndApplies)
{
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    tab.ConfigurariShow();
    EXPECT_TRUE(shell.busy);
    // 2 minutes, so the interval recorded below is 120000 ms.
    tab.eFPrimite->setText(QStringLiteral("2"));
    calls.clear();
    tab.salveazaClick();
    EXPECT_EQ(calls.front(), "stop");
    EXPECT_EQ(calls.mid(calls.indexOf("efactura")),
              QStringList({"efactura", "watch:|", "scan", "count", "sync:120000"}));
    // The save's own busy state ended the tab's.
    EXPECT_FALSE(shell.busy);
}

// Ticking the start option writes an autostart entry naming this executable and points the stored
// path of every company in cifuri at this database, replacing an older path; unticking removes the
// entry.
TEST_F(SettingsTabTest, AutostartAndCompanyValues)
{
    dm.db.Execute("insert into cifuri (cif) values (12345678)");
    dm.db.Execute("insert into cifuri (cif) values (87654321)");
    // A stale path for the second company, to be overwritten on save.
    RegistryStore().SetValue(QStringLiteral("87654321"), QStringLiteral("/old/app_db"));
    const QString entry = AutostartEntryPath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());

    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    tab.cbStart->setChecked(true);
    tab.SaveSettings();
    EXPECT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(TestHome::ReadFile(entry).contains(QCoreApplication::applicationFilePath().toUtf8()));
    EXPECT_EQ(Stored("start_with_win"), "True");
    EXPECT_EQ(RegistryStore().Value(QStringLiteral("12345678")), home.DbPath());
    EXPECT_EQ(RegistryStore().Value(QStringLiteral("87654321")), home.DbPath());
    // Matches the two cifuri rows set up above.
    EXPECT_EQ(shell.maximum, 2);
    EXPECT_FALSE(shell.busy);

    tab.cbStart->setChecked(false);
    tab.SaveSettings();
    EXPECT_FALSE(QFile::exists(entry));
}

// An entry that cannot be written (a full disk, a file where its folder goes) is said with its
// cause, in one journal row; the setting and the box stay as they were.
TEST_F(SettingsTabTest, AutostartThatCannotBeWrittenIsSaidAndTheBoxStays)
{
    // The autostart entry goes under XDG_CONFIG_HOME, which the test environment points at its own
    // folder.
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
    const QString entry = AutostartEntryPath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    const QString said = QStringLiteral("Pornirea aplicatiei la intrarea in sistem nu a putut fi schimbata!!!\n");
    // Counts the journal rows of shown messages about the start option, so each failure is checked
    // to add exactly one.
    const auto shownRows = [&] {
        return dm.db.Scalar("select count(*) from log where acces='Afiseaza mesaj' and tip like 'Pornirea%'").toInt();
    };
    SettingsTab tab(main, hooks);
    {
        SCOPED_TRACE("full disk");
        QDir().mkpath(folder);
        // A small filesystem mounted over the folder and filled, so writing the entry fails with
        // the operating system's error text.
        FullDisk disk(folder);
        ASSERT_TRUE(disk.Mounted());
        disk.Fill();
        tab.LoadSettings();
        tab.cbStart->setChecked(true);
        tab.salveazaClick();
        ASSERT_EQ(shell.messages.size(), 1);
        // The message joins the fixed text, the entry path and, last, the error's cause.
        EXPECT_TRUE(shell.messages[0].startsWith(said + entry)) << qPrintable(shell.messages[0]);
        EXPECT_TRUE(shell.messages[0].endsWith("No space left on device")) << qPrintable(shell.messages[0]);
        EXPECT_EQ(shownRows(), 1);
        EXPECT_FALSE(tab.cbStart->isChecked());
        EXPECT_EQ(Stored("start_with_win"), "False");
        // No partial entry is left on the full disk.
        EXPECT_EQ(disk.Entries(), QStringList());
    }
    {
        SCOPED_TRACE("a file in the folder's place");
        shell.messages.clear();
        QDir(folder).removeRecursively();
        // A plain file where the folder should be, so the folder cannot be created.
        TestHome::WriteFile(folder, "nu este un folder");
        tab.cbStart->setChecked(true);
        tab.salveazaClick();
        ASSERT_EQ(shell.messages.size(), 1);
        EXPECT_EQ(shell.messages[0], said + QStringLiteral("Folderul %1 nu poate fi creat").arg(folder));
        EXPECT_EQ(shownRows(), 2);
        EXPECT_FALSE(tab.cbStart->isChecked());
        EXPECT_EQ(Stored("start_with_win"), "False");
        // Removed so the last save below can create the folder and write the entry.
        QFile::remove(folder);
    }
    // Written at last: the box keeps the tick.
    shell.messages.clear();
    tab.cbStart->setChecked(true);
    tab.salveazaClick();
    EXPECT_EQ(shell.messages, QStringList());
    EXPECT_TRUE(tab.cbStart->isChecked());
    EXPECT_TRUE(QFile::exists(entry));
}

// Button enabling follows the edits as typed, the ">>" button fills registration values from the
// environment, secret fields are masked, and the token fields are editable only in the "test"
// environment.
TEST_F(SettingsTabTest, OAuthButtonsAndSecretsInTheTab)
{
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    tab.ConfigurariShow();
    // Enabling follows the untrimmed edits.
    EXPECT_FALSE(tab.btnAutorizare->isEnabled());
    // A single space still counts as filled, because the edits are not trimmed.
    tab.edtClientID->setText(QStringLiteral(" "));
    tab.edtClientSecret->setText(QStringLiteral("s"));
    tab.edtCallbackURL->setText(QStringLiteral("c"));
    EXPECT_TRUE(tab.btnAutorizare->isEnabled());
    // Refresh and revoke also need an access token.
    EXPECT_FALSE(tab.btnActualizare->isEnabled());
    EXPECT_FALSE(tab.btnRevocare->isEnabled());
    tab.edtAccessToken->setText(QStringLiteral("a"));
    EXPECT_TRUE(tab.btnActualizare->isEnabled());
    EXPECT_TRUE(tab.btnRevocare->isEnabled());

    // ">>" fills the maker's registration only over a blank client id, callback included.
    {
        // The registration values the ">>" button reads.
        EnvVar id("TIVRA_OAUTH_CLIENT_ID", "maker-id");
        EnvVar secret("TIVRA_OAUTH_CLIENT_SECRET", "maker-secret");
        EnvVar callback("TIVRA_OAUTH_CALLBACK_URL", "https://cb.maker.test/v1/callback/");
        // The client id was " ", so this counts as blank and the id and callback are filled.
        tab.Button51Click();
        EXPECT_EQ(tab.edtClientID->text(), "maker-id");
        EXPECT_EQ(tab.edtCallbackURL->text(), "https://cb.maker.test/v1/callback/");
        tab.edtClientSecret->setText(QStringLiteral("mine"));
        // The client id is no longer blank now, so nothing is filled and the secret typed by hand
        // stays.
        tab.Button51Click();
        EXPECT_EQ(tab.edtClientSecret->text(), "mine");
    }

    for (QLineEdit* edit : {tab.pkcs11pin, tab.edtClientSecret, tab.edtAccessToken, tab.edtNewRefreshToken})
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    // The token result is read-only outside the test environment.
    EXPECT_TRUE(tab.edtAccessToken->isReadOnly());
    // Takes effect only when the tab is shown again, hence the second ConfigurariShow.
    dm.Environment = QStringLiteral("test");
    tab.ConfigurariShow();
    EXPECT_FALSE(tab.edtExpiration->isReadOnly());
}

// A token refreshed automatically while the tab was not shown survives the next "Salveaza".
TEST_F(SettingsTabTest, SaveAfterAnAutomaticRefreshKeepsTheNewToken)
{
    // The tab loads OLD, then a refresh is stored behind its back while it is hidden; showing it
    // again must reread the token so the save does not write OLD back.
    StoreOAuth2Token(dm, {"OLD", "01/02/2027 10:00:00", "Bearer", "OLD-R"});
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    tab.ConfigurariShow();
    tab.ConfigurariHide();
    // The lower-case token type is kept as given.
    const OAuth2Token refreshed{"NEW", "28/04/2027 09:57:00", "bearer", "NEW-R"};
    StoreOAuth2Token(dm, refreshed);

    tab.ConfigurariShow();
    EXPECT_EQ(tab.edtAccessToken->text(), "NEW");
    tab.SaveSettings();
    const OAuth2Token stored = LoadOAuth2Token(dm);
    EXPECT_EQ(stored.accessToken, refreshed.accessToken);
    EXPECT_EQ(stored.expiration, refreshed.expiration);
    EXPECT_EQ(stored.tokenType, refreshed.tokenType);
    EXPECT_EQ(stored.refreshToken, refreshed.refreshToken);
}

// Sorted so the layout order of the groups does not matter.
TEST_F(SettingsTabTest, GroupCaptionsKeepTheirAngleBrackets)
{
    SettingsTab tab(main, hooks);
    QStringList titles;
    for (const QGroupBox* group : tab.findChildren<QGroupBox*>())
        titles << group->title();
    titles.sort();
    EXPECT_EQ(titles, QStringList({"<Configuratii Token OAUTH2>", "<Configuratii Token>", "<Configuratii eFactura>",
                                   "<Configuratii eTransport>", "<Configuratii generale>", "<Token rezultat>"}));
}

// Every control is found by its design name, and the "..." buttons found so run their handlers:
// the folder buttons put the chosen folder into their edits, the library button opens the picker.
TEST_F(SettingsTabTest, ControlsAreFoundByTheirDesignNames)
{
    // Replaced so the "..." beside the library can be seen to reach the picker hook.
    bool picked = false;
    hooks.pickTokenLibrary = [&picked] { picked = true; };
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    // Shown so the folder dialogs open over a visible window.
    tab.show();
    const std::pair<const char*, QWidget*> controls[] = {
        {"eFPath", tab.eFPath},
        {"Button1", tab.Button1},
        {"cbSubDir", tab.cbSubDir},
        {"Button21", tab.Button21},
        {"eFzile", tab.eFzile},
        {"eTPath", tab.eTPath},
        {"Button3", tab.Button3},
        {"pkcs11pin", tab.pkcs11pin},
        {"pcks11Auth", tab.pcks11Auth},
        {"pkcs11file", tab.pkcs11file},
        {"Button4", tab.Button4},
        {"edtClientID", tab.edtClientID},
        {"Button51", tab.Button51},
        {"edtClientSecret", tab.edtClientSecret},
        {"edtCallbackURL", tab.edtCallbackURL},
        {"edtAccessToken", tab.edtAccessToken},
        {"edtExpiration", tab.edtExpiration},
        {"edtTokenType", tab.edtTokenType},
        {"edtNewRefreshToken", tab.edtNewRefreshToken},
        {"btnAutorizare", tab.btnAutorizare},
        {"btnActualizare", tab.btnActualizare},
        {"btnRevocare", tab.btnRevocare},
        {"cbStart", tab.cbStart},
        {"thCb", tab.thCb},
        {"cbUpdate", tab.cbUpdate},
        {"cbSaveFilters", tab.cbSaveFilters},
        {"eFPrimite", tab.eFPrimite},
        {"cbDescarc", tab.cbDescarc},
        {"renunta", tab.renunta},
        {"salveaza", tab.salveaza},
    };
    // Each design name must match exactly one child, and that child must be the member the tab
    // exposes.
    for (const auto& [name, control] : controls) {
        ASSERT_TRUE(control) << name;
        EXPECT_EQ(tab.findChildren<QWidget*>(QString::fromLatin1(name)), QList<QWidget*>{control}) << name;
    }

    // A name with Romanian diacritics and a space, to check such a path comes back unchanged.
    const QString folder = home.Path(QStringLiteral("Facturi Ștefănești"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct
    {
        const char* button;
        QLineEdit* edit;
        QString title;
    } folders[] = {
        {"Button1", tab.eFPath, QStringLiteral("Selectati un Folder ce contine fisiere xml eFactura")},
        {"Button3", tab.eTPath, QStringLiteral("Selectati un Folder ce contine fisiere xml eTransport")},
    };
    for (const auto& c : folders) {
        SCOPED_TRACE(c.button);
        c.edit->clear();
        QString title;
        // The folder dialog is modal and click() returns only once it closes, so a 20 ms timer,
        // firing inside the dialog's own loop, finds the visible dialog, keeps its title and
        // answers it.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&]() {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                    title = dialog->windowTitle();
                    AnswerFileDialog(*dialog, folder);
                }
        });
        answer.start(20);
        tab.findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        // Stopped after click() returns, so it cannot answer the next button's dialog early.
        answer.stop();
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(c.edit->text(), folder);
    }
    tab.findChild<QPushButton*>(QStringLiteral("Button4"))->click();
    EXPECT_TRUE(picked);
}

// Per table: Return or Enter moves forward from the PIN to the authenticate button and from there
// to the library, Escape moves back, F2 does nothing, and neither key leaves the ends of the
// group.
TEST_F(SettingsTabTest, EnterAndEscMoveTheFocusInTheTokenGroup)
{
    SettingsTab tab(main, hooks);
    // Shown so setFocus can actually give the widgets focus.
    tab.show();
    QWidget* pin = tab.pkcs11pin;
    QWidget* auth = tab.pcks11Auth;
    QWidget* file = tab.pkcs11file;
    const struct
    {
        QWidget* from;
        int key;
        QWidget* to;
    } cases[] = {
        {pin, Qt::Key_Return, auth},  {pin, Qt::Key_Enter, auth},   {pin, Qt::Key_Escape, pin},
        {file, Qt::Key_Escape, auth}, {file, Qt::Key_Return, file}, {auth, Qt::Key_Return, file},
        {auth, Qt::Key_Escape, pin},  {auth, Qt::Key_F2, auth},
    };
    // Run with the start-up flag clear and set: while it is set every key leaves the focus where
    // it was.
    for (const int startupFlag : {0, 1}) {
        main.startupFlag = startupFlag;
        for (const auto& c : cases) {
            SCOPED_TRACE(qPrintable(c.from->objectName() + QString(" key %1 startup %2").arg(c.key).arg(startupFlag)));
            c.from->setFocus();
            // Guards the case itself: the key is sent only once the focus really is on the
            // starting widget.
            ASSERT_EQ(tab.focusWidget(), c.from);
            Key(c.from, c.key);
            // Before start-up has finished no key moves the focus.
            EXPECT_EQ(tab.focusWidget(), startupFlag == 0 ? c.to : c.from);
        }
    }
}

// "..." beside the library: the picked file becomes the token row's library when it loads as a
// PKCS#11 library, "" (with the error shown) when it does not; a cancelled dialog changes nothing.
TEST_F(SettingsTabTest, LibraryPickerProbesThePickedFile)
{
    // The library case needs a real PKCS#11 module.
    if (!SoftHsmToken::Available())
        GTEST_SKIP() << "SoftHSM2 is not installed";
    SoftHsmToken tokens(false);
    SettingsTab tab(main, hooks);
    tab.LoadSettings();
    tab.ConfigurariShow();
    // A text file with a library's name, which fails to load.
    const QString notALibrary = home.Path("not-a-library.so");
    TestHome::WriteFile(notALibrary, "text");

    // Answers the dialog the picker opens: the file to pick, or "" to cancel.
    QString dialogTitle;
    // Arms a 20 ms timer and opens the picker; Button4Click blocks in the dialog's loop, and the
    // timer answers from inside it.
    auto pick = [&](const QString& path) {
        auto* timer = new QTimer(&tab);
        // Shared so the flag lives as long as the timer's connection, after pick returns.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(timer, &QTimer::timeout, [&, timer, path, answered]() {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // A message box the dialog raised over itself is a failure; closing it ends the
                // dialog's nested loop instead of leaving the test waiting for ever.
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    ADD_FAILURE() << "file dialog message: " << qPrintable(box->text());
                    box->reject();
                    return;
                }
            }
            // The tick after the answer stops the timer and frees it later, since deleting it here
            // would destroy it inside its own slot.
            if (*answered) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                dialogTitle = dialog->windowTitle();
                *answered = true;
                // An empty path cancels the dialog.
                if (path.isEmpty()) {
                    dialog->reject();
                    return;
                }
                AnswerFileDialog(*dialog, path);
                EXPECT_EQ(dialog->result(), QDialog::Accepted);
                return;
            }
        });
        timer->start(20);
        tab.Button4Click();
    };
    // Order matters: the cancelled case expects the library the first case set to be left
    // unchanged.
    const struct
    {
        QString picked;
        QString library;
        bool errorShown;
    } cases[] = {
        {SoftHsmToken::kModule, SoftHsmToken::kModule, false},
        {"", SoftHsmToken::kModule, false},
        {notALibrary, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.picked));
        shell.messages.clear();
        pick(c.picked);
        EXPECT_EQ(dialogTitle, "Selectati un fisier librarie PKCS #11");
        EXPECT_EQ(tab.pkcs11file->text(), c.library);
        EXPECT_EQ(dm.qToken.AsString("librarie"), c.library);
        // An assertion, so messages[0] is never read when no message was shown.
        ASSERT_EQ(shell.messages.size(), c.errorShown ? 1 : 0);
        if (c.errorShown) {
            EXPECT_TRUE(shell.messages[0].startsWith("Eroare deschidere librarie: " + notALibrary));
        }
    }
    // Closes the main context's certificate storage before the SoftHSM token object goes out of
    // scope at the end of the test.
    main.Authority().certStorage.Close();
}
