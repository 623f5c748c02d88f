#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "anaf/maincontext.h"
#include "common/busyscope.h"
#include "efactura/details.h"
#include "platform/vcltimer.h"
#include "update/updatecheck.h"

class CertStorage;
class QCheckBox;
class QLabel;
class QMenu;
class TGProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QThread;
class DesktopAlert;
class ETransportTab;
class LocalRequestServer;
class QFrame;
class FolderWatcher;
class InvoiceListPanel;
class Notifier;
class SettingsTab;
class SingleInstance;
class Tdm;
class TFormPinf;
class TfCifuri;
class TfLiveUpdate;
class TfLog;
class TfPreviewVCL;
class TfShowXML;
class TfTipVizualizare;
class TfTipVizualizareTransport;
class TfWb;
class WidgetShell;

// A command clicked while the system was busy: the handler's name and the clicked control.
// Nothing runs them; the queue is emptied every 100 ms.
struct comanda
{
    QString handler;
    QPointer<QObject> sender;
};

// The main window: the three tabs, the busy bar and status bar, the tray icon, and everything
// that runs on a schedule (timers, folder watchers, the local request server, the update check).
// Its layout is built in tfmainlayout.cpp, its schedule runs in tfmainschedule.cpp, the handlers
// are in tfmain.cpp.
// It is created in two steps because the data module is created after it: the frame first, then
// AttachDataModule builds the tabs' contents over the data module's lists; CreateWindows creates
// the other windows in their fixed order (the window does it itself after its first frame).
class TfMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfMain(WidgetShell& shell, QWidget* parent = nullptr);
    ~TfMain() override;

    // The tabs that do not show first (e-Transport, settings) are built with the others, or once
    // the window's first frame is out (the program's own start), whatever needs them earlier (their
    // tab chosen, the deferred start-up) building them then.
    enum class HiddenTabs
    {
        Now,
        AfterFirstFrame
    };
    void AttachDataModule(Tdm& dm, HiddenTabs hidden = HiddenTabs::Now);
    // Builds the e-Transport and settings tabs when they are not built yet.
    void BuildHiddenTabs();
    // Creates the other windows, in their fixed order (once; later calls do nothing). The program
    // leaves it to the window, which does it once its first frame is out (or at the deferred
    // start-up, whichever comes first): none of them shows before the user asks for it.
    void CreateWindows();
    // A later start on the same data root shows this window again.
    void ListenForSecondStarts(SingleInstance& instance);

    MainContext& Context() { return m_context; }
    Tdm& Dm() { return *m_context.dm; }

    static QString CaptionForVersion(int major, int minor);
    // The design's client size; the window starts wider when its lists need it.
    static constexpr int kDesignWidth = 924;
    static constexpr int kDesignHeight = 594;
    // The width at which both invoice lists show every column whole, long document numbers included.
    int DefaultWidth();
    // Sizes and centres the window inside the free area of its screen.
    void PlaceOnScreen(const QSize& wanted);
    // The same once the window is on screen, and only when the lists want another size than it has:
    // a window moved where it stands costs its next frame a round with the window system.
    void ResizeOnScreen(const QSize& wanted);
    // The window system's frame around the window; with `assumeUntold`, the usual one while it has
    // told none.
    QMargins FrameMargins(bool assumeUntold) const;
    // The version of the build (CMake's project version); "Tivra eFactura" alone when it is 0.0.
    int AppVersionMajor = TIVRA_VERSION_MAJOR;
    int AppVersionMinor = TIVRA_VERSION_MINOR;
    QString StandardCaption;

    // Whether the desktop shows a system tray. With one, closing and minimising the window hide it
    // to the tray icon; without one they leave it minimised on the task bar, where the program stays
    // within reach. Asked at each close or minimise (tests stand in for a desktop).
    std::function<bool()> TrayAvailable = DesktopHasTray;
    static bool DesktopHasTray();

    // Commands clicked while busy (tmCMD empties it).
    std::vector<comanda> CommandQueue;

    // The local request server's port (deployment setting "local_port", 31039 by default).
    static quint16 LocalServerPort();
    bool LocalServerListening() const;

    // Busy test: the bar is shown (also while the window is hidden in the tray).
    bool Busy() const { return m_context.Busy(); }
    // While busy, records a clicked command instead of running it (and handles pending events).
    void EnqueueCommand(const QString& handler, QObject* sender);

    // Components, by their design names.
    QTabWidget* pc = nullptr;
    QWidget* eFactura = nullptr;
    QWidget* eTransport = nullptr;
    QWidget* Configurari = nullptr;
    QTabWidget* tipEfact = nullptr;
    InvoiceListPanel* transmise = nullptr;
    InvoiceListPanel* primite = nullptr;
    QPushButton* Button12 = nullptr; // "Copiaza nr. descarcare"
    QPushButton* Button13 = nullptr; // "Copiaza nr. incarcare"
    // The copy buttons' own strip: the header strip of the e-Factura lists right of their sub-tab
    // headers, which the buttons never cover.
    QWidget* copyStrip = nullptr;
    QPushButton* Button10 = nullptr; // "Actualizare" under the sent list
    QTabWidget* eTransportPC = nullptr;
    QWidget* Notificari = nullptr;
    QWidget* Corectii = nullptr;
    QWidget* Stergeri = nullptr;
    QWidget* ModVehicul = nullptr;
    QTableView* dbgEtrans = nullptr;
    QTableView* dbgEtransC = nullptr;
    QTableView* dbgEtransS = nullptr;
    QTableView* dbgEtransM = nullptr;
    QPushButton* Button33 = nullptr; // "Copiaza UIT"
    QCheckBox* incarca_dupa_adaugare = nullptr;
    SettingsTab* settings = nullptr;
    QPushButton* inchide = nullptr;
    QPushButton* Button45 = nullptr;
    TGProgressBar* pb = nullptr;
    QLabel* sb = nullptr; // the status bar's panel
    // The status bar's way in for a new user: where companies are added while there is none, where
    // the credentials are set while there are none; empty once both are there.
    QLabel* sbHint = nullptr;
    // The status bar's lasting sign (Shell::SetStatusSign): why sending to the authority is stopped
    // and where to act; hidden while there is none.
    QLabel* sbSign = nullptr;
    QFrame* confirmAviz = nullptr; // the confirmation choice (on the eTransport tab's behalf)
    ETransportTab* transport = nullptr;
    // The local request server: other programs of this machine hand over declarations.
    LocalRequestServer* eTrServer = nullptr;
    QMenu* menu = nullptr;
    QSystemTrayIcon* ct = nullptr;

    VclTimer tmShow{100, true};
    VclTimer tmSync{300000, true};
    // How long one of the synchronisation's minutes ("eFPrimite") lasts; tests shorten it.
    int SyncMinuteMs = 60000;
    VclTimer tmStareMesaj{3600, false};
    VclTimer liveupdatetm{60000, false};
    VclTimer tmCMD{100, false};
    // The single PKCS#11 certificate storage, kept open between authority calls (held by the
    // authority session of Context()).
    CertStorage* FCertStorage = nullptr;
    FolderWatcher* eFactNotif = nullptr;
    FolderWatcher* eTransNotif = nullptr;
    DesktopAlert* alterta_facturi_noi = nullptr;
    Notifier* NotificationC = nullptr;

    // The other windows, created by CreateWindows and kept until the process ends.
    TFormPinf* FormPinf = nullptr;
    TfLiveUpdate* fLiveUpdate = nullptr;
    TfShowXML* fShowXML = nullptr;
    TfCifuri* fCifuri = nullptr;
    TfLog* fLog = nullptr;
    TfWb* fWb = nullptr;
    TfTipVizualizare* fTipVizualizare = nullptr;
    TfTipVizualizareTransport* fTipVizualizareTransport = nullptr;
    TfPreviewVCL* fPreviewVCL = nullptr;

    // Window operations.
    void Afiseazaaplicatia1Click();
    void Inchideaplicatia1Click();
    void FormActivate();
    void AppEventsMinimize();
    void eFactura1Click();
    void eTransport1Click();
    void Configurari1Click();
    void WMShowWindow();
    void eFacturaShow();
    void eTransportShow();
    void tmShowTimer();
    void tmCMDTimer();
    void tmSyncTimer();
    void tmStareMesajTimer();
    void Button45Click();
    void Button21Click();
    void renuntaClick();
    void LoadSettings();
    void ApplySettings();
    void StopBackgroundWork();
    void incarca_dupa_adaugareClick();
    void Button33Click();
    void alterta_facturi_noiMessageClick();
    // Fills sbHint from the companies and credentials stored now.
    void UpdateStartHint();
    // Runs the show and hide handlers of the tab sheets and lists whose visibility changed since
    // the last run. Qt is still walking the widget tree while it delivers a show or hide event, so
    // those events only queue this; it runs from the event loop, or directly from code that has
    // finished showing or hiding (nothing here may run inside a show or hide event: the busy
    // state and message boxes handle pending events).
    void SyncTabs();
    void NotificationCReceiveLocalNotification(const QString& name);

    // The update check: the tick starts it on `threadu`, threaduRun is its body on that thread,
    // threaduTerminate shows what it found once the thread has ended.
    void liveupdatetmTimer();
    void threaduRun();
    void threaduTerminate();
    bool UpdateCheckFoundUpdate() const { return m_updateResult.found; }
    // How the check asks whether an update host answers (tests replace it).
    HostProbe UpdateProbe = ProbeUpdateHost;

    // e-Factura list commands.
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button11Click();
    void Button14Click();
    void Button15Click();
    void Button42Click();
    void Button50Click();
    void Button2Click();  // "Descarca toate" under the sent list
    void Button22Click(); // "Descarca toate" under the received list
    // List exports: spreadsheet, XML copies, ZIP copies (documents/listexports); printing.
    void Button43Click();
    void Button44Click();
    void Button46Click();
    void Button47Click();
    void Button48Click();
    void Button49Click();
    void Button52Click();
    void Button53Click();

Q_SIGNALS:
    // The deferred start-up has run: settings applied, the local request server started.
    void DeferredStartupDone();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void ShowTrayIcon();
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildFrame();
    void BuildTray();
    void BuildEFacturaTab();
    void BuildETransportTab();
    void BuildSettingsTab();
    // The timers, the folder watchers and the local request server, wired to their handlers.
    void BuildSchedule();
    void StartLocalServer();
    void ShowTab(QWidget* tab);
    // The deferred start-up's passes, once every list is open.
    void EndDeferredStartup();
    void WaitForStartup();
    void BringToFront();
    // Shows a hidden or minimised window through the show routine, else only raises it.
    void ShowWindow();
    // Queues SyncTabs from a show or hide event.
    void QueueTabSync();
    // Right before the window draws: the sent list opens now if its read is done, so that this
    // paint shows its rows rather than an empty list painted over again.
    void OpenSentListIfRead();
    // The copy buttons sit in the strip of the sub-tab headers, each over its column of the
    // shown list ("Copiaza nr. incarcare" over idincarcare, "Copiaza nr. descarcare" over id_anaf).
    void AlignCopyButtons();
    // The scan and the count that a watcher asked for while busy, once the busy state has ended.
    void RunPendingFolderWork();
    // The application is ending: nothing new may start.
    static bool Ending();
    void ListExport();
    void PrintList(InvoiceListPanel* panel);
    // A command that acts for a company at the authority, run with no company stored: the user is
    // told where companies are set (true). False while busy: the command itself does nothing then.
    bool CompanyMissing();
    // The picker and the viewer of "Detalii".
    InvoiceViewers Viewers();

    WidgetShell& m_shell;
    MainContext m_context;
    QThread* threadu = nullptr;
    // The update check's busy state: begun with the check (BeginUpdateBusy) and given back once the
    // check has waited a moment on its server, so that a silent server does not take the window away
    // (the check's thread touches nothing the window's work uses); taken again for the offer's window.
    void BeginUpdateBusy();
    void EndUpdateBusy();
    // The busy state is the check's own still: nobody began or ended it since the check began it.
    bool HoldsUpdateBusy() const;
    // After the thread: the offer (once the system is free), the timer, the busy state.
    void EndUpdateCheck();
    std::optional<quint64> m_updateBusyMark; // WidgetShell::BusyChanges() when the check began it
    QTimer* m_updateGrace = nullptr;
    bool m_updateEnding = false; // from the thread's end to the end of EndUpdateCheck
    // Failed checks in a row, and when (Clock::MonotonicMSecs) the next may start: an update server
    // that does not answer is asked again after minutes, doubling, not at every activation.
    int m_updateFailures = 0;
    qint64 m_updateRetryAt = 0;
    // Handed to the update thread before it starts and read back after it has ended.
    UpdateSettings m_updateSettings;
    bool m_downloadUpdates = false;
    UpdateCheckResult m_updateResult;
    bool m_inShowRoutine = false;
    bool m_showQueued = false;
    bool m_scanPending = false;
    bool m_countPending = false;
    bool m_tabSyncQueued = false;
    bool m_inTabSync = false;
    bool m_tabSyncAgain = false;
    // The sheets and lists whose show handler has run and whose hide handler has not yet.
    QList<const QWidget*> m_shownSheets;
    bool m_startupRan = false;
    bool m_otherListsAsked = false; // at the first paint
    bool m_listsReleased = false;   // once the first frame is out
    bool m_iconAsked = false;       // at the first paint
    bool m_trayAsked = false;
    bool m_startupDelayRestarted = false;
    bool m_windowsCreated = false;
    bool m_attached = false; // AttachDataModule has built the tabs
    bool m_hiddenTabsBuilt = false;
    bool m_placed = false;
};
