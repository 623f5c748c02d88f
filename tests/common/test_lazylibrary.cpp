#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "common/lazylibrary.h"

namespace {

// The process's threads (Qt's) make a plain fork unsafe: the dying child is started afresh.
class LazyLibraryDeathTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST(LazyLibraryTest, OpensOnFirstUseAndCallsThrough)
{
    LazyLibrary zlib("libz.so.1");
    const auto version = zlib.Resolve<const char* (*)()>("zlibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
    // Resolved again, the same function.
    EXPECT_EQ(zlib.Resolve<const char* (*)()>("zlibVersion"), version);
}

// A library or function the packages should have put there and did not: one line on stderr,
// naming the library and the loader's reason, and an abnormal end (as the loader refused to start).
TEST_F(LazyLibraryDeathTest, MissingLibraryOrSymbolEndsTheProgramWithOneLine)
{
    EXPECT_EXIT(
        {
            LazyLibrary bogus("libtivra-missing.so.9");
            bogus.Symbol("anything");
        },
        ::testing::KilledBySignal(SIGABRT),
        "^cannot load libtivra-missing\\.so\\.9: libtivra-missing\\.so\\.9: cannot open shared object file");
    EXPECT_EXIT(
        {
            LazyLibrary zlib("libz.so.1");
            zlib.Symbol("zlibNoSuchFunction");
        },
        ::testing::KilledBySignal(SIGABRT), "^cannot load libz\\.so\\.1: .*undefined symbol: zlibNoSuchFunction\n$");
}
