// One instance per data root: the lock, the "show" word over the owner-only socket, and where
// that socket lives.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/envvar.h"
#include "support/pump.h"

#include "platform/singleinstance.h"

namespace {
struct ShowCounter
{
    explicit ShowCounter(SingleInstance& instance)
    {
        QObject::connect(&instance, &SingleInstance::ShowRequested, [this]() { ++count; });
    }
    int count = 0;
};
} // namespace

TEST(SingleInstance, SecondOnTheSameRootAsksTheFirstToShow)
{
    QTemporaryDir root;
    SingleInstance first(root.path());
    ASSERT_TRUE(first.TryBecomeFirst());
    ShowCounter shows(first);

    SingleInstance second(root.path() + QStringLiteral("/."));
    EXPECT_FALSE(second.TryBecomeFirst(200));
    EXPECT_TRUE(second.AskRunningToShow(2000));
    EXPECT_TRUE(Pump(60000, [&]() { return shows.count == 1; }));
}

TEST(SingleInstance, OtherRootsAreIndependent)
{
    QTemporaryDir a;
    QTemporaryDir b;
    SingleInstance first(a.path());
    SingleInstance other(b.path());
    EXPECT_TRUE(first.TryBecomeFirst());
    EXPECT_TRUE(other.TryBecomeFirst());
    EXPECT_NE(SingleInstance::SocketPath(a.path()), SingleInstance::SocketPath(b.path()));
}

TEST(SingleInstance, OnlyTheExactWordShows)
{
    QTemporaryDir root;
    SingleInstance first(root.path());
    ASSERT_TRUE(first.TryBecomeFirst());
    ShowCounter shows(first);

    for (const QByteArray& word : {QByteArray("hide"), QByteArray("showshow"), QByteArray(4096, 's')}) {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::SocketPath(root.path()));
        ASSERT_TRUE(socket.waitForConnected(30000));
        socket.write(word);
        socket.waitForBytesWritten(30000);
        socket.disconnectFromServer();
        Pump(150);
    }
    EXPECT_EQ(shows.count, 0);
}

TEST(SingleInstance, ReleasedLockLetsTheNextStartBeFirst)
{
    QTemporaryDir root;
    {
        SingleInstance first(root.path());
        ASSERT_TRUE(first.TryBecomeFirst());
    }
    SingleInstance next(root.path());
    EXPECT_TRUE(next.TryBecomeFirst());
    // The new holder keeps later starts out.
    SingleInstance third(root.path());
    EXPECT_FALSE(third.TryBecomeFirst(100));
}

TEST(SingleInstance, OwnerlessLockIsTakenOverOnceItIsOld)
{
    QTemporaryDir root;
    const QString lock = root.path() + "/tivra.lock";
    QFile empty(lock);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly)); // its writer died before naming itself
    empty.close();
    {
        SingleInstance fresh(root.path());
        EXPECT_FALSE(fresh.TryBecomeFirst(0)); // maybe still being written
    }
    ASSERT_TRUE(empty.open(QIODevice::ReadWrite));
    ASSERT_TRUE(empty.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    empty.close();
    SingleInstance later(root.path());
    EXPECT_TRUE(later.TryBecomeFirst(0));
}

// The socket lives where only its user can reach it: in the runtime folder the session made, else
// in a folder of the data root's own (also when the runtime folder is open to others), else, for a
// root too long for a socket's name, in this user's folder of the temporary folder.
TEST(SingleInstance, TheSocketLivesInAFolderOnlyItsUserCanEnter)
{
    QTemporaryDir runtime, shared, root, deep;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    const QString longRoot = deep.path() + QLatin1Char('/') + QString(110, QLatin1Char('r'));
    ASSERT_TRUE(QDir().mkpath(longRoot));
    const QString ownTemp = QDir::tempPath() + QStringLiteral("/tivra-") + QString::number(::geteuid());
    const struct
    {
        const char* name;
        QByteArray runtimeFolder; // empty: not set
        QString root;
        QString folder;
    } cases[] = {
        {"the runtime folder", runtime.path().toUtf8(), root.path(), runtime.path()},
        {"no runtime folder", {}, root.path(), root.path() + "/run"},
        {"a runtime folder others may write to", shared.path().toUtf8(), root.path(), root.path() + "/run"},
        {"a relative runtime folder", "run", root.path(), root.path() + "/run"},
        {"a root too long for a socket's name", {}, longRoot, ownTemp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<EnvVar> env;
        if (c.runtimeFolder.isEmpty())
            env.emplace("XDG_RUNTIME_DIR");
        else
            env.emplace("XDG_RUNTIME_DIR", c.runtimeFolder);
        SingleInstance first(c.root);
        ASSERT_TRUE(first.TryBecomeFirst(1000));
        ShowCounter shows(first);
        const QString path = SingleInstance::SocketPath(c.root);
        EXPECT_EQ(QFileInfo(path).absolutePath(), c.folder);
        struct stat info = {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        ASSERT_EQ(::stat(QFile::encodeName(c.folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u);

        SingleInstance second(c.root);
        EXPECT_FALSE(second.TryBecomeFirst(100));
        EXPECT_TRUE(second.AskRunningToShow(2000));
        EXPECT_TRUE(Pump(60000, [&]() { return shows.count == 1; }));
    }
}

// Nothing of another account's is trusted: a "run" folder it made first leaves the first start
// without a socket rather than with one in that folder, and a socket it holds under the name is
// never told "show".
TEST(SingleInstance, AnotherAccountsFolderOrSocketIsNeverTrusted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make files of another account";
    EnvVar noRuntime("XDG_RUNTIME_DIR");
    {
        QTemporaryDir root;
        const QString run = root.path() + "/run";
        ASSERT_TRUE(QDir().mkdir(run));
        ASSERT_EQ(::chown(QFile::encodeName(run).constData(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstance::SocketPath(root.path()), QString());
        SingleInstance first(root.path());
        EXPECT_TRUE(first.TryBecomeFirst(100));
        EXPECT_TRUE(QDir(run).isEmpty());
        SingleInstance second(root.path());
        EXPECT_FALSE(second.TryBecomeFirst(100));
        EXPECT_FALSE(second.AskRunningToShow(300));
    }
    QTemporaryDir root;
    SingleInstance first(root.path());
    ASSERT_TRUE(first.TryBecomeFirst());
    ShowCounter shows(first);
    const QByteArray socket = QFile::encodeName(SingleInstance::SocketPath(root.path()));
    ASSERT_EQ(::chown(socket.constData(), 65534, 65534), 0);
    SingleInstance second(root.path());
    EXPECT_FALSE(second.AskRunningToShow(300));
    ASSERT_EQ(::chown(socket.constData(), ::geteuid(), ::getegid()), 0);
    EXPECT_TRUE(second.AskRunningToShow(2000));
    EXPECT_TRUE(Pump(60000, [&]() { return shows.count == 1; }));
}
