// A file dropped into a watched folder that already holds many files, timed in-process: from the
// drop (a finished file renamed into the folder, as invoicing programs write them) to the
// watcher's Changed, with the settle delay set to 0 so that the time is the watcher's own work on
// the window thread. The floor: one listing of the same folder with a look (stat) at every entry,
// the least that tells which files appeared or changed.
//   bench_folder_drop DIR [ENTRIES] [DROPS]
#include <algorithm>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "platform/folderwatcher.h"
#include "sampleinvoice.h"

namespace {

// Names as invoicing programs write them: long, with the partner's name and its diacritics.
QString EntryName(int i)
{
    static const char* const partners[] = {"Întreprinderea_Șoimul_Brașov_SRL", "Popescu_&_Fiii_Tg._Jiu_SNC",
                                           "Țesătoria_Mureșul_Târgu_Mureș_SA", "Client_Test_Constanța_SRL"};
    return QStringLiteral("Factura_FCT-%1_%2.xml")
        .arg(i, 6, 10, QLatin1Char('0'))
        .arg(QString::fromUtf8(partners[i % 4]));
}

// The floor: the folder's entries, each looked at once.
int ListWithStat(const QByteArray& dir)
{
    DIR* handle = ::opendir(dir.constData());
    int count = 0;
    while (const dirent* entry = ::readdir(handle)) {
        struct stat info = {};
        if (::fstatat(::dirfd(handle), entry->d_name, &info, 0) == 0)
            count += int(info.st_size > 0);
    }
    ::closedir(handle);
    return count;
}

void Report(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%s: min %.2f ms, median %.2f ms, max %.2f ms over %d\n", what, values.front(),
                values[values.size() / 2], values.back(), int(values.size()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_folder_drop DIR [ENTRIES] [DROPS]\n");
        return 2;
    }
    const QString root = args[1];
    const int entries = args.size() > 2 ? args[2].toInt() : 20000;
    const int drops = args.size() > 3 ? args[3].toInt() : 15;
    const QString watched = root + QStringLiteral("/watched");
    const QString outside = root + QStringLiteral("/outside");
    QDir().mkpath(watched);
    QDir().mkpath(outside);
    for (int i = 0; i < entries; ++i) {
        QFile file(watched + QLatin1Char('/') + EntryName(i));
        if (file.exists())
            continue;
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(SampleInvoice(i));
    }
    // Drops of an earlier run are taken out again.
    for (const QString& name : QDir(watched).entryList({QStringLiteral("drop_*")}, QDir::Files))
        QFile::remove(watched + QLatin1Char('/') + name);

    FolderWatcher watcher(QStringLiteral("*.*"));
    watcher.SetSettleMs(0);
    QElapsedTimer setup;
    setup.start();
    watcher.Start(watched);
    std::printf("watching %d entries: start %.1f ms\n", entries, double(setup.nsecsElapsed()) / 1e6);
    bool changed = false;
    QObject::connect(&watcher, &FolderWatcher::Changed, [&changed] { changed = true; });
    const auto waitForChange = [&](qint64 limitMs) {
        QElapsedTimer waited;
        waited.start();
        while (!changed && waited.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return changed;
    };

    std::vector<double> dropMs;
    std::vector<double> floorMs;
    const QByteArray encoded = QFile::encodeName(watched);
    QElapsedTimer timer;
    for (int i = 0; i < drops; ++i) {
        timer.start();
        ListWithStat(encoded);
        floorMs.push_back(double(timer.nsecsElapsed()) / 1e6);

        const QString name = QStringLiteral("drop_%1_%2").arg(i).arg(EntryName(entries + i));
        QFile file(outside + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(SampleInvoice(entries + i));
        file.close();
        QCoreApplication::processEvents();
        changed = false;
        timer.start();
        if (!QFile::rename(outside + QLatin1Char('/') + name, watched + QLatin1Char('/') + name))
            return 1;
        if (!waitForChange(60000)) {
            std::fprintf(stderr, "the drop was not seen\n");
            return 1;
        }
        dropMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    Report("drop into the watched folder, to Changed", dropMs);
    Report("floor: one listing of the folder with a stat per entry", floorMs);
    std::vector<double> sortedDrop = dropMs, sortedFloor = floorMs;
    std::sort(sortedDrop.begin(), sortedDrop.end());
    std::sort(sortedFloor.begin(), sortedFloor.end());
    std::printf("ratio of the medians: %.2f\n",
                sortedDrop[sortedDrop.size() / 2] / sortedFloor[sortedFloor.size() / 2]);
    return 0;
}
