/*
 * Tests the autostart desktop entry and the per-user key-value store. Each test creates a TestHome
 * first, and the path checks compare against XDG_CONFIG_HOME as read while it exists.
 */
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/registrystore.h"
#include "support/testenv.h"

TEST(Autostart, EntryAppearsAndDisappears)
{
    TestHome home;
    const QString path = AutostartEntryPath(QStringLiteral("tivra"));
    // The entry must sit in the autostart folder under XDG_CONFIG_HOME; on failure the actual path
    // is printed.
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/")) << qPrintable(path);
    EXPECT_FALSE(AutostartEnabled(QStringLiteral("tivra")));

    ASSERT_TRUE(EnableAutostart(QStringLiteral("tivra"), QStringLiteral("/opt/tivra/bin/tivra")));
    EXPECT_TRUE(AutostartEnabled(QStringLiteral("tivra")));
    const QString text = QString::fromUtf8(TestHome::ReadFile(path));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/tivra/bin/tivra\"\n")));

    // Enabling twice rewrites the same file; disabling removes it, and again is harmless.
    ASSERT_TRUE(EnableAutostart(QStringLiteral("tivra"), QStringLiteral("/opt/tivra/bin/tivra")));
    // Disabling is called twice, so removing an entry that is already gone must not fail or crash.
    DisableAutostart(QStringLiteral("tivra"));
    EXPECT_FALSE(QFile::exists(path));
    DisableAutostart(QStringLiteral("tivra"));
}

TEST(Autostart, ExecQuotingFollowsTheDesktopEntryRules)
{
    // Expected Exec values: the path is wrapped in double quotes; $, backtick, quote and backslash
    // each gain an escaping backslash, which the file then doubles; % becomes %%. A real newline
    // becomes the two characters backslash and n, and ; is kept.
    struct Case
    {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/opt/my apps/tivra", R"("/opt/my apps/tivra")"},
        {"/opt/$HOME/t`x`", R"("/opt/\\$HOME/t\\`x\\`")"},
        {"/opt/a\"b", R"("/opt/a\\"b")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/100%/tivra", R"("/opt/100%%/tivra")"},
        {"/opt/new\nline;rm -rf", R"("/opt/new\nline;rm -rf")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopExecQuoted(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec)) << c.program;
}

TEST(RegistryStore, ValuesLiveInTheUsersConfigFolder)
{
    TestHome home;
    RegistryStore store;
    EXPECT_TRUE(store.FilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/"));
    // found starts true, so a false result proves Value cleared it for an unknown key.
    bool found = true;
    EXPECT_EQ(store.Value(QStringLiteral("12345678"), &found), QString());
    EXPECT_FALSE(found);
    ASSERT_TRUE(store.SetValue(QStringLiteral("12345678"), home.DbPath()));
    // A fresh store reads the value, which shows SetValue wrote it to the file.
    EXPECT_EQ(RegistryStore().Value(QStringLiteral("12345678"), &found), home.DbPath());
    EXPECT_TRUE(found);
}

TEST(RegistryStore, DatabasePathPublishedForEveryCompanyWhenTheFileExists)
{
    TestHome home;
    RegistryStore().SetValue(QStringLiteral("222"), QStringLiteral("/old/app_db"));
    int steps = 0;
    const QStringList codes = {QStringLiteral("111"), QStringLiteral("222"), QString()};
    // The callback runs once per code, the blank one included, even when the file is missing: 3
    // calls here and 6 after the second publish.
    PublishDatabasePath(codes, home.Path(QStringLiteral("missing_db")), [&] { ++steps; });
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(RegistryStore().Value(QStringLiteral("222")), "/old/app_db") << "no file, nothing written";

    TestHome::WriteFile(home.Path(QStringLiteral("app_db")), "db");
    PublishDatabasePath(codes, home.Path(QStringLiteral("app_db")), [&] { ++steps; });
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(RegistryStore().Value(QStringLiteral("111")), home.Path(QStringLiteral("app_db")));
    EXPECT_EQ(RegistryStore().Value(QStringLiteral("222")), home.Path(QStringLiteral("app_db")));
    bool found = true;
    // No value was stored under the blank code.
    RegistryStore().Value(QString(), &found);
    EXPECT_FALSE(found) << "a blank tax code is skipped";
}
