// The real executable, started as a user would, on an empty data root.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "storage/database.h"
#include "support/testenv.h"

namespace {
struct ProcessRun
{
    // Stays -1 unless the process reports an exit; errors holds stderr decoded as UTF-8.
    int exitCode = -1;
    QString errors;
};

ProcessRun Start(const TestHome& home, const QStringList& args = {})
{
    // Points the executable at the test home, runs Qt offscreen and sets TIVRA_EXIT_AFTER_INIT and
    // TIVRA_BATCH_MESSAGES, then waits up to 60 s for it to finish.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TIVRA_HOME", home.Root());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TIVRA_EXIT_AFTER_INIT", "1");
    env.insert("TIVRA_BATCH_MESSAGES", "1");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TIVRA_BINARY_DIR "/src/app/tivra"), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

// Like Start's environment but without TIVRA_EXIT_AFTER_INIT, so a process started with it keeps
// running; TIVRA_LOCAL_PORT is set to 0.
QProcessEnvironment RunEnvironment(const TestHome& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TIVRA_HOME", home.Root());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TIVRA_BATCH_MESSAGES", "1");
    env.insert("TIVRA_LOCAL_PORT", "0");
    return env;
}

// A start that keeps running (its message loop), once it holds the data root.
void StartRunning(QProcess& p, const TestHome& home)
{
    p.setProcessEnvironment(RunEnvironment(home));
    p.start(QStringLiteral(TIVRA_BINARY_DIR "/src/app/tivra"), {});
    ASSERT_TRUE(p.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    // The lock names its owner once it has content.
    while (QFileInfo(home.Path("tivra.lock")).size() == 0 && clock.elapsed() < 20000)
        QThread::msleep(20);
    // Polling every 20 ms for up to 20 s; the assertion checks only that the lock exists, so a
    // lock still empty at the timeout also passes.
    ASSERT_TRUE(QFileInfo::exists(home.Path("tivra.lock")));
}

// Lists sqlite_master without SQLite's own sqlite_ entries, one sorted "type name sql" line each;
// ifnull keeps rows with no SQL, since concatenating NULL would give NULL.
QStringList SchemaOf(const QString& path)
{
    Database db;
    db.Open(path);
    QStringList out;
    for (const SqlRow& row : db.Select("select type||' '||name||' '||ifnull(sql,'') from sqlite_master "
                                       "where name not like 'sqlite_%' order by name"))
        out << row.values[0].toString();
    return out;
}
} // namespace

// The first start must create 12 tables, 12 idx_ indexes and the Transmise folder; a second start
// with arguments must leave the schema identical.
TEST(Startup, EmptyDataRootGetsDatabaseAndFolders)
{
    TestHome home;
    const ProcessRun first = Start(home);
    EXPECT_EQ(first.exitCode, 0) << first.errors.toStdString();
    const QStringList schema = SchemaOf(home.DbPath());
    EXPECT_EQ(schema.filter(QRegularExpression("^table ")).size(), 12);
    EXPECT_EQ(schema.filter(QRegularExpression("^index idx_")).size(), 12);
    EXPECT_TRUE(QFileInfo(home.Path("data/eTransport/Transmise")).isDir());

    const ProcessRun second = Start(home, {"x", "test"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(SchemaOf(home.DbPath()), schema);
}

TEST(Startup, ForeignDatabaseFileEndsTheStartUntouched)
{
    TestHome home;
    const QByteArray garbage = QByteArray(4096, 'z');
    // 4096 'z' bytes lack a SQLite header, so opening fails with "file is not a database".
    TestHome::WriteFile(home.DbPath(), garbage);
    const ProcessRun run = Start(home);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.errors.contains("Eroare interna!!!\nfile is not a database")) << run.errors.toStdString();
    // The file must stay byte for byte as written.
    EXPECT_EQ(TestHome::ReadFile(home.DbPath()), garbage);
}

// The same foreign file, but the process keeps its message loop and must still exit 0 within 30 s.
TEST(Startup, FailedConnectionEndsTheRunOnceEveryWindowExists)
{
    // Without the scripted early end, the message loop must still end by itself.
    TestHome home;
    TestHome::WriteFile(home.DbPath(), QByteArray(4096, 'z'));
    QProcess p;
    p.setProcessEnvironment(RunEnvironment(home));
    p.start(QStringLiteral(TIVRA_BINARY_DIR "/src/app/tivra"), {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains("Eroare interna!!!\nfile is not a database"));
}

TEST(Startup, SecondStartOnTheSameRootHandsOverAndExitsWithOne)
{
    TestHome home;
    QProcess first;
    StartRunning(first, home);

    // The second start on a held root must exit with 1 while the first keeps running.
    const ProcessRun second = Start(home);
    EXPECT_EQ(second.exitCode, 1) << second.errors.toStdString();
    // The first instance lives on (closing and second starts never end it).
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(10000);
}

TEST(Startup, KilledInstanceDoesNotBlockTheNextStart)
{
    TestHome home;
    QProcess first;
    StartRunning(first, home);
    // Killing leaves the lock file behind, yet the next start must exit 0.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));

    const ProcessRun next = Start(home);
    EXPECT_EQ(next.exitCode, 0) << next.errors.toStdString();
}

TEST(Startup, InstancesOnDifferentDataRootsRunSideBySide)
{
    TestHome one;
    QProcess first;
    StartRunning(first, one);
    // A separate home has its own lock, so the second start exits 0 beside the first.
    TestHome other;
    const ProcessRun run = Start(other);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    first.kill();
    first.waitForFinished(10000);
}

TEST(Startup, ScreenshotHookSavesTheWindowAndEnds)
{
    TestHome home;
    const QString png = home.Path("main.png");
    QProcess p;
    QProcessEnvironment env = RunEnvironment(home);
    // The run must save a window image of at least 600 by 400 to main.png and exit 0.
    env.insert("TIVRA_SCREENSHOT", png);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TIVRA_BINARY_DIR "/src/app/tivra"), {});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QImage shot(png);
    EXPECT_GE(shot.width(), 600);
    EXPECT_GE(shot.height(), 400);
}
