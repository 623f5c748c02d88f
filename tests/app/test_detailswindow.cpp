// "Detalii" and "Descarca toate" clicked on the real window against the emulator: the picker and
// the viewer are the window's own dialogs, answered as a user would.
#include <functional>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "anaf/oauth2.h"
#include "app/dialogs.h"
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

class DetailsWindow : public ::testing::Test, public MainWindowEnv
{
protected:
    void SetUp() override
    {
        Build();
        dm->db.Execute("insert into cifuri (cif,nume) values (12345678,'Furnizor'),(87654321,'Client')");
        dm->qCifuri.Refresh();
        service.AddBearer("T1");
        SetSecureConfigValue(*dm, OAuth2Keys::AccessToken, "T1");
        Open();
        ASSERT_TRUE(ShowAndSettle());
        main->liveupdatetm.SetEnabled(false);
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
    void Click(const char* name)
    {
        ASSERT_TRUE(Settle());
        auto* button = main->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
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
    QString Status(qint64 id)
    {
        return dm->db.Scalar("select status from facturi where id=:id", {{"id", id}}).toString();
    }

    AuthorityEmulator emulator;
    EfacturaService service{emulator};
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
    const QString path = home.Path("in/D1.xml");
    TestHome::WriteFile(path, InvoiceXml("D1"));
    // Uploaded and processed through the window's own commands.
    ASSERT_TRUE(ImportSentInvoice(*dm, path));
    const qint64 id = dm->db.Scalar("select id from facturi where numar_f='D1'").toLongLong();
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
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
