// The main window's layout: the frame, the tray menu, the tabs' contents and the other windows,
// and where the window lies on its screen.
#include "app/tfmain.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/dialogs.h"
#include "app/elidedlabel.h"
#include "app/gprogressbar.h"
#include "app/guardedcommand.h"
#include "app/invoicelist.h"
#include "app/programicon.h"
#include "app/settingstab.h"
#include "app/tfcifuri.h"
#include "app/tfliveupdate.h"
#include "app/tflog.h"
#include "app/tfpreviewvcl.h"
#include "app/tfwb.h"
#include "app/transporttab.h"
#include "app/widgetshell.h"
#include "app/windowplace.h"
#include "efactura/intake.h"
#include "platform/folderwatcher.h"

namespace {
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
// Lays out the status bar's sign and start hint side by side so that both show whole in as few
// lines as they can: the hint takes the width its text needs at that many lines, the sign the rest.
// Alone, each takes the bar's free width.
class StatusNotesFit : public QObject
{
public:
    StatusNotesFit(QStatusBar* bar, ElidedLabel* sign, ElidedLabel* hint) : QObject(bar), m_sign(sign), m_hint(hint)
    {
        bar->installEventFilter(this);
    }
    static constexpr int kMaxLines = 6;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A text set, a label shown or hidden, or the bar resized: the bar has just laid them out.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
            Fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void Fit()
    {
        int hintWidth = -1; // free
        if (!m_sign->isHidden() && !m_hint->isHidden()) {
            // What the two share stays theirs however it is split.
            const int both = m_sign->width() + m_hint->width();
            hintWidth = std::min(m_hint->WidthForLines(kMaxLines), both / 2);
            for (int lines = 1; lines <= kMaxLines; ++lines) {
                const int hint = m_hint->WidthForLines(lines);
                if (hint + m_sign->WidthForLines(lines) <= both) {
                    hintWidth = hint;
                    break;
                }
            }
        }
        if (hintWidth < 0 && m_hint->maximumWidth() != QWIDGETSIZE_MAX) {
            m_hint->setMinimumWidth(0);
            m_hint->setMaximumWidth(QWIDGETSIZE_MAX);
        } else if (hintWidth >= 0 && (m_hint->minimumWidth() != hintWidth || m_hint->maximumWidth() != hintWidth)) {
            m_hint->setFixedWidth(hintWidth);
        }
    }

    ElidedLabel* m_sign;
    ElidedLabel* m_hint;
};
} // namespace

void TfMain::PlaceOnScreen(const QSize& wanted)
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        resize(wanted);
        return;
    }
    setGeometry(WindowGeometryFor(wanted, screen->availableGeometry(), FrameMargins(!isVisible())));
}

void TfMain::ResizeOnScreen(const QSize& wanted)
{
    // Measured as it was placed before it showed: a frame the window system has not told (none
    // drawn) is the one assumed then.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen && WindowGeometryFor(wanted, screen->availableGeometry(), FrameMargins(true)).size() == size())
        return;
    PlaceOnScreen(wanted);
}

QMargins TfMain::FrameMargins(bool assumeUntold) const
{
    QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    // Before the first show the window system has not told the frame yet: a title bar and thin
    // borders are assumed.
    if (frame.isNull() && assumeUntold) {
        const int border = 4;
        const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        frame = QMargins(border, title + border, border, border);
    }
    return frame;
}

int TfMain::DefaultWidth()
{
    // As wide as the invoice lists want to show every column whole, long document numbers included
    // (at least the design width; the screen may allow less). The room around the list is measured
    // once the window is laid out; before, the frames' usual.
    if (!transmise || !primite)
        return kDesignWidth;
    const int around = transmise->isVisible() ? width() - transmise->Grid()->width() : 40;
    return std::max(kDesignWidth, around + std::max(transmise->WantedWidth(), primite->WantedWidth()));
}

void TfMain::BuildFrame()
{
    // The window's font first: every widget made below takes it as it is made. A font set on a
    // window that holds its widgets already goes through each of them again (a change event to
    // every widget, the lists fitting their columns anew).
    QFont font(QStringLiteral("Tahoma"), 10);
    font.setBold(true);
    setFont(font);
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
    // Only the page shown sizes the tabs: the settings need not scroll sideways because the lists'
    // command rows are wider than a window at scale 2.
    const auto sizeToShownPage = [this]() {
        for (int i = 0; i < pc->count(); ++i) {
            QWidget* page = pc->widget(i);
            const QSizePolicy::Policy policy =
                page == pc->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            if (page->sizePolicy().horizontalPolicy() != policy || page->sizePolicy().verticalPolicy() != policy)
                page->setSizePolicy(policy, policy);
        }
    };
    connect(pc, &QTabWidget::currentChanged, this, sizeToShownPage);
    sizeToShownPage();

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
    // Stays while sending to the authority is stopped, whatever status texts come and go. It takes
    // the bar's free width and, where one line cannot hold its reason and where to act (a narrow
    // window, a large scale factor), the lines it needs.
    auto* sign = new ElidedLabel;
    sign->setObjectName(QStringLiteral("sbSign"));
    sign->SetMaxLines(StatusNotesFit::kMaxLines);
    QPalette warning = sign->palette();
    warning.setColor(QPalette::WindowText, QColor(0xB0, 0, 0));
    sign->setPalette(warning);
    sign->hide(); // until there is something to say
    statusBar()->addWidget(sign, 1);
    sbSign = sign;
    // What to set up first: whole in the lines it needs where one cannot hold it (a large scale
    // factor); beside the sign, only as wide as its text needs.
    auto* hint = new ElidedLabel;
    hint->setObjectName(QStringLiteral("sbHint"));
    hint->SetMaxLines(StatusNotesFit::kMaxLines);
    hint->hide(); // takes no room while it has nothing to say
    statusBar()->addWidget(hint, 1);
    sbHint = hint;
    new StatusNotesFit(statusBar(), sign, hint);

    PlaceOnScreen(QSize(kDesignWidth, kDesignHeight));

    connect(inchide, &QPushButton::clicked, this, [this]() { Guarded([this]() { Inchideaplicatia1Click(); }); });
    connect(Button45, &QPushButton::clicked, this,
            [this]() { GuardedCommand(m_context, [this]() { Button45Click(); }); });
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

bool TfMain::DesktopHasTray()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TfMain::ShowTrayIcon()
{
    if (m_trayAsked)
        return;
    m_trayAsked = true;
    // Desktops without a tray (and the offscreen platform) get no icon: closing the window
    // minimises it there (closeEvent).
    if (!DesktopHasTray())
        return;
    SetProgramIcon();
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

void TfMain::AttachDataModule(Tdm& dm, HiddenTabs hidden)
{
    m_context.dm = &dm;
    // The first frame comes as soon as the window is built, the sent list's rows in the next one:
    // the first frame costs the same whatever the size of the list.
    if (hidden == HiddenTabs::AfterFirstFrame)
        dm.HoldSentList();
    BuildEFacturaTab();
    if (hidden == HiddenTabs::Now)
        BuildHiddenTabs();
    else
        // A tab chosen before it was built is built before it shows. The show routine's passing
        // visit to another tab (to run the active one's show handler again) builds nothing: the tab
        // sync that follows it builds a tab it leaves shown.
        connect(pc, &QTabWidget::currentChanged, this, [this]() {
            if (pc->currentWidget() != eFactura && !m_inShowRoutine)
                Guarded([this]() { BuildHiddenTabs(); });
        });
    pc->setCurrentWidget(eFactura);
    tipEfact->setCurrentWidget(transmise);
    PlaceOnScreen(QSize(DefaultWidth(), kDesignHeight));
    m_attached = true;
}

void TfMain::BuildEFacturaTab()
{
    auto* layout = new QVBoxLayout(eFactura);
    layout->setContentsMargins(2, 2, 2, 2);
    // Each widget made in its place: one moved into the window with its children goes through all
    // of them again for the window's font.
    tipEfact = new QTabWidget(eFactura);
    tipEfact->setObjectName(QStringLiteral("tipEfact"));
    layout->addWidget(tipEfact);
    transmise = new InvoiceListPanel(InvoiceListPanel::Kind::Sent, m_context, tipEfact);
    transmise->setObjectName(QStringLiteral("transmise"));
    primite = new InvoiceListPanel(InvoiceListPanel::Kind::Received, m_context, tipEfact);
    primite->setObjectName(QStringLiteral("primite"));
    tipEfact->addTab(transmise, QStringLiteral("Facturi trimise"));
    tipEfact->addTab(primite, QStringLiteral("Facturi primite"));
    // The lists keep or clear their filter boxes as their sub-tab, or the whole window, hides.
    for (QWidget* list : {static_cast<QWidget*>(transmise), static_cast<QWidget*>(primite)})
        list->installEventFilter(this);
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
        GuardedCommand(m_context, [&]() {
            if (InvoiceListPanel* list = current())
                list->CopyUploadIndex();
        });
    });
    connect(Button12, &QPushButton::clicked, this, [this, current]() {
        GuardedCommand(m_context, [&]() {
            if (InvoiceListPanel* list = current())
                list->CopyDownloadIndex();
        });
    });

    using Handler = void (TfMain::*)();
    auto bind = [this](QPushButton* button, Handler handler) {
        connect(button, &QPushButton::clicked, this,
                [this, handler]() { GuardedCommand(m_context, [&]() { (this->*handler)(); }); });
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

void TfMain::BuildHiddenTabs()
{
    if (m_hiddenTabsBuilt || !m_context.dm)
        return;
    m_hiddenTabsBuilt = true;
    BuildETransportTab();
    BuildSettingsTab();
    if (fWb)
        settings->SetBrowser(fWb);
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
    if (m_windowsCreated)
        return;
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
