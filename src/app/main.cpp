#include <QApplication>

#include "app/widgetshell.h"
#include "common/appstate.h"
#include "common/define.h"
#include "common/deployment.h"
#include "storage/log.h"
#include "storage/tdm.h"

int main(int argc, char** argv)
{
    // The program's own arguments are counted before Qt takes its options out of argv.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QApplication app(argc, argv);
    app.setApplicationDisplayName(QStringLiteral("Tivra_eFactura"));
    app.setQuitOnLastWindowClosed(false);

    WidgetShell shell;
    SetMessageHook([&shell](const QString& text) { shell.ShowMessage(text); });
    try {
        Tdm dm(args, shell, AppDataRoot());
        if (dm.ConnectFailed())
            return 0;
        // TIVRA_EXIT_AFTER_INIT=1 ends the start once the data module is ready (scripted checks).
        if (qEnvironmentVariable("TIVRA_EXIT_AFTER_INIT") == QLatin1String("1"))
            return 0;
        // The main window is not part of this build yet: the start ends here too.
        return 0;
    } catch (const std::exception& e) {
        shell.ShowMessage(QStringLiteral("Eroare neprevazuta\n") + QString::fromUtf8(e.what()));
        return 0;
    }
}
