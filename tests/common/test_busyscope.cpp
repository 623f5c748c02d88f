#include <stdexcept>

#include <gtest/gtest.h>

#include "common/busyscope.h"
#include "support/recordingshell.h"

namespace {
// A command that leaves early, normally or by an exception.
void Command(Shell& shell, int exit)
{
    BusyScope busy(shell, 5);
    if (exit == 0)
        return;
    busy.Restart(9);
    if (exit == 1)
        throw std::runtime_error("failed");
}
} // namespace

// Every way out of the command ends the busy state exactly once.
TEST(BusyScope, EndsTheBusyStateOnceOnEveryExit)
{
    {
        RecordingShell shell;
        Command(shell, 0);
        EXPECT_EQ(shell.busyChanges, QList<int>({5, -1}));
    }
    {
        RecordingShell shell;
        EXPECT_THROW(Command(shell, 1), std::runtime_error);
        EXPECT_EQ(shell.busyChanges, QList<int>({5, 9, -1}));
        EXPECT_FALSE(shell.busy);
    }
    {
        RecordingShell shell;
        Command(shell, 2);
        EXPECT_EQ(shell.busyChanges, QList<int>({5, 9, -1}));
    }
    {
        // Ended early for work that follows with the system free: not ended a second time.
        RecordingShell shell;
        {
            BusyScope busy(shell, 1);
            busy.End();
            EXPECT_FALSE(shell.busy);
            shell.BeginBusy(3); // someone else's busy state, which the scope must not end
            busy.Restart(4);    // nothing after End
        }
        EXPECT_EQ(shell.busyChanges, QList<int>({1, -1, 3}));
        EXPECT_TRUE(shell.busy);
    }
}
