// Preparing the sent-list report ("Tiparire lista" under the sent invoices) over a large list: the
// whole click (summary check of every row, the build of the first pages, the preview window) to
// the first page painted and the peak memory then, and on to the whole report built (the preview
// goes on with the build while it is shown: the page count is known then); afterwards the engine
// on its own: the whole build, and every page laid out and kept (as an export of all pages or the
// sort panel needs them).
//   bench_preview_report make DIR N    a data root with N sent invoices and the list templates
//   bench_preview_report run DIR [click]  the measures (the click alone, through the print
//                                      operation with a shell that shows no busy bar)
//   bench_preview_report window DIR    the "Tiparire lista" button of the program's main window
//                                      (its busy bar, the modal preview): the click to the first
//                                      page's frame out and to the whole report built, then the preview
//                                      closed to the list given back
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include "cputime.h"
#include "anaf/maincontext.h"
#include "common/heap.h"
#include "app/reportview.h"
#include "app/tfpreviewvcl.h"
#include "documents/listprint.h"
#include "documents/previewreport.h"
#include "mainwindow.h"
#include "quietshell.h"
#include "storage/tdm.h"
#include "userdata.h"

namespace {

int Make(const QString& dir, int count)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    Transaction transaction(dm.db);
    dm.db.Execute("delete from facturi");
    for (int i = 1; i <= count; ++i) {
        const double net = 100.0 + (i * 37) % 5000 + (i % 100) / 100.0;
        dm.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,moneda,partener,cod,total0,vftva19,"
                      "vtva19,vftva9,vtva9,vftva5,vtva5,status,sters,adaugat,idfisier) values (:id,0,12345678,:cl,:d,"
                      ":n,:m,:p,'380',0,:b,:t,0,0,0,0,7,:x,'2024-01-01 10:00:00',0)",
                      {{"id", i},
                       {"cl", 40000000 + i % 900},
                       {"d", QStringLiteral("2024-%1-%2")
                                 .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                 .arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
                       {"n", QStringLiteral("FV %1").arg(i, 6, 10, QLatin1Char('0'))},
                       {"m", i % 10 == 0 ? "EUR" : "RON"},
                       {"p", BenchPartnerName(i)},
                       {"x", BenchRowDeleted(i) ? 1 : 0},
                       {"b", net},
                       {"t", net * 0.19}});
    }
    transaction.Commit();
    QDir().mkpath(dm.ReportsFolder);
    for (const char* name : {"FacturiTransmise.fr3", "FacturiPrimite.fr3"}) {
        QFile::remove(dm.ReportsFolder + name);
        QFile::copy(QStringLiteral(TIVRA_SOURCE_DIR "/data/Rapoarte/") + name, dm.ReportsFolder + name);
    }
    std::printf("made %d sent invoices in %s\n", count, qPrintable(dir));
    return 0;
}

int RunMeasures(const QString& dir, bool clickOnly)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    MainContext main;
    main.dm = &dm;

    // The whole click to the first page on screen.
    QElapsedTimer clock;
    TfPreviewVCL window(main);
    window.hooks.modeless = true;
    qint64 shownMs = 0, wholeMs = 0;
    double shownCpu = 0;
    long shownRss = 0;
    int shownPages = 0, allPages = 0;
    double cpuAtClick = 0;
    ListPrintHooks hooks;
    hooks.preview = [&](const QString& name, Dataset& list) {
        window.PreviewReport(name, {&list});
        window.frp->viewport()->repaint();
        shownMs = clock.elapsed();
        shownCpu = ThreadCpuMs() - cpuAtClick;
        shownRss = PeakRssKb();
        shownPages = window.frp->PageCount();
        // The view goes on with the build while it is shown (the list stays as printed until then).
        while (window.frp->Building())
            QCoreApplication::processEvents();
        wholeMs = clock.elapsed();
        allPages = window.pages.PageCount();
    };
    cpuAtClick = ThreadCpuMs();
    clock.start();
    PrintInvoiceList(main, true, hooks);
    const int rows = dm.qFacturi.RecordCount();
    window.pages = PreparedReport();
    if (clickOnly) {
        std::printf("%d invoices, %d pages: click to first page shown %lld ms (cpu %.0f ms, %d pages shown), peak RSS "
                    "then %ld kB; the whole report built after %lld ms\n",
                    rows, allPages, static_cast<long long>(shownMs), shownCpu, shownPages, shownRss,
                    static_cast<long long>(wholeMs));
        return 0;
    }

    // The engine alone, over the list in the order the print gives it.
    dm.qFacturi.SetSort({{"moneda", false}, {"data_f", false}, {"numar_f", false}});
    clock.restart();
    ReportEngine engine;
    engine.LoadFromFile(dm.ReportsFolder + "FacturiTransmise.fr3");
    BindReportDatasets(engine, {&dm.qFacturi});
    SetReportVariables(engine, 1, 0);
    ApplyMemoTagFormats(engine);
    DeclareReportFunctions(engine);
    PreparedReport built = engine.Prepare();
    const qint64 buildMs = clock.elapsed();
    built.LayOutAll();
    const qint64 laidOutMs = clock.elapsed();
    std::printf("%d invoices, %d pages: click to first page shown %lld ms (cpu %.0f ms, %d pages shown), peak RSS "
                "then %ld kB; the whole report built after %lld ms; the engine alone: build %lld ms, every page laid "
                "out and kept after %lld ms, peak RSS %ld kB\n",
                rows, allPages, static_cast<long long>(shownMs), shownCpu, shownPages, shownRss,
                static_cast<long long>(wholeMs), static_cast<long long>(buildMs), static_cast<long long>(laidOutMs),
                PeakRssKb());
    return allPages == built.PageCount() ? 0 : 1;
}

// The button as the user presses it: the window's busy bar, the summary check, the build of the
// first pages, the modal preview; from the click to the first frame of the preview's pages out (the
// peak memory then) and to the whole report built while the preview is shown, then from the
// preview's close (as its close button does it) to the list on the main window given back and the
// busy state ended.
int PressButton(const QString& dir)
{
    BenchMainWindow main(dir);
    if (!main.WaitUntilIdle())
        return 1;
    Tdm& dm = main.Dm();
    TfPreviewVCL* preview = main.Window().fPreviewVCL;
    const auto rowIds = [&dm]() {
        QVariantList ids;
        for (int r = 0; r < dm.qFacturi.RecordCount(); r += 997)
            ids << dm.qFacturi.Value(r, QStringLiteral("id"));
        return ids;
    };
    const int rowsBefore = dm.qFacturi.RecordCount();
    const QVariantList idsBefore = rowIds();

    QElapsedTimer clock;
    double cpuAtClick = 0, shownCpu = 0;
    qint64 paintNs = -1, shownNs = -1, wholeNs = -1, closingNs = -1;
    // The window's event loop between two turns of this timer while the rest is built: the longest
    // wait is what a key press or a click could have met.
    qint64 lastTurnNs = -1, longestWaitNs = 0;
    long shownRss = 0;
    int shownPages = 0, pages = 0;
    QTimer built;
    built.setInterval(0);
    QObject::connect(&built, &QTimer::timeout, preview, [&]() {
        const qint64 now = clock.nsecsElapsed();
        if (lastTurnNs >= 0)
            longestWaitNs = std::max(longestWaitNs, now - lastTurnNs);
        lastTurnNs = now;
        if (preview->frp->Building())
            return;
        built.stop();
        wholeNs = clock.nsecsElapsed();
        pages = preview->pages.PageCount();
        // Closed once the report is whole, as the user's click on the close button would.
        QTimer::singleShot(0, preview, [&]() {
            closingNs = clock.nsecsElapsed();
            preview->close();
        });
    });
    struct FirstPaint : QObject
    {
        std::function<void()> painted;
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (!seen && event->type() == QEvent::Paint) {
                seen = true;
                painted();
            }
            return false;
        }
    } firstPaint;
    firstPaint.painted = [&]() {
        paintNs = clock.nsecsElapsed(); // where the clock stopped before
        // Taken once the paint is handled and its frame flushed (the queued call runs after both),
        // as the start-up's first paint is (firstpaint.h): the frame out is what the user sees.
        QTimer::singleShot(0, preview, [&]() {
            shownNs = clock.nsecsElapsed();
            shownCpu = ThreadCpuMs() - cpuAtClick;
            shownRss = PeakRssKb();
            shownPages = preview->frp->PageCount();
            // The preview goes on with the build while it is shown.
            built.start();
        });
    };
    preview->frp->viewport()->installEventFilter(&firstPaint);
    cpuAtClick = ThreadCpuMs();
    clock.start();
    main.Click("Button48");
    const qint64 givenBackNs = clock.nsecsElapsed();
    if (shownNs < 0 || wholeNs < 0 || closingNs < 0) {
        std::fprintf(stderr, "the preview was not shown\n");
        return 1;
    }
    // (The update check that the window's activation arms may take the busy state right after.)
    const bool kept = dm.qFacturi.RecordCount() == rowsBefore && rowIds() == idsBefore;
    std::printf("%d invoices, %d pages, %s: click to first page shown %.0f ms (cpu %.0f ms, %d pages shown), peak "
                "RSS then %ld kB; the whole report built after %.0f ms (the window waiting %.1f ms at most); preview "
                "closed to the list given back %.1f ms; list %s; its paint event at %.0f ms\n",
                rowsBefore, pages, qPrintable(QGuiApplication::platformName()), double(shownNs) / 1e6, shownCpu,
                shownPages, shownRss, double(wholeNs) / 1e6, double(longestWaitNs) / 1e6,
                double(givenBackNs - closingNs) / 1e6, kept ? "as before" : "CHANGED", double(paintNs) / 1e6);
    return kept ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    if (argc >= 3 && std::strcmp(argv[1], "window") == 0) {
        TivraApplication app(argc, argv);
        return PressButton(app.arguments()[2]);
    }
    qputenv("TIVRA_BATCH_MESSAGES", "1");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("make"))
        return Make(args[2], args[3].toInt());
    if (args.size() >= 3 && args[1] == QLatin1String("run"))
        return RunMeasures(args[2], args.size() > 3 && args[3] == QLatin1String("click"));
    std::fprintf(stderr, "usage: bench_preview_report make DIR N | run DIR [click] | window DIR\n");
    return 2;
}
