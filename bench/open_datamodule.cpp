// Opening the data module on a large app_db: connect, schema check, the six lists.
//   bench_open_datamodule make DIR [INVOICES] [FILES]  builds DIR/app_db (once)
//   bench_open_datamodule open DIR                      opens the data module and reports peak memory
//   bench_open_datamodule selects DIR                   prints the lists' SELECTs (for the sqlite3 shell)
#include <cstdio>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include "common/heap.h"
#include "common/shell.h"
#include "storage/tdm.h"
#include "quietshell.h"
#include "userdata.h"

namespace {

// Fills the database only when it holds fewer invoices than asked, so a rerun with the same counts
// leaves it unchanged and returns 0.
int Make(const QString& dir, int invoices, int files)
{
    QDir().mkpath(dir);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    // A non-numeric or zero INVOICES arrives here as 0, and any count is at least 0, so nothing is
    // written.
    if (dm.db.Scalar("select count(*) from facturi").toInt() >= invoices)
        return 0;
    // Each file body is about 2 KB, and the number appended in the loop makes every one distinct.
    const QByteArray xml = QByteArray("<Invoice>").append(QByteArray(2000, 'x')).append("</Invoice>");
    // Turns off SQLite's sync-to-disk waits for the bulk load, trading crash durability for speed.
    dm.db.Execute("PRAGMA synchronous=0");
    // All rows of both tables go into this one transaction and are committed together at the end.
    Transaction tx(dm.db);
    for (int i = 1; i <= files; ++i)
        dm.db.Execute("insert into fisiere (id,fisier,crc,cale,incarcat,sters) values (:id,:f,:c,:p,'2024-01-01 "
                      "10:00:00',0)",
                      {{"id", i},
                       {"f", xml + QByteArray::number(i)},
                       {"c", QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')).toUpper()},
                       {"p", QStringLiteral("/data/in/factura_%1.xml").arg(i)}});
    // Invoice i reuses its own id as idfisier, so it points at file i. For i = 13 the date is
    // 2024-02-14 (13 % 12 + 1, 13 % 28 + 1), tip is 0, and status is 0.
    for (int i = 1; i <= invoices; ++i)
        dm.db.Execute("insert into facturi (id,tip,idfisier,cif,cifcl,data_f,numar_f,idincarcare,adaugat,status,"
                      "cod,partener,total0,vftva19,vtva19,moneda,sters) values (:id,:tip,:id,12345678,87654321,:d,:n,"
                      ":u,'2024-01-01 10:00:00',:s,'380',:p,0,100.5,19.1,'RON',:x)",
                      {{"id", i},
                       {"tip", i % 5 == 0 ? 1 : 0},
                       {"d", QStringLiteral("2024-%1-%2")
                                 .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                                 .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))},
                       {"n", QStringLiteral("FCT%1").arg(i)},
                       {"u", QString::number(4000000000LL + i)},
                       {"s", i % 13},
                       {"p", BenchPartnerName(i)},
                       {"x", BenchRowDeleted(i) ? 1 : 0}});
    tx.Commit();
    return 0;
}

// Times only the data module's construction, then prints the two list sizes and peak memory.
int Open(const QString& dir)
{
    QElapsedTimer timer;
    timer.start();
    QuietShell shell;
    Tdm dm({}, shell, dir);
    // Read before the printf, so the counts and RSS lookup are not included in the time.
    const qint64 ms = timer.elapsed();
    std::printf("open: %lld ms, sent %d, received %d, peak RSS %ld kB\n", static_cast<long long>(ms),
                dm.qFacturi.RecordCount(), dm.qFactPrimite.RecordCount(), PeakRssKb());
    // Exit code 1 tells a script that the open failed even though a line was printed.
    return dm.IsConnected() ? 0 : 1;
}
// The SELECTs the data module runs to fill its lists, for the sqlite3 shell (the floor).
int PrintSelects(const QString& dir)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    for (const Dataset* list : {&dm.qCifuri, &dm.qFacturi, &dm.qFactPrimite, &dm.qAvize, &dm.qAvizeCorectii,
                                &dm.qAvizeStergeri, &dm.qAvizeMod})
        std::printf("%s;\n", list->Definition().selectSql.toUtf8().constData());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // INVOICES and FILES each default to 100000 when left out.
    if (args.size() >= 3 && args[1] == QLatin1String("make"))
        return Make(args[2], args.size() > 3 ? args[3].toInt() : 100000, args.size() > 4 ? args[4].toInt() : 100000);
    if (args.size() >= 3 && args[1] == QLatin1String("open"))
        return Open(args[2]);
    if (args.size() >= 3 && args[1] == QLatin1String("selects"))
        return PrintSelects(args[2]);
    std::fprintf(stderr, "usage: bench_open_datamodule make|open|selects DIR [INVOICES] [FILES]\n");
    // Exit code 2 separates a usage error from a failed open, which returns 1.
    return 2;
}
