// "Detalii" and "Descarca toate" clicked on the real window against the emulator: the picker and
// the viewer are the window's own dialogs, answered as a user would.
#include <functional>

#include <QApplication>
#include <QTimer>

#include "app/dialogs.h"
#include "app/invoicelist.h"
#include "app/roadwindow.h"

namespace {

class DetailsWindow : public RoadWindowTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenSignedIn("(12345678,'Furnizor'),(87654321,'Client')"));
        // The user's hand: answers whichever dialog is open.
        connect = QObject::connect(&hand, &QTimer::timeout, [this]() {
            if (QWidget* modal = QApplication::activeModalWidget())
                if (answer)
                    answer(modal);
        });
        hand.start(50);
    }
    void TearDown() override
    {
        hand.stop();
        QObject::disconnect(connect);
        Close();
    }
    // Picks `choice` in the view picker and notes what the viewer shows, then closes it.
    void AnswerWith(int choice)
    {
        shown.clear();
        answer = [this, choice](QWidget* modal) {
            if (auto* picker = qobject_cast<TfTipVizualizare*>(modal)) {
                picker->SetChoice(choice);
                picker->accept();
            } else if (auto* viewer = qobject_cast<TfShowXML*>(modal)) {
                shown << viewer->Text();
                viewer->reject();
            }
        };
    }

    QTimer hand;
    QMetaObject::Connection connect;
    std::function<void(QWidget*)> answer;
    QStringList shown;
};

TEST_F(DetailsWindow, AReceivedInvoiceIsFetchedAndShownAsXml)
{
    service.AddReceived("87654321", "12345678", InvoiceXml("P-7"), QDateTime::currentDateTime().addSecs(-1200), "6007");
    Click("Button8"); // Actualizare
    ASSERT_TRUE(Settle());
    ASSERT_EQ(dm->qFactPrimite.RecordCount(), 1);
    const qint64 id = dm->qFactPrimite.Field("id").toLongLong();
    main->tipEfact->setCurrentWidget(main->primite);

    AnswerWith(0);
    Click("Button9"); // Detalii
    ASSERT_TRUE(Settle());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("<cbc:ID>P-7</cbc:ID>"));
    EXPECT_EQ(Status(id), "3");

    // The picker opens with the last choice; the authority's answer is the row's two texts.
    AnswerWith(2);
    Click("Button9");
    ASSERT_TRUE(Settle());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(main->fTipVizualizare->Choice(), 2);
}

TEST_F(DetailsWindow, DownloadAllOnTheSentListKeepsTheArchive)
{
    service.SetChecksWhileProcessing(0);
    // Uploaded and processed through the window's own commands.
    qint64 id = 0;
    ASSERT_NO_FATAL_FAILURE(ImportSent("D1", &id));
    Click("Button7"); // Incarca acum
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    Click("Button14"); // Verifica status
    ASSERT_EQ(Status(id), "3");

    Click("Button2"); // Descarca toate
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Status(id), "7");
    const QString downloadId = dm->db.Scalar("select id_anaf from facturi where id=:id", {{"id", id}}).toString();
    EXPECT_TRUE(
        QFileInfo::exists(home.Path("data/eFactura/Transmise/12345678_Furnizor/Arhive/") + downloadId + ".zip"));
}

} // namespace
