#pragma once

#include <functional>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

class Shell;

// What to start: a program and its arguments as a list, handed to the program one by one, never
// through a shell, so spaces, quotes and shell characters in them mean nothing special.
struct ChildCommand
{
    QString program;
    QStringList arguments;
    QString workingFolder;              // empty: the current folder
    int timeLimitMs = -1;               // killed once it runs longer (below 0: no limit)
    QMap<QString, QString> environment; // added to (or replacing in) the program's own environment
    bool captureOutput = false;         // standard output and error kept in ChildResult::output
};

struct ChildResult
{
    bool started = false;
    bool killed = false; // stopped at its time limit
    int exitCode = -1;
    bool crashed = false;
    QString errorText; // why it did not start
    QByteArray output;

    // It ran, ended by itself and returned 0.
    bool CleanExit() const { return started && !killed && !crashed && exitCode == 0; }
    bool EndedByItself() const { return started && !killed; }
};

// The one way the program starts other programs.
namespace ChildProcess {
// Waits without letting the window handle events (the window is blocked meanwhile).
ChildResult RunBlocking(const ChildCommand& command);
// How RunPumping waits: in slices of `sliceMs`, the window handling its events before each pause.
struct PumpingWait
{
    Shell& shell;
    std::function<void()> afterStart; // once the start was tried, whatever its outcome
    std::function<void()> afterSlice; // after each slice (a status text, for instance)
    int sliceMs = 100;
};
// Waits while the window keeps handling its events; the time limit is checked between slices.
ChildResult RunPumping(const ChildCommand& command, const PumpingWait& wait);
// Starts the program and leaves it running on its own (it outlives this process); no time limit.
bool StartDetached(const ChildCommand& command);
} // namespace ChildProcess
