// The validator writes its answers inside the watched invoice folder: with the real debounced
// folder watcher driving the scan, those writes must settle instead of feeding rescans for good.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include "anaf/maincontext.h"
#include "efactura/intake.h"
#include "platform/folderwatcher.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "support/ublfixture.h"
#include "tools/javastandins.h"

using namespace standins;

namespace {

// Pumping lets the window's events in, as the real window does: watcher events that arrive
// during a scan find the system busy.
class PumpingShell : public RecordingShell
{
public:
    void ProcessMessages() override
    {
        RecordingShell::ProcessMessages();
        QCoreApplication::processEvents();
    }
};

TEST(ValidatorWithFolderWatcher, AnswerFilesSettleAfterABoundedNumberOfScans)
{
    TestHome home;
    const QString runLog = home.Path(QStringLiteral("validator-runs.txt"));
    EnvVar logVar("STANDIN_LOG", runLog.toUtf8());
    EnvVar noBase("TIVRA_DOWNLOAD_BASE", "");
    PumpingShell shell;
    Tdm dm({}, shell, home.Root());
    InstallTools(dm.AppFolder);
    const QString watched = home.Path(QStringLiteral("watched"));
    QDir().mkpath(watched);
    SetConfigValue(dm, QStringLiteral("eFPath"), watched);
    dm.db.Execute(QStringLiteral("insert into cifuri (cif, nume) values (12345678, 'Furnizor')"));
    MainContext main;
    main.dm = &dm;

    FolderWatcher watcher(QStringLiteral("*.*"));
    watcher.SetSettleMs(100);
    QObject::connect(&watcher, &FolderWatcher::Changed, [&] { eFactNotifChanged(main); });
    watcher.Start(watched);

    TestHome::WriteFile(watched + QStringLiteral("/w1.xml"), InvoiceXml(QStringLiteral("W1")));
    TestHome::WriteFile(watched + QStringLiteral("/w_reject1.xml"), InvoiceXml(QStringLiteral("W2")));
    TestHome::WriteFile(watched + QStringLiteral("/w_reject2.xml"), InvoiceXml(QStringLiteral("W3")));

    // Run the event loop until no scan has started for five seconds after the last one ended (at
    // most three minutes: the validator runs are slow on a loaded machine).
    const auto scans = [&] {
        return int(shell.statusHistory.count(QStringLiteral("Verificare fisiere noi eFactura din folder")));
    };
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    int seen = 0;
    while (total.elapsed() < 180000 && (seen == 0 || quiet.elapsed() < 5000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        if (scans() != seen) {
            seen = scans();
            quiet.restart();
        }
    }
    EXPECT_GE(seen, 1);
    EXPECT_LE(seen, 4);
    EXPECT_EQ(RunLog(runLog).size(), 5) << "the good file once, each rejected file twice";
    EXPECT_EQ(dm.db.Scalar(QStringLiteral("select count(*) from facturi where tip=0 and status=1")).toInt(), 1);
    EXPECT_EQ(shell.notifications.size(), 2);
}

} // namespace
