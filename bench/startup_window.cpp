// From the process start to the first paint of the main window on a large app_db: the data
// module, every window, the tabs' show handlers, the first frame. The process ends right after it
// (alternate.py times from the process's start to the clock it prints once the frame is out,
// without the process's ending; the figure printed here is the part after main() began). The
// window is made as main() makes it: the lists are read in the background while it is built and
// shown, and each shows its rows once read.
//   bench_startup_window DIR         (DIR/app_db made by `bench_open_datamodule make DIR`)
//   bench_startup_window DIR rows    to the first paint that shows the whole sent list instead
//   bench_startup_window DIR before  the same, started the way the program started before it
//                                    painted first (at 9b90371): every reading thread at work from
//                                    the start, every tab and window made, the sent list waited
//                                    for, then the window shown
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QElapsedTimer>

#include "cputime.h"
#include "common/heap.h"
#include "app/startup.h"
#include "app/tfmain.h"
#include "app/widgetshell.h"
#include "firstpaint.h"
#include "storage/dataset.h"
#include "storage/tdm.h"

namespace {
} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    QElapsedTimer clock;
    clock.start();
    const double cpuAtMain = ThreadCpuMs();
    qputenv("TIVRA_BATCH_MESSAGES", "1");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_startup_window DIR\n");
        return 2;
    }
    // The font database filled and the session bus connected on threads of their own, as main()
    // does.
    const FontDatabaseWarmUp fonts;
    const SessionBusWarmUp sessionBus;
    WidgetShell shell;
    const bool before = args.size() > 2 && args[2] == QLatin1String("before");
    const bool rows = before || (args.size() > 2 && args[2] == QLatin1String("rows"));
    qint64 paintedMs = 0;
    double paintedCpuMs = 0;
    // BENCH_PHASES=1: where the window thread's time goes before the show (on stderr).
    const bool phases = qEnvironmentVariableIsSet("BENCH_PHASES");
    const auto phase = [&](const char* what) {
        if (phases)
            std::fprintf(stderr, "%-18s %5lld ms, cpu %6.1f ms\n", what, static_cast<long long>(clock.elapsed()),
                         ThreadCpuMs());
    };
    if (phases)
        std::fprintf(stderr, "%-18s %5d ms, cpu %6.1f ms\n", "main()", 0, cpuAtMain);
    phase("application");
    Tdm dm({}, shell, args[1], Tdm::ListOpening::InBackground);
    // The start before: the sent list read on every thread while every tab and window is made
    // (the other lists after it), and waited for before the show.
    if (before)
        dm.ReleaseLists();
    phase("data module");
    TfMain window(shell);
    phase("window");
    window.AttachDataModule(dm, before ? TfMain::HiddenTabs::Now : TfMain::HiddenTabs::AfterFirstFrame);
    phase("tabs");
    if (before) {
        window.CreateWindows();
        dm.FinishOpeningList(dm.qFacturi);
        phase("sent list read");
    }
    // The deferred start-up (100 ms after the show) is not part of the measure.
    ExitAfterFirstPaint exit(
        &window,
        [&]() {
            paintedMs = clock.elapsed();
            paintedCpuMs = ThreadCpuMs();
        },
        [&]() {
            std::printf("%s after %lld ms in main() (window thread's cpu %.0f ms), sent list %s, %d rows\n",
                        rows ? "rows shown" : "first paint", static_cast<long long>(paintedMs), paintedCpuMs,
                        dm.qFacturi.IsOpen() ? "open" : "still being read", dm.qFacturi.RecordCount());
        },
        [&]() { return !rows || dm.qFacturi.IsOpen(); });
    window.show();
    phase("show");
    app.exec();
    return 0;
}
