#pragma once

#include <atomic>
#include <thread>

#include <QApplication>
#include <QString>

// Process-wide values of the entry point, and what it does after the message loop.
namespace Startup {
// An installer left by the update window, started once the message loop has ended.
inline QString RunAfterExitFile;
inline QString RunAfterExitParameters;
// Set while the update check runs on its thread; the entry point waits for it at exit.
inline std::atomic<bool> UpdateThreadRunning{false};

// The title of the application until the main window replaces it.
inline const QString kInitialTitle = QStringLiteral("Tivra_eFactura");

// Sleeps 10 ms and handles pending events until the update check has ended.
void WaitForUpdateThread();
// Starts the installer left by the update window, detached, with its parameters split into
// arguments (never through a shell). False when no installer was left (blank path).
bool StartInstallerAfterExit();
// Shows an unexpected error in the standard error box (standard error in batch runs).
void ShowExceptionBox(const QString& message);
} // namespace Startup

// The application object: an exception that leaves an event handler is shown here, so none
// ever crosses the event loop.
class TivraApplication : public QApplication
{
public:
    TivraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Work the window thread would otherwise wait for, done on a thread of its own from the moment this
// is made, and joined when it goes. Where no thread is to be had, the work is done where it is first
// needed, as without it. Made after the application object and gone before that object goes.
class WarmUpThread
{
public:
    explicit WarmUpThread(void (*work)());
    ~WarmUpThread();
    WarmUpThread(const WarmUpThread&) = delete;
    WarmUpThread& operator=(const WarmUpThread&) = delete;

private:
    std::thread m_thread;
};

// Fills Qt's font database (every installed font listed through fontconfig, a few milliseconds)
// while the window thread goes on with the data module: the window's first text finds it ready
// instead of filling it on the window thread. The font database may be used from any thread.
class FontDatabaseWarmUp : public WarmUpThread
{
public:
    FontDatabaseWarmUp();
};

// Connects to the session bus while the window thread goes on with the data module. The window's
// first text asks the accessibility bridge whether anyone listens, and the bridge asks for the
// session bus: waiting there for the connection (or for a bus to be started for this session) held
// the window thread. The connection is Qt's own, made on its bus thread; asking for it sooner only
// starts it sooner.
class SessionBusWarmUp : public WarmUpThread
{
public:
    SessionBusWarmUp();
};
