// "Tiparire lista" from the main window: the button reaches the preview with the list's template,
// and the grid comes back with its rows and column widths.

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/grid.h"
#include "app/invoicelist.h"
#include "app/tfmain.h"
#include "app/tfpreviewvcl.h"
#include "storage/tdm.h"
#include "support/mainwindow.h"

namespace {

class ListPrintWindow : public ::testing::Test, public MainWindowEnv
{
protected:
    void SetUp() override
    {
        Build();
        QDir().mkpath(dm->ReportsFolder);
        for (const char* name : {"FacturiTransmise.fr3", "FacturiPrimite.fr3"})
            QFile::copy(QStringLiteral(TIVRA_SOURCE_DIR "/data/Rapoarte/") + name, dm->ReportsFolder + name);
        for (int i = 1; i <= 5; ++i)
            dm->db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,moneda,partener,cod,total0,vftva19,"
                           "vtva19,vftva9,vtva9,vftva5,vtva5,status,sters,adaugat) values (:id,:tip,12345678,40123456,"
                           "'2024-05-02',:n,'RON','Alfa SRL','380',0,100,19,0,0,0,0,3,0,'2024-01-01 10:00:00')",
                           {{"id", i}, {"tip", i > 3 ? 1 : 0}, {"n", QStringLiteral("F%1").arg(i)}});
        dm->qFacturi.Refresh();
        dm->qFactPrimite.Refresh();
        Open();
        main->fPreviewVCL->hooks.modeless = true;
        ASSERT_TRUE(ShowAndSettle());
        // The update check, which every activation of the window arms, would hold the busy state
        // at moments of its own: it is not part of printing.
        QObject::disconnect(&main->liveupdatetm, nullptr, main.get(), nullptr);
    }

    void TearDown() override { Close(); }
};

} // namespace

TEST_F(ListPrintWindow, ButtonsPreviewTheirListAndGiveTheGridBack)
{
    const struct
    {
        const char* button;
        InvoiceListPanel* TfMain::*panel;
        const char* title;
        int rows;
    } cases[] = {
        {"Button48", &TfMain::transmise, "Facturi transmise", 3},
        {"Button49", &TfMain::primite, "Facturi primite", 2},
    };
    for (const auto& c : cases) {
        InvoiceListPanel* panel = main.get()->*c.panel;
        main->tipEfact->setCurrentWidget(panel);
        DataGrid* grid = panel->ListGrid();
        Dataset* list = grid->GetDataset();
        ASSERT_NE(list, nullptr);
        std::vector<int> widths;
        for (int k = 0; k < grid->model()->columnCount(); ++k)
            widths.push_back(grid->columnWidth(k));

        auto* button = main->findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), "Tiparire lista");
        button->click();

        TfPreviewVCL* preview = main->fPreviewVCL;
        ASSERT_TRUE(preview->isVisible()) << c.button;
        EXPECT_EQ(preview->pages.TextsOf("Titlu"), QStringList{c.title});
        EXPECT_EQ(preview->pages.TextsOf("Camp3").size(), c.rows);
        preview->close();

        EXPECT_FALSE(main->Busy());
        EXPECT_EQ(grid->GetDataset(), list);
        EXPECT_EQ(grid->model()->rowCount(), c.rows);
        for (int k = 0; k < grid->model()->columnCount(); ++k)
            EXPECT_EQ(grid->columnWidth(k), widths[size_t(k)]) << c.button << " column " << k;
    }
}
