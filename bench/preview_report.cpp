// Preparing the sent-list report ("Tiparire lista" under the sent invoices) over a large list:
// the engine's build of every page on its own, then the whole click (summary check of every row,
// the build, the preview window) to the first page painted; and the peak memory.
//   bench_preview_report make DIR N    a data root with N sent invoices and the list templates
//   bench_preview_report run DIR       the measures
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "app/reportview.h"
#include "app/tfpreviewvcl.h"
#include "common/maincontext.h"
#include "documents/listprint.h"
#include "documents/previewreport.h"
#include "quietshell.h"
#include "storage/tdm.h"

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
                      ":n,:m,:p,'380',0,:b,:t,0,0,0,0,7,0,'2024-01-01 10:00:00',0)",
                      {{"id", i},
                       {"cl", 40000000 + i % 900},
                       {"d", QStringLiteral("2024-%1-%2")
                                 .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                 .arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
                       {"n", QStringLiteral("FV %1").arg(i, 6, 10, QLatin1Char('0'))},
                       {"m", i % 10 == 0 ? "EUR" : "RON"},
                       {"p", QStringLiteral("Partener %1 SRL").arg(i % 900)},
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

int RunMeasures(const QString& dir)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    MainContext main;
    main.dm = &dm;

    // The engine alone, over the list in the order the print gives it.
    dm.qFacturi.SetSort({{"moneda", false}, {"data_f", false}, {"numar_f", false}});
    QElapsedTimer clock;
    clock.start();
    ReportEngine engine;
    engine.LoadFromFile(dm.ReportsFolder + "FacturiTransmise.fr3");
    BindReportDatasets(engine, {&dm.qFacturi});
    SetReportVariables(engine, 1, 0);
    ApplyMemoTagFormats(engine);
    DeclareReportFunctions(engine);
    const PreparedReport built = engine.Prepare();
    const qint64 laidOutMs = clock.elapsed();
    dm.qFacturi.SetSort({});

    // The whole click to the first page on screen.
    TfPreviewVCL window(main);
    window.hooks.modeless = true;
    qint64 shownMs = 0;
    ListPrintHooks hooks;
    hooks.preview = [&](const QString& name, Dataset& list) {
        window.PreviewReport(name, {&list});
        window.frp->viewport()->repaint();
        shownMs = clock.elapsed();
    };
    clock.restart();
    PrintInvoiceList(main, true, hooks);
    std::printf("%d invoices, %d pages: every page laid out after %lld ms; click to first page shown %lld ms; "
                "peak RSS %ld kB\n",
                dm.qFacturi.RecordCount(), built.PageCount(), static_cast<long long>(laidOutMs),
                static_cast<long long>(shownMs), PeakRssKb());
    return window.pages.PageCount() == built.PageCount() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("TIVRA_BATCH_MESSAGES", "1");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("make"))
        return Make(args[2], args[3].toInt());
    if (args.size() >= 3 && args[1] == QLatin1String("run"))
        return RunMeasures(args[2]);
    std::fprintf(stderr, "usage: bench_preview_report make DIR N | run DIR\n");
    return 2;
}
