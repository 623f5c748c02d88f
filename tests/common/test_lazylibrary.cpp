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

// A function of a library that is not there, forwarded as the forwarding files do.
constinit LazyLibrary missing("libtivra-missing.so.9");

} // namespace

extern "C" int tivra_missing_function(int value);
TIVRA_LAZY_FUNCTION(missing, int, tivra_missing_function, (int value), (value), -7)

TEST(LazyLibraryTest, OpensOnFirstUseAndCallsThrough)
{
    LazyLibrary zlib("libz.so.1");
    const auto version = zlib.Resolve<const char* (*)()>("zlibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
    // Resolved again, the same function.
    EXPECT_EQ(zlib.Resolve<const char* (*)()>("zlibVersion"), version);
    EXPECT_EQ(zlib.Failure(), "");
}

// A library or function that cannot be had does not end the program: the caller gets no function
// (a forwarding function its failure value), the cause names the library and the loader's reason,
// said once on stderr; the library's other functions still resolve.
TEST(LazyLibraryTest, MissingLibraryOrSymbolIsAFailureForTheCaller)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tivra_missing_function(1), -7);
    EXPECT_EQ(tivra_missing_function(2), -7);
    EXPECT_EQ(missing.Symbol("anything"), nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(missing.Failure().rfind(
                  "cannot load libtivra-missing.so.9: libtivra-missing.so.9: cannot open shared object file", 0),
              0u)
        << missing.Failure();
    EXPECT_EQ(said, missing.Failure() + "\n");
    EXPECT_STREQ(missing.FailureText(), missing.Failure().c_str());

    LazyLibrary zlib("libz.so.1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zlib.Symbol("zlibNoSuchFunction"), nullptr);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(zlib.Failure().find("undefined symbol: zlibNoSuchFunction"), std::string::npos) << zlib.Failure();
    EXPECT_NE(zlib.Symbol("zlibVersion"), nullptr);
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
