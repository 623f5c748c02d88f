#include <gtest/gtest.h>

#include "common/deployment.h"
#include "support/envvar.h"
#include "support/qtprint.h"

namespace {
const DeploymentKey<QString> kText{"test_text", QStringLiteral("fallback")};
const DeploymentKey<int> kNumber{"test_number", 31039};
const DeploymentKey<double> kSeconds{"test_seconds", 600};
const DeploymentKey<bool> kSwitch{"test_switch", false};
const DeploymentKey<bool> kSwitchOn{"test_switch_on", true};
} // namespace

// A setting not set at all gets its declared default; one that is set is read in its type, and a
// number that does not read as one falls back to the default.
TEST(DeploymentKeys, ReadInTheirTypeWithTheirDefault)
{
    EXPECT_EQ(ReadDeployment(kText), "fallback");
    EXPECT_EQ(ReadDeployment(kNumber), 31039);
    EXPECT_EQ(ReadDeployment(kSeconds), 600);
    EXPECT_FALSE(ReadDeployment(kSwitch));
    EXPECT_TRUE(ReadDeployment(kSwitchOn));

    const struct
    {
        QByteArray set;
        QString text;
        int number;
        double seconds;
        bool on;
    } cases[] = {
        {"", "", 31039, 600, false},       {"7", "7", 7, 7, false},           {" 1 ", " 1 ", 1, 1, true},
        {"2.5", "2.5", 31039, 2.5, false}, {"yes", "yes", 31039, 600, false}, {"-3", "-3", -3, -3, false},
    };
    for (const auto& c : cases) {
        EnvVar text("TIVRA_TEST_TEXT", c.set);
        EnvVar number("TIVRA_TEST_NUMBER", c.set);
        EnvVar seconds("TIVRA_TEST_SECONDS", c.set);
        EnvVar on("TIVRA_TEST_SWITCH_ON", c.set);
        EXPECT_EQ(ReadDeployment(kText), c.text) << c.set.constData();
        EXPECT_EQ(ReadDeployment(kNumber), c.number) << c.set.constData();
        EXPECT_DOUBLE_EQ(ReadDeployment(kSeconds), c.seconds) << c.set.constData();
        EXPECT_EQ(ReadDeployment(kSwitchOn), c.on) << c.set.constData();
    }
    EXPECT_EQ(ReadDeployment(DeploymentKeys::ApiHost), qEnvironmentVariable("TIVRA_API_HOST", "api.anaf.ro"));
}
