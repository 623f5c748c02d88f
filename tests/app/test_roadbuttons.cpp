// The main window's commands of the road to the authority, clicked on the real window against the
// emulator: "Incarca acum", "Verifica status", "Actualizare" under both lists, and the status timer.

#include <QPushButton>

#include <gtest/gtest.h>

#include "anaf/oauth2.h"
#include "app/invoicelist.h"
#include "app/tfmain.h"
#include "efactura/importsent.h"
#include "emulator/efactura.h"
#include "emulator/emulator.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/mainwindow.h"
#include "support/testenv.h"
#include "support/ublfixture.h"

namespace {

class RoadButtons : public ::testing::Test, public MainWindowEnv
{
protected:
    void SetUp() override
    {
        Build();
        dm->db.Execute("insert into cifuri (cif,nume) values (12345678,'Furnizor')");
        dm->qCifuri.Refresh();
        service.AddBearer("T1");
        SetSecureConfigValue(*dm, OAuth2Keys::AccessToken, "T1");
        Open();
        ASSERT_TRUE(ShowAndSettle());
        // The update check holds the busy state while it runs: keep it out of the way.
        main->liveupdatetm.SetEnabled(false);
    }
    void TearDown() override { Close(); }
    void Click(const char* name)
    {
        ASSERT_TRUE(Settle());
        auto* button = main->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        button->click();
    }
    QString Status(qint64 id)
    {
        return dm->db.Scalar("select status from facturi where id=:id", {{"id", id}}).toString();
    }

    AuthorityEmulator emulator;
    EfacturaService service{emulator};
};

TEST_F(RoadButtons, UploadCheckAndListFromTheWindow)
{
    EXPECT_EQ(dm->AccessToken, "T1") << "the settings loaded the token";
    const QString path = home.Path("in/B1.xml");
    TestHome::WriteFile(path, InvoiceXml("B1"));
    ASSERT_TRUE(ImportSentInvoice(*dm, path));
    const qint64 id = dm->db.Scalar("select id from facturi where numar_f='B1'").toLongLong();
    ASSERT_TRUE(dm->qFacturi.LocateId(id));

    Click("Button7"); // Incarca acum
    EXPECT_EQ(Status(id), "2");
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    Click("Button14"); // Verifica status
    EXPECT_EQ(Status(id), "5");

    // The status timer's tick runs the pass: the invoice is processed.
    ASSERT_TRUE(Settle());
    main->tmStareMesajTimer();
    EXPECT_EQ(Status(id), "3");
    EXPECT_TRUE(main->tmStareMesaj.Enabled());

    // "Actualizare" under the received list brings a received invoice; while busy nothing happens
    // (the button itself is disabled then).
    service.AddReceived("12345678", "999", InvoiceXml("P1"), QDateTime::currentDateTime().addSecs(-1200), "5123");
    ASSERT_TRUE(Settle());
    shell.BeginBusy(1);
    main->Button8Click();
    shell.EndBusy();
    EXPECT_EQ(dm->qFactPrimite.RecordCount(), 0);
    Click("Button8");
    EXPECT_EQ(dm->qFactPrimite.RecordCount(), 1);
    EXPECT_EQ(emulator.Count(AuthorityEmulator::kApiHost, "/prod/FCTEL/rest/listaMesajePaginatieFactura"), 1);
}

} // namespace
