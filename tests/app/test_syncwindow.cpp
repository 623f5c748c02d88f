// The synchronisation on the real window against the emulator, with a notification server of our
// own on a private session bus: the notice of new received invoices while the window is hidden
// (and the desktop alert where no server answers), its click, and the whole road running by itself
// with the timers shortened.

#include <QDir>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "anaf/oauth2.h"
#include "app/desktopalert.h"
#include "app/invoicelist.h"
#include "app/settingstab.h"
#include "app/tfmain.h"
#include "emulator/efactura.h"
#include "emulator/emulator.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/mainwindow.h"
#include "support/notificationbus.h"
#include "support/pump.h"
#include "support/testenv.h"
#include "support/ublfixture.h"

namespace {

// One bus for the whole program: the application's session-bus connection is made once per
// process and would stay tied to a bus that a later suite replaced.
PrivateBus* bus = nullptr;
bool busUp = false;

class BusEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        bus = new PrivateBus;
        busUp = bus->Start(true);
    }
    void TearDown() override
    {
        bus->Stop();
        delete bus;
        bus = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const kBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);

class SyncWindowTest : public ::testing::Test, public MainWindowEnv
{
protected:
    void SetUp() override
    {
        if (!busUp)
            GTEST_SKIP() << "no dbus-daemon to run a private session bus";
        ASSERT_TRUE(bus->SetServing(true));
        bus->Server().Clear();
        Build();
        dm->db.Execute("insert into cifuri (cif,nume) values (12345678,'Furnizor'),(87654321,'Client')");
        dm->qCifuri.Refresh();
        service.AddBearer("T1");
        SetSecureConfigValue(*dm, OAuth2Keys::AccessToken, "T1");
        PrepareSettings();
        Open();
        ASSERT_TRUE(ShowAndSettle());
        // The update check holds the busy state while it runs: keep it out of the way.
        main->liveupdatetm.SetEnabled(false);
    }
    void TearDown() override { Close(); }
    virtual void PrepareSettings() {}

    void Receive(int count)
    {
        for (int i = 0; i < count; ++i, ++next)
            service.AddReceived("87654321", "999", InvoiceXml(QStringLiteral("P%1").arg(next)),
                                QDateTime::currentDateTime().addSecs(-1200), QStringLiteral("71%1").arg(next));
    }
    QStringList LogRows(const QString& category)
    {
        QStringList rows;
        for (const SqlRow& row : dm->db.Select("select tip from log where acces=:a order by rowid", {{"a", category}}))
            rows << row.values[0].toString();
        return rows;
    }

    AuthorityEmulator emulator;
    EfacturaService service{emulator};
    int next = 1;
};

TEST_F(SyncWindowTest, HiddenWindowGetsOneNotificationAndItsClickOpensTheReceivedList)
{
    main->close();
    ASSERT_TRUE(main->isHidden());
    Receive(3);
    main->tmSyncTimer();

    // The notification goes out without the window waiting for the server.
    ASSERT_TRUE(Pump(10000, [&]() { return !bus->Server().Received().isEmpty(); }));
    Pump(100);
    const auto shown = bus->Server().Received();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].summary, "Facturi primite SPV");
    EXPECT_EQ(shown[0].body, "Aveti 3 facturi noi de la furnizori");
    EXPECT_TRUE(shown[0].actions.contains("default"));
    EXPECT_EQ(LogRows("Facturi primite SPV"), QStringList{"Aveti 3 facturi noi de la furnizori"});
    EXPECT_FALSE(main->alterta_facturi_noi->IsShowing());
    EXPECT_TRUE(main->tmSync.Enabled());

    // The click on it brings the window back on the received list.
    main->pc->setCurrentWidget(main->eTransport);
    bus->Click(shown[0].id);
    ASSERT_TRUE(Pump(60000, [&]() { return main->isVisible(); }));
    EXPECT_EQ(main->pc->currentWidget(), main->eFactura);
    EXPECT_EQ(main->tipEfact->currentWidget(), main->primite);
}

TEST_F(SyncWindowTest, VisibleOrBusyNothingIsRaised)
{
    Receive(2);
    main->tmSyncTimer();
    EXPECT_EQ(dm->db.Scalar("select count(*) from facturi where tip=1").toInt(), 2);

    main->close();
    Receive(1);
    shell.BeginBusy(1);
    main->tmSyncTimer();
    shell.EndBusy();
    EXPECT_EQ(dm->db.Scalar("select count(*) from facturi where tip=1").toInt(), 2);
    EXPECT_TRUE(bus->Server().Received().isEmpty());
    EXPECT_TRUE(LogRows("Facturi primite SPV").isEmpty());
}

TEST_F(SyncWindowTest, WithoutANotificationServerTheDesktopAlertShows)
{
    ASSERT_TRUE(bus->SetServing(false));
    main->close();
    Receive(2);
    main->tmSyncTimer();
    // Once the bus has said that nobody serves the name.
    ASSERT_TRUE(Pump(10000, [&]() { return main->alterta_facturi_noi->IsShowing(); }));
    EXPECT_TRUE(bus->Server().Received().isEmpty());
    EXPECT_EQ(main->alterta_facturi_noi->Message(), "Aveti 2 facturi noi de la furnizori");

    // Its rows gone before the click: the list opens all the same, empty.
    dm->db.Execute("update facturi set sters=1 where tip=1");
    dm->qFactPrimite.Refresh();
    main->alterta_facturi_noiMessageClick();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->tipEfact->currentWidget(), main->primite);
    EXPECT_EQ(dm->qFactPrimite.RecordCount(), 0);
    EXPECT_FALSE(main->alterta_facturi_noi->IsShowing());
}

// A refused file in the watched folder, on the real window: the start, each save of the settings
// and each synchronisation scan the folder again, and the file is reported (notification and
// journal row) once while it stays as it is.
class RefusedFileInTheWatchedFolder : public SyncWindowTest
{
protected:
    void PrepareSettings() override
    {
        watched = home.Path("watched");
        QDir().mkpath(watched);
        SetConfigValue(*dm, "eFPath", watched);
        foreign = watched + "/Factura_Țesătoria_Mureșul.xml";
        TestHome::WriteFile(foreign + "_raspuns.txt", "ok");
        TestHome::WriteFile(foreign, InvoiceXml("X-1", "RO4266367"));
    }
    int Reports()
    {
        const QString text =
            "Codul fiscal din fisier 4266367 este diferit de 12345678, 87654321!!!\nPentru fisierul " + foreign;
        const auto shownCount = [&]() {
            int shown = 0;
            for (const auto& notice : bus->Server().Received())
                shown += notice.summary == "Eroare!!!" && notice.body == text ? 1 : 0;
            return shown;
        };
        // Each notice goes out after its journal row, without the window waiting for the server.
        Pump(10000, [&]() { return shownCount() >= LogRows("Eroare").count(text); });
        const int shown = shownCount();
        EXPECT_EQ(LogRows("Eroare").count(text), shown);
        return shown;
    }
    QString watched;
    QString foreign;
};

TEST_F(RefusedFileInTheWatchedFolder, IsReportedOnceOverSavesAndSynchronisations)
{
    EXPECT_EQ(Reports(), 1) << "the start's scan";
    main->settings->salveazaClick();
    ASSERT_TRUE(Settle());
    main->tmSyncTimer();
    ASSERT_TRUE(Settle());
    main->settings->salveazaClick();
    main->tmSyncTimer();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Reports(), 1);

    // Changed, it is reported again, once.
    TestHome::WriteFile(foreign, InvoiceXml("X-2", "RO4266367"));
    main->tmSyncTimer();
    main->settings->salveazaClick();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Reports(), 2);
}

// The road with no click at all: an invoice dropped into the watched folder is taken in, uploaded,
// polled and, at the next synchronisation, ends with its archive kept; a received invoice appears
// and is notified while the window sits hidden.
class RoadByItself : public SyncWindowTest
{
protected:
    void PrepareSettings() override
    {
        watched = home.Path("watched");
        QDir().mkpath(watched);
        SetConfigValue(*dm, "eFPath", watched);
        SetConfigValue(*dm, "eFPrimite", "1");
        // A minute of the synchronisation timer lasts eight seconds here: longer than the status
        // timer's interval, which every synchronisation's folder scan starts again.
        main->SyncMinuteMs = 8000;
    }
    QString watched;
};

TEST_F(RoadByItself, ADroppedInvoiceEndsWithItsArchiveKeptAndAReceivedOneIsNotified)
{
    main->close();
    EXPECT_EQ(main->tmSync.Interval(), 8000);
    // The answer file says the invoice is valid, so the validator does not run.
    TestHome::WriteFile(watched + "/F100.xml_raspuns.txt", "ok");
    TestHome::WriteFile(watched + "/F100.xml", InvoiceXml("F100"));
    Receive(1);

    auto status = [&]() {
        return dm->db.Scalar("select status from facturi where tip=0 and numar_f='F100' and sters=0").toInt();
    };
    EXPECT_TRUE(Pump(90000, [&]() { return status() == 7 && !bus->Server().Received().isEmpty(); }))
        << "status " << status() << ", notices logged: " << LogRows("Facturi primite SPV").join('|').toStdString();
    const QString downloadId = dm->db.Scalar("select id_anaf from facturi where numar_f='F100'").toString();
    EXPECT_TRUE(
        QFileInfo::exists(home.Path("data/eFactura/Transmise/12345678_Furnizor/Arhive/") + downloadId + ".zip"));
    EXPECT_EQ(dm->db.Scalar("select count(*) from facturi where tip=1 and status=3").toInt(), 1);
    const auto shown = bus->Server().Received();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].body, "Aveti 1 facturi noi de la furnizori");
    EXPECT_TRUE(main->isHidden());
}

} // namespace
