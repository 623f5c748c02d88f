#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/folderwatcher.h"
#include "support/testenv.h"

namespace {
constexpr int kSettleMs = 100;

// Lets the watcher see every change made so far and waits until any signal those changes could
// bring has come. The kernel queues a change's event before the call that made it returns, so one
// pass of the event loop hands the watcher all of them; a settle countdown started then falls due
// before a timer of three settle delays started after it, and timers of one thread fire in the
// order they fall due. So when that timer fires, a late signal has had its turn, however slowly
// a loaded machine runs (a wait on the wall clock can end before the countdown has fired).
void LetItSettle()
{
    QCoreApplication::processEvents();
    bool passed = false;
    QTimer later;
    later.setSingleShot(true);
    later.setTimerType(Qt::PreciseTimer);
    QObject::connect(&later, &QTimer::timeout, [&passed] { passed = true; });
    later.start(3 * kSettleMs);
    QElapsedTimer limit;
    limit.start();
    while (!passed && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(passed);
}

// Counts Changed signals.
struct Spy
{
    int changes = 0;
    explicit Spy(FolderWatcher* watcher)
    {
        QObject::connect(watcher, &FolderWatcher::Changed, [this] { ++changes; });
    }
    void clear() { changes = 0; }
};

// Counts Changed where a change is due: waits for the first (long, for a loaded machine), then
// until any further one of the same burst would have come.
int Changes(Spy& spy)
{
    QElapsedTimer timer;
    timer.start();
    while (spy.changes == 0 && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    LetItSettle();
    return spy.changes;
}

// Counts Changed where none is due.
int ChangesAfterSettling(Spy& spy)
{
    LetItSettle();
    return spy.changes;
}

struct WatchedTree
{
    QTemporaryDir dir;
    QString root = dir.path();
    FolderWatcher watcher{QStringLiteral("*.*")};
    WatchedTree(const QString& mask = QStringLiteral("*.*")) : watcher(mask)
    {
        QDir(root).mkpath(QStringLiteral("a/b"));
        watcher.SetSettleMs(kSettleMs);
        watcher.Start(root);
    }
};
} // namespace

TEST(FolderWatcher, FileDroppedIntoSubFolderFiresOnce)
{
    WatchedTree tree;
    Spy spy(&tree.watcher);
    // Written in several steps, as an invoicing program would.
    QFile file(tree.root + QStringLiteral("/a/b/inv.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<Invoice>");
    file.flush();
    file.write("</Invoice>");
    file.close();
    EXPECT_EQ(Changes(spy), 1);
}

TEST(FolderWatcher, NewSubFolderIsWatchedToo)
{
    WatchedTree tree;
    Spy spy(&tree.watcher);
    ASSERT_TRUE(QDir(tree.root).mkpath(QStringLiteral("new/deep")));
    LetItSettle();
    spy.clear();
    TestHome::WriteFile(tree.root + QStringLiteral("/new/deep/x.xml"), "x");
    EXPECT_EQ(Changes(spy), 1);
    // A folder made together with its file (moved in whole) counts as well.
    QTemporaryDir outside;
    QDir(outside.path()).mkpath(QStringLiteral("batch"));
    TestHome::WriteFile(outside.path() + QStringLiteral("/batch/y.xml"), "y");
    spy.clear();
    ASSERT_TRUE(QDir().rename(outside.path() + QStringLiteral("/batch"), tree.root + QStringLiteral("/a/batch")));
    EXPECT_EQ(Changes(spy), 1);
}

TEST(FolderWatcher, RewriteAndDeleteAreChanges)
{
    WatchedTree tree;
    const QString path = tree.root + QStringLiteral("/a/f.xml");
    TestHome::WriteFile(path, "1");
    Spy spy(&tree.watcher);
    ASSERT_EQ(Changes(spy), 1);
    spy.clear();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("more");
    file.close();
    EXPECT_EQ(Changes(spy), 1);
    spy.clear();
    QFile::remove(path);
    EXPECT_EQ(Changes(spy), 1);
}

TEST(FolderWatcher, MaskAndStop)
{
    WatchedTree tree(QStringLiteral("*.xml"));
    Spy spy(&tree.watcher);
    TestHome::WriteFile(tree.root + QStringLiteral("/a/readme.txt"), "x");
    EXPECT_EQ(ChangesAfterSettling(spy), 0);
    TestHome::WriteFile(tree.root + QStringLiteral("/a/INV.XML"), "x");
    EXPECT_EQ(Changes(spy), 1);
    tree.watcher.Stop();
    spy.clear();
    TestHome::WriteFile(tree.root + QStringLiteral("/a/later.xml"), "x");
    EXPECT_EQ(ChangesAfterSettling(spy), 0);
}

TEST(FolderWatcher, MissingOrEmptyFolderStaysStopped)
{
    FolderWatcher watcher(QStringLiteral("*.*"));
    watcher.Start(QString());
    EXPECT_FALSE(watcher.IsActive());
    watcher.Start(QStringLiteral("/nonexistent/tivra-folder"));
    EXPECT_FALSE(watcher.IsActive());
}

TEST(FolderWatcher, NonAsciiFolderName)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/Фактуры");
    ASSERT_TRUE(QDir().mkpath(root));
    FolderWatcher watcher(QStringLiteral("*.*"));
    watcher.SetSettleMs(kSettleMs);
    watcher.Start(root);
    EXPECT_TRUE(watcher.IsActive());
    Spy spy(&watcher);
    TestHome::WriteFile(root + QStringLiteral("/f.xml"), "x");
    EXPECT_EQ(Changes(spy), 1);
}

TEST(FolderWatcher, RemovedSubFolderIsAChangeAndALinkedFolderIsNotEntered)
{
    WatchedTree tree;
    TestHome::WriteFile(tree.root + QStringLiteral("/a/b/inv.xml"), "x");
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(outside.path(), tree.root + QStringLiteral("/linked")));
    Spy spy(&tree.watcher);
    LetItSettle();
    spy.clear();

    TestHome::WriteFile(outside.path() + QStringLiteral("/elsewhere.xml"), "x");
    EXPECT_EQ(ChangesAfterSettling(spy), 0) << "the linked folder lies outside the tree";

    ASSERT_TRUE(QDir(tree.root + QStringLiteral("/a/b")).removeRecursively());
    EXPECT_EQ(Changes(spy), 1);
    // Made again, it is watched again.
    spy.clear();
    ASSERT_TRUE(QDir(tree.root).mkpath(QStringLiteral("a/b")));
    LetItSettle();
    spy.clear();
    TestHome::WriteFile(tree.root + QStringLiteral("/a/b/again.xml"), "x");
    EXPECT_EQ(Changes(spy), 1);
}

// A file dropped among thousands is seen once; so is one of them rewritten in place.
TEST(FolderWatcher, DropAmongThousandsOfFilesFiresOnce)
{
    QTemporaryDir dir;
    for (int i = 0; i < 3000; ++i)
        TestHome::WriteFile(dir.path() + QStringLiteral("/f%1.xml").arg(i), "x");
    FolderWatcher watcher(QStringLiteral("*.xml"));
    watcher.SetSettleMs(kSettleMs);
    watcher.Start(dir.path());
    Spy spy(&watcher);
    TestHome::WriteFile(dir.path() + QStringLiteral("/new.XML"), "x");
    EXPECT_EQ(Changes(spy), 1);
    spy.clear();
    TestHome::WriteFile(dir.path() + QStringLiteral("/f1234.xml"), "rewritten");
    EXPECT_EQ(Changes(spy), 1);
    spy.clear();
    TestHome::WriteFile(dir.path() + QStringLiteral("/notes.txt"), "x");
    EXPECT_EQ(ChangesAfterSettling(spy), 0);
}
