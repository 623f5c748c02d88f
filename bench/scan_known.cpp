// The folder scan over a watched folder whose invoices are all stored already: the cost should be
// about what hashing the files costs (one MD5 and one indexed lookup per file). The data is like
// users' data: long file and partner names with diacritics, 1.5 % deleted rows.
//   bench_scan_known make DIR [FILES] [INVOICES]
//       builds DIR/app_db and DIR/watched with FILES known invoices; with INVOICES, the sent list
//       holds that many invoices in all, each with its stored file (a company's grown database)
//   bench_scan_known import DIR N [reload]      takes N new invoices into the sent list the way an
//       accepted file of the scan is taken in (the validator left out), and prints the median time a
//       file; "reload" also reads the whole list again after each file, as the scan once did
//   bench_scan_known scan DIR [FOLDER]         opens the data module and scans FOLDER (default DIR/watched)
//   bench_scan_known scan-times DIR N          scans DIR/watched N times in one process (for profiles)
//   bench_scan_known scan-window DIR [FOLDER]  the same through the application's own shell: a shown
//       window (caption, status text, busy bar) under the platform QT_QPA_PLATFORM names
// Each scan prints the time of the scan alone (the data module's opening not counted).
#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "cputime.h"
#include "anaf/maincontext.h"
#include "app/gprogressbar.h"
#include "common/heap.h"
#include "app/widgetshell.h"
#include "common/shell.h"
#include "common/ublnamespaces.h"
#include "efactura/importsent.h"
#include "efactura/intake.h"
#include "storage/config.h"
#include "storage/filestore.h"
#include "storage/tdm.h"
#include "quietshell.h"
#include "sampleinvoice.h"

namespace {

// Partner names as users have them: long, four in ten with diacritics.
QString PartnerName(int i)
{
    static const char* const names[] = {"Întreprinderea Șoimul Brașov SRL", "Popescu & Fiii Distribuție SNC",
                                        "Client Industrial Constanta SRL", "Țesătoria Mureșul Târgu Mureș SA",
                                        "Alpha Logistic Services Bucuresti SRL"};
    return QString::fromUtf8(names[i % 5]) + QStringLiteral(" %1").arg(i % 5000);
}

// A watched invoice's file name: long, with the partner's name and its diacritics.
QString WatchedName(int i)
{
    return QStringLiteral("Factura_FCT-%1_%2.xml")
        .arg(i, 5, 10, QLatin1Char('0'))
        .arg(PartnerName(i).replace(QLatin1Char(' '), QLatin1Char('_')));
}

// The invoice's bytes, with a partner named with diacritics.
QByteArray UserInvoice(int i)
{
    return SampleInvoice(i).replace("Produs de test", PartnerName(i).toUtf8());
}

// The rest of a grown database: invoices up to `invoices` in the sent list, each with its stored
// file, written straight into the tables (what years of imports leave behind): 1.5 % of the
// invoices deleted ("Sterge"), 1.5 % of the stored files replaced by a later version.
void AddInvoices(Tdm& dm, int invoices)
{
    const int have = dm.db.Scalar(QStringLiteral("select count(*) from facturi")).toInt();
    if (have >= invoices)
        return;
    Transaction tx(dm.db);
    qint64 fileId = dm.db.Scalar(QStringLiteral("select coalesce(max(id),0) from fisiere")).toLongLong();
    for (int i = have + 1; i <= invoices; ++i) {
        const QByteArray bytes = UserInvoice(1000000 + i);
        const QString md5 =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
        ++fileId;
        dm.db.Execute(QStringLiteral("insert into fisiere (id,fisier,crc,cale,incarcat,sters) values "
                                     "(:id,:fisier,:crc,:cale,'2024-01-01 10:00:00',0)"),
                      {{QStringLiteral("id"), fileId},
                       {QStringLiteral("fisier"), bytes},
                       {QStringLiteral("crc"), md5},
                       {QStringLiteral("cale"), QStringLiteral("/arhiva/2024/%1").arg(WatchedName(1000000 + i))}});
        if (i % 200 < 3) {
            // A later version of the same file: the earlier row stays, deleted.
            dm.db.Execute(QStringLiteral("update fisiere set sters=1 where id=:id"), {{QStringLiteral("id"), fileId}});
            ++fileId;
            const QByteArray later = bytes + "<!-- v2 -->\n";
            dm.db.Execute(
                QStringLiteral("insert into fisiere (id,fisier,crc,cale,incarcat,sters) values "
                               "(:id,:fisier,:crc,:cale,'2024-01-02 10:00:00',0)"),
                {{QStringLiteral("id"), fileId},
                 {QStringLiteral("fisier"), later},
                 {QStringLiteral("crc"),
                  QString::fromLatin1(QCryptographicHash::hash(later, QCryptographicHash::Md5).toHex().toUpper())},
                 {QStringLiteral("cale"), QStringLiteral("/arhiva/2024/%1").arg(WatchedName(1000000 + i))}});
        }
        // Uploaded long ago, with the authority's 10-digit indexes, and their archives kept.
        dm.db.Execute(QStringLiteral("insert into facturi (id,tip,idfisier,cif,cifcl,data_f,numar_f,adaugat,sters,"
                                     "status,cod,partener,total0,vftva19,vtva19,moneda,idincarcare,id_anaf) values "
                                     "(:id,0,:idfisier,12345678,:cifcl,:data,:numar,'2024-01-01 10:00:00',:sters,7,"
                                     "'380',:partener,0,100,19,'RON',5000000000+:id,3000000000+:id)"),
                      {{QStringLiteral("id"), i},
                       {QStringLiteral("idfisier"), fileId},
                       {QStringLiteral("cifcl"), 10000000 + i % 5000},
                       {QStringLiteral("data"), QStringLiteral("2024-%1-%2")
                                                    .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                                    .arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
                       {QStringLiteral("numar"), QStringLiteral("FCT%1").arg(i)},
                       {QStringLiteral("sters"), i % 200 >= 197 ? 1 : 0},
                       {QStringLiteral("partener"), PartnerName(i)}});
    }
    tx.Commit();
}

int Make(const QString& dir, int files, int invoices)
{
    const QString watched = dir + QStringLiteral("/watched");
    QDir().mkpath(watched);
    QDir().mkpath(dir + QStringLiteral("/empty"));
    QuietShell shell;
    Tdm dm({}, shell, dir);
    SetConfigValue(dm, QStringLiteral("eFPath"), watched);
    dm.db.Execute(QStringLiteral("PRAGMA synchronous=0"));
    AddInvoices(dm, invoices);
    if (dm.db
            .Scalar(QStringLiteral("select count(*) from fisiere where cale like :w || '/%'"),
                    {{QStringLiteral("w"), watched}})
            .toInt() >= files)
        return 0;
    Transaction tx(dm.db);
    for (int i = 1; i <= files; ++i) {
        const QString path = watched + QLatin1Char('/') + WatchedName(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        file.write(UserInvoice(i));
        file.close();
        const qint64 id = StoreFile(dm, path);
        // 1.5 % of their stored rows deleted: a deleted row still makes its file known.
        if (i % 200 < 3)
            dm.db.Execute(QStringLiteral("update fisiere set sters=1 where id=:id"), {{QStringLiteral("id"), id}});
    }
    tx.Commit();
    return 0;
}

int Scan(Shell& shell, const QString& dir, const QString& folder, int times = 1)
{
    // Any file taken for new would need the validator: make that fail at once and show up.
    qputenv("TIVRA_JAVA", "/nonexistent/java");
    qputenv("TIVRA_DOWNLOAD_BASE", "");
    Tdm dm({}, shell, dir);
    SetConfigValue(dm, QStringLiteral("eFPath"), folder);
    MainContext main;
    main.dm = &dm;
    std::vector<double> walls;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer timer;
        const double cpuBefore = ProcessCpuMs();
        timer.start();
        ScanInvoiceFolder(main);
        walls.push_back(double(timer.nsecsElapsed()) / 1e6);
        std::printf("scan: %.1f ms, cpu %.1f ms (%d invoices in the sent list)\n", walls.back(),
                    ProcessCpuMs() - cpuBefore, dm.qFacturi.RecordCount());
    }
    if (times > 1) {
        std::sort(walls.begin(), walls.end());
        std::printf("scans in one process: min %.1f ms, median %.1f ms over %d\n", walls.front(),
                    walls[walls.size() / 2], times);
    }
    const int errors = dm.db.Scalar(QStringLiteral("select count(*) from log where acces='Eroare'")).toInt();
    if (errors > 0)
        std::fprintf(stderr, "%d files were not known\n", errors);
    return errors > 0 ? 1 : 0;
}

// A usual UBL invoice of the company 12345678, numbered `number`.
QByteArray UblInvoice(const QByteArray& number)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
)" TIVRA_UBL_INVOICE_ROOT R"(
 <cbc:ID>)" +
           number +
           R"(</cbc:ID><cbc:IssueDate>2026-11-30</cbc:IssueDate><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
 <cac:AccountingSupplierParty><cac:Party>
  <cac:PartyTaxScheme><cbc:CompanyID>RO12345678</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
  <cac:PartyLegalEntity><cbc:RegistrationName>Furnizor Bench SRL</cbc:RegistrationName></cac:PartyLegalEntity>
 </cac:Party></cac:AccountingSupplierParty>
 <cac:AccountingCustomerParty><cac:Party>
  <cac:PartyTaxScheme><cbc:CompanyID>RO87654321</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
  <cac:PartyLegalEntity><cbc:RegistrationName>Client Bench SA</cbc:RegistrationName></cac:PartyLegalEntity>
 </cac:Party></cac:AccountingCustomerParty>
 <cac:TaxTotal><cbc:TaxAmount currencyID="RON">190.00</cbc:TaxAmount>
  <cac:TaxSubtotal><cbc:TaxableAmount currencyID="RON">1000.00</cbc:TaxableAmount><cbc:TaxAmount currencyID="RON">190.00</cbc:TaxAmount>
   <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19.00</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>
 </cac:TaxTotal>
</Invoice>
)";
}

int Import(const QString& dir, int count, bool reloadEach)
{
    const QString folder = dir + QStringLiteral("/new");
    QDir().mkpath(folder);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    if (!dm.db.Scalar(QStringLiteral("select cif from cifuri where cif=12345678")).isValid())
        dm.db.Execute(QStringLiteral("insert into cifuri (cif) values (12345678)"));
    const QByteArray stamp = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    std::vector<double> ms;
    std::vector<double> cpu; // of this process: the work a file costs, without the waits for the disk
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/nou_%1_%2.xml").arg(QString::fromLatin1(stamp)).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(UblInvoice("B" + stamp + "-" + QByteArray::number(i)));
        file.close();
        QElapsedTimer timer;
        const double cpuBefore = ProcessCpuMs();
        timer.start();
        if (!ImportSentInvoice(dm, path)) {
            std::fprintf(stderr, "%s\n", dm.LastError.toUtf8().constData());
            return 1;
        }
        if (reloadEach)
            dm.qFacturi.Refresh();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(ProcessCpuMs() - cpuBefore);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("import%s: median %.1f ms a file, min %.1f, max %.1f; cpu median %.2f ms, min %.2f (%d invoices in "
                "the sent list)\n",
                reloadEach ? " and reload" : "", ms[ms.size() / 2], ms.front(), ms.back(), cpu[cpu.size() / 2],
                cpu.front(), dm.qFacturi.RecordCount());
    return 0;
}

// The application's shell over a shown window with the parts a scan touches.
int ScanInWindow(const QString& dir, const QString& folder)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* status = new QLabel(&window);
    auto* progress = new TGProgressBar(&window);
    layout->addWidget(status);
    layout->addWidget(progress);
    progress->hide();
    window.resize(800, 600);
    window.show();
    QApplication::processEvents();
    WidgetShell shell;
    shell.Attach(&window, status, progress, {});
    shell.SetStandardCaption(QStringLiteral("Tivra eFactura"));
    return Scan(shell, dir, folder);
}
} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QStringLiteral("make"))
        return Make(args[2], args.size() > 3 ? args[3].toInt() : 10000, args.size() > 4 ? args[4].toInt() : 0);
    const QString folder = args.size() > 3 ? args[3] : args.value(2) + QStringLiteral("/watched");
    if (args.size() >= 4 && args[1] == QStringLiteral("scan-times")) {
        QuietShell shell;
        return Scan(shell, args[2], args[2] + QStringLiteral("/watched"), args[3].toInt());
    }
    if (args.size() >= 3 && args[1] == QStringLiteral("scan")) {
        QuietShell shell;
        return Scan(shell, args[2], folder);
    }
    if (args.size() >= 4 && args[1] == QStringLiteral("import"))
        return Import(args[2], args[3].toInt(), args.value(4) == QStringLiteral("reload"));
    if (args.size() >= 3 && args[1] == QStringLiteral("scan-window"))
        return ScanInWindow(args[2], folder);
    std::fprintf(stderr, "usage: bench_scan_known make DIR [FILES] [INVOICES] | scan DIR [FOLDER] | scan-window DIR "
                         "[FOLDER]\n");
    return 2;
}
