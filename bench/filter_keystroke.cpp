// One filter keystroke on the sent list over a large app_db: the box's text changes, the list's
// filter is rebuilt and applied to the loaded rows, and the grid repaints what is visible. The box
// takes the focus first, as a user's click gives it, timed apart.
//   bench_filter_keystroke DIR [KEYSTROKES]   DIR as made by `bench_open_datamodule make DIR`
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include "cputime.h"
#include "anaf/maincontext.h"
#include "common/heap.h"
#include "app/invoicelist.h"
#include "common/shell.h"
#include "storage/tdm.h"
#include "keypress.h"
#include "quietshell.h"

namespace {

// Wall and cpu time of one step.
class Stopwatch
{
public:
    void Start()
    {
        m_cpu = ThreadCpuMs();
        m_wall.start();
    }
    void Stop(std::vector<double>& wall, std::vector<double>& cpu)
    {
        wall.push_back(double(m_wall.nsecsElapsed()) / 1e6);
        cpu.push_back(ThreadCpuMs() - m_cpu);
    }

private:
    QElapsedTimer m_wall;
    double m_cpu = 0;
};
} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    // Offscreen unless the script asks for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_filter_keystroke DIR [KEYSTROKES]\n");
        return 2;
    }
    const int keystrokes = args.size() > 2 ? args[2].toInt() : 40;

    QuietShell shell;
    Tdm dm({}, shell, args[1]);
    MainContext main;
    main.dm = &dm;
    InvoiceListPanel sent(InvoiceListPanel::Kind::Sent, main);
    sent.resize(924, 520);
    sent.show();
    sent.ListShow();
    QApplication::processEvents();
    QLineEdit* box = sent.FilterBox(QStringLiteral("partener"));

    // The partners' names as a plain in-memory column, for the floor.
    std::vector<QString> partners;
    {
        Dataset& list = dm.qFacturi;
        const DatasetFilter kept = list.Filter();
        list.SetFilter(DatasetFilter());
        const int column = list.FieldIndex(QStringLiteral("partener"));
        for (int r = 0; r < list.RecordCount(); ++r)
            partners.push_back(list.Value(r, column).toString());
        list.SetFilter(kept);
    }
    auto report = [](const char* what, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        double sum = 0;
        for (double v : values)
            sum += v;
        std::printf("%s: min %.2f ms, median %.2f ms, mean %.2f ms, max %.2f ms over %d\n", what, values.front(),
                    values[values.size() / 2], sum / double(values.size()), values.back(), int(values.size()));
    };
    std::printf("(%d rows listed)\n", int(partners.size()));

    // The user clicks into the partner box before typing: the box takes the focus as a click gives
    // it (the window active first, as the user's is), timed apart from the keystrokes.
    sent.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (!sent.isActiveWindow() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const int columnsBefore = dm.qFacturi.FilterColumnsMade();
    std::vector<double> focusTimes, focusCpu;
    Stopwatch focusTimer;
    focusTimer.Start();
    box->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    focusTimer.Stop(focusTimes, focusCpu);
    if (!box->hasFocus()) {
        std::fprintf(stderr, "the partner box did not take the focus (window active: %d)\n",
                     int(sent.isActiveWindow()));
        return 1;
    }
    std::printf("focus into the partner box, first time since the list was read: %.2f ms (cpu %.2f ms), %d filter "
                "column(s) laid out\n",
                focusTimes.front(), focusCpu.front(), dm.qFacturi.FilterColumnsMade() - columnsBefore);
    bool focusReported = false;

    // A word of plain letters and one with diacritics (two in five names have them), each typed and
    // erased again over and over: every key is one filter change.
    for (const QString& word : {QStringLiteral("client 99"), QStringLiteral("ștefănescu 9")}) {
        std::vector<double> times, cpuTimes;
        // The keystrokes into the empty box (the first letter of each round), apart: the first of
        // them is the list's first text filter since it was read.
        std::vector<double> firstTimes, firstCpu;
        int typed = 0;
        Stopwatch timer;
        for (int i = 0; i < keystrokes; ++i) {
            const bool typing = (i / word.size()) % 2 == 0;
            const bool first = typing && typed == 0;
            timer.Start();
            if (typing) {
                const QChar c = word.at(typed++);
                Press(box, c.toUpper().unicode(), QString(c));
            } else {
                Press(box, Qt::Key_Backspace, QString());
                --typed;
            }
            sent.Grid()->viewport()->repaint();
            QApplication::processEvents();
            timer.Stop(times, cpuTimes);
            if (first) {
                firstTimes.push_back(times.back());
                firstCpu.push_back(cpuTimes.back());
            }
        }
        while (typed-- > 0)
            Press(box, Qt::Key_Backspace, QString());
        // The same filters applied to the dataset alone: the data layer's share of a keystroke.
        std::vector<double> dataTimes, dataCpu;
        std::vector<double> dataFirst, dataFirstCpu; // the first letter alone
        for (int round = 0; round < 4; ++round) {
            for (int i = 1; i <= word.size(); ++i) {
                DatasetFilter filter;
                filter
                    .Like(QStringLiteral("partener"), QLatin1Char('%') + word.left(i).toUpper() + QLatin1Char('%'),
                          true)
                    .LessEq(QStringLiteral("status"), 11);
                timer.Start();
                dm.qFacturi.SetFilter(filter);
                timer.Stop(dataTimes, dataCpu);
                if (i == 1) {
                    dataFirst.push_back(dataTimes.back());
                    dataFirstCpu.push_back(dataCpu.back());
                }
            }
        }
        // The floor: the same prefixes looked for in a plain in-memory column of the partners' names.
        std::vector<double> floorTimes, floorCpu;
        std::vector<double> floorFirst, floorFirstCpu; // the first letter alone
        int found = 0;
        for (int round = 0; round < 4; ++round) {
            for (int i = 1; i <= word.size(); ++i) {
                const QString part = word.left(i);
                timer.Start();
                for (const QString& p : partners)
                    found += p.contains(part, Qt::CaseInsensitive) ? 1 : 0;
                timer.Stop(floorTimes, floorCpu);
                if (i == 1) {
                    floorFirst.push_back(floorTimes.back());
                    floorFirstCpu.push_back(floorCpu.back());
                }
            }
        }
        // As many loops for the first letter as there were rounds.
        while (floorFirst.size() < firstTimes.size()) {
            const QString part = word.left(1);
            timer.Start();
            for (const QString& p : partners)
                found += p.contains(part, Qt::CaseInsensitive) ? 1 : 0;
            timer.Stop(floorFirst, floorFirstCpu);
        }
        std::printf("== typing \"%s\" (%d matches over the prefixes)\n", word.toUtf8().constData(), found);
        report("filter keystroke on the sent list (box, filter, grid repaint), wall", times);
        report("  the same, cpu", cpuTimes);
        report("  of which the in-memory filter of the dataset, wall", dataTimes);
        report("  the same, cpu", dataCpu);
        report("floor: a plain contains loop over the partners, wall", floorTimes);
        report("  the same, cpu", floorCpu);
        report("first keystroke into the empty box, wall", firstTimes);
        report("  the same, cpu", firstCpu);
        report("  of which the in-memory filter of the dataset, wall", dataFirst);
        report("  the same, cpu", dataFirstCpu);
        std::printf("  the very first (the list's first text filter since it was read, the box focused before): %.2f "
                    "ms (cpu %.2f ms)\n",
                    firstTimes.front(), firstCpu.front());
        report("floor for the first letter alone, wall", floorFirst);
        report("  the same, cpu", floorFirstCpu);
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const auto low = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
        std::printf(
            "FIGURE|filter keystroke, %d invoices listed, typing \"%s\", %s, against a contains loop|median %.2f "
            "ms, min %.2f ms against %.2f / %.2f ms: %.2fx (min %.2fx; cpu %.2fx), %d keystrokes, %d loops; the "
            "dataset's filter alone %.2f ms\n",
            int(partners.size()), word.toUtf8().constData(), qPrintable(QGuiApplication::platformName()), median(times),
            low(times), median(floorTimes), low(floorTimes), median(times) / median(floorTimes),
            low(times) / low(floorTimes), median(cpuTimes) / median(floorCpu), int(times.size()),
            int(floorTimes.size()), median(dataTimes));
        if (!focusReported) {
            focusReported = true;
            std::printf("FIGURE|focus into the partner box, first time since the list was read, %d invoices listed, "
                        "%s, against a contains loop for \"%s\"|%.2f ms (cpu %.2f ms) against %.2f ms: %.2fx; "
                        "the very first keystroke after it %.2f ms (%.2fx)\n",
                        int(partners.size()), qPrintable(QGuiApplication::platformName()),
                        word.left(1).toUtf8().constData(), focusTimes.front(), focusCpu.front(), median(floorFirst),
                        focusTimes.front() / median(floorFirst), firstTimes.front(),
                        firstTimes.front() / median(floorFirst));
        }
        // The rounds after the first: the box emptied and typed into again.
        const std::vector<double> again(firstTimes.begin() + 1, firstTimes.end());
        const std::vector<double> againCpu(firstCpu.begin() + 1, firstCpu.end());
        if (again.empty())
            continue; // too few keystrokes for a second round
        std::printf("FIGURE|first keystroke into the emptied partner box, %d invoices listed, \"%s\", %s, against a "
                    "contains loop for that letter|median %.2f ms, min %.2f ms against %.2f / %.2f ms: %.2fx (min "
                    "%.2fx; cpu %.2fx), %d rounds; the very first since the list was read %.2f ms (%.2fx)\n",
                    int(partners.size()), word.toUtf8().constData(), qPrintable(QGuiApplication::platformName()),
                    median(again), low(again), median(floorFirst), low(floorFirst), median(again) / median(floorFirst),
                    low(again) / low(floorFirst), median(againCpu) / median(floorFirstCpu), int(again.size()),
                    firstTimes.front(), firstTimes.front() / median(floorFirst));
    }
    return 0;
}
