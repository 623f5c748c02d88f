// The report as text documents (ODT, RTF): a real reader lays them on the report's own paper, so
// a landscape list keeps every column on the page.
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "documents/previewreport.h"
#include "documents/report/reportengine.h"
#include "documents/reportexports.h"
#include "readers.h"
#include "reportfixture.h"
#include "support/libreoffice.h"

TEST(ReportTextDocuments, LandscapeReportOpensLandscapeWithEveryColumn)
{
    ReportFixture f;
    for (int i = 1; i <= 45; ++i)
        f.Add({i, 0, QStringLiteral("FV-ȘTEFĂNEȘTI-%1").arg(i, 6, 10, QLatin1Char('0')), "2024-05-02", "RON",
               QStringLiteral("Țesătoria Bârlad %1 SRL").arg(i), 0, 1000000.0 + i, 190000});
    f.dm.qFacturi.Refresh();
    f.dm.qFacturi.SetSort({{"numar_f", false}});
    ReportEngine rp;
    ASSERT_TRUE(rp.LoadFromFile(f.dm.ReportsFolder + "FacturiTransmise.fr3"));
    BindReportDatasets(rp, {&f.dm.qFacturi});
    SetReportVariables(rp, 1, 0);
    ApplyMemoTagFormats(rp);
    DeclareReportFunctions(rp);
    const PreparedReport r = rp.Prepare();
    ASSERT_EQ(r.PageCount(), 2);

    const QString odt = f.home.Path("lista_odt.odt");
    const QString rtf = f.home.Path("lista_rtf.rtf");
    ASSERT_TRUE(ExportLayout(LayoutExport::Odt, r, {0, 1}, odt).written);
    ASSERT_TRUE(ExportLayout(LayoutExport::Rtf, r, {0, 1}, rtf).written);
    const QString work = f.home.Path("office");
    ConvertWithOffice({odt, rtf}, QStringLiteral("pdf"), work);
    for (const QString& name : {QStringLiteral("lista_odt"), QStringLiteral("lista_rtf")}) {
        SCOPED_TRACE(name.toStdString());
        const QString pdf = work + "/out/" + name + ".pdf";
        const QString info = RunReader("pdfinfo", {pdf});
        const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([\\d.]+) x ([\\d.]+) pts").match(info);
        ASSERT_TRUE(size.hasMatch()) << info.toStdString();
        // A4 landscape: 297 x 210 mm.
        EXPECT_NEAR(size.captured(1).toDouble(), 841.9, 1);
        EXPECT_NEAR(size.captured(2).toDouble(), 595.3, 1);
        const QString text = RunReader("pdftotext", {"-layout", pdf, "-"});
        for (const char* heading : {"Nr.", "Data", "Numar", "Tip", "Client", "CIF client", "Baza 0%", "Baza 19%",
                                    "TVA 19%", "Baza 9%", "TVA 9%", "Baza 5%", "TVA 5%", "Total"})
            EXPECT_TRUE(text.contains(heading)) << heading;
        // The right-hand column's values: the totals of the first and the last invoice.
        EXPECT_TRUE(text.contains("1190001.00")) << text.left(3000).toStdString();
        EXPECT_TRUE(text.contains("1190045.00"));
        EXPECT_TRUE(text.contains("Pagina 2 din 2"));
    }
}
