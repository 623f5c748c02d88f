// A picture of the main window while the sent list's spreadsheet export runs (not a test; see
// scripts/screenshot-export.sh). The window is shown on a real X server, the "ODS" button is
// clicked, the save dialog answered, and while the rows are written ImageMagick's import takes a
// picture of the screen: the row loop lets no event through, but the busy bar repaints itself.
//   export_screenshot OUTPUT.png SPREADSHEET.ods   (TIVRA_HOME holds an app_db with many invoices)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include "app/tfmain.h"
#include "app/widgetshell.h"
#include "common/deployment.h"
#include "storage/tdm.h"
#include "support/filedialog.h"
#include "support/mainwindow.h"
#include "support/pump.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (argc != 3) {
        std::fprintf(stderr, "usage: export_screenshot OUTPUT.png SPREADSHEET.ods\n");
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    const QString spreadsheet = QString::fromLocal8Bit(argv[2]);

    WidgetShell shell;
    TfMain main(shell);
    Tdm dm({}, shell, AppDataRoot());
    OpenMainWindow(main, dm);
    main.show();
    MainWindowStarted(main, 20000);
    Pump(1000);

    std::atomic<bool> exporting{false};
    std::thread camera([&]() {
        while (!exporting.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const QByteArray command = "import -window root " + picture.toLocal8Bit();
        if (std::system(command.constData()) != 0)
            std::fprintf(stderr, "import failed\n");
    });

    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&]() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("sdODS"))
            return;
        answer.stop();
        exporting = true;
        AnswerFileDialog(*dialog, spreadsheet);
    });
    answer.start();
    main.findChild<QPushButton*>(QStringLiteral("Button44"))->click();
    camera.join();
    return 0;
}
