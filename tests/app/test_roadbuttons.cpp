// The main window's commands of the road to the authority, clicked on the real window against the
// emulator: "Incarca acum", "Verifica status", "Actualizare" under both lists, and the status timer.

#include "app/invoicelist.h"
#include "app/roadwindow.h"

namespace {

class RoadButtons : public RoadWindowTest
{
protected:
    void SetUp() override
    {
        clickOnlyEnabled = true;
        ASSERT_NO_FATAL_FAILURE(OpenSignedIn("(12345678,'Furnizor')"));
    }
};

TEST_F(RoadButtons, UploadCheckAndListFromTheWindow)
{
    EXPECT_EQ(dm->AccessToken, "T1") << "the settings loaded the token";
    qint64 id = 0;
    ASSERT_NO_FATAL_FAILURE(ImportSent("B1", &id));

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
