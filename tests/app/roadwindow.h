#pragma once

// The real main window signed in to the authority emulator with bearer credentials, for the tests
// that click the commands of the road to the authority.

#include <QPushButton>

#include <gtest/gtest.h>

#include "anaf/oauth2.h"
#include "app/tfmain.h"
#include "efactura/importsent.h"
#include "emulator/efactura.h"
#include "emulator/emulator.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/mainwindow.h"
#include "support/testenv.h"
#include "support/ublfixture.h"

class RoadWindowTest : public ::testing::Test, public MainWindowEnv
{
protected:
    // Builds the window over the companies given as SQL rows ("(cif,'name'),..."), with the token
    // the emulator accepts, and shows it; the update check is kept out of the way, as it holds the
    // busy state while it runs.
    void OpenSignedIn(const QString& companies)
    {
        Build();
        dm->db.Execute("insert into cifuri (cif,nume) values " + companies);
        dm->qCifuri.Refresh();
        service.AddBearer("T1");
        SetSecureConfigValue(*dm, OAuth2Keys::AccessToken, "T1");
        Open();
        ASSERT_TRUE(ShowAndSettle());
        main->liveupdatetm.SetEnabled(false);
    }
    void TearDown() override { Close(); }
    void Click(const char* name)
    {
        ASSERT_TRUE(Settle());
        auto* button = main->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        if (clickOnlyEnabled) {
            ASSERT_TRUE(button->isEnabled()) << name;
        }
        button->click();
    }
    // Imports the sent invoice numbered `number` as the window's import does and makes it current.
    void ImportSent(const QString& number, qint64* id)
    {
        const QString path = home.Path("in/" + number + ".xml");
        TestHome::WriteFile(path, InvoiceXml(number));
        ASSERT_TRUE(ImportSentInvoice(*dm, path));
        *id = dm->db.Scalar("select id from facturi where numar_f=:nr", {{"nr", number}}).toLongLong();
        ASSERT_TRUE(dm->qFacturi.LocateId(*id));
    }
    QString Status(qint64 id)
    {
        return dm->db.Scalar("select status from facturi where id=:id", {{"id", id}}).toString();
    }

    AuthorityEmulator emulator;
    EfacturaService service{emulator};
    // Click also asserts that the button could be clicked by hand.
    bool clickOnlyEnabled = false;
};
