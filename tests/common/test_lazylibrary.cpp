#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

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

namespace {

// The functions each forwarding file of the lazy library target defines, by file ("lazycurl"), as
// nm lists the built archive: what the program really forwards, not a list kept beside it.
std::map<std::string, std::vector<std::string>> ForwardedFunctions()
{
    QProcess nm;
    nm.start(QStringLiteral(TIVRA_NM), {QStringLiteral("--defined-only"), QStringLiteral(TIVRA_LAZY_ARCHIVE)});
    EXPECT_TRUE(nm.waitForFinished(60000)) << "nm did not finish";
    EXPECT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    std::map<std::string, std::vector<std::string>> functions;
    std::string member;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        if (line.endsWith(".cpp.o:")) {
            member = line.left(line.indexOf('.')).toStdString();
            functions[member];
            continue;
        }
        // "<address> T <name>": a function of C linkage the file exports.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3 && fields[1] == "T" && !fields[2].startsWith("_Z"))
            functions[member].push_back(fields[2].toStdString());
    }
    return functions;
}

} // namespace

// Every function a forwarding file defines resolves in its library, opened by the soname the build
// read from the library it compiled against: a function a newer library dropped or renamed, or a
// soname that does not load, fails here and not at a user's first export.
TEST(LazyLibraryTest, EveryForwardedFunctionResolvesInItsLibrary)
{
    const std::map<std::string, const char*> sonames{
        {"lazycurl", kSonameCurl},     {"lazyp11", kSonameP11}, {"lazyzip", kSonameZip},
        {"lazyqpdf", kSonameQpdf},     {"lazygif", kSonameGif}, {"lazyxlsxwriter", kSonameXlsxwriter},
        {"lazycrypto", kSonameCrypto}, {"lazyssl", kSonameSsl},
    };
    std::map<std::string, std::vector<std::string>> functions = ForwardedFunctions();
    functions.erase("lazylibrary");
    ASSERT_EQ(functions.size(), sonames.size()) << "a forwarding file without its library here, or one missing";
    for (const auto& [file, names] : functions) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(sonames.count(file)) << "no soname for this forwarding file";
        const char* soname = sonames.at(file);
        EXPECT_GE(names.size(), 2u);
        void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        for (const std::string& name : names)
            EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name << " is not in " << soname;
        dlclose(library);
    }
}
