#include "app/tfmain.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResource>
#include <QTabWidget>
#include <QThread>
#include <QWindow>

#include "app/desktopalert.h"
#include "app/dialogs.h"
#include "app/gprogressbar.h"
#include "app/grid.h"
#include "app/guardedcommand.h"
#include "app/invoicelist.h"
#include "app/programicon.h"
#include "app/settingstab.h"
#include "app/tfcifuri.h"
#include "app/tflog.h"
#include "app/tfpreviewvcl.h"
#include "app/transporttab.h"
#include "app/widgetshell.h"
#include "anaf/authoritysession.h"
#include "anaf/tokenaccess.h"
#include "common/afterpaints.h"
#include "common/appstate.h"
#include "common/busyscope.h"
#include "documents/listprint.h"
#include "documents/listexports.h"
#include "efactura/bulkdownload.h"
#include "efactura/details.h"
#include "efactura/importsent.h"
#include "efactura/intake.h"
#include "efactura/messagelist.h"
#include "efactura/pdfview.h"
#include "efactura/status.h"
#include "efactura/upload.h"
#include "etransport/localserver.h"
#include "platform/notifier.h"
#include "platform/singleinstance.h"
#include "storage/companies.h"
#include "storage/log.h"
#include "storage/tdm.h"

TfMain::TfMain(WidgetShell& shell, QWidget* parent) : QMainWindow(parent), m_shell(shell)
{
    setObjectName(QStringLiteral("fMain"));
    m_context.startupFlag = 1;
    FCertStorage = &m_context.Authority().certStorage;
    FCertStorage->Tag = -1;
    tmShow.Tag = 1;
    shell.SetStatusTimer(&tmStareMesaj);

    StandardCaption = CaptionForVersion(AppVersionMajor, AppVersionMinor);
    shell.SetStandardCaption(StandardCaption);
    setWindowTitle(StandardCaption);
    QGuiApplication::setApplicationDisplayName(StandardCaption);
    // The window shows the application's icon, given once the first frame is out (paintEvent).

    BuildFrame();
    BuildTray();
    shell.Attach(this, sb, pb, {pc, inchide});
    shell.SetSignLabel(sbSign);

    alterta_facturi_noi = new DesktopAlert(this);
    // A scan that refuses many invoices already uploaded says how to send them again once.
    alterta_facturi_noi->SetAdvice({kResendAdvice});
    NotificationC = new Notifier(*alterta_facturi_noi, this);
    NotificationC->SetAdvice({kResendAdvice});
    connect(alterta_facturi_noi, &DesktopAlert::MessageClick, this,
            [this]() { Guarded([this]() { alterta_facturi_noiMessageClick(); }); });
    connect(NotificationC, &Notifier::ReceiveLocalNotification, this,
            [this](const QString& name) { Guarded([&]() { NotificationCReceiveLocalNotification(name); }); });
    shell.SetNotifier([this](const QString& name, const QString& text) {
        // Where the desktop alert stands in for the notification, an error reads "Eroare!!!" and
        // then the error (errors arriving while it shows are listed together).
        const bool error = name == DesktopAlert::kErrorMark;
        NotificationC->Notify(
            {name, name, text, error ? DesktopAlert::kErrorMark + QLatin1Char('\n') + text : QString(), error});
    });

    BuildSchedule();
}

TfMain::~TfMain()
{
    // The tabs are destroyed with the window's children, after this window has stopped being a
    // TfMain: what they signal on the way must not reach it.
    for (QObject* sender : std::initializer_list<QObject*>{tipEfact, transmise, primite})
        if (sender)
            disconnect(sender, nullptr, this, nullptr);
    // Before the context it serves goes away.
    delete eTrServer;
    eTrServer = nullptr;
    if (threadu) {
        threadu->wait();
        delete threadu;
        threadu = nullptr;
    }
    EndUpdateBusy();
    FCertStorage->Close();
    m_shell.SetNotifier({});
    m_shell.SetStatusTimer(nullptr);
    m_shell.Attach(nullptr, nullptr, nullptr, {});
    m_shell.SetSignLabel(nullptr);
}

QString TfMain::CaptionForVersion(int major, int minor)
{
    if (major * 10000 + minor == 0)
        return QStringLiteral("Tivra eFactura");
    return QStringLiteral("Tivra eFactura v%1.%2").arg(major).arg(minor);
}

bool TfMain::Ending()
{
    return AppState::ApplicationEnding.load();
}

void TfMain::ListenForSecondStarts(SingleInstance& instance)
{
    connect(&instance, &SingleInstance::ShowRequested, this, [this]() { Guarded([this]() { WMShowWindow(); }); });
}

// --- the window ------------------------------------------------------------------------------

bool TfMain::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest)
        OpenSentListIfRead();
    return QMainWindow::event(event);
}

void TfMain::OpenSentListIfRead()
{
    // Not before the first frame is out: the sent list is held for it (HoldSentList).
    if (!m_context.dm || !m_listsReleased || !Dm().qFacturi.Loading())
        return;
    // A read that failed is reported where every list's failure is, by the deferred start-up's
    // opening of the lists, not from inside a paint.
    try {
        Dm().OpenListIfRead(Dm().qFacturi);
    } catch (...) {
    }
}

bool TfMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == static_cast<QObject*>(windowHandle())) {
        // An exposed window is drawn right after this.
        if (event->type() == QEvent::Expose)
            OpenSentListIfRead();
        return false;
    }
    if (watched == pb) {
        // The busy bar hidden: the busy state has ended. So has the work whose errors the alert
        // gathers (a hidden window hides the bar too, but the work goes on).
        if (event->type() == QEvent::Hide && pb->isHidden() && alterta_facturi_noi) {
            alterta_facturi_noi->EndGathering();
            NotificationC->EndGathering();
        }
        if (event->type() == QEvent::Hide && (m_scanPending || m_countPending))
            QMetaObject::invokeMethod(
                this, [this]() { RunPendingFolderWork(); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        // Tab sheets hear of their own show and hide, also when the whole window shows or hides.
        QueueTabSync();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfMain::QueueTabSync()
{
    if (m_tabSyncQueued)
        return;
    m_tabSyncQueued = true;
    QMetaObject::invokeMethod(
        this, [this]() { SyncTabs(); }, Qt::QueuedConnection);
}

void TfMain::SyncTabs()
{
    m_tabSyncQueued = false;
    if (!m_context.dm)
        return;
    // The handlers below may handle pending events (the busy state does): a sync asked for
    // meanwhile runs once this one has finished.
    if (m_inTabSync) {
        m_tabSyncAgain = true;
        return;
    }
    m_inTabSync = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_inTabSync};
    do {
        m_tabSyncAgain = false;
        // Hides first: leaving the settings ends their busy state before a shown sheet runs.
        const QWidget* sheets[] = {transmise, primite, Configurari, eFactura, eTransport};
        for (const QWidget* sheet : sheets) {
            if (!sheet || sheet->isVisible() || !m_shownSheets.contains(sheet))
                continue;
            m_shownSheets.removeAll(sheet);
            Guarded([&]() {
                if (sheet == Configurari && settings)
                    settings->ConfigurariHide();
                else if (sheet == transmise || sheet == primite)
                    static_cast<InvoiceListPanel*>(const_cast<QWidget*>(sheet))->ListHide();
            });
        }
        for (const QWidget* sheet : {static_cast<const QWidget*>(eFactura), static_cast<const QWidget*>(eTransport),
                                     static_cast<const QWidget*>(Configurari), static_cast<const QWidget*>(transmise),
                                     static_cast<const QWidget*>(primite)}) {
            if (!sheet || !sheet->isVisible() || m_shownSheets.contains(sheet))
                continue;
            m_shownSheets.append(sheet);
            if (sheet == eTransport || sheet == Configurari)
                Guarded([this]() { BuildHiddenTabs(); });
            Guarded([&]() {
                if (sheet == eFactura)
                    eFacturaShow();
                else if (sheet == eTransport)
                    eTransportShow();
                else if (sheet == Configurari && settings)
                    settings->ConfigurariShow();
                else
                    static_cast<InvoiceListPanel*>(const_cast<QWidget*>(sheet))->ListShow();
            });
        }
    } while (m_tabSyncAgain);
}

void TfMain::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the application keeps working in the tray. Where the desktop has no tray
    // the window is minimised instead, so that the task bar still leads back to it.
    event->ignore();
    Guarded([this]() {
        if (!TrayAvailable()) {
            if (pc->currentWidget() == Configurari)
                renuntaClick();
            showMinimized();
            return;
        }
        hide();
        // The lists keep their filters and the settings tab ends its busy state before anything else.
        SyncTabs();
        if (pc->currentWidget() == Configurari)
            renuntaClick();
    });
}

void TfMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && isVisible())
        Guarded([this]() { AppEventsMinimize(); });
    else if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Guarded([this]() { FormActivate(); });
}

void TfMain::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    if (!m_iconAsked) {
        m_iconAsked = true;
        QMetaObject::invokeMethod(
            this, []() { SetProgramIcon(); }, Qt::QueuedConnection);
    }
    if (m_otherListsAsked || !m_context.dm)
        return;
    m_otherListsAsked = true;
    // The window is on screen: once this frame is out every reading thread takes part (the sent
    // list's parts first, then the other lists, each shown as soon as it has been read). The tray
    // icon, the tabs not shown and the other windows come once the sent list is open and its rows
    // painted, one after the other: they never hold up the rows the window opens on.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_listsReleased = true;
            Dm().ReleaseLists();
            Dm().WhenListOpen(Dm().qFacturi, this, [this]() {
                RunAfterPaints(this, [this]() {
                    ShowTrayIcon();
                    RunAfterPaints(this, [this]() {
                        Guarded([this]() { BuildHiddenTabs(); });
                        RunAfterPaints(this, [this]() { Guarded([this]() { CreateWindows(); }); });
                    });
                });
            });
        },
        Qt::QueuedConnection);
}

void TfMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_placed && m_context.dm) {
        // Once laid out, the window takes the width its lists need, inside the screen.
        m_placed = true;
        if (windowHandle() && Dm().qFacturi.Loading())
            windowHandle()->installEventFilter(this);
        QMetaObject::invokeMethod(
            this, [this]() { ResizeOnScreen(QSize(DefaultWidth(), height())); }, Qt::QueuedConnection);
    }
    // Every show of the window refreshes the tabs: after the show, from the event loop. A show
    // made by the show routine itself needs no second run.
    if (event->spontaneous() || m_inShowRoutine || m_showQueued)
        return;
    m_showQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_showQueued = false;
            Guarded([this]() { WMShowWindow(); });
        },
        Qt::QueuedConnection);
}

void TfMain::WMShowWindow()
{
    Afiseazaaplicatia1Click();
    // The deferred start-up (settings, folder scans) counts its delay from the first filled show,
    // not from the window's creation: the data module's load outlasts the delay, and the first
    // frame must not wait for the start-up's work.
    if (!m_startupRan && !m_startupDelayRestarted && tmShow.Enabled()) {
        m_startupDelayRestarted = true;
        tmShow.SetEnabled(false);
        tmShow.SetEnabled(true);
    }
}

void TfMain::BringToFront()
{
    // Restored before it is shown: a window shown minimised would go straight back to the tray.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    raise();
    activateWindow();
}

void TfMain::ShowWindow()
{
    if (isHidden() || isMinimized())
        Afiseazaaplicatia1Click();
    else
        BringToFront();
}

void TfMain::Afiseazaaplicatia1Click()
{
    // Showing the window inside would ask for this routine again.
    if (m_inShowRoutine)
        return;
    m_inShowRoutine = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_inShowRoutine};

    BringToFront();
    if (!m_context.dm)
        return;
    if (pc->currentWidget() == Configurari) {
        renuntaClick();
    } else {
        // Leaving the active tab and coming back runs its show handler again.
        const int active = pc->currentIndex();
        pc->setCurrentWidget(pc->currentWidget() == eFactura ? eTransport : eFactura);
        pc->setCurrentIndex(active);
        SyncTabs();
        const QWidget* sheet = pc->currentWidget();
        if (m_shownSheets.removeAll(sheet) > 0)
            SyncTabs();
        tipEfact->setCurrentWidget(transmise);
        if (eTransportPC) // built: the e-Transport tab opens on its first sheet anyway
            eTransportPC->setCurrentWidget(Notificari);
        SyncTabs();
    }
    primite->ListShow();
    transmise->ListShow();
    // The tabs just left and entered again asked for their layouts: laid out now, the next paint
    // draws them once instead of painting the tabs over again after it. Each layout laid out asks
    // for its parent's in the next round; the window's nesting is done within a few.
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void TfMain::Inchideaplicatia1Click()
{
    // The loop ends once control returns to it, so a running operation finishes first.
    AppState::ApplicationEnding = true;
    hide();
    SyncTabs();
    QCoreApplication::exit(0);
}

void TfMain::AppEventsMinimize()
{
    // Without a tray the window stays minimised on the task bar: hidden, nothing would lead back.
    if (!TrayAvailable())
        return;
    // Hidden only: a hidden window is not also marked minimised, as the window system reports
    // such a mark back later, after the tray may have brought the window forward again.
    hide();
}

void TfMain::ShowTab(QWidget* tab)
{
    // The window comes forward first: its show routine refreshes (or, on the settings tab,
    // resets) the tabs, which would undo a choice made before it.
    ShowWindow();
    pc->setCurrentWidget(tab);
    SyncTabs();
}

void TfMain::WaitForStartup()
{
    while (m_context.startupFlag != 0 && !Ending()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(50);
    }
}

void TfMain::eFactura1Click()
{
    ShowTab(eFactura);
}

void TfMain::eTransport1Click()
{
    WaitForStartup();
    ShowTab(eTransport);
}

void TfMain::Configurari1Click()
{
    WaitForStartup();
    ShowTab(Configurari);
}

void TfMain::eFacturaShow()
{
    Tdm& dm = Dm();
    // A list still being read at the start opens by itself once read: the window does not wait.
    if (!dm.qFacturi.IsOpen() && !dm.qFacturi.Loading())
        dm.qFacturi.Open();
    if (!dm.qFactPrimite.IsOpen() && !dm.qFactPrimite.Loading() && primite->isVisible())
        dm.qFactPrimite.Open();
    tipEfact->setCurrentWidget(transmise);
    transmise->ListShow();
    primite->ListShow();
    // The lists always hold what their boxes say: the sent list's status limit (by
    // "descarca_facturi_alte_programe") joins the box conditions instead of replacing them.
    transmise->RebuildFilter();
    primite->RebuildFilter();
}

void TfMain::eTransportShow()
{
    BuildHiddenTabs();
    transport->eTransportShow();
}

void TfMain::incarca_dupa_adaugareClick()
{
    BuildHiddenTabs();
    transport->incarca_dupa_adaugareClick();
}

void TfMain::Button33Click()
{
    BuildHiddenTabs();
    transport->Button33Click();
}

// --- small handlers ------------------------------------------------------------------------

void TfMain::renuntaClick()
{
    BuildHiddenTabs();
    if (settings)
        settings->renuntaClick();
}

void TfMain::Button45Click()
{
    if (Busy() || !fLog)
        return;
    BusyScope busy(m_shell, 1);
    fLog->exec();
}

void TfMain::Button21Click()
{
    // Opened from the settings tab: the companies change under no local request.
    CommandScope scope(m_context);
    if (fCifuri)
        fCifuri->exec();
    Guarded([this]() { UpdateStartHint(); });
}

void TfMain::UpdateStartHint()
{
    if (!sbHint || !m_context.dm)
        return;
    Tdm& dm = Dm();
    QString hint;
    if (!HasCompanies(dm))
        hint = kNoCompaniesText;
    else if (!HasCredentials(dm))
        hint = kNoCredentialsText;
    sbHint->setText(hint);
    sbHint->setVisible(!hint.isEmpty());
}

void TfMain::alterta_facturi_noiMessageClick()
{
    // The window is shown first: showing it refreshes the tabs, which would undo the choice below.
    const bool error = alterta_facturi_noi->Message().left(9) == DesktopAlert::kErrorMark;
    ShowWindow();
    pc->setCurrentWidget(eFactura);
    SyncTabs();
    tipEfact->setCurrentWidget(error ? transmise : primite);
    SyncTabs();
    if (error)
        Button45Click();
    alterta_facturi_noi->Close();
}

void TfMain::NotificationCReceiveLocalNotification(const QString& name)
{
    const bool received = name == QLatin1String("Facturi primite SPV");
    const bool error = name == QLatin1String("Eroare!!!");
    if (!received && !error)
        return;
    ShowWindow();
    pc->setCurrentWidget(eFactura);
    SyncTabs();
    tipEfact->setCurrentWidget(received ? primite : transmise);
    SyncTabs();
    if (error)
        Button45Click();
}

// --- e-Factura list commands ---------------------------------------------------------------

void TfMain::Button5Click()
{
    if (Busy())
        return;
    // The dialog opens once the command holds the busy state: no scan starts under it.
    AddInvoiceFileCommand(m_context, [this]() {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Selectati un fisier XML"), QString(),
                                            QStringLiteral("fisier xml (*.xml)"));
    });
}

void TfMain::Button6Click()
{
    DeleteSentInvoiceCommand(m_context);
}

void TfMain::Button50Click()
{
    primite->DeleteReceivedInvoice();
}

bool TfMain::CompanyMissing()
{
    // Without one, the authority would be asked in no company's name (and answer with a refused
    // token): the user is told where companies are set instead.
    if (Busy() || HasCompanies(Dm()))
        return false;
    ShowMessageLogged(Dm(), kNoCompaniesText);
    return true;
}

void TfMain::Button7Click()
{
    if (CompanyMissing())
        return;
    UploadNowCommand(m_context);
}

void TfMain::Button8Click()
{
    MessageListCommand(m_context);
}

InvoiceViewers TfMain::Viewers()
{
    InvoiceViewers viewers;
    viewers.pickView = [this]() {
        if (!fTipVizualizare || fTipVizualizare->exec() != QDialog::Accepted)
            return -1;
        return fTipVizualizare->Choice();
    };
    viewers.showFile = [this](const QString& path) {
        if (!fShowXML)
            return;
        fShowXML->XmlFile = path;
        fShowXML->exec();
    };
    return viewers;
}

void TfMain::Button9Click()
{
    InvoiceDetailsCommand(m_context, Dm().qFactPrimite, Viewers());
}

void TfMain::Button14Click()
{
    if (CompanyMissing())
        return;
    CheckStatusCommand(m_context);
}

void TfMain::Button15Click()
{
    InvoiceDetailsCommand(m_context, Dm().qFacturi, Viewers());
}

void TfMain::Button11Click()
{
    ConvertAllToPdf(m_context, Dm().qFacturi);
}

void TfMain::Button42Click()
{
    ConvertAllToPdf(m_context, Dm().qFactPrimite);
}

void TfMain::Button2Click()
{
    DownloadAllCommand(m_context, Dm().qFacturi);
}

void TfMain::Button22Click()
{
    DownloadAllCommand(m_context, Dm().qFactPrimite);
    // AfterBulkDownload: nothing more follows the download of the received list.
}

void TfMain::ListExport()
{
    if (Busy())
        return;
    // Printing comes with the report preview: nothing is printed, and nothing claims that it was.
    BusyScope busy(m_shell, 1);
}

void TfMain::Button43Click()
{
    ExportInvoiceListToOds(m_context, InvoiceListKind::Received);
}

void TfMain::Button44Click()
{
    ExportInvoiceListToOds(m_context, InvoiceListKind::Sent);
}

void TfMain::Button46Click()
{
    ExportInvoiceXmlCopies(m_context, InvoiceListKind::Received);
}

void TfMain::Button47Click()
{
    ExportInvoiceXmlCopies(m_context, InvoiceListKind::Sent);
}

void TfMain::PrintList(InvoiceListPanel* panel)
{
    const bool sent = panel == transmise;
    ListPrintHooks hooks;
    hooks.bindGrid = [panel, sent, this](bool attach) {
        if (GridModel* model = panel->ListGrid()->Model())
            model->SetDataset(attach ? (sent ? &Dm().qFacturi : &Dm().qFactPrimite) : nullptr);
    };
    hooks.preview = [this](const QString& name, Dataset& list) {
        if (fPreviewVCL)
            PreviewReport(*fPreviewVCL, name, {&list});
    };
    PrintInvoiceList(m_context, sent, hooks);
}

void TfMain::Button48Click()
{
    PrintList(transmise);
}

void TfMain::Button49Click()
{
    PrintList(primite);
}

void TfMain::Button52Click()
{
    ExportInvoiceZipCopies(m_context, InvoiceListKind::Received);
}

void TfMain::Button53Click()
{
    ExportInvoiceZipCopies(m_context, InvoiceListKind::Sent);
}
