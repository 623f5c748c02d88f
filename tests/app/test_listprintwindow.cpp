// "Tiparire lista" from the main window: the button reaches the preview with the list's template,
// the first pages are shown before the rest is built, and the grid comes back with its rows and
// column widths.

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/grid.h"
#include "app/invoicelist.h"
#include "app/reportview.h"
#include "app/tfmain.h"
#include "app/tfpreviewvcl.h"
#include "common/clock.h"
#include "documents/previewreport.h"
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

// A long list: the preview paints its first pages while the rest is still to be built (their
// footers leaving the page count out), goes on building while it is shown, and ends with the
// pages, page count and totals of the report built whole over the list as printed; the first page
// then shows the count.
TEST_F(ListPrintWindow, FirstPagesShownBeforeTheRestEndAsTheWholeReport)
{
    // The date printed on the pages is the same for both builds.
    Clock::SetNowForTesting(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));
    const auto unpin = qScopeGuard([] { Clock::ResetForTesting(); });
    const QString longName = QStringLiteral("Întreprinderea Individuală Țăndărică Ștefan ").repeated(3);
    Transaction rows(dm->db);
    for (int i = 10; i < 260; ++i)
        dm->db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,moneda,partener,cod,total0,vftva19,"
                       "vtva19,vftva9,vtva9,vftva5,vtva5,status,sters,adaugat) values (:id,0,12345678,:cl,:d,:n,:m,"
                       ":p,'380',0,:b,:t,0,0,0,0,3,0,'2024-01-01 10:00:00')",
                       {{"id", i},
                        {"cl", QStringLiteral("RO%1").arg(1234567890000LL + i)},
                        {"d", QStringLiteral("2024-05-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
                        {"n", QStringLiteral("FACT-ȘTEFĂNEȘTI-%1").arg(i, 8, 10, QLatin1Char('0'))},
                        {"m", i % 4 == 0 ? "EUR" : "RON"},
                        {"p", i % 5 == 0 ? longName : QStringLiteral("Societatea Comercială %1 SRL").arg(i)},
                        {"b", 1234567890.12 + i},
                        {"t", 234567890.12 + i}});
    rows.Commit();
    dm->qFacturi.Refresh();

    TfPreviewVCL* preview = main->fPreviewVCL;
    preview->hooks.modeless = false;
    struct Seen
    {
        bool painted = false;
        bool building = false;
        int shown = 0;
        QStringList first;
        bool compared = false;
    } seen;
    struct FirstPaint : QObject
    {
        std::function<void()> painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && painted) {
                painted();
                painted = nullptr;
            }
            return false;
        }
    } firstPaint;
    firstPaint.painted = [&]() {
        seen.painted = true;
        seen.building = preview->frp->Building();
        seen.shown = preview->frp->PageCount();
        seen.first = preview->pages.PageTexts(0);
    };
    preview->frp->viewport()->installEventFilter(&firstPaint);
    const auto unfilter = qScopeGuard([&] { preview->frp->viewport()->removeEventFilter(&firstPaint); });

    // While the modal preview is shown (the list as printed): once its build has ended, against
    // the report built whole.
    QTimer watch;
    watch.setInterval(5);
    int waited = 0;
    QObject::connect(&watch, &QTimer::timeout, [&]() {
        if (!preview->isVisible() || !seen.painted)
            return;
        if (preview->frp->Building() && ++waited < 12000)
            return;
        watch.stop();
        const auto closing = qScopeGuard([&] { preview->close(); });
        ReportEngine reference;
        ASSERT_TRUE(reference.LoadFromFile(dm->ReportTemplatePath("FacturiTransmise.fr3")));
        BindReportDatasets(reference, {&dm->qFacturi});
        SetReportVariables(reference, preview->AppVersionMajor, preview->AppVersionMinor);
        ApplyMemoTagFormats(reference);
        DeclareReportFunctions(reference);
        const PreparedReport whole = reference.Prepare();
        const int pages = whole.PageCount();
        EXPECT_FALSE(preview->frp->Building());
        EXPECT_EQ(preview->frp->PageCount(), pages);
        ASSERT_EQ(preview->pages.PageCount(), pages);
        for (int p = 0; p < pages; ++p)
            EXPECT_EQ(preview->pages.PageTexts(p), whole.PageTexts(p)) << p;
        for (const char* totals : {"TotalMoneda", "TotalSuma2", "TotalSuma8", "NumarFacturi"})
            EXPECT_EQ(preview->pages.TextsOf(totals), whole.TextsOf(totals)) << totals;
        EXPECT_TRUE(preview->pages.PageTexts(0).contains(QStringLiteral("Pagina 1 din %1").arg(pages)));
        seen.compared = true;
    });
    watch.start();
    main->tipEfact->setCurrentWidget(main->transmise);
    main->findChild<QPushButton*>("Button48")->click();

    EXPECT_TRUE(seen.compared);
    EXPECT_TRUE(seen.building);
    EXPECT_EQ(seen.shown, 2);
    EXPECT_TRUE(seen.first.contains(QStringLiteral("Pagina 1 din "))) << seen.first.join('|').toStdString();
    EXPECT_FALSE(main->Busy());
}
