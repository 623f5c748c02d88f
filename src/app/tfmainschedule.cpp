// The main window's schedule: the deferred start-up, the timers, the folder watchers, the local
// request server and the update check on its own thread.
#include "app/tfmain.h"

#include <algorithm>

#include <QCoreApplication>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "app/guardedcommand.h"
#include "app/settingstab.h"
#include "app/startup.h"
#include "app/tfliveupdate.h"
#include "app/widgetshell.h"
#include "common/busyscope.h"
#include "common/clock.h"
#include "common/deployment.h"
#include "efactura/intake.h"
#include "efactura/status.h"
#include "efactura/sync.h"
#include "etransport/localserver.h"
#include "etransport/status.h"
#include "platform/folderwatcher.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/tdm.h"

namespace {
constexpr int kUpdateCheckEveryMs = 1800000;
constexpr int kUpdateAfterActivationMs = 500;
// How long a check holds the window busy before it gives it back while it waits on its server: a
// server that answers is done well within it.
constexpr int kUpdateBusyGraceMs = 1500;
// How often an offer that came while other work held the busy state looks again.
constexpr int kUpdateOfferRetryMs = 250;

// The wait after `failures` checks in a row that got no answer: a minute, doubling, at most the
// regular half hour.
int UpdateRetryDelayMs(int failures)
{
    qint64 delay = 60000;
    for (int n = 1; n < failures && delay < kUpdateCheckEveryMs; ++n)
        delay *= 2;
    return int(std::min<qint64>(delay, kUpdateCheckEveryMs));
}

// Whether the wait after failed checks still runs. A window timer may tick a little early: its last
// tenth counts as passed.
bool UpdateBackOffRuns(qint64 retryAt, int failures)
{
    return failures > 0 && retryAt - Clock::MonotonicMSecs() > UpdateRetryDelayMs(failures) / 10;
}
} // namespace

void TfMain::BuildSchedule()
{
    connect(&tmShow, &VclTimer::Timer, this, [this]() { Guarded([this]() { tmShowTimer(); }); });
    connect(&tmSync, &VclTimer::Timer, this, [this]() { Guarded([this]() { tmSyncTimer(); }); });
    connect(&tmStareMesaj, &VclTimer::Timer, this, [this]() { Guarded([this]() { tmStareMesajTimer(); }); });
    connect(&liveupdatetm, &VclTimer::Timer, this, [this]() { Guarded([this]() { liveupdatetmTimer(); }); });
    connect(&tmCMD, &VclTimer::Timer, this, [this]() { Guarded([this]() { tmCMDTimer(); }); });

    eFactNotif = new FolderWatcher(QStringLiteral("*.*"), this);
    eTransNotif = new FolderWatcher(QStringLiteral("*.xml"), this);
    // A change reported while busy is remembered and handled once the busy state ends
    // (RunPendingFolderWork), so a file dropped during a batch is not left out until the next start.
    connect(eFactNotif, &FolderWatcher::Changed, this, [this]() {
        Guarded([this]() {
            if (!m_context.dm)
                return;
            if (Busy()) {
                m_scanPending = true;
                return;
            }
            m_scanPending = false;
            eFactNotifChanged(m_context);
        });
    });
    connect(eTransNotif, &FolderWatcher::Changed, this, [this]() {
        Guarded([this]() {
            if (!m_context.dm)
                return;
            if (Busy()) {
                m_countPending = true;
                return;
            }
            m_countPending = false;
            CountTransportFiles(m_context);
        });
    });

    eTrServer = new LocalRequestServer(m_context, this);
    // The automatic status pass asks for the declarations' states too.
    m_context.checkDeclarationStatus = CheckDeclarationStatus;
    UpdateHostName = UpdateSettings::FromDeployment().primaryHost;
}

quint16 TfMain::LocalServerPort()
{
    const int port = ReadDeployment(DeploymentKeys::LocalPort);
    return port >= 0 && port < 65536 ? quint16(port) : quint16(DeploymentKeys::LocalPort.defaultValue);
}

bool TfMain::LocalServerListening() const
{
    return eTrServer && eTrServer->IsListening();
}

void TfMain::StartLocalServer()
{
    // A taken port leaves the server off; the application goes on without it.
    eTrServer->Listen(LocalServerPort());
}

void TfMain::RunPendingFolderWork()
{
    if (!m_context.dm || Busy() || Ending())
        return;
    if (m_scanPending) {
        m_scanPending = false;
        Guarded([this]() { eFactNotifChanged(m_context); });
    }
    if (m_countPending && !Busy()) {
        m_countPending = false;
        Guarded([this]() { CountTransportFiles(m_context); });
    }
}

// --- deferred start-up, settings, timers -----------------------------------------------------

void TfMain::tmShowTimer()
{
    // Creating the data module may pump events: the start-up waits until the tabs are built, and
    // every window exists before it runs.
    if (Ending() || !m_attached)
        return;
    tmShow.SetEnabled(false);
    if (m_startupRan)
        return;
    m_startupRan = true;
    // Lists still being read (the window paints before they are) open one by one as each has been
    // read, the window showing each as it comes: the start-up waits for the last of them without
    // holding the window meanwhile, and does nothing of its own until then.
    Dm().WhenListsOpen(this, [this]() { Guarded([this]() { EndDeferredStartup(); }); });
}

void TfMain::EndDeferredStartup()
{
    // The tabs, every window, the tray icon and every list are there before the start-up's passes.
    Guarded([this]() {
        BuildHiddenTabs();
        CreateWindows();
    });
    ShowTrayIcon();
    // A list the background read could not give is read here the usual way, and what went wrong
    // is shown.
    Guarded([this]() { Dm().FinishOpeningLists(); });
    // A failed settings step is shown, and the start-up still completes: otherwise the
    // start-up flag would stay set and the tray's "eTransport" and "Configurari" would wait
    // for ever.
    Guarded([this]() {
        LoadSettings();
        ApplySettings();
    });
    m_context.startupFlag = 0;
    tmShow.Tag = 0;
    Guarded([this]() { UpdateStartHint(); });
    StartLocalServer();
    tmCMD.SetEnabled(true);
    Q_EMIT DeferredStartupDone();
}

void TfMain::StopBackgroundWork()
{
    eFactNotif->Stop();
    eTransNotif->Stop();
    tmStareMesaj.SetEnabled(false);
    tmSync.SetEnabled(false);
}

void TfMain::LoadSettings()
{
    BuildHiddenTabs();
    if (settings)
        settings->LoadSettings();
    else
        StopBackgroundWork();
}

void TfMain::ApplySettings()
{
    BuildHiddenTabs();
    if (settings)
        settings->ApplySettings();
}

void TfMain::EnqueueCommand(const QString& handler, QObject* sender)
{
    CommandQueue.push_back({handler, sender});
    QCoreApplication::processEvents();
}

void TfMain::tmCMDTimer()
{
    if (!Ending() && !CommandQueue.empty())
        CommandQueue.clear();
}

void TfMain::tmSyncTimer()
{
    if (!m_context.dm)
        return;
    SyncWindow window;
    window.visible = [this]() { return isVisible(); };
    window.setTimerEnabled = [this](bool on) { tmSync.SetEnabled(on); };
    window.applySettings = [this]() { ApplySettings(); };
    SynchronisationPass(m_context, window);
    UpdateStartHint();
}

void TfMain::tmStareMesajTimer()
{
    if (m_context.dm)
        StatusTimerTick(m_context);
}

// --- the update check ------------------------------------------------------------------------

void TfMain::FormActivate()
{
    // After a check that got no answer the timer already waits out its back-off.
    if (UpdateBackOffRuns(m_updateRetryAt, m_updateFailures))
        return;
    liveupdatetm.SetInterval(kUpdateAfterActivationMs);
    liveupdatetm.SetEnabled(true);
}

void TfMain::BeginUpdateBusy()
{
    m_shell.BeginBusy(1);
    m_updateBusyMark = m_shell.BusyChanges();
}

bool TfMain::HoldsUpdateBusy() const
{
    return m_updateBusyMark && *m_updateBusyMark == m_shell.BusyChanges() && m_shell.IsBusy();
}

void TfMain::EndUpdateBusy()
{
    // A busy state someone else has taken since is theirs to end.
    if (HoldsUpdateBusy())
        m_shell.EndBusy();
    m_updateBusyMark.reset();
}

void TfMain::liveupdatetmTimer()
{
    if (Ending() || Busy() || Startup::UpdateThreadRunning.load() || threadu || m_updateEnding ||
        UpdateBackOffRuns(m_updateRetryAt, m_updateFailures))
        return;
    liveupdatetm.SetEnabled(false);
    liveupdatetm.SetInterval(kUpdateCheckEveryMs);
    BeginUpdateBusy();
    // The check waits on the maker's server: the program can be ended meanwhile.
    inchide->setEnabled(true);
    // A server that answers is done within this; one that keeps the check waiting gets the window
    // back to the user meanwhile.
    if (!m_updateGrace) {
        m_updateGrace = new QTimer(this);
        m_updateGrace->setSingleShot(true);
        connect(m_updateGrace, &QTimer::timeout, this, [this]() {
            if (threadu)
                EndUpdateBusy();
        });
    }
    m_updateGrace->start(kUpdateBusyGraceMs);
    // Read on the window thread: the check itself touches no dataset.
    m_downloadUpdates = false;
    Guarded([this]() {
        if (m_context.dm && m_context.dm->IsConnected())
            m_downloadUpdates = ReadConfig(Dm(), ConfigKeys::DownloadUpdates);
    });
    m_updateSettings = UpdateSettings::FromDeployment();
    m_updateResult = {};
    // Marked before the thread starts, so that an exit right now still waits for it.
    Startup::UpdateThreadRunning = true;
    threadu = QThread::create([this]() { threaduRun(); });
    threadu->setObjectName(QStringLiteral("threadu"));
    connect(
        threadu, &QThread::finished, this, [this]() { Guarded([this]() { threaduTerminate(); }); },
        Qt::QueuedConnection);
    threadu->start();
}

void TfMain::threaduRun()
{
    if (Ending())
        return;
    Startup::UpdateThreadRunning = true;
    m_updateResult =
        RunUpdateCheck(m_updateSettings, m_downloadUpdates, {AppVersionMajor, AppVersionMinor}, UpdateProbe);
}

void TfMain::threaduTerminate()
{
    if (threadu) {
        threadu->wait();
        threadu->deleteLater();
        threadu = nullptr;
    }
    if (m_updateGrace)
        m_updateGrace->stop();
    Startup::UpdateThreadRunning = false;
    if (!m_updateResult.answeringHost.isEmpty())
        UpdateHostName = m_updateResult.answeringHost;
    if (m_updateResult.failed) {
        ++m_updateFailures;
        m_updateRetryAt = Clock::MonotonicMSecs() + UpdateRetryDelayMs(m_updateFailures);
    } else {
        m_updateFailures = 0;
        m_updateRetryAt = 0;
    }
    m_updateEnding = true;
    EndUpdateCheck();
}

void TfMain::EndUpdateCheck()
{
    if (m_updateResult.found && fLiveUpdate && !Ending()) {
        if (!HoldsUpdateBusy()) {
            // The check gave the window back while it waited: the offer comes once the work that
            // holds the busy state now has ended, and holds it itself while it shows.
            if (Busy()) {
                QTimer::singleShot(kUpdateOfferRetryMs, this, [this]() { Guarded([this]() { EndUpdateCheck(); }); });
                return;
            }
            BeginUpdateBusy();
        }
        fLiveUpdate->Description = DecodeUpdateDescription(m_updateResult.description);
        fLiveUpdate->exec();
    }
    m_updateEnding = false;
    if (Ending()) {
        // A downloaded installer is waiting for the exit and the database is closed: nothing
        // may start any more.
        StopBackgroundWork();
    } else if (m_updateResult.failed) {
        // Asked again once the back-off has passed, activations or not.
        liveupdatetm.SetInterval(UpdateRetryDelayMs(m_updateFailures));
        liveupdatetm.SetEnabled(true);
    } else if (!liveupdatetm.Enabled()) {
        liveupdatetm.SetEnabled(true);
    }
    EndUpdateBusy();
}
