// The sent list after a pass has written ten of its invoices (five taken in, five whose status
// changed, as a folder intake and the status pass after it write them), on the program's main
// window over a large app_db: the rows written read back and placed (Dataset::RefreshRecords of the
// ids the pass wrote, what the passes do) and, after those rounds in the same process, the whole
// list read again (Dataset::Refresh, what they did), each with the grid's repaint; after each, the
// next keystroke into the partner box (the real box, a real key, the box focused as a click gives
// it), against a contains loop over the partners' names for that letter (its floor).
//   bench_list_reread DIR [ROUNDS]   DIR as made by `bench_open_datamodule make DIR`
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include "app/invoicelist.h"
#include "common/heap.h"
#include "keypress.h"
#include "mainwindow.h"
#include "storage/database.h"
#include "storage/tdm.h"
#include "userdata.h"

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Min(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

struct Times
{
    std::vector<double> wall, cpu;
};

} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    TivraApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_list_reread DIR [ROUNDS]\n");
        return 2;
    }
    const int rounds = args.size() > 2 ? args[2].toInt() : 20;
    BenchMainWindow main(args[1]);
    if (!main.WaitUntilIdle())
        return 1;
    Tdm& dm = main.Dm();
    Dataset& list = dm.qFacturi;
    InvoiceListPanel* sent = main.Window().transmise;
    QLineEdit* box = sent->FilterBox(QStringLiteral("partener"));
    main.Window().activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (!main.Window().isActiveWindow() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    box->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();

    // The floor's column: the partners' names listed, as plain strings in memory.
    std::vector<QString> partners;
    const int partnerColumn = list.FieldIndex(QStringLiteral("partener"));
    for (int r = 0; r < list.RecordCount(); ++r)
        partners.push_back(list.Value(r, partnerColumn).toString());
    const QString letter = QStringLiteral("c");

    qint64 nextId = dm.db.Scalar(QStringLiteral("select max(id)+1 from facturi")).toLongLong();
    Times placed, reread, keyPlaced, keyReread, floor;
    // The rows placed first, round after round; then the whole list read again, which drops what
    // the rounds before had laid out (the keys, the partners' column) and would burden the next
    // round of the other kind. The floor runs in every round, right after the keystroke.
    for (int round = 0; round < rounds; ++round) {
        const bool whole = round >= rounds / 2;
        // The pass: five invoices taken in (today's, among the newest), five others change status.
        ChangedRows written(dm.db, QStringLiteral("facturi"));
        {
            Transaction tx(dm.db);
            for (int k = 0; k < 5; ++k, ++nextId)
                dm.db.Execute(QStringLiteral("insert into facturi (id,tip,idfisier,cif,cifcl,data_f,numar_f,adaugat,"
                                             "status,cod,partener,total0,vftva19,vtva19,moneda,sters) values "
                                             "(:id,0,:id,12345678,87654321,'2024-12-14',:n,'2024-12-14 10:00:00',1,"
                                             "'380',:p,0,100.5,19.1,'RON',0)"),
                              {{QStringLiteral("id"), nextId},
                               {QStringLiteral("n"), QStringLiteral("FCT%1").arg(nextId)},
                               {QStringLiteral("p"), BenchPartnerName(nextId)}});
            for (int k = 0; k < 5; ++k) {
                const QVariant id = list.Value((round * 7919 + k * 104729) % list.RecordCount(), QStringLiteral("id"));
                dm.db.Execute(QStringLiteral("update facturi set status=3,id_anaf=:a where id=:id"),
                              {{QStringLiteral("id"), id}, {QStringLiteral("a"), QString::number(5000000 + round)}});
            }
            tx.Commit();
        }
        const QVariantList ids = written.Ids();
        Times& read = whole ? reread : placed;
        const double cpu = ThreadCpuMs();
        QElapsedTimer clock;
        clock.start();
        if (whole)
            list.Refresh();
        else
            list.RefreshRecords(ids);
        sent->Grid()->viewport()->repaint();
        QApplication::processEvents();
        read.wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        read.cpu.push_back(ThreadCpuMs() - cpu);

        // The next keystroke into the partner box, then the box emptied again (not timed).
        Times& key = whole ? keyReread : keyPlaced;
        const double keyCpu = ThreadCpuMs();
        clock.restart();
        Press(box, Qt::Key_C, letter);
        sent->Grid()->viewport()->repaint();
        QApplication::processEvents();
        key.wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        key.cpu.push_back(ThreadCpuMs() - keyCpu);
        Press(box, Qt::Key_Backspace, QString());
        QApplication::processEvents();
        // On stdout: the benchmark scripts drop the toolkit's chatter on stderr.
        if (!box->text().isEmpty())
            std::printf("round %d: the partner box still holds \"%s\", %d rows listed\n", round,
                        qPrintable(box->text()), list.RecordCount());

        // The floor: the same letter looked for in a plain in-memory column of the names.
        int found = 0;
        const double floorCpu = ThreadCpuMs();
        clock.restart();
        for (const QString& p : partners)
            found += p.contains(letter, Qt::CaseInsensitive) ? 1 : 0;
        floor.wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        floor.cpu.push_back(ThreadCpuMs() - floorCpu);
        if (found == 0)
            std::fprintf(stderr, "no partner holds the letter\n");
    }
    const QString platform = QGuiApplication::platformName();
    const int rows = list.RecordCount();
    std::printf("%d rows listed; %d rounds of each\n", rows, rounds / 2);
    std::printf("FIGURE|the sent list after a pass wrote 10 of its invoices, %d listed, %s: the rows read back and "
                "placed, against the whole list read again (each with the grid's repaint)|median %.1f ms, min %.1f "
                "ms (cpu %.1f ms) against %.1f / %.1f ms (cpu %.1f ms): %.0fx less, %d rounds each\n",
                rows, qPrintable(platform), Median(placed.wall), Min(placed.wall), Median(placed.cpu),
                Median(reread.wall), Min(reread.wall), Median(reread.cpu), Median(reread.wall) / Median(placed.wall),
                int(placed.wall.size()));
    std::printf("FIGURE|the next keystroke into the partner box after it, %d listed, %s, against a contains loop for "
                "\"%s\"|after the rows placed: median %.2f ms, min %.2f ms (%.2fx, cpu %.2fx); after the whole list "
                "read again: median %.2f ms (%.2fx); floor median %.2f ms, min %.2f ms\n",
                rows, qPrintable(platform), qPrintable(letter), Median(keyPlaced.wall), Min(keyPlaced.wall),
                Median(keyPlaced.wall) / Median(floor.wall), Median(keyPlaced.cpu) / Median(floor.cpu),
                Median(keyReread.wall), Median(keyReread.wall) / Median(floor.wall), Median(floor.wall),
                Min(floor.wall));
    return 0;
}
