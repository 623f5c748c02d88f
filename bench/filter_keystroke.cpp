// One filter keystroke on the sent list over a large app_db: the box's text changes, the list's
// filter is rebuilt and applied to the loaded rows, and the grid repaints what is visible.
//   bench_filter_keystroke DIR [KEYSTROKES]   DIR as made by `bench_open_datamodule make DIR`
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include "app/invoicelist.h"
#include "common/maincontext.h"
#include "common/shell.h"
#include "storage/tdm.h"
#include "quietshell.h"

namespace {

void Press(QWidget* widget, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}
} // namespace

int main(int argc, char** argv)
{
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

    // Type "client 99" and erase it again, over and over: each key is one filter change.
    const QString word = QStringLiteral("client 99");
    std::vector<double> times;
    int typed = 0;
    QElapsedTimer timer;
    for (int i = 0; i < keystrokes; ++i) {
        const bool typing = (i / word.size()) % 2 == 0;
        timer.start();
        if (typing) {
            const QChar c = word.at(typed++);
            Press(box, c.toUpper().unicode(), QString(c));
        } else {
            Press(box, Qt::Key_Backspace, QString());
            --typed;
        }
        sent.Grid()->viewport()->repaint();
        QApplication::processEvents();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The same filters applied to the dataset alone: the data layer's share of a keystroke.
    std::vector<double> dataTimes;
    for (int i = 1; i <= word.size(); ++i) {
        DatasetFilter filter;
        filter.Like(QStringLiteral("partener"), QLatin1Char('%') + word.left(i).toUpper() + QLatin1Char('%'), true)
            .LessEq(QStringLiteral("status"), 11);
        timer.start();
        dm.qFacturi.SetFilter(filter);
        dataTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The floor: the same prefixes looked for in a plain in-memory column of the partners' names.
    std::vector<QString> partners;
    {
        Dataset& list = dm.qFacturi;
        list.SetFilter(DatasetFilter());
        const int column = list.FieldIndex(QStringLiteral("partener"));
        for (int r = 0; r < list.RecordCount(); ++r)
            partners.push_back(list.Value(r, column).toString());
    }
    std::vector<double> floorTimes;
    int found = 0;
    for (int i = 1; i <= word.size(); ++i) {
        const QString part = word.left(i);
        timer.start();
        for (const QString& p : partners)
            found += p.contains(part, Qt::CaseInsensitive) ? 1 : 0;
        floorTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("(%d rows, %d matches over the prefixes)\n", int(partners.size()), found);
    auto report = [](const char* what, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        double sum = 0;
        for (double v : values)
            sum += v;
        std::printf("%s: min %.2f ms, median %.2f ms, mean %.2f ms, max %.2f ms over %d\n", what, values.front(),
                    values[values.size() / 2], sum / double(values.size()), values.back(), int(values.size()));
    };
    report("filter keystroke on the sent list (box, filter, grid repaint)", times);
    report("  of which the in-memory filter of the dataset", dataTimes);
    report("floor: a plain contains loop over the partners", floorTimes);
    return 0;
}
