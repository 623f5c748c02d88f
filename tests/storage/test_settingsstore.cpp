// The settings tab's stored values without the tab: defaults, the day count and interval rules,
// the token row kept, the secrets moved out of the clear.
#include <climits>

#include <QDir>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/settingsstore.h"
#include "storage/tdm.h"
#include "storage/tokenrows.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {
struct Fixture
{
    Fixture() { Clock::SetNowForTesting(QDateTime(QDate(2027, 1, 29), QTime(10, 0))); }
    ~Fixture() { Clock::ResetForTesting(); }

    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};

    // The stored text of a key, without creating it; "<none>" when missing.
    QString Stored(const QString& name)
    {
        const QVariant v = dm.db.Scalar(QStringLiteral("select valoare from configurari where nume=:n"), {{"n", name}});
        return v.isValid() ? v.toString() : QStringLiteral("<none>");
    }
    std::vector<qint64> TokenIds()
    {
        std::vector<qint64> ids;
        for (const SqlRow& row : dm.db.Select(QStringLiteral("select id from token order by id")))
            ids.push_back(row.values[0].toLongLong());
        return ids;
    }
};
} // namespace

TEST(StoredSettings, MissingKeysStoreTheirDefaultsAndABlankIntervalReadsFive)
{
    Fixture f;
    StoredSettings values = LoadStoredSettings(f.dm, 7);
    EXPECT_EQ(values.messageListDays, "60");
    EXPECT_EQ(values.syncMinutes, "7") << "a missing interval takes the timer's own";
    EXPECT_EQ(f.Stored("eFPrimite"), "7");
    EXPECT_EQ(f.Stored("descarca_facturi_alte_programe"), "false");
    EXPECT_FALSE(values.otherProgramsInvoices);

    SetConfigValue(f.dm, QStringLiteral("eFPrimite"), QStringLiteral(" "));
    values = LoadStoredSettings(f.dm, 7);
    EXPECT_EQ(values.syncMinutes, "5");
}

TEST(StoredSettings, SavedDayCountIsClampedAndTheStartFollowsIt)
{
    Fixture f;
    StoredSettings values = LoadStoredSettings(f.dm, 5);
    const std::pair<const char*, const char*> cases[] = {{"abc", "0"}, {"75", "60"}, {"30", "30"}, {"-3", "-3"}};
    for (const auto& [typed, stored] : cases) {
        values.messageListDays = QString::fromLatin1(typed);
        SaveStoredSettings(f.dm, values);
        EXPECT_EQ(f.Stored("eFzile"), stored) << typed;
    }
    values.messageListDays = QStringLiteral("60");
    SaveStoredSettings(f.dm, values);
    // now + 5 minutes - 60 days, in milliseconds
    EXPECT_EQ(f.Stored("startTime"),
              QString::number(QDateTime(QDate(2026, 11, 30), QTime(10, 5)).toSecsSinceEpoch()) + "000");
    // "incarca_dupa_adaugare" is written only when given.
    EXPECT_EQ(f.Stored("incarca_dupa_adaugare"), "<none>");
    values.uploadAfterAdd = true;
    SaveStoredSettings(f.dm, values);
    EXPECT_EQ(f.Stored("incarca_dupa_adaugare"), "True");
}

TEST(StoredSettings, DayCountKeyFilter)
{
    const struct
    {
        const char* text;
        char ch;
        bool accepted;
    } cases[] = {{"", '5', true},  {"6", '0', true}, {"60", '5', false}, {"6", '1', false},
                 {"", '0', false}, {"", 'a', false}, {"5", '-', false},  {"60", 8, true}};
    for (const auto& c : cases)
        EXPECT_EQ(MessageListDaysAccepts(QString::fromLatin1(c.text), QChar(c.ch)), c.accepted)
            << c.text << "+" << c.ch;
}

TEST(StoredSettings, SynchronisationInterval)
{
    const std::pair<const char*, int> cases[] = {
        {"0", 0},      {"-5", 0},       {"abc", 300000},       {"", 300000},
        {"2", 120000}, {" 3 ", 180000}, {"35791", 2147460000}, {"99999999999", INT_MAX}};
    for (const auto& [text, ms] : cases)
        EXPECT_EQ(SyncIntervalMs(QString::fromLatin1(text)), ms) << text;
}

TEST(StoredSettings, AppliedFoldersExistAndTheAccessTokenIsRead)
{
    Fixture f;
    const QString folder = f.home.Path(QStringLiteral("Facturi"));
    QDir().mkpath(folder);
    WriteConfig(f.dm, ConfigKeys::InvoiceFolder, folder);
    WriteConfig(f.dm, ConfigKeys::TransportFolder, f.home.Path(QStringLiteral("lipsa")));
    WriteConfig(f.dm, ConfigKeys::SyncMinutes, QStringLiteral("2"));
    SetSecureConfigValue(f.dm, OAuth2Keys::AccessToken, QStringLiteral("AT"));
    const SettingsToApply apply = ReadSettingsToApply(f.dm, 5);
    EXPECT_EQ(apply.invoiceFolder, folder);
    EXPECT_EQ(apply.transportFolder, "") << "a missing folder leaves its watcher stopped";
    EXPECT_EQ(apply.syncIntervalMs, 120000);
    EXPECT_EQ(f.dm.AccessToken, "AT");
}

TEST(StoredSettings, OnlyTheChosenTokenRowRemains)
{
    Fixture f;
    const std::pair<const char*, qint64> cases[] = {{"2", 2}, {"7", 1}};
    for (const auto& [chosen, kept] : cases) {
        f.dm.db.Execute("delete from token");
        for (int id : {1, 2, 3})
            f.dm.db.Execute("insert into token (id,nume,auth) values (:id,:n,0)",
                            {{"id", id}, {"n", QString("T%1").arg(id)}});
        SetConfigValue(f.dm, QStringLiteral("pkcs11id"), QString::fromLatin1(chosen));
        LoadChosenTokenRow(f.dm);
        EXPECT_EQ(f.TokenIds(), std::vector<qint64>{kept}) << chosen;
        EXPECT_EQ(f.dm.qToken.AsInt("id"), kept);
    }
    // An empty table gets row 1.
    f.dm.db.Execute("delete from token");
    LoadChosenTokenRow(f.dm);
    EXPECT_EQ(f.TokenIds(), std::vector<qint64>{1});
    EXPECT_EQ(f.dm.qToken.AsString("nume"), "Token 1");
}

TEST(StoredSettings, EditedTokenRowIsSavedAndChosen)
{
    Fixture f;
    LoadChosenTokenRow(f.dm);
    BeginTokenRowEdit(f.dm);
    SetTokenRowField(f.dm, QStringLiteral("pin"), QStringLiteral("4321"));
    SaveTokenRow(f.dm);
    EXPECT_EQ(f.Stored("pkcs11id"), "1");
    EXPECT_EQ(f.dm.qToken.GetState(), Dataset::State::Browse);
    EXPECT_FALSE(f.dm.db.Scalar("select pin from token").toString().contains("4321")) << "kept encrypted";
    // A pending edit survives a reload of the row.
    SetTokenRowField(f.dm, QStringLiteral("pin"), QStringLiteral("9999"));
    LoadChosenTokenRow(f.dm);
    EXPECT_EQ(f.dm.qToken.AsString("pin"), "9999");
}

TEST(StoredSettings, PlainSecretsMoveToTheEncryptedKeys)
{
    Fixture f;
    SetConfigValue(f.dm, QStringLiteral("oauth2_ClientSecret"), QStringLiteral("old-secret"));
    SetSecureConfigValue(f.dm, OAuth2Keys::ClientId, QStringLiteral("kept"));
    SetConfigValue(f.dm, QStringLiteral("oauth2_ClientID"), QStringLiteral("ignored"));
    EXPECT_EQ(MigratedSecret(f.dm, OAuth2Keys::ClientSecret), "old-secret");
    EXPECT_EQ(GetSecureConfigValue(f.dm, OAuth2Keys::ClientSecret, {}), "old-secret");
    EXPECT_EQ(f.Stored("oauth2_ClientSecret"), "");
    // A plain copy beside an encrypted value is not used, and not left in the clear either.
    EXPECT_EQ(MigratedSecret(f.dm, OAuth2Keys::ClientId), "kept");
    EXPECT_EQ(f.Stored("oauth2_ClientID"), "");
    // Neither: nothing to move, the plain key is stored blank.
    EXPECT_EQ(MigratedSecret(f.dm, OAuth2Keys::TokenType), "");
    EXPECT_EQ(f.Stored("oauth2_TokenType"), "");
}
