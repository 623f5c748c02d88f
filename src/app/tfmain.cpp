#include "app/tfmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "app/desktopalert.h"
#include "app/dialogs.h"
#include "app/elidedlabel.h"
#include "app/gprogressbar.h"
#include "app/grid.h"
#include "app/invoicelist.h"
#include "app/pngimage.h"
#include "app/settingstab.h"
#include "app/startup.h"
#include "app/tfcifuri.h"
#include "app/tfliveupdate.h"
#include "app/tflog.h"
#include "app/tfpreviewvcl.h"
#include "app/tfwb.h"
#include "app/transporttab.h"
#include "app/widgetshell.h"
#include "app/windowplace.h"
#include "anaf/authoritysession.h"
#include "anaf/tokenaccess.h"
#include "common/appstate.h"
#include "common/busyscope.h"
#include "common/deployment.h"
#include "documents/listprint.h"
#include "documents/listexports.h"
#include "efactura/bulkdownload.h"
#include "efactura/details.h"
#include "efactura/importsent.h"
#include "efactura/intake.h"
#include "efactura/messagelist.h"
#include "efactura/pdfview.h"
#include "efactura/status.h"
#include "efactura/sync.h"
#include "efactura/upload.h"
#include "etransport/localserver.h"
#include "etransport/status.h"
#include "platform/folderwatcher.h"
#include "platform/notifier.h"
#include "platform/singleinstance.h"
#include "storage/companies.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {
constexpr int kUpdateCheckEveryMs = 1800000;
constexpr int kUpdateAfterActivationMs = 500;

// Handlers never let an exception reach the event loop: it is shown like the loop would.
template <typename F> void Guarded(F&& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        Startup::ShowExceptionBox(QString::fromUtf8(e.what()));
    } catch (...) {
        Startup::ShowExceptionBox(QString());
    }
}

// A window command: it holds the command mark for as long as it runs (a local request waits until
// it has returned, also while it asks a question or shows a window), and never lets an exception
// reach the event loop.
template <typename F> void Command(MainContext& context, F&& work)
{
    CommandScope scope(context);
    Guarded(std::forward<F>(work));
}

QPushButton* AddButton(QHBoxLayout* row, const QString& objectName, const QString& caption,
                       const QString& hint = QString())
{
    auto* button = new QPushButton(caption);
    button->setObjectName(objectName);
    // Regular weight keeps the command rows inside the window's design width.
    QFont font = button->font();
    font.setBold(false);
    button->setFont(font);
    // The small export buttons carry their meaning in the hint.
    if (!hint.isEmpty()) {
        button->setToolTip(hint);
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(caption) + 16);
    }
    row->addWidget(button);
    return button;
}

bool Ending()
{
    return AppState::ApplicationEnding.load();
}
} // namespace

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
    setWindowIcon(ProgramIcon());

    BuildFrame();
    BuildTray();
    shell.Attach(this, sb, pb, {pc, inchide});

    alterta_facturi_noi = new DesktopAlert(this);
    // A scan that refuses many invoices already uploaded says how to send them again once.
    alterta_facturi_noi->SetAdvice({kResendAdvice});
    NotificationC = new Notifier(*alterta_facturi_noi, this);
    connect(alterta_facturi_noi, &DesktopAlert::MessageClick, this,
            [this]() { Guarded([this]() { alterta_facturi_noiMessageClick(); }); });
    connect(NotificationC, &Notifier::ReceiveLocalNotification, this,
            [this](const QString& name) { Guarded([&]() { NotificationCReceiveLocalNotification(name); }); });
    shell.SetNotifier([this](const QString& name, const QString& text) {
        // Where the desktop alert stands in for the notification, an error reads "Eroare!!!" and
        // then the error (errors arriving while it shows are listed together).
        const bool error = name == DesktopAlert::kErrorMark;
        NotificationC->Notify(name, name, text, error ? DesktopAlert::kErrorMark + QLatin1Char('\n') + text : QString());
    });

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
    FCertStorage->Close();
    m_shell.SetNotifier({});
    m_shell.SetStatusTimer(nullptr);
    m_shell.Attach(nullptr, nullptr, nullptr, {});
}

QString TfMain::CaptionForVersion(int major, int minor)
{
    if (major * 10000 + minor == 0)
        return QStringLiteral("Tivra eFactura");
    return QStringLiteral("Tivra eFactura v%1.%2").arg(major).arg(minor);
}

QIcon TfMain::ProgramIcon()
{
    // Decoded by libpng (which Qt uses already) straight from the resources: Qt's image reader
    // first lists every picture plugin installed, which the start does not otherwise need.
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        QImage image = DecodePng(QResource(QStringLiteral(":/icons/tivra-%1.png").arg(size)).uncompressedData());
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(std::move(image)));
    }
    return icon;
}

void TfMain::PlaceOnScreen(const QSize& wanted)
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        resize(wanted);
        return;
    }
    // Before the first show the window system has not told the frame yet: a title bar and thin
    // borders are assumed.
    QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    if (frame.isNull() && !isVisible()) {
        const int border = 4;
        const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        frame = QMargins(border, title + border, border, border);
    }
    setGeometry(WindowGeometryFor(wanted, screen->availableGeometry(), frame));
}

int TfMain::DefaultWidth()
{
    // As wide as the invoice lists need to show every column whole (at least the design width). The
    // room around the list is measured once the window is laid out; before, the frames' usual.
    if (!transmise || !primite)
        return kDesignWidth;
    const int around = transmise->isVisible() ? width() - transmise->Grid()->width() : 40;
    return std::max(kDesignWidth, around + std::max(transmise->NeededWidth(), primite->NeededWidth()));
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

void TfMain::BuildFrame()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("frame"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    Button45 = new QPushButton(QStringLiteral("?"));
    Button45->setObjectName(QStringLiteral("Button45"));
    Button45->setToolTip(QStringLiteral("Jurnal erori"));
    Button45->setFixedWidth(32);
    inchide = new QPushButton(QStringLiteral("Inchide aplicatia"));
    inchide->setObjectName(QStringLiteral("inchide"));
    top->addWidget(Button45);
    top->addWidget(inchide);
    layout->addLayout(top);

    pc = new QTabWidget;
    pc->setObjectName(QStringLiteral("pc"));
    eFactura = new QWidget;
    eFactura->setObjectName(QStringLiteral("eFactura"));
    eTransport = new QWidget;
    eTransport->setObjectName(QStringLiteral("eTransport"));
    Configurari = new QWidget;
    Configurari->setObjectName(QStringLiteral("Configurari"));
    pc->addTab(eFactura, QStringLiteral("eFactura"));
    pc->addTab(eTransport, QStringLiteral("eTransport"));
    pc->addTab(Configurari, QStringLiteral("Configurari"));
    // Everything stays reachable in a window smaller than its tabs (a small screen, a large scale
    // factor): the tabs scroll instead of spilling past the screen; the top bar stays in view.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("frameScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(pc);
    layout->addWidget(scroll, 1);
    for (QWidget* page : {eFactura, eTransport, Configurari})
        page->installEventFilter(this);

    // The busy bar tells how far a long export is and how long it still takes.
    pb = new TGProgressBar;
    pb->setObjectName(QStringLiteral("pb"));
    pb->hide();
    pb->installEventFilter(this);
    layout->addWidget(pb);
    setCentralWidget(central);

    // A status text longer than its panel ends in "…" and shows whole in the tooltip.
    sb = new ElidedLabel;
    sb->setObjectName(QStringLiteral("sb"));
    sb->setFixedWidth(350);
    sb->hide(); // until it has a text
    statusBar()->addWidget(sb);
    sbHint = new ElidedLabel;
    sbHint->setObjectName(QStringLiteral("sbHint"));
    statusBar()->addWidget(sbHint, 1);

    QFont font(QStringLiteral("Tahoma"), 10);
    font.setBold(true);
    setFont(font);
    PlaceOnScreen(QSize(kDesignWidth, kDesignHeight));

    connect(inchide, &QPushButton::clicked, this, [this]() { Guarded([this]() { Inchideaplicatia1Click(); }); });
    connect(Button45, &QPushButton::clicked, this, [this]() { Command(m_context, [this]() { Button45Click(); }); });
}

void TfMain::BuildTray()
{
    menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("menu"));
    QAction* show = menu->addAction(QStringLiteral("Afiseaza aplicatia"));
    show->setObjectName(QStringLiteral("Afiseazaaplicatia1"));
    QMenu* app = menu->addMenu(QStringLiteral("Aplicatie"));
    app->setObjectName(QStringLiteral("Aplicatie1"));
    QAction* ef = app->addAction(QStringLiteral("eFactura"));
    ef->setObjectName(QStringLiteral("eFactura1"));
    QAction* et = app->addAction(QStringLiteral("eTransport"));
    et->setObjectName(QStringLiteral("eTransport1"));
    QAction* cfg = app->addAction(QStringLiteral("Configurari"));
    cfg->setObjectName(QStringLiteral("Configurari1"));
    QAction* quit = menu->addAction(QStringLiteral("Inchide aplicatia"));
    quit->setObjectName(QStringLiteral("Inchideaplicatia1"));
    connect(show, &QAction::triggered, this, [this]() { Guarded([this]() { Afiseazaaplicatia1Click(); }); });
    connect(ef, &QAction::triggered, this, [this]() { Guarded([this]() { eFactura1Click(); }); });
    connect(et, &QAction::triggered, this, [this]() { Guarded([this]() { eTransport1Click(); }); });
    connect(cfg, &QAction::triggered, this, [this]() { Guarded([this]() { Configurari1Click(); }); });
    connect(quit, &QAction::triggered, this, [this]() { Guarded([this]() { Inchideaplicatia1Click(); }); });

    // The icon itself comes once the window has painted (ShowTrayIcon): asking the desktop for
    // its tray opens the session bus, which the first frame need not wait for.
}

void TfMain::ShowTrayIcon()
{
    if (m_trayAsked)
        return;
    m_trayAsked = true;
    // Desktops without a tray (and the offscreen platform) get no icon; a second start still
    // brings a hidden window back.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    ct = new QSystemTrayIcon(windowIcon(), this);
    ct->setObjectName(QStringLiteral("ct"));
    ct->setToolTip(StandardCaption);
    ct->setContextMenu(menu);
    connect(ct, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            Guarded([this]() { Afiseazaaplicatia1Click(); });
    });
    ct->show();
}

void TfMain::AttachDataModule(Tdm& dm)
{
    m_context.dm = &dm;
    BuildEFacturaTab();
    BuildETransportTab();
    BuildSettingsTab();
    pc->setCurrentWidget(eFactura);
    tipEfact->setCurrentWidget(transmise);
    PlaceOnScreen(QSize(DefaultWidth(), kDesignHeight));
}

void TfMain::BuildEFacturaTab()
{
    auto* layout = new QVBoxLayout(eFactura);
    layout->setContentsMargins(2, 2, 2, 2);
    tipEfact = new QTabWidget;
    tipEfact->setObjectName(QStringLiteral("tipEfact"));
    transmise = new InvoiceListPanel(InvoiceListPanel::Kind::Sent, m_context);
    transmise->setObjectName(QStringLiteral("transmise"));
    primite = new InvoiceListPanel(InvoiceListPanel::Kind::Received, m_context);
    primite->setObjectName(QStringLiteral("primite"));
    tipEfact->addTab(transmise, QStringLiteral("Facturi trimise"));
    tipEfact->addTab(primite, QStringLiteral("Facturi primite"));
    // The lists keep or clear their filter boxes as their sub-tab, or the whole window, hides.
    for (QWidget* list : {static_cast<QWidget*>(transmise), static_cast<QWidget*>(primite)})
        list->installEventFilter(this);

    layout->addWidget(tipEfact);
    // The copy buttons lie on the tab itself, in the strip of the sub-tab headers right of the
    // headers, each above its column of the shown list (AlignCopyButtons). A column scrolled
    // under the headers takes its button out of sight with it.
    copyStrip = new QWidget(eFactura);
    copyStrip->setObjectName(QStringLiteral("copyStrip"));
    for (QPushButton** button : {&Button13, &Button12}) {
        const bool upload = button == &Button13;
        *button = new QPushButton(
            upload ? QStringLiteral("Copiaza nr. incarcare") : QStringLiteral("Copiaza nr. descarcare"), copyStrip);
        (*button)->setObjectName(upload ? QStringLiteral("Button13") : QStringLiteral("Button12"));
        QFont font = (*button)->font();
        font.setBold(false);
        (*button)->setFont(font);
        (*button)->setToolTip((*button)->text());
    }
    for (InvoiceListPanel* list : {transmise, primite}) {
        // A copy button is as wide as its column: the column is made wide enough for its caption.
        list->SetColumnMinimum(QStringLiteral("idincarcare"), Button13->sizeHint().width() - 2);
        list->SetColumnMinimum(QStringLiteral("id_anaf"), Button12->sizeHint().width() - 2);
        connect(list, &InvoiceListPanel::FiltersAligned, this, &TfMain::AlignCopyButtons);
    }
    connect(tipEfact, &QTabWidget::currentChanged, this, &TfMain::AlignCopyButtons);
    auto current = [this]() { return qobject_cast<InvoiceListPanel*>(tipEfact->currentWidget()); };
    connect(Button13, &QPushButton::clicked, this, [this, current]() {
        Command(m_context, [&]() {
            if (InvoiceListPanel* list = current())
                list->CopyUploadIndex();
        });
    });
    connect(Button12, &QPushButton::clicked, this, [this, current]() {
        Command(m_context, [&]() {
            if (InvoiceListPanel* list = current())
                list->CopyDownloadIndex();
        });
    });

    using Handler = void (TfMain::*)();
    auto bind = [this](QPushButton* button, Handler handler) {
        connect(button, &QPushButton::clicked, this,
                [this, handler]() { Command(m_context, [&]() { (this->*handler)(); }); });
    };

    QHBoxLayout* sent = transmise->ButtonRow();
    bind(AddButton(sent, QStringLiteral("Button5"), QStringLiteral("Adauga fisier")), &TfMain::Button5Click);
    bind(AddButton(sent, QStringLiteral("Button6"), QStringLiteral("Sterge")), &TfMain::Button6Click);
    bind(AddButton(sent, QStringLiteral("Button7"), QStringLiteral("Incarca acum")), &TfMain::Button7Click);
    bind(AddButton(sent, QStringLiteral("Button14"), QStringLiteral("Verifica status")), &TfMain::Button14Click);
    bind(AddButton(sent, QStringLiteral("Button15"), QStringLiteral("Detalii")), &TfMain::Button15Click);
    Button10 = AddButton(sent, QStringLiteral("Button10"), QStringLiteral("Actualizare"));
    bind(Button10, &TfMain::Button8Click);
    Button10->setVisible(false);
    bind(AddButton(sent, QStringLiteral("Button2"), QStringLiteral("Descarca toate")), &TfMain::Button2Click);
    bind(AddButton(sent, QStringLiteral("Button11"), QStringLiteral("Transforma toate in PDF")),
         &TfMain::Button11Click);
    sent->addStretch(1);
    bind(AddButton(sent, QStringLiteral("Button44"), QStringLiteral("ODS"), QStringLiteral("Export lista in ODS")),
         &TfMain::Button44Click);
    bind(AddButton(sent, QStringLiteral("Button47"), QStringLiteral("XML"),
                   QStringLiteral("Export fisiere XML in folder")),
         &TfMain::Button47Click);
    bind(AddButton(sent, QStringLiteral("Button53"), QStringLiteral("ZIP"),
                   QStringLiteral("Export arhive ZIP in folder")),
         &TfMain::Button53Click);
    bind(AddButton(sent, QStringLiteral("Button48"), QStringLiteral("Tipar"), QStringLiteral("Tiparire lista")),
         &TfMain::Button48Click);

    QHBoxLayout* received = primite->ButtonRow();
    bind(AddButton(received, QStringLiteral("Button8"), QStringLiteral("Actualizare")), &TfMain::Button8Click);
    bind(AddButton(received, QStringLiteral("Button9"), QStringLiteral("Detalii")), &TfMain::Button9Click);
    bind(AddButton(received, QStringLiteral("Button50"), QStringLiteral("Sterge")), &TfMain::Button50Click);
    bind(AddButton(received, QStringLiteral("Button22"), QStringLiteral("Descarca toate")), &TfMain::Button22Click);
    bind(AddButton(received, QStringLiteral("Button42"), QStringLiteral("Transforma toate in PDF")),
         &TfMain::Button42Click);
    received->addStretch(1);
    bind(AddButton(received, QStringLiteral("Button43"), QStringLiteral("ODS"), QStringLiteral("Export lista in ODS")),
         &TfMain::Button43Click);
    bind(AddButton(received, QStringLiteral("Button46"), QStringLiteral("XML"),
                   QStringLiteral("Export fisiere XML in folder")),
         &TfMain::Button46Click);
    bind(AddButton(received, QStringLiteral("Button52"), QStringLiteral("ZIP"),
                   QStringLiteral("Export arhive ZIP in folder")),
         &TfMain::Button52Click);
    bind(AddButton(received, QStringLiteral("Button49"), QStringLiteral("Tipar"), QStringLiteral("Tiparire lista")),
         &TfMain::Button49Click);
}

void TfMain::AlignCopyButtons()
{
    auto* list = qobject_cast<InvoiceListPanel*>(tipEfact->currentWidget());
    if (!list || !Button12 || !Button13 || !copyStrip)
        return;
    // The strip runs from the last sub-tab header to the list's right edge, as high as the headers,
    // in the tab's coordinates.
    const QTabBar* bar = tipEfact->tabBar();
    const QPoint barAt = bar->mapTo(eFactura, QPoint(0, 0));
    const int left = bar->count() > 0 ? barAt.x() + bar->tabRect(bar->count() - 1).right() + 2 : barAt.x();
    const int right = list->mapTo(eFactura, QPoint(list->width(), 0)).x();
    copyStrip->setGeometry(left, barAt.y(), std::max(right - left, 0), bar->height());
    copyStrip->raise();
    const std::pair<QPushButton*, QString> buttons[] = {{Button13, QStringLiteral("idincarcare")},
                                                        {Button12, QStringLiteral("id_anaf")}};
    for (const auto& [button, field] : buttons) {
        const QRect column = list->ColumnRect(field, copyStrip);
        // A column hidden through the column chooser leaves its button where it was.
        if (!column.isNull())
            button->setGeometry(column.left(), 0, column.width(), copyStrip->height());
    }
}

void TfMain::BuildETransportTab()
{
    auto* layout = new QVBoxLayout(eTransport);
    layout->setContentsMargins(0, 0, 0, 0);
    transport = new ETransportTab(m_context, this, pc);
    transport->holdPageControl = [this](bool hold) { m_shell.HoldDisabled(pc, hold); };
    layout->addWidget(transport);
    eTransportPC = transport->eTransportPC;
    Notificari = transport->Sheet(0).page;
    Corectii = transport->Sheet(1).page;
    Stergeri = transport->Sheet(2).page;
    ModVehicul = transport->Sheet(3).page;
    dbgEtrans = transport->Sheet(0).grid;
    dbgEtransC = transport->Sheet(1).grid;
    dbgEtransS = transport->Sheet(2).grid;
    dbgEtransM = transport->Sheet(3).grid;
    Button33 = transport->Button33;
    incarca_dupa_adaugare = transport->incarca_dupa_adaugare;
    confirmAviz = transport->confirmAviz;

    transport->enqueue = [this](const QString& handler, QObject* sender) { EnqueueCommand(handler, sender); };
    transport->pickView = [this]() {
        if (!fTipVizualizareTransport)
            return -1;
        return fTipVizualizareTransport->exec() == QDialog::Accepted ? fTipVizualizareTransport->Choice() : -1;
    };
    transport->showFile = [this](const QString& path) {
        if (!fShowXML)
            return;
        fShowXML->XmlFile = path;
        fShowXML->exec();
    };
}

void TfMain::BuildSettingsTab()
{
    SettingsHooks hooks;
    hooks.stopBackgroundWork = [this]() { StopBackgroundWork(); };
    hooks.startWatchers = [this](const QString& eFPath, const QString& eTPath) {
        if (!eFPath.isEmpty())
            eFactNotif->Start(eFPath);
        if (!eTPath.isEmpty())
            eTransNotif->Start(eTPath);
    };
    // A scan or count that runs covers whatever change the watchers reported before it.
    hooks.scanInvoiceFolder = [this]() {
        if (!Busy())
            m_scanPending = false;
        ScanInvoiceFolder(m_context);
    };
    hooks.countTransportFiles = [this]() {
        if (!Busy())
            m_countPending = false;
        CountTransportFiles(m_context);
    };
    hooks.setSyncInterval = [this](int ms) {
        tmSync.SetInterval(SyncMinuteMs == 60000 || ms <= 0 ? ms : int(qint64(ms) / 60000 * SyncMinuteMs));
        tmSync.SetEnabled(true);
    };
    hooks.setUpdateTimerEnabled = [this](bool on) { liveupdatetm.SetEnabled(on); };
    hooks.showEFacturaTab = [this]() {
        pc->setCurrentWidget(eFactura);
        SyncTabs();
        Guarded([this]() { UpdateStartHint(); });
    };
    hooks.syncIntervalMs = [this]() { return int(qint64(tmSync.Interval()) * 60000 / SyncMinuteMs); };
    hooks.setSentRefreshVisible = [this](bool visible) {
        if (Button10)
            Button10->setVisible(visible);
    };
    hooks.loadAfterAdd = [this]() { return incarca_dupa_adaugare && incarca_dupa_adaugare->isChecked(); };
    hooks.openCompanies = [this]() { Button21Click(); };
    hooks.beginBusyKeepTabs = [this]() { m_shell.BeginBusyKeepTabs(); };

    auto* layout = new QVBoxLayout(Configurari);
    layout->setContentsMargins(0, 0, 0, 0);
    settings = new SettingsTab(m_context, std::move(hooks));
    settings->setObjectName(QStringLiteral("settings"));
    layout->addWidget(settings);
}

void TfMain::CreateWindows()
{
    FormPinf = new TFormPinf(this);
    m_shell.SetPinDialog(FormPinf);
    fLiveUpdate = new TfLiveUpdate(Dm(), m_shell, this);
    fLiveUpdate->Version = {AppVersionMajor, AppVersionMinor};
    fShowXML = new TfShowXML(this);
    fCifuri = new TfCifuri(Dm(), this);
    fLog = new TfLog(Dm(), m_shell, this);
    fWb = new TfWb(this);
    if (settings)
        settings->SetBrowser(fWb);
    fTipVizualizare = new TfTipVizualizare(this);
    fTipVizualizareTransport = new TfTipVizualizareTransport(this);
    fPreviewVCL = new TfPreviewVCL(m_context, this);
    fPreviewVCL->AppVersionMajor = AppVersionMajor;
    fPreviewVCL->AppVersionMinor = AppVersionMinor;
    m_windowsCreated = true;
}

void TfMain::ListenForSecondStarts(SingleInstance& instance)
{
    connect(&instance, &SingleInstance::ShowRequested, this, [this]() { Guarded([this]() { WMShowWindow(); }); });
}

// --- the window ------------------------------------------------------------------------------

bool TfMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pb) {
        // The busy bar hidden: the busy state has ended. So has the work whose errors the alert
        // gathers (a hidden window hides the bar too, but the work goes on).
        if (event->type() == QEvent::Hide && pb->isHidden() && alterta_facturi_noi)
            alterta_facturi_noi->EndGathering();
        if (event->type() == QEvent::Hide && (m_scanPending || m_countPending))
            QMetaObject::invokeMethod(
                this, [this]() { RunPendingFolderWork(); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        // Tab sheets hear of their own show and hide, also when the whole window shows or hides.
        QueueTabSync();
    }
    return QMainWindow::eventFilter(watched, event);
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
    // Closing only hides: the application keeps working in the tray.
    event->ignore();
    Guarded([this]() {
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
    if (m_otherListsAsked || !m_context.dm)
        return;
    m_otherListsAsked = true;
    // The window is on screen with the list it opens on: the tray icon comes and the other lists
    // are read now, once this frame is out.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            ShowTrayIcon();
            Guarded([this]() { Dm().FinishOpeningLists(); });
        },
        Qt::QueuedConnection);
}

void TfMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_placed && m_context.dm) {
        // Once laid out, the window takes the width its lists need, inside the screen.
        m_placed = true;
        QMetaObject::invokeMethod(
            this, [this]() { PlaceOnScreen(QSize(DefaultWidth(), height())); }, Qt::QueuedConnection);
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
        eTransportPC->setCurrentWidget(Notificari);
        SyncTabs();
    }
    primite->ListShow();
    transmise->ListShow();
}

void TfMain::Inchideaplicatia1Click()
{
    // The loop ends once control returns to it, so a running operation finishes first.
    AppState::ApplicationEnding = true;
    hide();
    SyncTabs();
    QCoreApplication::exit(0);
}

void TfMain::FormActivate()
{
    liveupdatetm.SetInterval(kUpdateAfterActivationMs);
    liveupdatetm.SetEnabled(true);
}

void TfMain::AppEventsMinimize()
{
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
    if (!dm.qFacturi.IsOpen())
        dm.qFacturi.Open();
    // The received list opens with its own page; at the start it is read once the window has
    // painted the sent list.
    if (!dm.qFactPrimite.IsOpen() && primite->isVisible())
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
    transport->eTransportShow();
}

void TfMain::incarca_dupa_adaugareClick()
{
    transport->incarca_dupa_adaugareClick();
}

void TfMain::Button33Click()
{
    transport->Button33Click();
}

// --- deferred start-up, settings, timers -----------------------------------------------------

void TfMain::tmShowTimer()
{
    // Creating the data module may pump events: the start-up waits until every window exists.
    if (Ending() || !m_windowsCreated)
        return;
    tmShow.SetEnabled(false);
    if (m_startupRan)
        return;
    m_startupRan = true;
    // The tray icon and every list are there before the start-up's passes (the window normally
    // asked for them at its first paint).
    ShowTrayIcon();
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
    AfterDeferredStartup();
}

void TfMain::AfterDeferredStartup()
{
    // TIVRA_SCREENSHOT=<png>: a picture of the window once it has settled, then the end;
    // TIVRA_SCREENSHOT_TAB names the tab in front ("eTransport", "Configurari"; else "eFactura").
    const QString shot = qEnvironmentVariable("TIVRA_SCREENSHOT");
    if (shot.isEmpty())
        return;
    // TIVRA_SCREENSHOT_LIST=transmise|primite: the picture is of that list's print preview instead.
    const QString list = qEnvironmentVariable("TIVRA_SCREENSHOT_LIST");
    if (!list.isEmpty()) {
        QTimer::singleShot(1500, this, [this, shot, list]() {
            Guarded([&]() {
                Afiseazaaplicatia1Click();
                QTimer::singleShot(2000, this, [this, shot]() {
                    if (!fPreviewVCL->isVisible() || !fPreviewVCL->grab().save(shot))
                        std::fprintf(stderr, "screenshot: no preview to write to %s\n", shot.toUtf8().constData());
                    fPreviewVCL->close();
                });
                list == QLatin1String("primite") ? Button49Click() : Button48Click();
                Inchideaplicatia1Click();
            });
        });
        return;
    }
    QTimer::singleShot(1500, this, [this, shot]() {
        Guarded([&]() {
            Afiseazaaplicatia1Click();
            TakeScreenshot(shot, qEnvironmentVariable("TIVRA_SCREENSHOT_TAB"));
            Inchideaplicatia1Click();
        });
    });
}

void TfMain::TakeScreenshot(const QString& file, const QString& view)
{
    // The view in front: a tab, a list, a sheet of the eTransport tab, or one of the small windows.
    QWidget* target = this;
    const std::pair<const char*, QWidget*> sheets[] = {
        {"eTransport", Notificari}, {"Corectii", Corectii}, {"Stergeri", Stergeri}, {"ModVehicul", ModVehicul}};
    for (const auto& [name, sheet] : sheets)
        if (view == QLatin1String(name)) {
            pc->setCurrentWidget(eTransport);
            SyncTabs(); // the tab's show puts "Notificari" in front
            eTransportPC->setCurrentWidget(sheet);
        }
    if (view == QLatin1String("Configurari")) {
        pc->setCurrentWidget(Configurari);
    } else if (view == QLatin1String("primite")) {
        tipEfact->setCurrentWidget(primite);
    } else if (view == QLatin1String("confirmare")) {
        pc->setCurrentWidget(eTransport);
        // A notification with a UIT, as the command needs.
        for (qint64 id = 1; id < 100 && !confirmAviz->isVisible(); ++id)
            if (Dm().qAvize.LocateId(id) && !Dm().qAvize.AsString(QStringLiteral("uit")).isEmpty())
                transport->Button39Click();
    } else if (view == QLatin1String("jurnal")) {
        fLog->show();
        target = fLog;
    } else if (view == QLatin1String("alerta") || view == QLatin1String("alerta-noi")) {
        NotifyFileError(m_context, QStringLiteral("E-Factura nu este valida: [BR-CO-15] Totalul facturii cu TVA (BT-112) "
                                                  "nu este egal cu totalul fara TVA (BT-109) plus TVA (BT-110)"),
                        QStringLiteral("/home/contabil/Facturi/2026/12/FCT-2026-0117.xml"));
        NotifyFileError(m_context, QStringLiteral("Codul fiscal din fisier 4266367 este diferit de 12345678 !!!"),
                        QStringLiteral("/home/contabil/Facturi/2026/12/FCT-2026-0118.xml"));
        for (int i = 119; i <= 121; ++i)
            NotifyFileError(
                m_context,
                QStringLiteral("Factura cu numarul FCT-2026-0%1 din data 2026-12-05 este deja transmisa!!!\n").arg(i) +
                    kResendAdvice,
                QStringLiteral("/home/contabil/Facturi/2026/12/FCT-2026-0%1.xml").arg(i));
        // "alerta-noi": news of received invoices after the errors, which it replaces.
        if (view == QLatin1String("alerta-noi"))
            m_shell.Notify(kNewInvoicesNotice, NewInvoicesText(3));
        target = alterta_facturi_noi;
    } else if (view == QLatin1String("login")) {
        // The login window whose browser has ended before the authorisation (TIVRA_OAUTH_BROWSER
        // names a program that ends at once).
        QTimer::singleShot(3000, this, [this, file]() {
            if (!fWb->grab().save(file))
                std::fprintf(stderr, "screenshot: cannot write %s\n", file.toUtf8().constData());
            fWb->reject();
        });
        fWb->Browse(QStringLiteral("https://logincert.anaf.ro/anaf-oauth2/v1/authorize"),
                    QStringLiteral("https://callback.invalid/v1/callback/"));
        return;
    }
    SyncTabs();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    // TIVRA_SCREENSHOT_SCREEN=1: the whole screen, to show where the window lies.
    const QPixmap picture = qEnvironmentVariable("TIVRA_SCREENSHOT_SCREEN") == QLatin1String("1")
                                ? target->screen()->grabWindow(0)
                                : target->grab();
    if (!picture.save(file))
        std::fprintf(stderr, "screenshot: cannot write %s\n", file.toUtf8().constData());
    if (target == fLog)
        fLog->close();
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
    if (settings)
        settings->LoadSettings();
    else
        StopBackgroundWork();
}

void TfMain::ApplySettings()
{
    if (settings)
        settings->ApplySettings();
}

void TfMain::renuntaClick()
{
    if (settings)
        settings->renuntaClick();
}

void TfMain::StartLocalServer()
{
    // A taken port leaves the server off; the application goes on without it.
    eTrServer->Listen(LocalServerPort());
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

void TfMain::liveupdatetmTimer()
{
    if (Ending() || Busy() || Startup::UpdateThreadRunning.load() || threadu)
        return;
    liveupdatetm.SetEnabled(false);
    liveupdatetm.SetInterval(kUpdateCheckEveryMs);
    m_updateBusy.emplace(m_shell, 1);
    // The check waits on the maker's server: the program can be ended meanwhile.
    inchide->setEnabled(true);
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
    Startup::UpdateThreadRunning = false;
    if (!m_updateResult.answeringHost.isEmpty())
        UpdateHostName = m_updateResult.answeringHost;
    if (m_updateResult.found && fLiveUpdate && !Ending()) {
        // The description travels as UTF-8, like every text of this system.
        fLiveUpdate->Description = QString::fromUtf8(m_updateResult.description);
        fLiveUpdate->exec();
    }
    if (Ending()) {
        // A downloaded installer is waiting for the exit and the database is closed: nothing
        // may start any more.
        StopBackgroundWork();
    } else if (!liveupdatetm.Enabled()) {
        liveupdatetm.SetEnabled(true);
    }
    m_updateBusy.reset();
}

// --- small handlers ------------------------------------------------------------------------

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

void TfMain::Button7Click()
{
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
