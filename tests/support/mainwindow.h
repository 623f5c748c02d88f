#pragma once

#include <memory>

#include <QByteArray>
#include <QStringList>

#include "app/startup.h"
#include "app/tfmain.h"
#include "app/widgetshell.h"
#include "common/appstate.h"
#include "storage/tdm.h"
#include "support/envvar.h"
#include "support/freeport.h"
#include "support/pump.h"
#include "support/testenv.h"

// Attaches the data module and creates the windows, as the program does before it shows the window.
inline void OpenMainWindow(TfMain& main, Tdm& dm)
{
    main.AttachDataModule(dm);
    main.CreateWindows();
}

// Whether, within `ms`, the deferred start-up has run and no command holds the window.
inline bool MainWindowStarted(TfMain& main, int ms)
{
    return Pump(ms, [&]() { return main.Context().startupFlag == 0 && !main.Busy(); });
}

// The real main window over a temporary data root: messages go to the journal instead of boxes,
// the request server gets a free port (`port`), the window and its data module share a widget
// shell. The steps are the program's own, taken one by one so that a test can put its rows or
// settings in between: Build (the window, then its data module), seed the data module, Open
// (attached, windows created), then show. Used as a second base of a test fixture, whose TearDown
// calls Close.
class MainWindowEnv
{
public:
    MainWindowEnv() = default;
    ~MainWindowEnv() { Close(); }
    MainWindowEnv(const MainWindowEnv&) = delete;
    MainWindowEnv& operator=(const MainWindowEnv&) = delete;

    void Build()
    {
        main = std::make_unique<TfMain>(shell);
        main->TrayAvailable = [] { return true; }; // a desktop with a tray, unless a test says otherwise
        dm = std::make_unique<Tdm>(QStringList{}, shell, home.Root());
    }
    void Open() { OpenMainWindow(*main, *dm); }

    bool Started(int ms = 30000) { return MainWindowStarted(*main, ms); }
    // No command holds the window and no update check runs.
    bool Settle(int ms = 60000)
    {
        return Pump(ms, [&]() { return !main->Busy() && !Startup::UpdateThreadRunning.load(); });
    }
    // Shows the window and lets the deferred start-up and the first update check finish.
    bool ShowAndSettle()
    {
        main->show();
        return Pump(60000, [&]() { return main->Context().startupFlag == 0; }) && Settle();
    }

    // Whatever a test left running ends before the window goes, and the next test starts afresh.
    void Close()
    {
        if (main)
            Pump(60000, []() { return !Startup::UpdateThreadRunning.load(); });
        main.reset();
        dm.reset();
        AppState::ApplicationEnding = false;
    }

    EnvVar batchMessages{"TIVRA_BATCH_MESSAGES", "1"};
    const quint16 port = FreePort();
    EnvVar localPort{"TIVRA_LOCAL_PORT", QByteArray::number(port)};
    TestHome home;
    WidgetShell shell;
    std::unique_ptr<TfMain> main;
    std::unique_ptr<Tdm> dm;
};
