// The OAuth2 values as the settings tab reads and stores them, without the tab: old plain values
// moved, an expiry in seconds turned into a date, the buttons the values allow.
#include <gtest/gtest.h>

#include "anaf/oauth2settings.h"
#include "common/clock.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/operationenv.h"

namespace {
struct Fixture : OperationEnv
{
    Fixture() { Clock::SetNowForTesting(QDateTime(QDate(2027, 1, 29), QTime(10, 0))); }
    ~Fixture() { Clock::ResetForTesting(); }
};
} // namespace

TEST(OAuth2Settings, ExpiryInSecondsIsStoredAsADate)
{
    Fixture f;
    const std::pair<const char*, const char*> cases[] = {
        {"3600", "29/01/2027 10:57:00"}, {"180", "180"}, {"01/02/2027 10:00:00", "01/02/2027 10:00:00"}, {"", ""}};
    for (const auto& [stored, read] : cases) {
        SetSecureConfigValue(f.dm, OAuth2Keys::Expiration, QString::fromLatin1(stored));
        EXPECT_EQ(LoadOAuth2Settings(f.dm).token.expiration, read) << stored;
        EXPECT_EQ(GetSecureConfigValue(f.dm, OAuth2Keys::Expiration, {}), read) << stored;
    }
    // A plain expiry of an old version moves, then converts.
    SetSecureConfigValue(f.dm, OAuth2Keys::Expiration, QString());
    SetConfigValue(f.dm, QStringLiteral("oauth2_Expiration"), QStringLiteral("3600"));
    EXPECT_EQ(LoadOAuth2Settings(f.dm).token.expiration, "29/01/2027 10:57:00");
    EXPECT_EQ(GetConfigValue(f.dm, QStringLiteral("oauth2_Expiration"), {}), "");
}

TEST(OAuth2Settings, StoredTogetherAndReadBack)
{
    Fixture f;
    SetConfigValue(f.dm, QStringLiteral("oauth2_RefreshToken"), QStringLiteral("old-refresh"));
    OAuth2Settings read = LoadOAuth2Settings(f.dm);
    EXPECT_EQ(read.token.refreshToken, "old-refresh");
    EXPECT_EQ(GetConfigValue(f.dm, QStringLiteral("oauth2_RefreshToken"), {}), "");

    StoreOAuth2Settings(f.dm, {{"CID", "SECRET", "https://cb/"}, {"AT", "01/02/2027 10:00:00", "Bearer", "RT"}});
    read = LoadOAuth2Settings(f.dm);
    EXPECT_EQ(read.client.clientId, "CID");
    EXPECT_EQ(read.client.clientSecret, "SECRET");
    EXPECT_EQ(read.client.callbackUrl, "https://cb/");
    EXPECT_EQ(read.token.accessToken, "AT");
    EXPECT_EQ(read.token.refreshToken, "RT");
}

TEST(OAuth2Settings, ButtonsFollowTheUntrimmedValues)
{
    const struct
    {
        OAuth2Client client;
        const char* accessToken;
        bool authorise;
        bool refresh;
    } cases[] = {
        {{"", "s", "c"}, "a", false, false},
        {{" ", "s", "c"}, "", true, false},
        {{" ", "s", "c"}, "a", true, true},
        {{"id", "s", ""}, "a", false, false},
    };
    for (const auto& c : cases) {
        const OAuth2Actions actions = AvailableOAuth2Actions(c.client, QString::fromLatin1(c.accessToken));
        EXPECT_EQ(actions.authorise, c.authorise) << qPrintable(c.client.clientId + "|" + c.accessToken);
        EXPECT_EQ(actions.refresh, c.refresh) << qPrintable(c.client.clientId + "|" + c.accessToken);
    }
}
