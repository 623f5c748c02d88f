#include <cstdlib>
#include <memory>

#include <QGuiApplication>
#include <QMetaObject>

#include "app/screenshot.h"
#include "app/startup.h"
#include "app/tfmain.h"
#include "app/translations.h"
#include "app/widgetshell.h"
#include "common/appstate.h"
#include "common/define.h"
#include "common/deployment.h"
#include "common/heap.h"
#include "platform/singleinstance.h"
#include "storage/log.h"
#include "storage/tdm.h"

int main(int argc, char** argv)
{
    ConfigureHeap();
    // The program's own arguments are counted before Qt takes its options out of argv.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    TivraApplication app(argc, argv);
    app.setApplicationDisplayName(Startup::kInitialTitle);
    app.setDesktopFileName(QStringLiteral("tivra"));
    InstallQtTranslations(app);
    // Closing the window only hides it, and a box closed while it is hidden must not end the run.
    app.setQuitOnLastWindowClosed(false);

    const QString root = AppDataRoot();
    // One instance per data root: a second start brings the first one's window forward.
    SingleInstance instance(root);
    if (!instance.TryBecomeFirst()) {
        instance.AskRunningToShow();
        return 1;
    }
    const FontDatabaseWarmUp fonts;
    const SessionBusWarmUp sessionBus;

    WidgetShell shell;
    SetMessageHook([&shell](const QString& text) { shell.ShowMessage(text); });
    std::unique_ptr<TfMain> fMain;
    std::unique_ptr<Tdm> dm;
    try {
        // The lists are read on other threads while the windows are built and shown: the window
        // paints at once and each list shows its rows as soon as it has been read (the sent
        // invoices first; the others once the window has painted). Commands and the deferred
        // start-up wait for them. A message of the data module's start (no window yet) has the
        // caption the window gives the application.
        QGuiApplication::setApplicationDisplayName(TfMain::CaptionForVersion(TIVRA_VERSION_MAJOR, TIVRA_VERSION_MINOR));
        dm = std::make_unique<Tdm>(args, shell, root, Tdm::ListOpening::InBackground);
        fMain = std::make_unique<TfMain>(shell);
        // The tabs not shown first and the other windows are made once the first frame is out.
        fMain->AttachDataModule(*dm, TfMain::HiddenTabs::AfterFirstFrame);
        fMain->ListenForSecondStarts(instance);
        // TIVRA_SCREENSHOT=<png>: a picture of the window once it has settled (scripts/screenshot.sh).
        ArrangeScreenshot(*fMain);

        // TIVRA_EXIT_AFTER_INIT=1 ends the start once every window exists (scripted checks).
        if (qEnvironmentVariable("TIVRA_EXIT_AFTER_INIT") == QLatin1String("1"))
            AppState::ApplicationEnding = true;
        if (AppState::ApplicationEnding.load()) {
            fMain->BuildHiddenTabs();
            fMain->CreateWindows();
            // exit() before the loop runs would be lost: the loop ends as soon as it starts.
            QMetaObject::invokeMethod(
                &app, []() { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        } else {
            fMain->show();
        }
        app.exec();
        Startup::WaitForUpdateThread();
        if (Startup::StartInstallerAfterExit())
            std::_Exit(0);
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        if (dm)
            WriteLog(*dm, LogCategory::Unexpected, message);
        Startup::ShowExceptionBox(message);
    } catch (...) {
        Startup::ShowExceptionBox(QString());
    }
    // The window goes before the data module whose lists it shows.
    fMain.reset();
    dm.reset();
    SetMessageHook({});
    return 0;
}
