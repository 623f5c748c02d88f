// Rows found again by their key in long lists: a pass over the sent list sorted by partner (what
// "Transforma toate in PDF", the uploads and "Descarca toate" walk), a status answer written into
// its row while the list is sorted by status (what the status pass writes), and an e-Transport
// declaration taken into a long list of declarations (the import the request port's file request
// runs). The data is like users' data: partners with diacritics, 10-digit upload indexes, 1.5 %
// deleted rows.
//   bench_list_keys make DIR INVOICES DECLARATIONS   writes the rows straight into DIR/app_db
//   bench_list_keys pass DIR [SORT] [EVERY]  walks every row (or every EVERY-th row) of the sent
//       list, sorted by SORT (default partener; "none": the list's own order), through
//       BatchPass::WalkList, and prints the time a row
//   bench_list_keys status DIR N            writes a status answer into N uploaded invoices
//       (WriteInvoiceRow) with the sent list sorted by status, and prints the median a write
//   bench_list_keys declarations DIR N      takes N new notifications into the notifications list
//       (ImportTransportXml), and prints the median a file
#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "cputime.h"
#include "anaf/batchpass.h"
#include "anaf/maincontext.h"
#include "common/heap.h"
#include "efactura/invoicerows.h"
#include "etransport/importdeclaration.h"
#include "etransport/kinds.h"
#include "storage/tdm.h"
#include "quietshell.h"
#include "userdata.h"

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QString Date(qint64 i)
{
    return QStringLiteral("2024-%1-%2")
        .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
        .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
}

int Make(const QString& dir, int invoices, int declarations)
{
    QDir().mkpath(dir);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    dm.db.Execute(QStringLiteral("PRAGMA synchronous=0"));
    if (!dm.db.Scalar(QStringLiteral("select cif from cifuri where cif=12345678")).isValid())
        dm.db.Execute(QStringLiteral("insert into cifuri (cif) values (12345678)"));
    Transaction tx(dm.db);
    const int haveInvoices = dm.db.Scalar(QStringLiteral("select count(*) from facturi")).toInt();
    for (int i = haveInvoices + 1; i <= invoices; ++i) {
        // One in fifty uploaded and still waiting for its answer, the others answered long ago.
        const bool pending = i % 50 == 7;
        dm.db.Execute(QStringLiteral("insert into facturi (id,tip,idfisier,cif,cifcl,data_f,numar_f,adaugat,sters,"
                                     "status,cod,partener,total0,vftva19,vtva19,moneda,idincarcare,id_anaf,incarcat) "
                                     "values (:id,0,:id,12345678,:cifcl,:data,:numar,'2024-01-01 10:00:00',:sters,"
                                     ":status,'380',:partener,0,1234567890.12,234567890.12,'RON',5000000000+:id,"
                                     ":anaf,'2024-01-02 10:00:00')"),
                      {{QStringLiteral("id"), i},
                       {QStringLiteral("cifcl"), 1000000000000LL + i % 5000},
                       {QStringLiteral("data"), Date(i)},
                       {QStringLiteral("numar"), QStringLiteral("FCT-%1").arg(i, 7, 10, QLatin1Char('0'))},
                       {QStringLiteral("sters"), BenchRowDeleted(i) ? 1 : 0},
                       {QStringLiteral("status"), pending ? 2 : 7},
                       {QStringLiteral("anaf"), pending ? QVariant() : QVariant(3000000000LL + i)},
                       {QStringLiteral("partener"), BenchPartnerName(i)}});
    }
    const int haveDeclarations = dm.db.Scalar(QStringLiteral("select count(*) from avize")).toInt();
    for (int i = haveDeclarations + 1; i <= declarations; ++i) {
        // Uploaded, with their UIT, but for one in twenty not uploaded yet.
        const bool uploaded = i % 20 != 3;
        dm.db.Execute(QStringLiteral("insert into avize (id,tip,idfisier,cif,cifcl,data_a,numar_a,adaugat,sters,"
                                     "status,uit,versiune,incarcat,idincarcare) values (:id,0,:id,12345678,"
                                     "'RO87654321',:data,:numar,'2024-01-01 10:00:00',:sters,:status,:uit,"
                                     "'mfp:anaf:dgti:eTransport:declaratie:v2',:incarcat,:index)"),
                      {{QStringLiteral("id"), i},
                       {QStringLiteral("data"), Date(i)},
                       {QStringLiteral("numar"), QStringLiteral("AVZ-%1").arg(i)},
                       {QStringLiteral("sters"), BenchRowDeleted(i) ? 1 : 0},
                       {QStringLiteral("status"), uploaded ? 3 : 1},
                       {QStringLiteral("uit"), QStringLiteral("8T%1").arg(100000000000000LL + i)},
                       {QStringLiteral("incarcat"),
                        uploaded ? QVariant(QStringLiteral("2024-%1 10:00:00").arg(Date(i).mid(5))) : QVariant()},
                       {QStringLiteral("index"), uploaded ? QVariant(QString::number(4000000000LL + i)) : QVariant()}});
    }
    tx.Commit();
    return 0;
}

// The sent list as the window opens it: the configured filter, then the user's sort.
Dataset& SentList(Tdm& dm, const QString& sort)
{
    Dataset& list = dm.qFacturi;
    dm.ApplySentListDefaultFilter();
    list.Open();
    if (sort != QStringLiteral("none"))
        list.SetSort({{sort, false}});
    return list;
}

int Pass(const QString& dir, const QString& sort, int every)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    MainContext main;
    main.dm = &dm;
    Dataset& list = SentList(dm, sort);
    const int rows = list.RecordCount();
    QElapsedTimer timer;
    timer.start();
    qint64 walked = 0;
    int steps = 0;
    {
        BatchPass pass(main, rows, QStringLiteral("Transforma in PDF"));
        ListWalk walk;
        walk.cadence.pumpEvery = 50;
        if (every > 1)
            walk.select = [every](const Dataset&, int row) { return row % every == 0; };
        pass.WalkList(list, walk, [&](Dataset& current) {
            // What a pass reads of its row before its own work.
            walked += current.AsInt(QStringLiteral("id")) + current.AsString(QStringLiteral("partener")).size();
            ++steps;
        });
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("pass: %.0f ms over %d of %d rows sorted by %s, %.2f us a row walked (%lld)\n", ms, steps, rows,
                qPrintable(sort), ms * 1e3 / std::max(1, steps), walked);
    return 0;
}

int Status(const QString& dir, int count)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    Dataset& list = SentList(dm, QStringLiteral("status"));
    std::vector<qint64> ids;
    for (const SqlRow& row : dm.db.Select(
             QStringLiteral("select id from facturi where tip=0 and sters=0 and status=2 order by id limit :n"),
             {{QStringLiteral("n"), count}}))
        ids.push_back(row.values[0].toLongLong());
    std::vector<double> ms;
    std::vector<double> cpu;
    for (const qint64 id : ids) {
        QElapsedTimer timer;
        const double cpuBefore = ProcessCpuMs();
        timer.start();
        WriteInvoiceRow(
            dm, list, id,
            {{QStringLiteral("status"), 3}, {QStringLiteral("id_anaf"), QString::number(3000000000LL + id)}});
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(ProcessCpuMs() - cpuBefore);
    }
    std::printf("status: median %.2f ms a write, max %.2f; cpu median %.2f ms, over %zu (%d invoices in the sent "
                "list)\n",
                Median(ms), ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), Median(cpu), ms.size(),
                list.RecordCount());
    // The answers are taken back, so that the next run finds the same rows waiting.
    dm.db.Execute(QStringLiteral("update facturi set status=2, id_anaf=null where id in (select id from facturi where "
                                 "tip=0 and sters=0 and id % 50 = 7)"));
    return 0;
}

QByteArray Notification(const QString& number)
{
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<eTransport "
               "xmlns=\"mfp:anaf:dgti:eTransport:declaratie:v2\" codDeclarant=\"RO12345678\" refDeclarant=\"ref\">\n"
               "<notificare codTipOperatiune=\"30\">\n<bunuriTransportate codScopOperatiune=\"101\" "
               "codTarifar=\"22030001\" denumireMarfa=\"Bere brună Ursuș\" cantitate=\"100\" codUnitateMasura=\"KGM\" "
               "greutateNeta=\"600\" greutateBruta=\"650\" valoareLeiFaraTva=\"1234567890\"/>\n"
               "<partenerComercial codTara=\"RO\" cod=\"RO87654321\" denumire=\"Țesătoria Bârlădeană SRL\"/>\n"
               "<dateTransport codTaraOrgTransport=\"RO\" codOrgTransport=\"11223344\" nrVehicul=\"B12ABC\" "
               "dataTransport=\"2026-11-30\"/>\n<documenteTransport tipDocument=\"30\" numarDocument=\"%1\" "
               "dataDocument=\"2026-11-30\"/>\n</notificare>\n</eTransport>\n")
        .arg(number)
        .toUtf8();
}

int Declarations(const QString& dir, int count)
{
    const QString folder = dir + QStringLiteral("/avize");
    QDir().mkpath(folder);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    Dataset& list = DeclarationList(dm, 0);
    list.Open();
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    std::vector<double> ms;
    std::vector<double> cpu;
    QStringList added;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/aviz_%1_%2.xml").arg(stamp).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(Notification(QStringLiteral("N%1-%2").arg(stamp).arg(i)));
        file.close();
        QElapsedTimer timer;
        const double cpuBefore = ProcessCpuMs();
        timer.start();
        qint64 id = 0;
        if (!ImportTransportXml(dm, path, list, &id)) {
            std::fprintf(stderr, "%s\n", qPrintable(dm.LastError));
            return 1;
        }
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(ProcessCpuMs() - cpuBefore);
        added << QString::number(id);
    }
    std::printf("declarations: median %.2f ms a file, min %.2f, max %.2f; cpu median %.2f ms (%d declarations in "
                "the list)\n",
                Median(ms), *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
                Median(cpu), list.RecordCount());
    // The files taken in leave, so that the next run starts from the same list.
    dm.db.Execute(QStringLiteral("delete from avize where id in (") + added.join(QLatin1Char(',')) +
                  QStringLiteral(")"));
    dm.db.Execute(QStringLiteral("delete from fisiere where cale like :f"),
                  {{QStringLiteral("f"), folder + QStringLiteral("/%")}});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QStringLiteral("make"))
        return Make(args[2], args[3].toInt(), args[4].toInt());
    if (args.size() >= 3 && args[1] == QStringLiteral("pass"))
        return Pass(args[2], args.value(3, QStringLiteral("partener")), args.value(4, QStringLiteral("1")).toInt());
    if (args.size() >= 4 && args[1] == QStringLiteral("status"))
        return Status(args[2], args[3].toInt());
    if (args.size() >= 4 && args[1] == QStringLiteral("declarations"))
        return Declarations(args[2], args[3].toInt());
    std::fprintf(stderr,
                 "usage: bench_list_keys make DIR INVOICES DECLARATIONS | pass DIR [SORT] [EVERY] | status DIR N | "
                 "declarations DIR N\n");
    return 2;
}
