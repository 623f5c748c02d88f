// The real executable scanning a watched folder, killed (SIGKILL) again and again in the middle of
// its work: whatever it had stored, it had also listed, so the last run lists every file.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include "storage/config.h"
#include "storage/database.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "support/ublfixture.h"

namespace {

constexpr int kFiles = 300;
constexpr int kKills = 4;

class ScanInterrupted : public ::testing::Test
{
protected:
    void SetUp() override
    {
        watched = home.Path(QStringLiteral("watched"));
        {
            RecordingShell shell;
            Tdm dm({}, shell, home.Root());
            dm.db.Execute(QStringLiteral("insert into cifuri (cif, nume) values (12345678, 'Furnizor')"));
            SetConfigValue(dm, QStringLiteral("eFPath"), watched);
        }
        for (int i = 0; i < kFiles; ++i) {
            const QString path = watched + QStringLiteral("/f%1.xml").arg(i, 4, 10, QLatin1Char('0'));
            TestHome::WriteFile(path, InvoiceXml(QStringLiteral("K%1").arg(i)));
            // A positive answer beside each file: no validator run.
            TestHome::WriteFile(path + QStringLiteral("_raspuns.txt"), "ok");
            files << path;
        }
        reader.Open(home.DbPath());
    }

    void Start(QProcess& p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TIVRA_HOME"), home.Root());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TIVRA_BATCH_MESSAGES"), QStringLiteral("1"));
        env.insert(QStringLiteral("TIVRA_LOCAL_PORT"), QStringLiteral("0"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TIVRA_BINARY_DIR "/src/app/tivra"), {});
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    int Count(const char* sql) { return reader.Scalar(QLatin1String(sql)).toInt(); }
    int Stored() { return Count("select count(*) from fisiere"); }
    int Listed() { return Count("select count(*) from facturi where tip=0 and sters=0"); }
    // Stored files without a row, read in one snapshot.
    int Unlisted()
    {
        return Count("select count(*) from fisiere where id not in (select idfisier from facturi where idfisier "
                     "is not null)");
    }

    TestHome home;
    QString watched;
    QStringList files;
    Database reader;
};

TEST_F(ScanInterrupted, KilledScansLoseNoFile)
{
    // Each run is killed once another stretch of files has landed in the store, or at once when
    // the store is seen ahead of the list (a file stored and its row not yet written), the moment
    // a kill would lose that file.
    // Short stretches: on a loaded machine a kill may land far past its stretch, and every kill
    // must still come before the scan is through.
    const int stretch = kFiles / 30;
    int kills = 0;
    while (kills < kKills) {
        const int target = Stored() + stretch;
        const int unlisted = Unlisted();
        if (target >= kFiles)
            break;
        QProcess p;
        Start(p);
        QElapsedTimer clock;
        clock.start();
        while (Stored() < target && Unlisted() == unlisted && p.state() == QProcess::Running &&
               clock.elapsed() < 120000)
            QThread::msleep(2);
        p.kill();
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_NE(p.exitStatus(), QProcess::NormalExit) << "the run ended before it was killed";
        ++kills;
    }
    EXPECT_EQ(kills, kKills);

    // The last run finishes: every file ends up stored, and each with its row.
    QProcess last;
    Start(last);
    QElapsedTimer clock;
    clock.start();
    qint64 allStoredAt = -1;
    while (last.state() == QProcess::Running && clock.elapsed() < 240000) {
        if (Stored() == kFiles) {
            if (Listed() == kFiles)
                break;
            // A file stored without its row stays unlisted: stop waiting once nothing moves.
            if (allStoredAt < 0)
                allStoredAt = clock.elapsed();
            else if (clock.elapsed() - allStoredAt > 30000)
                break;
        }
        QThread::msleep(20);
    }
    last.kill();
    ASSERT_TRUE(last.waitForFinished(30000));

    EXPECT_EQ(Stored(), kFiles);
    QSet<QString> listed;
    for (const SqlRow& row : reader.Select(QStringLiteral(
             "select f.cale from facturi r join fisiere f on f.id=r.idfisier where r.tip=0 and r.sters=0")))
        listed.insert(row.values[0].toString());
    QStringList lost;
    for (const QString& file : files) {
        if (!listed.contains(file))
            lost << file;
    }
    EXPECT_EQ(lost, QStringList());
    EXPECT_EQ(Listed(), kFiles);
}

} // namespace
