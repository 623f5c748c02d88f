// The sent list's document numbers measured for their column's width, on the program's main window
// over an app_db whose invoices all have numbers of 30 characters: a text typed into the number box
// that keeps every row (the rows shown anew, measured again from the first) and erased again, round
// after round. Timed: how long the window thread is held at a time while the numbers are measured
// (the longest of its event loop's turns after the one that repaints the grid), and how long until
// every number is measured; the floor is the longest turn of the same loop, idle, for as long.
//   bench_number_width DIR [ROUNDS]   DIR as made by number_width.sh
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include "app/grid.h"
#include "app/invoicelist.h"
#include "common/heap.h"
#include "mainwindow.h"
#include "storage/tdm.h"

namespace {
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Turns
{
    double first = 0;   // the turn that repaints the grid
    double longest = 0; // the longest of the others
    double total = 0;   // until every number is measured (or for as long, idle)
};

// Turns of the event loop while `busy` holds, or for `ms` when given.
Turns RunLoop(const std::function<bool()>& busy, double ms = -1)
{
    Turns turns;
    QElapsedTimer all;
    all.start();
    bool first = true;
    while (ms < 0 ? busy() : all.nsecsElapsed() / 1e6 < ms) {
        QElapsedTimer turn;
        turn.start();
        QApplication::processEvents(QEventLoop::AllEvents);
        const double took = turn.nsecsElapsed() / 1e6;
        if (first)
            turns.first = took;
        else
            turns.longest = std::max(turns.longest, took);
        first = false;
    }
    turns.total = all.nsecsElapsed() / 1e6;
    return turns;
}
} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    TivraApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_number_width DIR [ROUNDS]\n");
        return 2;
    }
    const int rounds = args.size() > 2 ? args[2].toInt() : 20;
    BenchMainWindow main(args[1]);
    if (!main.WaitUntilIdle())
        return 1;
    InvoiceListPanel* sent = main.Window().transmise;
    const GridModel* model = sent->ListGrid()->Model();
    QLineEdit* box = sent->FilterBox(QStringLiteral("numar_f"));
    RunLoop([&] { return !model->NumbersMeasured(); });
    std::vector<double> longest, total, first, floor;
    for (int round = 0; round < rounds; ++round) {
        box->setText(round % 2 ? QString() : QStringLiteral("FACT"));
        const Turns measured = RunLoop([&] { return !model->NumbersMeasured(); });
        const Turns idle = RunLoop({}, measured.total);
        longest.push_back(measured.longest);
        total.push_back(measured.total);
        first.push_back(measured.first);
        floor.push_back(idle.longest);
    }
    std::printf("rows %d, column %d px\n", main.Dm().qFacturi.RecordCount(),
                sent->Grid()->columnWidth(sent->ListGrid()->ColumnOf(QStringLiteral("numar_f"))));
    std::printf("FIGURE|longest turn while measuring (ms, median of %d)|%.2f\n", rounds, Median(longest));
    std::printf("FIGURE|longest turn idle for as long (ms, floor)|%.2f\n", Median(floor));
    std::printf("FIGURE|until every number is measured (ms)|%.1f\n", Median(total));
    std::printf("FIGURE|the turn that repaints the grid (ms)|%.2f\n", Median(first));
    return 0;
}
