// One instance per data root: the lock, the "show" word over the owner-only socket.
#include <functional>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    EXPECT_NE(SingleInstance::ServerName(a.path()), SingleInstance::ServerName(b.path()));
}

TEST(SingleInstance, OnlyTheExactWordShows)
{
    QTemporaryDir root;
    SingleInstance first(root.path());
    ASSERT_TRUE(first.TryBecomeFirst());
    ShowCounter shows(first);

    for (const QByteArray& word : {QByteArray("hide"), QByteArray("showshow"), QByteArray(4096, 's')}) {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::ServerName(root.path()));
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
