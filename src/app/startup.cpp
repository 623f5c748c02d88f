/*
 * Supports the entry point around the message loop: it waits for the update check while still
 * handling events, starts the installer left by the update window once the loop has ended, and
 * reports unexpected exceptions. TivraApplication::notify sends any exception thrown by an event
 * handler to ShowExceptionBox. WarmUpThread starts its work on a thread when it is made and joins
 * that thread in its destructor. Its two subclasses fill the font database and connect to the
 * session bus.
 */
#include "app/startup.h"

#include <system_error>

#include <QDBusConnection>
#include <QFontDatabase>
#include <QMessageBox>
#include <QProcess>
#include <QThread>

#include "app/programicon.h"
#include "app/widgetshell.h"
#include "common/childprocess.h"

namespace Startup {

void WaitForUpdateThread()
{
    while (UpdateThreadRunning.load()) {
        QThread::msleep(10);
        // Events keep being handled during the wait, so anything posted to this thread is still
        // delivered while the update check ends.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
    }
}

bool StartInstallerAfterExit()
{
    if (RunAfterExitFile.trimmed().isEmpty())
        return false;
    QThread::msleep(300);
    // A failure to start is not reported: the process ends anyway.
    ChildCommand command;
    command.program = RunAfterExitFile;
    command.arguments = QProcess::splitCommand(RunAfterExitParameters);
    ChildProcess::StartDetached(command);
    return true;
}

void ShowExceptionBox(const QString& message)
{
    if (WidgetShell::BatchMessages()) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
        return;
    }
    SetProgramIcon();
    QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), message);
}

} // namespace Startup

TivraApplication::TivraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TivraApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Startup::ShowExceptionBox(QString::fromUtf8(e.what()));
    } catch (...) {
        // An exception that is not a std::exception has no text, so the box shows an empty
        // message.
        Startup::ShowExceptionBox(QString());
    }
    // Reached only after an exception: the event is reported as not handled.
    return false;
}

WarmUpThread::WarmUpThread(void (*work)())
{
    try {
        // std::thread throws std::system_error when no thread can be started; m_thread then stays
        // unjoinable, so the destructor skips the join.
        m_thread = std::thread(work);
    } catch (const std::system_error&) {
        // No thread to be had: the work is done where it is first needed.
    }
}

WarmUpThread::~WarmUpThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

FontDatabaseWarmUp::FontDatabaseWarmUp() : WarmUpThread([]() { QFontDatabase::families(); }) {}

SessionBusWarmUp::SessionBusWarmUp() : WarmUpThread([]() { QDBusConnection::sessionBus(); }) {}
