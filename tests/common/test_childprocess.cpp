#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/childprocess.h"
#include "support/envvar.h"
#include "support/pump.h"
#include "support/qtprint.h"
#include "support/recordingshell.h"

namespace {

// Both waiting policies, so that each case runs under each.
enum class Policy
{
    Blocking,
    Pumping
};

ChildResult RunUnder(Policy policy, const ChildCommand& command, RecordingShell& shell)
{
    if (policy == Policy::Blocking)
        return ChildProcess::RunBlocking(command);
    return ChildProcess::RunPumping(command, {shell, {}, {}, 20});
}

class ChildProcessTest : public ::testing::TestWithParam<Policy>
{
protected:
    RecordingShell shell;
    QTemporaryDir dir;
};

} // namespace

// Every argument reaches the program as it was given: no shell splits, expands or unquotes them.
TEST_P(ChildProcessTest, ArgumentsArriveIntact)
{
    const QStringList arguments = {"two words", "it's", "\"quoted\"", "$HOME",       "a;b && c | d",
                                   "*",         "",     "ăîșț €",     "back\\slash", "new\nline"};
    ChildCommand command;
    command.program = "/usr/bin/printf";
    command.arguments = QStringList{"%s\\0"} + arguments;
    command.captureOutput = true;
    const ChildResult result = RunUnder(GetParam(), command, shell);
    ASSERT_TRUE(result.CleanExit()) << result.errorText.toStdString();
    QStringList received = QString::fromUtf8(result.output).split(QChar(0));
    ASSERT_EQ(received.takeLast(), QString()); // behind the last terminator
    EXPECT_EQ(received, arguments);
}

TEST_P(ChildProcessTest, RunsInItsFolderWithItsEnvironment)
{
    ChildCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", "pwd; printf '%s\\n' \"$TIVRA_CHILD_TEST\"; exit 3"};
    command.workingFolder = dir.path();
    command.environment.insert("TIVRA_CHILD_TEST", "value with spaces");
    command.captureOutput = true;
    const ChildResult result = RunUnder(GetParam(), command, shell);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.EndedByItself());
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.CleanExit());
    EXPECT_EQ(QString::fromUtf8(result.output), QFileInfo(dir.path()).canonicalFilePath() + "\nvalue with spaces\n");
}

TEST_P(ChildProcessTest, ChildPastItsTimeLimitIsKilled)
{
    ChildCommand command;
    command.program = "/bin/sleep";
    command.arguments = {"600"};
    command.timeLimitMs = 300;
    const ChildResult result = RunUnder(GetParam(), command, shell);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.killed);
    EXPECT_FALSE(result.EndedByItself());
    EXPECT_FALSE(result.CleanExit());
}

TEST_P(ChildProcessTest, MissingProgramDoesNotStart)
{
    ChildCommand command;
    command.program = dir.filePath("no-such-program");
    const ChildResult result = RunUnder(GetParam(), command, shell);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.errorText.isEmpty());
    EXPECT_FALSE(result.CleanExit());
}

INSTANTIATE_TEST_SUITE_P(Policies, ChildProcessTest, ::testing::Values(Policy::Blocking, Policy::Pumping),
                         [](const auto& info) { return info.param == Policy::Blocking ? "Blocking" : "Pumping"; });

// The window keeps handling its events while the child runs: here the child waits for a file that
// only the window's own work, between two waits, creates.
TEST(ChildProcess, PumpingWaitLetsTheWindowWorkWhileTheChildRuns)
{
    QTemporaryDir dir;
    const QString flag = dir.filePath("flag");
    RecordingShell shell;
    ChildCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done", "sh", flag};
    command.timeLimitMs = 120000;
    int started = 0;
    int slices = 0;
    const ChildResult result = ChildProcess::RunPumping(command, {shell, [&]() { ++started; },
                                                                  [&]() {
                                                                      if (++slices == 3)
                                                                          QFile(flag).open(QIODevice::WriteOnly);
                                                                  },
                                                                  10});
    EXPECT_TRUE(result.CleanExit());
    EXPECT_EQ(started, 1);
    EXPECT_GE(slices, 3);
    EXPECT_GE(shell.pumps, 3);
}

// A detached program outlives the call; the installer left by the update window starts this way.
TEST(ChildProcess, DetachedProgramRunsOnItsOwn)
{
    QTemporaryDir dir;
    ChildCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", "printf '%s' \"$1\" > done.txt", "sh", "/S /D=C:\\Program Files"};
    command.workingFolder = dir.path();
    ASSERT_TRUE(ChildProcess::StartDetached(command));
    const QString done = dir.filePath("done.txt");
    ASSERT_TRUE(Pump(60000, [&]() {
        QFile file(done);
        return file.open(QIODevice::ReadOnly) && file.readAll() == "/S /D=C:\\Program Files";
    }));
}

// The installation's secrets stay with this process: whichever way a child is started (the
// validator and converter wait for it, the viewer pumps meanwhile, the installer is detached, the
// browser and the fiscal-printer driver are redirected), it gets our environment without them,
// and what the command adds still arrives.
TEST(ChildProcess, ChildrenNeverSeeTheInstallationsSecrets)
{
    const EnvVars env{{"TIVRA_OAUTH_CLIENT_SECRET", "s3cr3t-client"}, {"TIVRA_OAUTH_CLIENT_ID", "client-id"}};
    QTemporaryDir dir;
    const QString script = "printf '%s|%s|%s' \"${TIVRA_OAUTH_CLIENT_SECRET-none}\" \"$TIVRA_OAUTH_CLIENT_ID\" "
                           "\"$TIVRA_ADDED\" > \"$1\"";
    const auto command = [&](const QString& out) {
        ChildCommand c;
        c.program = "/bin/sh";
        c.arguments = {"-c", script, "sh", dir.filePath(out)};
        c.timeLimitMs = 60000;
        return c;
    };
    RecordingShell shell;
    const struct
    {
        const char* name;
        std::function<bool(ChildCommand)> start;
    } runners[] = {
        {"blocking", [](ChildCommand c) { return ChildProcess::RunBlocking(c).CleanExit(); }},
        {"pumping",
         [&](ChildCommand c) {
             return ChildProcess::RunPumping(c, {shell, {}, {}, 10}).CleanExit();
         }},
        {"detached", [](ChildCommand c) { return ChildProcess::StartDetached(c); }},
        {"redirected",
         [](ChildCommand c) {
             RedirectedChild child;
             return child.OpenPipes() == RedirectedChild::PipeFailure::None && child.Spawn(c);
         }},
    };
    for (const auto& runner : runners) {
        for (const bool adds : {false, true}) {
            SCOPED_TRACE(std::string(runner.name) + (adds ? " with an added variable" : ""));
            const QString out = QStringLiteral("%1-%2.txt").arg(runner.name).arg(adds);
            ChildCommand c = command(out);
            if (adds)
                c.environment.insert("TIVRA_ADDED", "added");
            ASSERT_TRUE(runner.start(c));
            QByteArray seen;
            EXPECT_TRUE(Pump(60000, [&]() {
                QFile file(dir.filePath(out));
                return file.open(QIODevice::ReadOnly) && !(seen = file.readAll()).isEmpty();
            }));
            EXPECT_EQ(seen, adds ? QByteArray("none|client-id|added") : QByteArray("none|client-id|"));
        }
    }
    // This process keeps it.
    EXPECT_EQ(qgetenv("TIVRA_OAUTH_CLIENT_SECRET"), "s3cr3t-client");
}
