// The folder scan over a watched folder whose invoices are all stored already: the cost should be
// about what hashing the files costs (one MD5 and one indexed lookup per file).
//   bench_scan_known make DIR [FILES]   builds DIR/app_db and DIR/watched with FILES known invoices
//   bench_scan_known scan DIR [FOLDER]  opens the data module and scans FOLDER (default DIR/watched)
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "common/maincontext.h"
#include "common/shell.h"
#include "efactura/intake.h"
#include "storage/config.h"
#include "storage/filestore.h"
#include "storage/tdm.h"
#include "quietshell.h"

namespace {

// A usual invoice of a few KB, different for every number.
QByteArray Invoice(int number)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice><ID>FCT" + QByteArray::number(number) + "</ID>\n";
    for (int line = 0; line < 20; ++line)
        xml += "  <InvoiceLine><ID>" + QByteArray::number(line) +
               "</ID><Item><Name>Produs de test cu o descriere ceva mai lunga</Name></Item>"
               "<Price><PriceAmount currencyID=\"RON\">100.00</PriceAmount></Price></InvoiceLine>\n";
    return xml + "</Invoice>\n";
}

int Make(const QString& dir, int files)
{
    const QString watched = dir + QStringLiteral("/watched");
    QDir().mkpath(watched);
    QDir().mkpath(dir + QStringLiteral("/empty"));
    QuietShell shell;
    Tdm dm({}, shell, dir);
    SetConfigValue(dm, QStringLiteral("eFPath"), watched);
    if (dm.db.Scalar(QStringLiteral("select count(*) from fisiere")).toInt() >= files)
        return 0;
    dm.db.Execute(QStringLiteral("PRAGMA synchronous=0"));
    Transaction tx(dm.db);
    for (int i = 1; i <= files; ++i) {
        const QString path = watched + QStringLiteral("/factura_%1.xml").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        file.write(Invoice(i));
        file.close();
        StoreFile(dm, path);
    }
    tx.Commit();
    return 0;
}

int Scan(const QString& dir, const QString& folder)
{
    // Any file taken for new would need the validator: make that fail at once and show up.
    qputenv("TIVRA_JAVA", "/nonexistent/java");
    qputenv("TIVRA_DOWNLOAD_BASE", "");
    QuietShell shell;
    Tdm dm({}, shell, dir);
    SetConfigValue(dm, QStringLiteral("eFPath"), folder);
    MainContext main;
    main.dm = &dm;
    ScanInvoiceFolder(main);
    const int errors = dm.db.Scalar(QStringLiteral("select count(*) from log where acces='Eroare'")).toInt();
    if (errors > 0)
        std::fprintf(stderr, "%d files were not known\n", errors);
    return errors > 0 ? 1 : 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QStringLiteral("make"))
        return Make(args[2], args.size() > 3 ? args[3].toInt() : 10000);
    if (args.size() >= 3 && args[1] == QStringLiteral("scan"))
        return Scan(args[2], args.size() > 3 ? args[3] : args[2] + QStringLiteral("/watched"));
    std::fprintf(stderr, "usage: bench_scan_known make DIR [FILES] | scan DIR [FOLDER]\n");
    return 2;
}
