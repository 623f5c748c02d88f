// The main window's frame: caption, busy state, deferred start-up, timers, click queue, tray and
// close behaviour, the update timer, and the tabs' show handlers.
#include <functional>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/keys.h"
#include "support/pump.h"

#include "anaf/certstorage.h"
#include "app/dialogs.h"
#include "app/invoicelist.h"
#include "app/transporttab.h"
#include "app/settingstab.h"
#include "app/startup.h"
#include "app/tfmain.h"
#include "app/widgetshell.h"
#include "app/tfliveupdate.h"
#include "common/appstate.h"
#include "emulator/updateserver.h"
#include "platform/notifier.h"
#include "platform/singleinstance.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/testenv.h"

namespace {
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Deployment variables for one test, removed again when it ends.
class ScopedEnv
{
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, QByteArray>> values)
    {
        for (const auto& [name, value] : values) {
            qputenv(name, value);
            m_names << name;
        }
    }
    ~ScopedEnv()
    {
        for (const QByteArray& name : m_names)
            qunsetenv(name.constData());
    }

private:
    QList<QByteArray> m_names;
};

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("TIVRA_BATCH_MESSAGES", "1");
        qputenv("TIVRA_LOCAL_PORT", QByteArray::number(FreePort()));
        main = std::make_unique<TfMain>(shell);
        dm = std::make_unique<Tdm>(QStringList{}, shell, home.Root());
        main->AttachDataModule(*dm);
        main->CreateWindows();
    }

    void TearDown() override
    {
        // Whatever a test left running ends before the next one starts.
        Pump(2000, []() { return !Startup::UpdateThreadRunning.load(); });
        main.reset();
        dm.reset();
        AppState::ApplicationEnding = false;
        CommandQueue.clear();
        qunsetenv("TIVRA_LOCAL_PORT");
    }

    // Shows the window and lets the deferred start-up and the first update check finish.
    void ShowAndSettle()
    {
        main->show();
        ASSERT_TRUE(Pump(5000, [&]() { return main->Context().startupFlag == 0; }));
        ASSERT_TRUE(Pump(5000, [&]() { return !main->Busy() && !Startup::UpdateThreadRunning.load(); }));
    }

    TestHome home;
    WidgetShell shell;
    std::unique_ptr<TfMain> main;
    std::unique_ptr<Tdm> dm;
};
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

TEST_F(MainWindowTest, CreationSetsCaptionTitleAndFirstTab)
{
    EXPECT_EQ(main->windowTitle(), TfMain::CaptionForVersion(TIVRA_VERSION_MAJOR, TIVRA_VERSION_MINOR));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), main->windowTitle());
    EXPECT_EQ(main->pc->currentWidget(), main->eFactura);
    EXPECT_EQ(main->tipEfact->currentWidget(), main->transmise);
    EXPECT_EQ(main->Context().startupFlag, 1);
    EXPECT_EQ(main->Context().certStorage->Tag, -1);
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
    ShowAndSettle();
    main->showMinimized();
    EXPECT_TRUE(Pump(2000, [&]() { return main->isHidden(); }));
    main->Afiseazaaplicatia1Click();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->windowState() & Qt::WindowMinimized);
}

TEST_F(MainWindowTest, BusyHoldsWhileTheWindowIsHidden)
{
    main->show();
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
    ASSERT_EQ(CommandQueue.size(), 2u);
    EXPECT_EQ(CommandQueue[0].handler, QStringLiteral("Button20Click"));
    EXPECT_EQ(CommandQueue[1].sender.data(), &sender);

    AppState::ApplicationEnding = true;
    main->tmCMDTimer();
    EXPECT_EQ(CommandQueue.size(), 2u);
    AppState::ApplicationEnding = false;
    main->tmCMDTimer();
    EXPECT_TRUE(CommandQueue.empty());
    shell.EndBusy();
}

TEST_F(MainWindowTest, DeferredStartupRunsOnceAndOpensTheLocalServer)
{
    EXPECT_TRUE(main->tmShow.Enabled());
    EXPECT_FALSE(main->tmCMD.Enabled());
    ShowAndSettle();
    EXPECT_EQ(main->tmShow.Tag, 0);
    EXPECT_FALSE(main->tmShow.Enabled());
    EXPECT_TRUE(main->tmCMD.Enabled());
    EXPECT_TRUE(main->LocalServerListening());

    // A second tick (the timer is off; a stray call) does nothing.
    main->tmCMD.SetEnabled(false);
    main->tmShowTimer();
    EXPECT_FALSE(main->tmCMD.Enabled());
}

TEST(MainWindowStartup, DeferredStartupWaitsForEveryWindow)
{
    qputenv("TIVRA_LOCAL_PORT", "0");
    TestHome home;
    WidgetShell shell;
    TfMain main(shell);
    Tdm dm({}, shell, home.Root());
    main.AttachDataModule(dm);
    main.tmShowTimer();
    EXPECT_EQ(main.Context().startupFlag, 1);
    EXPECT_TRUE(main.tmShow.Enabled());
    main.CreateWindows();
    main.tmShowTimer();
    EXPECT_EQ(main.Context().startupFlag, 0);
    Pump(2000, []() { return !Startup::UpdateThreadRunning.load(); });
    qunsetenv("TIVRA_LOCAL_PORT");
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
    ShowAndSettle();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, TfMain::LocalServerPort());
    EXPECT_TRUE(socket.waitForConnected(2000));
    // The request protocol answers a kind line.
    socket.write("Stergere_eTransport\n");
    EXPECT_TRUE(Pump(10000, [&]() { return socket.canReadLine(); }));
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
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(main->Context().startupFlag, 1);
}

TEST_F(MainWindowTest, CloseHidesAndTheLoopRunsOnUntilInchideAplicatia)
{
    ShowAndSettle();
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
    QTimer::singleShot(10000, main.get(), []() { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(hiddenAfterClose);
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(AppState::ApplicationEnding.load());
    EXPECT_TRUE(main->isHidden());
}

TEST_F(MainWindowTest, ClosingWithConfigurariOpenDropsTheEditsAndTheBusyState)
{
    ShowAndSettle();
    const QString stored = main->settings->eFPath->text();
    main->pc->setCurrentWidget(main->Configurari);
    // The tab holds the bar while it is shown, without disabling the tabs.
    EXPECT_TRUE(main->Busy());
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
    ShowAndSettle();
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
    ShowAndSettle();
    main->close();
    ASSERT_TRUE(main->isHidden());

    SingleInstance second(home.Root());
    ASSERT_FALSE(second.TryBecomeFirst(100));
    ASSERT_TRUE(second.AskRunningToShow(2000));
    EXPECT_TRUE(Pump(3000, [&]() { return main->isVisible(); }));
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

    ASSERT_TRUE(Pump(5000, [&]() { return !main->Busy(); }));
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
    server.AddScript(FakeUpdateServer::CheckOffering("Versiunea 9.9\nNoutati"));
    const ScopedEnv env{{"TIVRA_UPDATE_HOST", "updates.maker.test"},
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
    EXPECT_EQ(shown, QStringLiteral("Versiunea 9.9\nNoutati"));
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
    const ScopedEnv env{{"TIVRA_UPDATE_HOST", "127.0.0.1"},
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
    ASSERT_TRUE(Pump(10000, [&]() { return QFile(out).size() > 0; }));
    Pump(100);
    const QString appFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    EXPECT_EQ(TestHome::ReadFile(out), ("[/DIR=" + appFolder + "]\n[/SILENT]\n").toUtf8());
    Startup::RunAfterExitFile.clear();
    Startup::RunAfterExitParameters.clear();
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
    ShowAndSettle();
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
    ASSERT_TRUE(Pump(5000, [&]() { return QFile::exists(out) && QFile(out).size() > 0; }));
    Pump(100);
    EXPECT_EQ(TestHome::ReadFile(out), QByteArray("[/DIR=/opt/tivra dir/]\n[/SILENT;]\n[touch]\n[pwned]\n"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    Startup::RunAfterExitFile.clear();
    Startup::RunAfterExitParameters.clear();
}

TEST_F(MainWindowTest, ListsKeepTheirFiltersWhenTheirSubTabOrTheWindowHides)
{
    SetConfigValue(*dm, "salveaza_filtrele", "True");
    ShowAndSettle();
    main->tipEfact->setCurrentWidget(main->transmise);
    main->transmise->FilterBox("data_f")->setText("2024");
    main->tipEfact->setCurrentWidget(main->primite);
    EXPECT_EQ(main->transmise->FilterBox("data_f")->text(), "");
    EXPECT_EQ(GetConfigValue(*dm, "trimise_dataf_filter", "?"), "2024");

    main->primite->FilterBox("idincarcare")->setText("5");
    main->close(); // hides to the tray
    EXPECT_EQ(main->primite->FilterBox("idincarcare")->text(), "");
    EXPECT_EQ(GetConfigValue(*dm, "primite_nrinc_filter", "?"), "5");

    main->tipEfact->setCurrentWidget(main->transmise);
    main->show();
    EXPECT_TRUE(Pump(2000, [&]() { return main->transmise->FilterBox("data_f")->text() == "2024"; }));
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
