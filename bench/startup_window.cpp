// From start to the shown main window on a large app_db: the data module, every window, the
// tabs' show handlers, the first paint.
//   bench_startup_window DIR    (DIR/app_db made by `bench_open_datamodule make DIR`)
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "app/tfmain.h"
#include "app/widgetshell.h"
#include "storage/dataset.h"
#include "storage/tdm.h"

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    qputenv("TIVRA_BATCH_MESSAGES", "1");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_startup_window DIR\n");
        return 2;
    }
    WidgetShell shell;
    int sent = 0;
    qint64 shownMs = 0;
    {
        TfMain window(shell);
        Tdm dm({}, shell, args[1]);
        window.AttachDataModule(dm);
        window.CreateWindows();
        window.show();
        // The first pass of the loop paints the window; the deferred start-up (100 ms) is not part
        // of the measure.
        QTimer::singleShot(0, &app, [&]() {
            window.repaint();
            shownMs = clock.elapsed();
            QCoreApplication::exit(0);
        });
        app.exec();
        sent = dm.qFacturi.RecordCount();
    }
    std::printf("shown after %lld ms, sent list %d rows\n", static_cast<long long>(shownMs), sent);
    return 0;
}
