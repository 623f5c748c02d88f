#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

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
    QMap<QString, QString> environment; // added to (or replacing in) the environment it gets: ours minus our secrets
    bool captureOutput = false;         // standard output and error kept in ChildResult::output
    // Above 0 (and without captureOutput): the first this many bytes of standard error kept in
    // ChildResult::errorOutput, the rest read and dropped; standard output is dropped.
    int errorOutputLimit = 0;
};

struct ChildResult
{
    bool started = false;
    bool killed = false; // stopped at its time limit
    int exitCode = -1;
    bool crashed = false;
    QString errorText; // why it did not start
    QByteArray output;
    QByteArray errorOutput;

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

// A program that runs beside the caller, started through the same rules as above (program and
// argument list, never a shell): its standard input is fed by the caller and what it writes to
// standard output and standard error (one pipe) is handed over, piece by piece, on a reader
// thread. Stopping closes the pipes only: the program runs on (it reads end of file, its writes
// fail instead of killing it) and is reaped in the background, so no zombie is left behind.
// Starting is three steps so that the caller can tell which one failed.
class RedirectedChild
{
public:
    // A piece of output as the pipe gave it (at most kReadPiece bytes); runs on the reader thread.
    using OutputHandler = std::function<void(const QByteArray&)>;
    static constexpr int kReadPiece = 32767;

    enum class PipeFailure
    {
        None,
        Output, // the pipe for standard output and error
        Input,  // the pipe for standard input
    };

    RedirectedChild();
    ~RedirectedChild(); // as Stop()
    RedirectedChild(const RedirectedChild&) = delete;
    RedirectedChild& operator=(const RedirectedChild&) = delete;

    // Step 1: the two pipes. A running redirection is stopped first.
    PipeFailure OpenPipes();
    // Step 2: starts the program with the pipes as its standard handles. `command.captureOutput`,
    // `timeLimitMs` do not apply here. False, with the reason in `errorText`, when it did not start.
    bool Spawn(const ChildCommand& command, QString* errorText = nullptr);
    // Step 3: the reader thread that hands the output to `onOutput` until the program's side of
    // the pipe is closed or Stop() is called (what is already in the pipe then is still handed over).
    void StartReading(OutputHandler onOutput);

    // Writes every byte to the program's standard input; waits while the pipe is full. Returns the
    // count written, which is short only when the program (and whatever shares its input) has gone.
    qint64 Write(const QByteArray& bytes);
    // True from the start until the program has ended (whether or not the pipes are still open).
    bool IsRunning() const;
    // The program's process id; 0 before the first start.
    qint64 ProcessId() const { return m_pid; }
    // Closes the pipes and ends the reader thread. The program is not killed. Must not be called
    // from the output handler.
    void Stop();

private:
    struct Exit;
    void CloseFds();
    void ReleaseReaper();

    int m_inWrite = -1;  // ours: the program's standard input
    int m_inRead = -1;   // the program's end, closed here once it started
    int m_outRead = -1;  // ours until the reader takes it
    int m_outWrite = -1; // the program's end, closed here once it started
    int m_wake[2] = {-1, -1};
    qint64 m_pid = 0;
    std::shared_ptr<Exit> m_exit;
    std::thread m_reader;
    std::thread m_reaper;
};
