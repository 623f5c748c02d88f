// The main window's frame: caption, busy state, deferred start-up, timers, click queue, tray and
// close behaviour, the update timer, and the tabs' show handlers.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/envvar.h"
#include "support/keys.h"
#include "support/mainwindow.h"
#include "support/pump.h"

#include "anaf/certstorage.h"
#include "app/desktopalert.h"
#include "app/dialogs.h"
#include "app/elidedlabel.h"
#include "app/gprogressbar.h"
#include "app/grid.h"
#include "app/invoicelist.h"
#include "app/transporttab.h"
#include "app/settingstab.h"
#include "app/startup.h"
#include "app/tfmain.h"
#include "anaf/authoritysession.h"
#include "app/widgetshell.h"
#include "app/tfcifuri.h"
#include "app/tfliveupdate.h"
#include "app/tflog.h"
#include "app/tfpreviewvcl.h"
#include "app/tfwb.h"
#include "common/appstate.h"
#include "emulator/updateserver.h"
#include "platform/folderwatcher.h"
#include "platform/singleinstance.h"
#include "storage/config.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "support/testenv.h"
#include "support/ublfixture.h"

namespace {
class MainWindowTest : public ::testing::Test, public MainWindowEnv
{
protected:
    void SetUp() override
    {
        Build();
        Open();
    }
    void TearDown() override { Close(); }
};

// `count` invoices in the root's app_db: every fourth received, the others sent.
void SeedInvoices(TestHome& home, Shell& shell, int count)
{
    Tdm seed({}, shell, home.Root());
    Transaction tx(seed.db);
    for (int i = 1; i <= count; ++i)
        seed.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,partener,status,sters) values "
                        "(:id,:tip,1234567890123,9876543210987,:d,:n,'Ţesătoria Bârlad SA',1,0)",
                        {{"id", i},
                         {"tip", i % 4 == 0 ? 1 : 0},
                         {"d", QStringLiteral("2026-%1-14").arg(1 + i % 12, 2, 10, QLatin1Char('0'))},
                         {"n", QStringLiteral("FCT%1").arg(i, 5, 10, QLatin1Char('0'))}});
    tx.Commit();
}
} // namespace

TEST(MainWindowCaption, FollowsTheVersion)
{
    struct Case
    {
        int major, minor;
        const char* caption;
    };
    for (const Case& c : {Case{0, 0, "Tivra eFactura"}, Case{2, 15, "Tivra eFactura v2.15"},
                          Case{1, 0, "Tivra eFactura v1.0"}, Case{0, 3, "Tivra eFactura v0.3"}})
        EXPECT_EQ(TfMain::CaptionForVersion(c.major, c.minor), QString::fromLatin1(c.caption));
}

// The operations reach the window through the data module's shell: the caption, the window's own
// caption and the status-polling timer are the window's.
TEST_F(MainWindowTest, OperationsReachTheCaptionAndTheStatusTimerThroughTheShell)
{
    Shell& ui = main->Context().Ui();
    EXPECT_EQ(&ui, &shell);
    EXPECT_EQ(ui.StandardCaption(), main->StandardCaption);
    ui.SetCaption("Tivra eFactura adauga XML-uri din folder (0 din 3)");
    EXPECT_EQ(main->windowTitle(), "Tivra eFactura adauga XML-uri din folder (0 din 3)");
    ui.SetCaption(ui.StandardCaption());
    EXPECT_EQ(main->windowTitle(), main->StandardCaption);
    EXPECT_FALSE(main->tmStareMesaj.Enabled());
    ui.SetStatusTimerEnabled(true);
    EXPECT_TRUE(main->tmStareMesaj.Enabled());
    ui.SetStatusTimerEnabled(false);
    EXPECT_FALSE(main->tmStareMesaj.Enabled());
}

TEST_F(MainWindowTest, CreationSetsCaptionTitleAndFirstTab)
{
    EXPECT_EQ(main->windowTitle(), TfMain::CaptionForVersion(TIVRA_VERSION_MAJOR, TIVRA_VERSION_MINOR));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), main->windowTitle());
    EXPECT_EQ(main->pc->currentWidget(), main->eFactura);
    EXPECT_EQ(main->tipEfact->currentWidget(), main->transmise);
    EXPECT_EQ(main->Context().startupFlag, 1);
    EXPECT_EQ(main->Context().Authority().certStorage.Tag, -1);
    EXPECT_FALSE(main->Busy());
    EXPECT_TRUE(main->pb->isHidden());
    QStringList tabs;
    for (int i = 0; i < main->pc->count(); ++i)
        tabs << main->pc->tabText(i);
    EXPECT_EQ(tabs, QStringList({"eFactura", "eTransport", "Configurari"}));
}

TEST_F(MainWindowTest, BusyStateIsNotCountedAndDisablesTheTabs)
{
    shell.BeginBusy(10);
    EXPECT_TRUE(main->Busy());
    EXPECT_FALSE(main->pc->isEnabled());
    EXPECT_FALSE(main->inchide->isEnabled());
    shell.StepIt();
    shell.StepIt();
    EXPECT_EQ(main->pb->value(), 2);

    // A second holder only resets the bar; its EndBusy ends the state for both.
    shell.BeginBusy(4);
    EXPECT_EQ(main->pb->value(), 0);
    EXPECT_EQ(main->pb->maximum(), 4);
    shell.EndBusy();
    EXPECT_FALSE(main->Busy());
    EXPECT_TRUE(main->pc->isEnabled());
    EXPECT_TRUE(main->inchide->isEnabled());
}

// The confirmation panel keeps the page control disabled from its opening until its answer is sent
// or it is cancelled, whatever busy states begin and end meanwhile; after it the busy state rules.
TEST_F(MainWindowTest, TheConfirmationPanelHoldsThePageControl)
{
    dm->db.Execute("insert into avize (id,tip,cif,idincarcare,status,uit,sters,versiune) "
                   "values (1,0,12345678,'5001',2,'UIT0000000000001',0,'mfp:anaf:dgti:eTransport:declaratie:v2')");
    main->eTransportShow();
    dm->qAvize.Refresh();
    enum Step
    {
        Open,
        Pass, // a timer pass: the busy state begins and ends
        Begin,
        End,
        SettingsHold, // the settings tab's hold, which leaves the tabs usable
        Cancel,
        Accept
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        const char* enabled; // the page control after each step: 'y' or 'n'
    } cases[] = {
        {"no panel", {Pass, Begin, End}, "yny"},
        {"a timer pass under the panel", {Open, Pass, Pass, Cancel}, "nnny"},
        {"the settings' hold under the panel", {Open, SettingsHold, End, Cancel}, "nnny"},
        {"cancelled while a batch runs", {Open, Begin, Cancel, End}, "nnny"},
        {"accepted after a pass", {Open, Pass, Accept}, "nny"},
        {"accepted while a batch runs", {Open, Begin, Accept, End}, "nnny"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.steps.size(), std::strlen(c.enabled));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            switch (c.steps[i]) {
            case Open:
                ASSERT_TRUE(dm->qAvize.LocateId(1));
                main->transport->Button39Click();
                ASSERT_TRUE(main->confirmAviz->isVisibleTo(main.get()));
                break;
            case Pass:
                shell.BeginBusy(3);
                shell.EndBusy();
                break;
            case Begin:
                shell.BeginBusy(1);
                break;
            case End:
                shell.EndBusy();
                break;
            case SettingsHold:
                shell.BeginBusyKeepTabs();
                break;
            case Cancel:
                main->transport->Button40Click();
                break;
            case Accept:
                main->transport->acceptaClick(); // no credentials: nothing is sent
                break;
            }
            EXPECT_EQ(main->pc->isEnabled(), c.enabled[i] == 'y') << "after step " << i;
        }
        EXPECT_FALSE(main->confirmAviz->isVisibleTo(main.get()));
    }
}

TEST_F(MainWindowTest, TrayMenuStaysUsableWhileBusy)
{
    shell.BeginBusy(1);
    EXPECT_FALSE(main->inchide->isEnabled());
    EXPECT_TRUE(main->menu->isEnabled());
    for (const char* name : {"Afiseazaaplicatia1", "eFactura1", "eTransport1", "Configurari1", "Inchideaplicatia1"}) {
        QAction* action = main->menu->findChild<QAction*>(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_TRUE(action->isEnabled()) << name;
    }
    shell.EndBusy();
}

TEST_F(MainWindowTest, MinimisingHidesTheWindow)
{
    ASSERT_TRUE(ShowAndSettle());
    main->showMinimized();
    EXPECT_TRUE(Pump(60000, [&]() { return main->isHidden(); }));
    main->Afiseazaaplicatia1Click();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->windowState() & Qt::WindowMinimized);
}

// A desktop without a tray: closing or minimising the window leaves it minimised on the task bar
// (hidden, nothing would lead back to it), and the settings not saved are dropped as on a close.
TEST_F(MainWindowTest, WithoutATrayClosingLeavesTheWindowMinimised)
{
    main->TrayAvailable = [] { return false; };
    ASSERT_TRUE(ShowAndSettle());
    const QString stored = main->settings->eFPath->text();
    main->pc->setCurrentWidget(main->Configurari);
    EXPECT_TRUE(Pump(60000, [&]() { return main->Busy(); }));
    main->settings->eFPath->setText(home.Path("not-saved"));
    EXPECT_FALSE(main->close());
    Pump(200);
    EXPECT_FALSE(main->isHidden());
    EXPECT_TRUE(main->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(main->settings->eFPath->text(), stored);
    EXPECT_TRUE(Pump(60000, [&]() { return !main->Busy(); }));

    main->Afiseazaaplicatia1Click();
    EXPECT_FALSE(main->windowState() & Qt::WindowMinimized);
    main->showMinimized();
    Pump(200);
    EXPECT_FALSE(main->isHidden());
    EXPECT_TRUE(main->windowState() & Qt::WindowMinimized);
}

TEST_F(MainWindowTest, BusyHoldsWhileTheWindowIsHidden)
{
    // Settled first: the deferred start-up, running inside EndBusy's pumping, would hold the
    // state itself.
    ASSERT_TRUE(ShowAndSettle());
    main->hide();
    shell.BeginBusy(1);
    EXPECT_TRUE(main->Busy());
    shell.EndBusy();
    EXPECT_FALSE(main->Busy());
}

TEST_F(MainWindowTest, CommandsAndTimersReturnAtOnceWhileBusy)
{
    shell.BeginBusy(7);
    shell.StepIt();
    shell.StepIt();
    shell.StepIt();
    for (auto handler : {&TfMain::Button43Click, &TfMain::Button44Click, &TfMain::Button46Click, &TfMain::Button47Click,
                         &TfMain::Button48Click, &TfMain::Button49Click, &TfMain::Button52Click, &TfMain::Button53Click,
                         &TfMain::Button45Click, &TfMain::liveupdatetmTimer}) {
        (main.get()->*handler)();
        // Had any of them taken the busy state, the bar would have been reset or hidden.
        EXPECT_TRUE(main->Busy());
        EXPECT_EQ(main->pb->value(), 3);
        EXPECT_EQ(main->pb->maximum(), 7);
    }
    EXPECT_FALSE(Startup::UpdateThreadRunning.load());
    shell.EndBusy();

    // Not busy, a list export holds the busy state around its dialog and releases it.
    bool busyInDialog = false;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&]() {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            busyInDialog = main->Busy();
            dialog->reject();
        }
    });
    cancel.start(20);
    main->Button44Click();
    EXPECT_TRUE(busyInDialog);
    EXPECT_FALSE(main->Busy());
}

TEST_F(MainWindowTest, ClickQueueFillsWhileBusyAndIsEmptiedWithoutRunning)
{
    QPushButton sender;
    shell.BeginBusy(1);
    main->EnqueueCommand(QStringLiteral("Button20Click"), &sender);
    main->EnqueueCommand(QStringLiteral("Button19Click"), &sender);
    ASSERT_EQ(main->CommandQueue.size(), 2u);
    EXPECT_EQ(main->CommandQueue[0].handler, QStringLiteral("Button20Click"));
    EXPECT_EQ(main->CommandQueue[1].sender.data(), &sender);

    AppState::ApplicationEnding = true;
    main->tmCMDTimer();
    EXPECT_EQ(main->CommandQueue.size(), 2u);
    AppState::ApplicationEnding = false;
    main->tmCMDTimer();
    EXPECT_TRUE(main->CommandQueue.empty());
    shell.EndBusy();
}

TEST_F(MainWindowTest, DeferredStartupRunsOnceAndOpensTheLocalServer)
{
    EXPECT_TRUE(main->tmShow.Enabled());
    EXPECT_FALSE(main->tmCMD.Enabled());
    ASSERT_TRUE(ShowAndSettle());
    EXPECT_EQ(main->tmShow.Tag, 0);
    EXPECT_FALSE(main->tmShow.Enabled());
    EXPECT_TRUE(main->tmCMD.Enabled());
    EXPECT_TRUE(main->LocalServerListening());

    // A second tick (the timer is off; a stray call) does nothing.
    main->tmCMD.SetEnabled(false);
    main->tmShowTimer();
    EXPECT_FALSE(main->tmCMD.Enabled());
}

// The deferred start-up waits until the tabs are built over the data module, and makes the other
// windows (in their order) when the window has not made them yet after its first frame.
TEST(MainWindowStartup, DeferredStartupWaitsForTheTabsAndMakesEveryWindow)
{
    EnvVar port("TIVRA_LOCAL_PORT", "0");
    TestHome home;
    WidgetShell shell;
    TfMain main(shell);
    Tdm dm({}, shell, home.Root());
    main.tmShowTimer();
    EXPECT_EQ(main.Context().startupFlag, 1);
    EXPECT_TRUE(main.tmShow.Enabled());
    main.AttachDataModule(dm);
    EXPECT_EQ(main.fPreviewVCL, nullptr);
    main.tmShowTimer();
    EXPECT_EQ(main.Context().startupFlag, 0);
    for (const QWidget* window :
         std::initializer_list<const QWidget*>{main.fLiveUpdate, main.fShowXML, main.fCifuri, main.fLog, main.fWb,
                                               main.fTipVizualizare, main.fTipVizualizareTransport, main.fPreviewVCL})
        EXPECT_NE(window, nullptr);
    EXPECT_NE(main.FormPinf, nullptr);
    Pump(60000, []() { return !Startup::UpdateThreadRunning.load(); });
}

// The program's own start: the window is built and shown while the lists are still being read (the
// sent list first, the others once the window has painted); each list shows its rows as soon as it
// has been read, and a command clicked before that waits for the lists instead of acting on a list
// read in part.
TEST(MainWindowStartup, ShowsBeforeTheListsAreReadAndCommandsWaitForThem)
{
    EnvVar port("TIVRA_LOCAL_PORT", "0");
    EnvVar batchMessages("TIVRA_BATCH_MESSAGES", "1");
    TestHome home;
    WidgetShell shell;
    {
        Tdm seed({}, shell, home.Root());
        Transaction tx(seed.db);
        for (int i = 1; i <= 3000; ++i)
            seed.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,partener,idincarcare,status,sters) "
                            "values (:id,:tip,1234567890123,9876543210987,'2026-12-14',:n,"
                            "'Ştefănescu Construcţii SRL',:u,1,0)",
                            {{"id", i},
                             {"tip", i % 4 == 0 ? 1 : 0},
                             {"n", QStringLiteral("FCT%1").arg(i, 5, 10, QLatin1Char('0'))},
                             {"u", QString::number(5000000000LL + i)}});
        tx.Commit();
    }
    Tdm dm({}, shell, home.Root(), Tdm::ListOpening::InBackground);
    TfMain main(shell);
    main.AttachDataModule(dm, TfMain::HiddenTabs::AfterFirstFrame);
    // A tab chosen before the first frame is built before it shows.
    EXPECT_EQ(main.settings, nullptr);
    main.pc->setCurrentWidget(main.Configurari);
    EXPECT_NE(main.settings, nullptr);
    EXPECT_NE(main.transport, nullptr);
    main.pc->setCurrentWidget(main.eFactura);
    main.CreateWindows();
    // The received list waits for the window's first frame: it is not read yet.
    EXPECT_FALSE(dm.qFactPrimite.IsOpen());
    EXPECT_TRUE(dm.qFactPrimite.Loading());

    // "Copiaza nr. incarcare" over the received page, clicked before anything was painted: it waits
    // for the lists and copies the first received invoice's index (the latest upload's).
    main.tipEfact->setCurrentWidget(main.primite);
    QApplication::clipboard()->setText("before");
    main.Button13->click();
    EXPECT_TRUE(dm.qFacturi.IsOpen());
    EXPECT_TRUE(dm.qFactPrimite.IsOpen());
    EXPECT_EQ(dm.qFactPrimite.RecordCount(), 750);
    EXPECT_EQ(QApplication::clipboard()->text(), "5000003000");
    main.tipEfact->setCurrentWidget(main.transmise);

    main.show();
    EXPECT_TRUE(Pump(60000, [&]() { return main.transmise->Grid()->model()->rowCount() == 2250; }));
    main.tipEfact->setCurrentWidget(main.primite);
    EXPECT_TRUE(Pump(60000, [&]() { return main.primite->Grid()->model()->rowCount() == 750; }));
    Pump(60000, [&]() { return main.Context().startupFlag == 0 && !Startup::UpdateThreadRunning.load(); });
}

// The start main() makes, on `invoices` sent invoices: the lists read in the background, the tabs
// not shown and the other windows after the first frame. The deferred start-up would open every
// list itself: it is kept from running until the test lets it.
struct BackgroundStart
{
    explicit BackgroundStart(int invoices)
    {
        SeedInvoices(home, shell, invoices);
        dm = std::make_unique<Tdm>(QStringList(), shell, home.Root(), Tdm::ListOpening::InBackground);
        main = std::make_unique<TfMain>(shell);
        main->AttachDataModule(*dm, TfMain::HiddenTabs::AfterFirstFrame);
        main->tmShow.SetEnabled(false);
    }

    EnvVar port{"TIVRA_LOCAL_PORT", "0"};
    EnvVar batchMessages{"TIVRA_BATCH_MESSAGES", "1"};
    TestHome home;
    WidgetShell shell;
    std::unique_ptr<Tdm> dm;
    std::unique_ptr<TfMain> main; // goes before the data module whose lists it shows
};

// Without a click, each list opens by itself once read and once the window's first frame is out,
// when the tabs not shown and the other windows are made too.
TEST(MainWindowStartup, EachListOpensByItselfOnceRead)
{
    BackgroundStart start(400);
    Tdm& dm = *start.dm;
    TfMain& main = *start.main;
    // The sent list is read meanwhile, but opens only once the window's first frame is out: that
    // frame costs the same whatever the size of the list.
    Pump(1000, []() { return false; });
    EXPECT_FALSE(dm.qFacturi.IsOpen()) << "held until the window has painted";
    EXPECT_FALSE(dm.qFactPrimite.IsOpen()) << "held back until the window has painted";
    main.show();
    main.tmShow.SetEnabled(false);
    EXPECT_TRUE(Pump(60000, [&]() {
        return dm.qFacturi.IsOpen() && dm.qFactPrimite.IsOpen() && dm.qAvize.IsOpen() && dm.qAvizeMod.IsOpen();
    }));
    EXPECT_EQ(dm.qFacturi.RecordCount(), 300);
    EXPECT_EQ(main.transmise->Grid()->model()->rowCount(), 300);
    EXPECT_EQ(dm.qFactPrimite.RecordCount(), 100);
    // The tabs not shown and the other windows came after the first frame too.
    EXPECT_TRUE(Pump(60000, [&]() { return main.fPreviewVCL != nullptr; }));
    EXPECT_NE(main.transport, nullptr);
    EXPECT_NE(main.settings, nullptr);
    main.tmShow.SetEnabled(true);
    Pump(60000, [&]() { return main.Context().startupFlag == 0 && !Startup::UpdateThreadRunning.load(); });
}

// The program's icon comes once the window's first frame is out: on X the window manager is handed
// every size of it, which would hold that frame up.
TEST(MainWindowStartup, TheProgramsIconComesAfterTheFirstFrame)
{
    BackgroundStart start(400);
    TfMain& main = *start.main;
    QGuiApplication::setWindowIcon(QIcon());
    main.show();
    EXPECT_TRUE(QGuiApplication::windowIcon().isNull()) << "not before the first frame";
    EXPECT_TRUE(Pump(60000, [&]() { return !QGuiApplication::windowIcon().isNull() && start.dm->qFacturi.IsOpen(); }));
    EXPECT_FALSE(main.windowIcon().isNull());
    Pump(60000, [&]() { return main.fPreviewVCL != nullptr; });
}

// The deferred start-up coming while the lists are still being read leaves the window to them: it
// returns at once, each list opens by itself as soon as it has been read (the window's event loop
// running meanwhile) and shows what a plain read shows, and the start-up's passes follow once the
// last list is open.
TEST(MainWindowStartup, TheDeferredStartupWaitsForTheListsWithoutHoldingTheWindow)
{
    BackgroundStart start(3000);
    Tdm& dm = *start.dm;
    TfMain& main = *start.main;
    // What opened while the start-up had not finished yet.
    QStringList opened;
    for (Dataset* list : {&dm.qFacturi, &dm.qFactPrimite, &dm.qAvizeMod})
        QObject::connect(list, &Dataset::LayoutReset, &main, [&, list]() {
            if (main.Context().startupFlag != 0 && !opened.contains(list->objectName()))
                opened << list->objectName();
        });
    dm.qFacturi.setObjectName("sent");
    dm.qFactPrimite.setObjectName("received");
    dm.qAvizeMod.setObjectName("declarations");
    bool done = false;
    QObject::connect(&main, &TfMain::DeferredStartupDone, &main, [&]() { done = true; });

    // Nothing painted, the received list not read: the start-up returns without its passes.
    main.tmShowTimer();
    EXPECT_EQ(main.Context().startupFlag, 1);
    EXPECT_FALSE(done);
    EXPECT_FALSE(dm.qFactPrimite.IsOpen());
    ASSERT_TRUE(Pump(60000, [&]() { return done; }));
    EXPECT_EQ(main.Context().startupFlag, 0);
    opened.sort();
    EXPECT_EQ(opened, QStringList({"declarations", "received", "sent"}));
    for (Dataset* list : {&dm.qFacturi, &dm.qFactPrimite}) {
        Dataset plain(dm.db, list->Definition());
        plain.Open();
        ASSERT_EQ(list->RecordCount(), plain.RecordCount()) << qPrintable(list->objectName());
        for (int r = 0; r < plain.RecordCount(); ++r)
            ASSERT_EQ(list->Value(r, "id"), plain.Value(r, "id")) << qPrintable(list->objectName()) << " row " << r;
    }
    EXPECT_EQ(dm.qFacturi.RecordCount(), 2250);
    EXPECT_EQ(main.transmise->Grid()->model()->rowCount(), 2250);
    Pump(60000, []() { return !Startup::UpdateThreadRunning.load(); });
}

TEST_F(MainWindowTest, DeferredStartupCompletesWhenThePortIsTaken)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, TfMain::LocalServerPort()));
    main->tmShowTimer();
    EXPECT_EQ(main->Context().startupFlag, 0);
    EXPECT_TRUE(main->tmCMD.Enabled());
    EXPECT_FALSE(main->LocalServerListening());
}

TEST_F(MainWindowTest, DeferredStartupWaitsOutAnEndingApplication)
{
    AppState::ApplicationEnding = true;
    main->tmShowTimer();
    EXPECT_EQ(main->Context().startupFlag, 1);
    EXPECT_TRUE(main->tmShow.Enabled());
    EXPECT_FALSE(main->tmCMD.Enabled());
}

TEST_F(MainWindowTest, LocalServerListensOnLoopbackOnly)
{
    ASSERT_TRUE(ShowAndSettle());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, TfMain::LocalServerPort());
    EXPECT_TRUE(socket.waitForConnected(30000));
    // The request protocol answers a kind line.
    socket.write("Stergere_eTransport\n");
    EXPECT_TRUE(Pump(60000, [&]() { return socket.canReadLine(); }));
    EXPECT_EQ(socket.readLine(), "pentru cine?\r\n");

    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket outside;
        outside.connectToHost(address, TfMain::LocalServerPort());
        EXPECT_FALSE(outside.waitForConnected(1000)) << address.toString().toStdString();
    }
}

TEST_F(MainWindowTest, TrayConfigurariBeforeStartupWaitsThenOpensTheTab)
{
    main->show();
    ASSERT_EQ(main->Context().startupFlag, 1);
    main->Configurari1Click();
    EXPECT_EQ(main->Context().startupFlag, 0);
    EXPECT_EQ(main->pc->currentWidget(), main->Configurari);
    EXPECT_TRUE(main->isVisible());
}

TEST_F(MainWindowTest, TrayWaitEndsWhenTheApplicationEnds)
{
    AppState::ApplicationEnding = true;
    QElapsedTimer clock;
    clock.start();
    main->eTransport1Click();
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(main->Context().startupFlag, 1);
}

TEST_F(MainWindowTest, CloseHidesAndTheLoopRunsOnUntilInchideAplicatia)
{
    ASSERT_TRUE(ShowAndSettle());
    bool hiddenAfterClose = false;
    bool stillRunning = false;
    QTimer::singleShot(0, main.get(), [&]() {
        EXPECT_FALSE(main->close());
        hiddenAfterClose = main->isHidden();
    });
    QTimer::singleShot(300, main.get(), [&]() {
        stillRunning = true;
        main->Inchideaplicatia1Click();
    });
    // A watchdog, should the loop not end.
    QTimer::singleShot(60000, main.get(), []() { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(hiddenAfterClose);
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(AppState::ApplicationEnding.load());
    EXPECT_TRUE(main->isHidden());
}

TEST_F(MainWindowTest, ClosingWithConfigurariOpenDropsTheEditsAndTheBusyState)
{
    ASSERT_TRUE(ShowAndSettle());
    const QString stored = main->settings->eFPath->text();
    main->pc->setCurrentWidget(main->Configurari);
    // The tab holds the bar while it is shown, without disabling the tabs.
    EXPECT_TRUE(Pump(60000, [&]() { return main->Busy(); }));
    EXPECT_TRUE(main->pc->isEnabled());
    main->settings->eFPath->setText(home.Path("not-saved"));

    main->close();
    EXPECT_TRUE(main->isHidden());
    EXPECT_EQ(main->settings->eFPath->text(), stored);
    EXPECT_EQ(main->pc->currentWidget(), main->eFactura);
    // Hidden in the tray, synchronisation and scans must not find the system busy.
    EXPECT_FALSE(main->Busy());
}

TEST_F(MainWindowTest, ShowAgainRestoresAHiddenWindowAndRefreshesItsTabs)
{
    ASSERT_TRUE(ShowAndSettle());
    main->tipEfact->setCurrentWidget(main->primite);
    main->eTransportPC->setCurrentIndex(2);
    main->close();
    ASSERT_TRUE(main->isHidden());

    main->Afiseazaaplicatia1Click();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(main->pc->currentWidget(), main->eFactura);
    EXPECT_EQ(main->tipEfact->currentWidget(), main->transmise);
    EXPECT_EQ(main->eTransportPC->currentWidget(), main->Notificari);
}

TEST_F(MainWindowTest, SecondStartBringsTheHiddenWindowBack)
{
    SingleInstance first(home.Root());
    ASSERT_TRUE(first.TryBecomeFirst());
    main->ListenForSecondStarts(first);
    ASSERT_TRUE(ShowAndSettle());
    main->close();
    ASSERT_TRUE(main->isHidden());

    SingleInstance second(home.Root());
    ASSERT_FALSE(second.TryBecomeFirst(100));
    ASSERT_TRUE(second.AskRunningToShow(2000));
    EXPECT_TRUE(Pump(60000, [&]() { return main->isVisible(); }));
}

// The status bar's sign stays beside the status texts that come and go until it is cleared.
TEST_F(MainWindowTest, TheStatusBarSignStaysUntilCleared)
{
    ShowAndSettle();
    Shell& ui = main->Context().Ui();
    const QString sign = QStringLiteral("Transmiterea catre ANAF este oprita. Verificati autorizarea in "
                                        "\"Configurari\" > \"Autorizare\". Eroare reinoire Token: HTTP/1.1 400 - "
                                        "invalid_grant: Refresh token-ul este invalid sau a expirat");
    ui.SetStatusSign(sign);
    ShowStatus(*dm, QStringLiteral("Verifica status eFactura automat"));
    ShowStatus(*dm, QString());
    Pump(50);
    EXPECT_TRUE(main->sbSign->isVisible());
    EXPECT_EQ(main->sbSign->text(), sign);
    // An ElidedLabel: cut to the bar's width, it is whole in its tooltip.
    EXPECT_TRUE(qobject_cast<ElidedLabel*>(main->sbSign));
    ui.SetStatusSign(QString());
    EXPECT_FALSE(main->sbSign->isVisible());
}

TEST_F(MainWindowTest, ActivationArmsTheUpdateTimerAndTheCheckHoldsTheBusyState)
{
    main->liveupdatetm.SetEnabled(false);
    main->FormActivate();
    EXPECT_TRUE(main->liveupdatetm.Enabled());
    EXPECT_EQ(main->liveupdatetm.Interval(), 500);

    main->liveupdatetmTimer();
    EXPECT_TRUE(main->Busy());
    EXPECT_FALSE(main->liveupdatetm.Enabled());
    EXPECT_EQ(main->liveupdatetm.Interval(), 1800000);
    // A tick while the check runs does nothing.
    main->liveupdatetmTimer();
    EXPECT_EQ(main->liveupdatetm.Interval(), 1800000);

    ASSERT_TRUE(Pump(60000, [&]() { return !main->Busy(); }));
    EXPECT_FALSE(Startup::UpdateThreadRunning.load());
    EXPECT_TRUE(main->liveupdatetm.Enabled());
    EXPECT_EQ(main->liveupdatetm.Interval(), 1800000);
    EXPECT_FALSE(main->UpdateCheckFoundUpdate());

    // The next activation brings the next check 500 ms later.
    main->FormActivate();
    EXPECT_EQ(main->liveupdatetm.Interval(), 500);
}

TEST_F(MainWindowTest, AnOfferedUpdateIsShownWhileBusyAndItsEndArmsTheTimerAgain)
{
    FakeUpdateServer server;
    // An older server sends the description in the Windows code page of Romanian.
    server.AddScript(FakeUpdateServer::CheckOffering("Versiunea 9.9\nCorec\xFEii: \xBA\xE3\xEE"));
    const EnvVars env{{"TIVRA_UPDATE_HOST", "updates.maker.test"},
                      {"TIVRA_UPDATE_HOST_SECONDARY", "127.0.0.1"},
                      {"TIVRA_UPDATE_PORT", QByteArray::number(server.Port())}};
    // The maker's host is silent; the secondary one answers. Asked on the update thread, read
    // here only once the check has ended.
    QStringList asked;
    main->UpdateProbe = [&asked](const QString& host, quint16, int) {
        asked << host;
        return host == QLatin1String("127.0.0.1");
    };
    SetConfigValue(*dm, QStringLiteral("descarca_actualizari"), QStringLiteral("True"));

    int shownCount = 0;
    QString shown;
    bool busyWhileShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&]() {
        if (!main->fLiveUpdate->isVisible())
            return;
        ++shownCount;
        shown = main->fLiveUpdate->desc->toPlainText();
        busyWhileShown = main->Busy();
        main->fLiveUpdate->Button2->click();
    });
    watch.start(20);

    main->liveupdatetmTimer();
    ASSERT_TRUE(Pump(30000, [&]() { return shownCount == 1 && !main->Busy(); }));
    EXPECT_EQ(shown, QStringLiteral("Versiunea 9.9\nCorecţii: şăî"));
    EXPECT_TRUE(busyWhileShown);
    EXPECT_EQ(asked, QStringList({"updates.maker.test", "127.0.0.1"}));
    EXPECT_EQ(UpdateHostName, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(Startup::UpdateThreadRunning.load());
    EXPECT_TRUE(main->liveupdatetm.Enabled());
    EXPECT_EQ(main->liveupdatetm.Interval(), 1800000);

    // With the setting off the next check only asks whether a host answers.
    SetConfigValue(*dm, QStringLiteral("descarca_actualizari"), QStringLiteral("False"));
    asked.clear();
    main->liveupdatetmTimer();
    ASSERT_TRUE(Pump(30000, [&]() { return !main->Busy(); }));
    EXPECT_EQ(asked, QStringList({"updates.maker.test", "127.0.0.1"}));
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_EQ(shownCount, 1);
    UpdateHostName.clear();
}

TEST_F(MainWindowTest, AVerifiedUpdateRunsAfterTheLoopWithItsArguments)
{
    const UpdateSigner signer;
    ASSERT_TRUE(signer.Ok());
    const QString out = home.Path("installer-args.txt");
    const QByteArray bundle =
        signer.Bundle("#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" + out.toUtf8() + "'\n");
    FakeUpdateServer server;
    server.AddScript(FakeUpdateServer::CheckOffering("Versiunea 9.9"));
    server.AddScript(FakeUpdateServer::DownloadServing(bundle));
    const EnvVars env{{"TIVRA_UPDATE_HOST", "127.0.0.1"},
                      {"TIVRA_UPDATE_PORT", QByteArray::number(server.Port())},
                      {"TIVRA_UPDATE_PUBLIC_KEY", signer.PublicKeyPath().toUtf8()}};
    main->UpdateProbe = [](const QString&, quint16, int) { return true; };
    SetConfigValue(*dm, QStringLiteral("descarca_actualizari"), QStringLiteral("True"));

    // The user chooses "Descarcă" as soon as the offer shows.
    QTimer watch;
    bool clicked = false;
    QObject::connect(&watch, &QTimer::timeout, [&]() {
        if (clicked || !main->fLiveUpdate->isVisible())
            return;
        clicked = true;
        main->fLiveUpdate->Button1->click();
    });
    watch.start(20);
    QTimer::singleShot(0, main.get(), [&]() { main->liveupdatetmTimer(); });
    QTimer::singleShot(60000, main.get(), []() { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);

    EXPECT_TRUE(clicked);
    EXPECT_TRUE(AppState::ApplicationEnding.load());
    EXPECT_FALSE(dm->IsConnected());
    EXPECT_FALSE(main->Busy());
    // The database is closed: the synchronisation does not come back.
    EXPECT_FALSE(main->tmSync.Enabled());

    // What the entry point does next: wait for the check, then start the installer.
    Startup::WaitForUpdateThread();
    EXPECT_TRUE(Startup::StartInstallerAfterExit());
    const QString appFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QByteArray expected = ("[/DIR=" + appFolder + "]\n[/SILENT]\n").toUtf8();
    EXPECT_TRUE(Pump(60000, [&]() { return TestHome::ReadFile(out) == expected; })) << TestHome::ReadFile(out).data();
    Startup::RunAfterExitFile.clear();
    Startup::RunAfterExitParameters.clear();
    UpdateHostName.clear();
}

// "Inchide aplicatia" works while the update check waits on a server that says nothing: the
// button stays usable (the tabs do not), and the check ends at once without showing anything.
TEST_F(MainWindowTest, InchideAplicatiaEndsAWaitingUpdateCheck)
{
    FakeUpdateServer server;
    server.AddScript({FakeUpdateServer::Silence()});
    const EnvVars env{{"TIVRA_UPDATE_HOST", "127.0.0.1"},
                      {"TIVRA_UPDATE_PORT", QByteArray::number(server.Port())},
                      {"TIVRA_STALL_SECONDS", "60"}};
    main->UpdateProbe = [](const QString&, quint16, int) { return true; };
    SetConfigValue(*dm, QStringLiteral("descarca_actualizari"), QStringLiteral("True"));

    bool clicked = false, quitEnabled = false, tabsEnabled = true;
    QElapsedTimer sinceClick;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&]() {
        if (clicked || server.Accepted() == 0)
            return;
        clicked = true;
        quitEnabled = main->inchide->isEnabled();
        tabsEnabled = main->pc->isEnabled();
        sinceClick.start();
        main->inchide->click();
    });
    watch.start(20);
    QTimer::singleShot(0, main.get(), [&]() { main->liveupdatetmTimer(); });
    QTimer::singleShot(60000, main.get(), []() { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    Startup::WaitForUpdateThread();
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(quitEnabled);
    EXPECT_FALSE(tabsEnabled);
    // Long before the stall limit would have ended it.
    EXPECT_LT(sinceClick.elapsed(), 20000);
    EXPECT_FALSE(main->UpdateCheckFoundUpdate());
    EXPECT_FALSE(main->fLiveUpdate->isVisible());
}

// A server that accepts and says nothing: the check gives the window back after a moment although
// it still waits, and once it has given up it is not asked again at the next activations (the next
// try waits a minute, doubling), so switching windows never greys the tabs out again.
TEST_F(MainWindowTest, ASilentUpdateServerLeavesTheWindowUsableAcrossActivations)
{
    FakeUpdateServer server;
    server.AddScript({FakeUpdateServer::Silence()});
    const EnvVars env{{"TIVRA_UPDATE_HOST", "127.0.0.1"},
                      {"TIVRA_UPDATE_PORT", QByteArray::number(server.Port())},
                      {"TIVRA_STALL_SECONDS", "6"}};
    main->UpdateProbe = [](const QString&, quint16, int) { return true; };
    SetConfigValue(*dm, QStringLiteral("descarca_actualizari"), QStringLiteral("True"));

    // How long the tabs stay disabled at a time, and whether they came back while the check waited.
    QElapsedTimer disabledFor;
    qint64 longestDisabled = 0;
    bool usableWhileWaiting = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&]() {
        if (!main->pc->isEnabled()) {
            if (!disabledFor.isValid())
                disabledFor.start();
            longestDisabled = std::max(longestDisabled, disabledFor.elapsed());
        } else {
            disabledFor.invalidate();
            if (Startup::UpdateThreadRunning.load() && server.Accepted() == 1)
                usableWhileWaiting = true;
        }
    });
    watch.start(20);

    main->FormActivate();
    main->liveupdatetmTimer();
    EXPECT_FALSE(main->pc->isEnabled());
    ASSERT_TRUE(Pump(60000, [&]() { return usableWhileWaiting; }));
    EXPECT_FALSE(main->Busy());
    ASSERT_TRUE(Pump(60000, [&]() { return !Startup::UpdateThreadRunning.load(); }));
    Pump(100);
    EXPECT_LT(longestDisabled, 4000);
    EXPECT_FALSE(main->UpdateCheckFoundUpdate());
    // The next try in a minute, whatever the activations say.
    EXPECT_EQ(main->liveupdatetm.Interval(), 60000);
    for (int activation = 0; activation < 3; ++activation) {
        main->FormActivate();
        main->liveupdatetmTimer();
        Pump(700);
    }
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_EQ(main->liveupdatetm.Interval(), 60000);
    EXPECT_TRUE(main->pc->isEnabled());
    EXPECT_FALSE(main->Busy());
}

// The tray's "Inchide aplicatia" ends a download that the server trickles: the download stops
// within a moment, nothing is handed over to run and nothing downloaded is left.
TEST_F(MainWindowTest, TheTraysInchideAplicatiaEndsADownload)
{
    const UpdateSigner signer;
    ASSERT_TRUE(signer.Ok());
    const QByteArray bundle = signer.BundleOfSize("#!/bin/sh\n#", 40000);
    FakeUpdateServer server;
    server.AddScript(FakeUpdateServer::CheckOffering("Versiunea 9.9"));
    // About half a minute for the whole installer.
    server.AddScript(FakeUpdateServer::DownloadDripping(bundle, 64, 50));
    const EnvVars env{{"TIVRA_UPDATE_HOST", "127.0.0.1"},
                      {"TIVRA_UPDATE_PORT", QByteArray::number(server.Port())},
                      {"TIVRA_UPDATE_PUBLIC_KEY", signer.PublicKeyPath().toUtf8()},
                      {"TIVRA_STALL_SECONDS", "10"}};
    main->UpdateProbe = [](const QString&, quint16, int) { return true; };
    SetConfigValue(*dm, QStringLiteral("descarca_actualizari"), QStringLiteral("True"));
    QAction* quit = main->menu->findChild<QAction*>(QStringLiteral("Inchideaplicatia1"));
    ASSERT_NE(quit, nullptr);

    bool downloading = false, quitted = false;
    QElapsedTimer sinceQuit;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&]() {
        if (!downloading && main->fLiveUpdate->isVisible()) {
            downloading = true;
            // From the event loop: this watch goes on looking while the download runs.
            QMetaObject::invokeMethod(main->fLiveUpdate->Button1, &QPushButton::click, Qt::QueuedConnection);
        } else if (downloading && !quitted && main->fLiveUpdate->pb->value() > 0) {
            quitted = true;
            sinceQuit.start();
            quit->trigger();
        }
    });
    watch.start(20);
    QTimer::singleShot(0, main.get(), [&]() { main->liveupdatetmTimer(); });
    QTimer::singleShot(60000, main.get(), []() { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    Startup::WaitForUpdateThread();
    EXPECT_TRUE(quitted);
    EXPECT_LT(sinceQuit.elapsed(), 10000);
    EXPECT_FALSE(main->fLiveUpdate->isVisible());
    EXPECT_TRUE(Startup::RunAfterExitFile.isEmpty());
    EXPECT_EQ(QDir(dm->TempFolder + "/update").entryList(QDir::Files), QStringList());
    UpdateHostName.clear();
}

TEST_F(MainWindowTest, SentListHidesOtherProgramsInvoicesByTheSetting)
{
    SetConfigValue(*dm, QStringLiteral("descarca_facturi_alte_programe"), QStringLiteral("false"));
    main->eFacturaShow();
    EXPECT_TRUE(dm->qFacturi.Filtered());
    EXPECT_EQ(dm->qFacturi.FilterText(), QStringLiteral("status<=11"));
    EXPECT_TRUE(dm->qFactPrimite.IsOpen());

    SetConfigValue(*dm, QStringLiteral("descarca_facturi_alte_programe"), QStringLiteral("True"));
    main->eFacturaShow();
    EXPECT_FALSE(dm->qFacturi.Filtered());
    EXPECT_EQ(dm->qFacturi.FilterText(), QString());
}

TEST_F(MainWindowTest, UploadAfterAddBoxFollowsAndStoresTheSetting)
{
    auto stored = [&]() { return GetConfigValue(*dm, QStringLiteral("incarca_dupa_adaugare"), QStringLiteral("?")); };
    SetConfigValue(*dm, QStringLiteral("incarca_dupa_adaugare"), QStringLiteral("True"));
    main->eTransportShow();
    EXPECT_TRUE(main->incarca_dupa_adaugare->isChecked());
    // Loading changed the box, so its handler stored the value again in its own form.
    EXPECT_EQ(stored(), QStringLiteral("1"));
    EXPECT_EQ(main->eTransportPC->currentWidget(), main->Notificari);
    EXPECT_TRUE(dm->qAvizeMod.IsOpen());

    main->incarca_dupa_adaugare->click();
    EXPECT_EQ(stored(), QStringLiteral("0"));
}

TEST_F(MainWindowTest, NotificationClicksOpenTheirList)
{
    ASSERT_TRUE(ShowAndSettle());
    main->close();
    main->pc->setCurrentWidget(main->eTransport);
    main->NotificationCReceiveLocalNotification(QStringLiteral("Facturi primite SPV"));
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->pc->currentWidget(), main->eFactura);
    EXPECT_EQ(main->tipEfact->currentWidget(), main->primite);

    main->close();
    main->NotificationCReceiveLocalNotification(QStringLiteral("altceva"));
    EXPECT_TRUE(main->isHidden());

    // Without a notification service the desktop alert carries the message; its click opens the list.
    main->alterta_facturi_noi->Show(QStringLiteral("Facturi primite SPV"), QStringLiteral("2 facturi noi"));
    main->pc->setCurrentWidget(main->eTransport);
    main->alterta_facturi_noiMessageClick();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->tipEfact->currentWidget(), main->primite);
    EXPECT_FALSE(main->alterta_facturi_noi->IsShowing());
}

TEST(ExitSteps, WaitsForTheUpdateCheckAndStartsTheInstallerWithSplitArguments)
{
    TestHome home;
    Startup::UpdateThreadRunning = true;
    QTimer::singleShot(150, []() { Startup::UpdateThreadRunning = false; });
    QElapsedTimer clock;
    clock.start();
    Startup::WaitForUpdateThread();
    EXPECT_GE(clock.elapsed(), 140);

    Startup::RunAfterExitFile = QStringLiteral("   ");
    EXPECT_FALSE(Startup::StartInstallerAfterExit());

    const QString script = home.Path("installer.sh");
    const QString out = home.Path("args.txt");
    TestHome::WriteFile(script,
                        QByteArray("#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > ") + out.toUtf8() + "\n");
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Startup::RunAfterExitFile = script;
    Startup::RunAfterExitParameters = QStringLiteral("/DIR=\"/opt/tivra dir/\"  /SILENT; touch pwned");
    EXPECT_TRUE(Startup::StartInstallerAfterExit());
    const QByteArray expected("[/DIR=/opt/tivra dir/]\n[/SILENT;]\n[touch]\n[pwned]\n");
    EXPECT_TRUE(Pump(60000, [&]() { return TestHome::ReadFile(out) == expected; })) << TestHome::ReadFile(out).data();
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    Startup::RunAfterExitFile.clear();
    Startup::RunAfterExitParameters.clear();
}

TEST_F(MainWindowTest, ListsKeepTheirFiltersWhenTheirSubTabOrTheWindowHides)
{
    SetConfigValue(*dm, "salveaza_filtrele", "True");
    ASSERT_TRUE(ShowAndSettle());
    main->tipEfact->setCurrentWidget(main->transmise);
    main->transmise->FilterBox("data_f")->setText("2024");
    main->tipEfact->setCurrentWidget(main->primite);
    EXPECT_TRUE(Pump(60000, [&]() { return main->transmise->FilterBox("data_f")->text().isEmpty(); }));
    EXPECT_EQ(GetConfigValue(*dm, "trimise_dataf_filter", "?"), "2024");

    main->primite->FilterBox("idincarcare")->setText("5");
    main->close(); // hides to the tray
    EXPECT_EQ(main->primite->FilterBox("idincarcare")->text(), "");
    EXPECT_EQ(GetConfigValue(*dm, "primite_nrinc_filter", "?"), "5");

    main->tipEfact->setCurrentWidget(main->transmise);
    main->show();
    EXPECT_TRUE(Pump(60000, [&]() { return main->transmise->FilterBox("data_f")->text() == "2024"; }));
}

// "Detalii" on the eTransport tab goes through the window's own picker and viewer.
TEST_F(MainWindowTest, TransportDetailsUseThePickerAndTheViewer)
{
    dm->db.Execute("insert into avize (id,tip,cif,status,detalii,stare,sters) "
                   "values (7,2,12345678,4,'trace-7','Eroare: UIT inexistent',0)");
    main->eTransportShow();
    main->eTransportPC->setCurrentWidget(main->Stergeri);
    dm->qAvizeStergeri.Refresh();
    QString shown;
    // Answers the modal dialog of type T once it is the active one.
    const auto whenModal = [&](auto* type, auto answer) {
        using T = std::remove_pointer_t<decltype(type)>;
        auto* poll = new QTimer(main.get());
        QObject::connect(poll, &QTimer::timeout, main.get(), [poll, answer]() {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                poll->deleteLater();
                poll->stop();
                answer(dialog);
            }
        });
        poll->start(10);
    };
    whenModal(static_cast<TfTipVizualizareTransport*>(nullptr), [&](TfTipVizualizareTransport* picker) {
        picker->SetChoice(1);
        picker->accept();
        whenModal(static_cast<TfShowXML*>(nullptr), [&](TfShowXML* viewer) {
            shown = viewer->Text();
            viewer->reject();
        });
    });
    main->transport->Button32Click();
    EXPECT_EQ(shown, "trace-7\nEroare: UIT inexistent\n");
    EXPECT_EQ(main->fTipVizualizareTransport->Choice(), 1);
}

TEST_F(MainWindowTest, ShowAndHideHandleNoPendingEvents)
{
    // Qt is still walking the window's children while it delivers a show or hide: whatever the
    // tabs do on a show or hide waits until that has finished, nothing runs inside it.
    ASSERT_TRUE(ShowAndSettle());
    const struct
    {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"settings tab shown", [&]() { main->pc->setCurrentWidget(main->Configurari); }},
        {"settings tab left", [&]() { main->pc->setCurrentWidget(main->eTransport); }},
        {"received list shown",
         [&]() {
             main->pc->setCurrentWidget(main->eFactura);
             main->tipEfact->setCurrentWidget(main->primite);
         }},
        {"window hidden on the settings tab",
         [&]() {
             main->pc->setCurrentWidget(main->Configurari);
             main->hide();
         }},
        {"window shown on the settings tab", [&]() { main->show(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        bool ranInside = false;
        QTimer::singleShot(0, main.get(), [&]() { ranInside = true; });
        step.act();
        EXPECT_FALSE(ranInside);
        EXPECT_TRUE(Pump(60000, [&]() { return ranInside; }));
        Pump(50);
    }
    // The queued handlers did run: the settings tab holds its busy state while shown.
    EXPECT_TRUE(Pump(60000, [&]() { return main->isVisible() && !main->Busy(); }));
}

// The tray's tab items from the tray: the window comes back on their tab and stays there.
TEST_F(MainWindowTest, TrayTabItemsBringTheHiddenWindowBackOnTheirTab)
{
    ASSERT_TRUE(ShowAndSettle());
    struct Case
    {
        const char* action;
        QWidget* tab;
    };
    const Case cases[] = {
        {"eFactura1", main->eFactura}, {"eTransport1", main->eTransport}, {"Configurari1", main->Configurari}};
    for (const bool minimise : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.action) + (minimise ? " after minimise" : " after close"));
            main->pc->setCurrentWidget(main->eFactura);
            ASSERT_TRUE(Pump(60000, [&]() { return !main->Busy(); }));
            if (minimise) {
                main->showMinimized();
                ASSERT_TRUE(Pump(60000, [&]() { return main->isHidden(); }));
            } else {
                main->close();
                ASSERT_TRUE(main->isHidden());
            }
            QAction* action = main->menu->findChild<QAction*>(QLatin1String(c.action));
            ASSERT_NE(action, nullptr);
            // From the event loop, as a click on the tray menu runs it.
            QTimer::singleShot(0, action, &QAction::trigger);
            const auto onItsTab = [&]() {
                return main->isVisible() && !(main->windowState() & Qt::WindowMinimized) &&
                       main->pc->currentWidget() == c.tab;
            };
            EXPECT_TRUE(Pump(60000, onItsTab));
            // Nothing queued by the show (the refresh, late window-system reports) takes it away.
            Pump(300);
            EXPECT_TRUE(onItsTab());
        }
    }
}

// A kept filter is applied, not only shown: after leaving the tab or the window and coming back,
// the sent list holds exactly the rows its boxes ask for.
TEST_F(MainWindowTest, KeptFiltersAreAppliedWhenTheListComesBack)
{
    SetConfigValue(*dm, "salveaza_filtrele", "True");
    for (const auto& [id, date] : {std::pair{1, "2024-03-01"}, std::pair{2, "2023-05-07"}, std::pair{3, "2024-11-30"}})
        dm->db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,status,sters) "
                       "values (:id,0,1,2,:d,'F',1,0)",
                       {{"id", id}, {"d", QString::fromLatin1(date)}});
    dm->qFacturi.Refresh();
    ASSERT_TRUE(ShowAndSettle());
    main->transmise->FilterBox("data_f")->setText("2024");
    ASSERT_EQ(dm->qFacturi.RecordCount(), 2);

    const struct
    {
        const char* name;
        std::function<void()> leaveAndReturn;
    } cases[] = {
        {"eTransport and back",
         [&]() {
             main->pc->setCurrentWidget(main->eTransport);
             Pump(60000, [&]() { return main->transmise->FilterBox("data_f")->text().isEmpty(); });
             main->pc->setCurrentWidget(main->eFactura);
         }},
        {"window hidden and restored",
         [&]() {
             main->close();
             main->Afiseazaaplicatia1Click();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.leaveAndReturn();
        ASSERT_TRUE(Pump(60000, [&]() { return main->transmise->FilterBox("data_f")->text() == "2024"; }));
        Pump(100);
        EXPECT_TRUE(dm->qFacturi.Filtered());
        EXPECT_EQ(dm->qFacturi.FilterText(), "data_f like '%2024%' and status<=11");
        EXPECT_EQ(dm->qFacturi.RecordCount(), 2);
    }
}

// The copy buttons sit in the strip of the sub-tab headers over their columns of the shown list,
// and follow those columns when they move or change width (moved past the list's right edge, a
// button goes out of sight with its column).
TEST_F(MainWindowTest, CopyButtonsSitOverTheirColumns)
{
    ASSERT_TRUE(ShowAndSettle());
    const std::pair<QPushButton*, const char*> buttons[] = {{main->Button13, "idincarcare"},
                                                            {main->Button12, "id_anaf"}};
    auto expectOverColumns = [&](InvoiceListPanel* list) {
        const int gridTop = list->Grid()->mapTo(main->eFactura, QPoint(0, 0)).y();
        for (const auto& [button, field] : buttons) {
            SCOPED_TRACE(field);
            const QRect column = list->ColumnRect(QLatin1String(field), main->eFactura);
            ASSERT_FALSE(column.isNull());
            EXPECT_TRUE(button->isVisible());
            const QRect at(button->mapTo(main->eFactura, QPoint(0, 0)), button->size());
            EXPECT_EQ(at.left(), column.left());
            EXPECT_EQ(at.width(), column.width());
            EXPECT_LT(at.bottom(), gridTop);
        }
    };
    for (InvoiceListPanel* list : {main->transmise, main->primite}) {
        SCOPED_TRACE(list->objectName().toStdString());
        main->tipEfact->setCurrentWidget(list);
        Pump(60000, [&]() { return list->isVisible(); });
        expectOverColumns(list);

        // Move "Numar incarcare" to the end and widen "Numar descarcare".
        QHeaderView* header = list->Grid()->horizontalHeader();
        header->moveSection(header->visualIndex(list->ListGrid()->ColumnOf("idincarcare")), header->count() - 1);
        const int download = list->ListGrid()->ColumnOf("id_anaf");
        header->resizeSection(download, header->sectionSize(download) + 30);
        expectOverColumns(list);
    }
}

// A folder change reported while busy is not lost: the folder is scanned once the busy state ends.
TEST_F(MainWindowTest, AFolderChangeWhileBusyIsScannedWhenTheBusyStateEnds)
{
    const QString folder = home.Path("watched");
    QDir().mkpath(folder);
    SetConfigValue(*dm, "eFPath", folder);
    dm->db.Execute("insert into cifuri (cif, nume) values (12345678, 'Furnizor')");
    ASSERT_TRUE(ShowAndSettle());
    auto listed = [&]() { return dm->db.Scalar("select count(*) from facturi where tip=0").toInt(); };
    ASSERT_EQ(listed(), 0);

    // The report below is the only one: the real watcher would report the files again later.
    ASSERT_TRUE(main->eFactNotif->IsActive());
    main->eFactNotif->Stop();
    shell.BeginBusy(1); // a batch runs
    TestHome::WriteFile(folder + "/f1.xml", InvoiceXml("W1"));
    TestHome::WriteFile(folder + "/f1.xml_raspuns.txt", "ok");
    Q_EMIT main->eFactNotif->Changed(); // the watcher reports the new file meanwhile
    EXPECT_EQ(listed(), 0);
    shell.EndBusy();
    EXPECT_TRUE(Pump(60000, [&]() { return listed() == 1; }));
}
