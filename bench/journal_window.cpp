// The error journal at a million rows: app_db with 900,000 listed errors among 1,000,000 log rows
// (what years of a folder scan meeting a broken converter leave). Times, each in its own process:
//   make DIR        writes DIR/app_db
//   check DIR       the check a failing tool makes before each journal row (a listed row with its
//                   text?), the statement src/tools/invoicetools.cpp runs, 200 times, against the
//                   statement it ran before (the index of category and flag alone)
//   window DIR      the journal window ("Vizualizare log erori") from show() to its first frame out,
//                   against the list it read before (every listed error, sorted), read the same way
//   clear DIR       "Goleste jurnalul" on the shown window, from the click to the list read again;
//                   then its statement without the journal's indexes (as before), rolled back
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDateTime>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>

#include "app/tflog.h"
#include "common/heap.h"
#include "quietshell.h"
#include "storage/dataset.h"
#include "storage/tdm.h"

namespace {
constexpr int kRows = 1000000;

QString Text(int i)
{
    // Tool failures repeat (the same converter failing for every file), with the file named.
    return QStringLiteral("Eroare transformare factura!!!\nxmltopdfinv.jar, cod de iesire 1:\n"
                          "Exception in thread \"main\" java.io.IOException: fisierul FACT-%1 al firmei "
                          "Întreprinderea Individuală Ștefănescu Bârlad nu poate fi citit")
        .arg(i % 250000, 7, 10, QLatin1Char('0'));
}

int Make(const QString& dir)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    dm.db.BeginTransaction();
    for (int i = 0; i < kRows; ++i) {
        const QString time = QDateTime(QDate(2019, 1, 1), QTime(0, 0)).addSecs(i * 157).toString("yyyy-MM-dd hh:mm:ss");
        const char* category = i % 10 == 0 ? "Status" : "Eroare";
        dm.db.Execute(QStringLiteral("insert into log (acces,tip,data,sters) values (:a,:t,:d,0)"),
                      {{QStringLiteral("a"), QString::fromLatin1(category)},
                       {QStringLiteral("t"), Text(i)},
                       {QStringLiteral("d"), time}});
    }
    dm.db.EndTransaction();
    std::printf("%d log rows, %lld listed errors\n", kRows,
                dm.db.Scalar(QStringLiteral("select count(*) from log where acces='Eroare' and sters=0")).toLongLong());
    return 0;
}

int Check(const QString& dir)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    constexpr int kTimes = 200;
    const QString now = QStringLiteral("select count(*) from log indexed by idx_log_erori_tip "
                                       "where acces='Eroare' and instr(tip,'.jar, ')>0 and tip=:t and sters=0");
    const QString before = QStringLiteral("select count(*) from log where acces=:a and sters=0 and tip=:t");
    for (const auto& [name, sql] : {std::pair{"now", now}, std::pair{"before", before}}) {
        QElapsedTimer clock;
        clock.start();
        qint64 found = 0;
        const int times = std::strcmp(name, "now") == 0 ? kTimes : 5;
        for (int i = 0; i < times; ++i)
            found += dm.db
                         .Scalar(sql, {{QStringLiteral("a"), QStringLiteral("Eroare")},
                                       {QStringLiteral("t"), Text(i * 997 + (i % 2 ? 0 : 300000))}})
                         .toLongLong();
        std::printf("check %s: %.3f ms a row (%d rows, %lld found)\n", name, double(clock.nsecsElapsed()) / 1e6 / times,
                    times, found);
    }
    return 0;
}

int Window(const QString& dir)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    {
        // What the window read at every showing before.
        DatasetDefinition whole = dm.qLogError.Definition();
        whole.selectSql = QStringLiteral("select cast(tip as character varying(10000)) as tip,data from log "
                                         "where acces='Eroare' and sters=0 order by data desc");
        Dataset list(dm.db, whole);
        QElapsedTimer clock;
        clock.start();
        list.Open();
        std::printf("before: every listed error read and sorted: %lld ms (%d rows)\n", clock.elapsed(),
                    list.RecordCount());
    }
    TfLog window(dm, shell);
    QElapsedTimer clock;
    struct FirstPaint : QObject
    {
        std::function<void()> painted;
        bool seen = false;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (!seen && event->type() == QEvent::Paint && object->isWidgetType()) {
                seen = true;
                painted();
            }
            return false;
        }
    } firstPaint;
    qint64 shownNs = -1;
    int rows = -1;
    firstPaint.painted = [&] {
        // The frame is out once the paint is handled and flushed.
        QTimer::singleShot(0, qApp, [&] {
            shownNs = clock.nsecsElapsed();
            rows = dm.qLogError.RecordCount();
            qApp->quit();
        });
    };
    qApp->installEventFilter(&firstPaint);
    clock.start();
    window.show();
    qApp->exec();
    std::printf("window: show() to its first frame out %.1f ms, %d rows read\n", double(shownNs) / 1e6, rows);
    return shownNs >= 0 ? 0 : 1;
}

int Clear(const QString& dir)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    TfLog window(dm, shell);
    window.show();
    QApplication::processEvents();
    const int before = dm.qLogError.RecordCount();
    QElapsedTimer clock;
    clock.start();
    window.ClearButton()->click();
    const qint64 ms = clock.elapsed();
    std::printf("clear: \"Goleste jurnalul\" %lld ms (%d rows shown before, %d after)\n", ms, before,
                dm.qLogError.RecordCount());
    // Shown again as before, for the next run.
    dm.db.Execute(QStringLiteral("update log set sters=0 where acces='Eroare'"));
    window.close();
    // The same statement without the journal's two indexes (as before they were made), rolled back.
    dm.db.BeginTransaction();
    dm.db.Execute(QStringLiteral("drop index idx_log_erori_data"));
    dm.db.Execute(QStringLiteral("drop index idx_log_erori_tip"));
    clock.restart();
    dm.db.Execute(QStringLiteral("update log set sters=1 where acces='Eroare' and sters=0"));
    const qint64 beforeMs = clock.elapsed();
    dm.db.RollbackTransaction();
    std::printf("clear before: the same statement without the journal's indexes %lld ms\n", beforeMs);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    ConfigureHeap();
    qputenv("TIVRA_BATCH_MESSAGES", "1");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3) {
        if (args[1] == QLatin1String("make"))
            return Make(args[2]);
        if (args[1] == QLatin1String("check"))
            return Check(args[2]);
        if (args[1] == QLatin1String("window"))
            return Window(args[2]);
        if (args[1] == QLatin1String("clear"))
            return Clear(args[2]);
    }
    std::fprintf(stderr, "usage: bench_journal_window make|check|window|clear DIR\n");
    return 2;
}
