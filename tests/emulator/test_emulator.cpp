#include <gtest/gtest.h>
#include <httplib.h>

#include "emulator/emulator.h"
#include "emulator/softhsm.h"
#include "support/envvar.h"

// The emulator answers scripted replies in order, then its default, and journals each request.
TEST(AuthorityEmulator, ScriptedRepliesAndJournal)
{
    AuthorityEmulator emulator;
    emulator.Reply("GET", AuthorityEmulator::kApiHost, "/x", EmulatorReply::Xml("first"));
    emulator.SetDefault("GET", AuthorityEmulator::kApiHost, "/x", EmulatorReply::Json("{}", 500));

    httplib::SSLClient client("127.0.0.1", emulator.Port(AuthorityEmulator::kApiHost));
    client.set_ca_cert_path(emulator.Pki().rootCaFile.toStdString().c_str());
    client.enable_server_certificate_verification(false);
    const httplib::Headers headers{{"Host", "api.anaf.test:443"}, {"Authorization", "Bearer T"}};
    auto first = client.Get("/x?a=1&b=%20c", headers);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "first");
    auto second = client.Get("/x", headers);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 500);
    auto unknown = client.Get("/nothing", headers);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    const auto journal = emulator.Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].host, "api.anaf.test");
    EXPECT_EQ(journal[0].query, "a=1&b=%20c");
    EXPECT_EQ(journal[0].QueryItem("b"), " c");
    EXPECT_EQ(journal[0].Header("authorization"), "Bearer T");
    EXPECT_TRUE(journal[0].clientSubject.isEmpty());
    EXPECT_EQ(emulator.Count(AuthorityEmulator::kApiHost, "/x"), 2);
    EXPECT_EQ(qEnvironmentVariable("TIVRA_API_HOST"), "api.anaf.test");
}

TEST(AuthorityEmulator, EnvironmentRestoredAfterwards)
{
    EnvVar unset("TIVRA_CONNECT_TO");
    {
        AuthorityEmulator emulator;
        EXPECT_TRUE(qEnvironmentVariable("TIVRA_CONNECT_TO").contains("ws.anaf.test:443:127.0.0.1:"));
    }
    EXPECT_FALSE(qEnvironmentVariableIsSet("TIVRA_CONNECT_TO"));
}

TEST(SoftHsmToken, StandardSetsAreMade)
{
    if (!SoftHsmToken::Available())
        GTEST_SKIP() << "SoftHSM2 not installed";
    SoftHsmToken token;
    EXPECT_FALSE(token.AddToken("tivra-x").isEmpty());
    EXPECT_TRUE(qEnvironmentVariable("SOFTHSM2_CONF").endsWith("softhsm2.conf"));
}
