// From the process start to the first paint of the main window on a large app_db: the data
// module, every window, the tabs' show handlers, the first frame. The process ends right after it
// (hyperfine times the whole process; the figure printed is the part after main() began).
//   bench_startup_window DIR    (DIR/app_db made by `bench_open_datamodule make DIR`)
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>

#include "common/heap.h"
#include "app/tfmain.h"
#include "app/widgetshell.h"
#include "firstpaint.h"
#include "storage/dataset.h"
#include "storage/tdm.h"

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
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
    qint64 paintedMs = 0;
    Tdm dm({}, shell, args[1], Tdm::ListOpening::InBackground);
    TfMain window(shell);
    window.AttachDataModule(dm);
    window.CreateWindows();
    // The window opens on the sent list; the others are read once it has painted.
    dm.FinishOpeningList(dm.qFacturi);
    // The deferred start-up (100 ms after the show) is not part of the measure.
    ExitAfterFirstPaint exit(
        &window, [&]() { paintedMs = clock.elapsed(); },
        [&]() {
            std::printf("first paint after %lld ms in main(), sent list %d rows\n", static_cast<long long>(paintedMs),
                        dm.qFacturi.RecordCount());
        });
    window.show();
    app.exec();
    return 0;
}
