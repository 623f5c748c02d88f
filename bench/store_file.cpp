// StoreFile of new files into a store that already holds N files: the cost must not grow with N.
//   bench_store_file make DIR N      builds DIR/app_db with N stored invoice files (~3 KB each)
//   bench_store_file store DIR M     stores M new files (written under DIR/new), one StoreFile and
//                                    its commit each, and prints the median and the slowest
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "cputime.h"
#include "common/heap.h"
#include "common/shell.h"
#include "storage/filestore.h"
#include "storage/tdm.h"
#include "quietshell.h"
#include "sampleinvoice.h"

namespace {

int Make(const QString& dir, int count)
{
    QDir().mkpath(dir);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    const int have = dm.db.Scalar(QStringLiteral("select count(*) from fisiere")).toInt();
    dm.db.Execute(QStringLiteral("PRAGMA synchronous=0"));
    Transaction tx(dm.db);
    // What years of imports leave: rows written as StoreFile writes them, straight into the table.
    for (int i = have + 1; i <= count; ++i) {
        const QByteArray bytes = SampleInvoice(i);
        dm.db.Execute(
            QStringLiteral("insert into fisiere (id,fisier,crc,cale,incarcat,sters) values "
                           "(:id,:fisier,:crc,:cale,'2024-01-01 10:00:00',0)"),
            {{QStringLiteral("id"), i},
             {QStringLiteral("fisier"), bytes},
             {QStringLiteral("crc"),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper())},
             {QStringLiteral("cale"), QStringLiteral("/arhiva/2024/factura_%1.xml").arg(i)}});
    }
    tx.Commit();
    return 0;
}

int Store(const QString& dir, int count)
{
    const QString folder = dir + QStringLiteral("/new");
    QDir().mkpath(folder);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    std::vector<double> ms;
    std::vector<double> cpu; // without the waits for the disk (the commit's fsync)
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/nou_%1_%2.xml").arg(stamp).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(SampleInvoice(stamp * 1000 + i));
        file.close();
        QElapsedTimer timer;
        const double cpuBefore = ThreadCpuMs();
        timer.start();
        if (StoreFile(dm, path) == 0)
            return 1;
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(ThreadCpuMs() - cpuBefore);
        QFile::remove(path);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    const int stored = dm.db.Scalar(QStringLiteral("select count(*) from fisiere")).toInt();
    std::printf("StoreFile with %d stored: median %.2f ms, min %.2f ms, max %.2f ms; cpu median %.3f ms, max %.3f ms "
                "over %d files\n",
                stored, ms[ms.size() / 2], ms.front(), ms.back(), cpu[cpu.size() / 2], cpu.back(), count);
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
    if (args.size() >= 4 && args[1] == QStringLiteral("store"))
        return Store(args[2], args[3].toInt());
    std::fprintf(stderr, "usage: bench_store_file make DIR N | store DIR M\n");
    return 2;
}
