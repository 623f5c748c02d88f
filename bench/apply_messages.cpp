// Applying a company's message list to a large app_db: 10 pages of 500 messages (new received
// invoices, received invoices already listed, errors for sent invoices, invoices of other
// programs) matched against and written into `facturi`. The pages are built in memory: the
// transfer is not part of the figure, the matching, the writes and the lists' updates are.
//   bench_apply_messages make DIR INVOICES   builds DIR/app_db with INVOICES rows (half sent, half received)
//   bench_apply_messages apply DIR [RUNS]    applies the pages RUNS times, each on a fresh copy of the
//                                            file, and prints the times of the application alone
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "anaf/maincontext.h"
#include "common/heap.h"
#include "efactura/messagelist.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "quietshell.h"

namespace {

constexpr int kPages = 10;
constexpr int kPerPage = 500;

int Make(const QString& dir, int invoices)
{
    QDir().mkpath(dir);
    QFile::remove(dir + QStringLiteral("/app_db"));
    QuietShell shell;
    Tdm dm({}, shell, dir);
    dm.db.Execute(QStringLiteral("PRAGMA synchronous=0"));
    Transaction tx(dm.db);
    for (int i = 1; i <= invoices; ++i) {
        const bool sent = i % 2 == 0;
        dm.db.Execute(
            QStringLiteral("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,idincarcare,id_anaf,status,"
                           "incarcat,adaugat,partener,detalii,vftva19,vtva19,sters) values (:id,:tip,12345678,"
                           "87654321,'2024-01-05',:nr,:idx,:anaf,:st,'2024-01-05 10:00:00',"
                           "'2024-01-05 10:00:00','Partener SRL','detalii',100,19,0)"),
            {{QStringLiteral("id"), i},
             {QStringLiteral("tip"), sent ? 0 : 1},
             {QStringLiteral("nr"), QStringLiteral("F%1").arg(i)},
             {QStringLiteral("idx"), QString::number(4000000000LL + i)},
             {QStringLiteral("anaf"), sent && i % 4 == 0 ? QVariant() : QVariant(QString::number(i))},
             {QStringLiteral("st"), sent ? 3 : 3}});
    }
    dm.db.Execute(QStringLiteral("insert into cifuri (cif,nume) values (12345678,'Firma')"));
    SetConfigValue(dm, QStringLiteral("descarca_facturi_alte_programe"), QStringLiteral("True"));
    tx.Commit();
    return 0;
}

// 60 % new received invoices, 20 % received invoices already listed, 10 % errors for sent
// invoices, 10 % invoices of other programs.
std::vector<MessagePage> Pages(int invoices)
{
    std::vector<MessagePage> pages;
    int n = 0;
    for (int p = 0; p < kPages; ++p) {
        MessagePage page;
        page.hasMessages = true;
        page.totalPages = kPages;
        for (int m = 0; m < kPerPage; ++m, ++n) {
            ListMessage message;
            message.dataCreare = QStringLiteral("202401151230");
            message.cif = QStringLiteral("12345678");
            message.detalii = QStringLiteral("Factura cu id_incarcare=%1").arg(n);
            message.id = QString::number(3000000000LL + n);
            const int kind = n % 10;
            const int existing = 1 + (n * 7919) % std::max(1, invoices);
            if (kind < 6) {
                message.tip = QStringLiteral("FACTURA PRIMITA");
                message.idSolicitare = QString::number(6000000000LL + n);
            } else if (kind < 8) {
                message.tip = QStringLiteral("FACTURA PRIMITA");
                message.idSolicitare = QString::number(4000000000LL + (existing | 1));
            } else if (kind < 9) {
                message.tip = QStringLiteral("ERORI FACTURA");
                message.idSolicitare = QString::number(4000000000LL + (existing & ~1));
            } else {
                message.tip = QStringLiteral("FACTURA TRIMISA");
                message.idSolicitare = QString::number(7000000000LL + n);
            }
            page.messages.push_back(message);
        }
        pages.push_back(page);
    }
    return pages;
}

int Apply(const QString& dir, int runs)
{
    const QString source = dir + QStringLiteral("/app_db");
    const QString work = dir + QStringLiteral("/run");
    std::vector<double> times;
    int invoices = 0;
    for (int run = 0; run < runs; ++run) {
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        if (!QFile::copy(source, work + QStringLiteral("/app_db")))
            return 1;
        QuietShell shell;
        Tdm dm({}, shell, work);
        invoices = dm.db.Scalar(QStringLiteral("select count(*) from facturi")).toInt();
        MainContext main;
        main.dm = &dm;
        const std::vector<MessagePage> pages = Pages(invoices);
        QString result = QStringLiteral("ok");
        QElapsedTimer timer;
        timer.start();
        const MessagesApplied applied = ApplyMessagePages(main, pages, result);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (result != QLatin1String("ok") || applied.added + applied.updated < kPages * kPerPage * 8 / 10) {
            std::fprintf(stderr, "unexpected: result %s, %d added, %d updated\n", result.toUtf8().constData(),
                         applied.added, applied.updated);
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("apply %d messages to %d invoices: min %.1f ms, median %.1f ms, max %.1f ms (%d runs)\n",
                kPages * kPerPage, invoices, times.front(), times[times.size() / 2], times.back(), runs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QStringLiteral("make"))
        return Make(args[2], args[3].toInt());
    if (args.size() >= 3 && args[1] == QStringLiteral("apply"))
        return Apply(args[2], args.size() > 3 ? args[3].toInt() : 5);
    std::fprintf(stderr, "usage: bench_apply_messages make DIR INVOICES | apply DIR [RUNS]\n");
    return 2;
}
