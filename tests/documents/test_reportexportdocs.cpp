// The report as text documents (ODT, RTF): a real reader lays them on the report's own paper, so
// a landscape list keeps every column on the page.
#include <functional>
#include <numeric>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "documents/previewreport.h"
#include "documents/report/reportengine.h"
#include "documents/report/reporttext.h"
#include "documents/reportexports.h"
#include "readers.h"
#include "reportfixture.h"
#include "support/libreoffice.h"

namespace {

// The sent-invoices list of `count` invoices as the preview builds it; `partner` names the
// partner of invoice i.
PreparedReport SentList(ReportFixture& f, int count, const std::function<QString(int)>& partner)
{
    for (int i = 1; i <= count; ++i)
        f.Add({i, 0, QStringLiteral("FV-ȘTEFĂNEȘTI-%1").arg(i, 6, 10, QLatin1Char('0')), "2024-05-02", "RON",
               partner(i), 0, 1000000.0 + i, 190000});
    f.dm.qFacturi.Refresh();
    f.dm.qFacturi.SetSort({{"numar_f", false}});
    ReportEngine rp;
    EXPECT_TRUE(rp.LoadFromFile(f.dm.ReportsFolder + "FacturiTransmise.fr3"));
    BindReportDatasets(rp, {&f.dm.qFacturi});
    SetReportVariables(rp, 1, 0);
    ApplyMemoTagFormats(rp);
    DeclareReportFunctions(rp);
    return rp.Prepare();
}

QString ShortPartner(int i)
{
    return QStringLiteral("Țesătoria Bârlad %1 SRL").arg(i);
}

std::vector<int> AllPages(const PreparedReport& r)
{
    std::vector<int> pages(size_t(r.PageCount()));
    std::iota(pages.begin(), pages.end(), 0);
    return pages;
}

} // namespace

TEST(ReportTextDocuments, LandscapeReportOpensLandscapeWithEveryColumn)
{
    ReportFixture f;
    const PreparedReport r = SentList(f, 45, ShortPartner);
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

// Each page of the report is a sheet of its own in a reader: no row of a page spills onto the
// next sheet, and no sheet is left over. The rows of the list fill the printable height to within
// a pixel, so a row that grows with its text or a break that takes a line would show. The long
// list wraps partners' names over up to eight lines.
TEST(ReportTextDocuments, RtfSheetsAreTheReportsPages)
{
    ReportFixture shortList;
    ReportFixture longList;
    const PreparedReport twoPages = SentList(shortList, 45, ShortPartner);
    const PreparedReport manyPages = SentList(longList, 120, [](int i) {
        return QStringLiteral("Întreprinderea Țesătoria Bârlad și Fabrica de Încălțăminte Ștefănești nr. %1 SRL ")
            .arg(i)
            .repeated(1 + i % 3);
    });
    ASSERT_EQ(twoPages.PageCount(), 2);
    ASSERT_GE(manyPages.PageCount(), 12);
    const QString work = shortList.home.Path("office");
    const QStringList files{shortList.home.Path("doua.rtf"), shortList.home.Path("multe.rtf")};
    ASSERT_TRUE(ExportLayout(LayoutExport::Rtf, twoPages, AllPages(twoPages), files[0]).written);
    ASSERT_TRUE(ExportLayout(LayoutExport::Rtf, manyPages, AllPages(manyPages), files[1]).written);
    ConvertWithOffice(files, QStringLiteral("pdf"), work);
    for (const auto& [name, report] :
         {std::pair{QStringLiteral("doua"), &twoPages}, {QStringLiteral("multe"), &manyPages}}) {
        SCOPED_TRACE(name.toStdString());
        const QString pdf = work + "/out/" + name + ".pdf";
        const int pages = report->PageCount();
        ASSERT_EQ(PdfPageCount(pdf), pages);
        // Each sheet ends with its own page's footer, the first also starts with the list's title.
        for (int p = 1; p <= pages; ++p) {
            const QString text = RunReader("pdftotext", {"-f", QString::number(p), "-l", QString::number(p), pdf, "-"});
            EXPECT_EQ(text.count(QStringLiteral("Pagina ")), 1) << "sheet " << p;
            EXPECT_TRUE(text.contains(QStringLiteral("Pagina %1 din %2").arg(p).arg(pages))) << "sheet " << p;
            EXPECT_EQ(text.contains(QStringLiteral("Facturi transmise")), p == 1) << "sheet " << p;
        }
    }
}

// A reader of a text document drops the blanks that start a paragraph and all but one of a run of
// them; the ODT keeps a partner's name as the list shows it, blanks and all.
TEST(ReportTextDocuments, OdtKeepsLeadingAndRepeatedBlanks)
{
    ReportFixture f;
    const PreparedReport r = SentList(f, 3, [](int i) {
        return i == 2 ? QStringLiteral("  Țesătoria   Bârlad    SRL") : QStringLiteral("Beta SRL");
    });
    ASSERT_TRUE(r.PageTexts(0).contains(QStringLiteral("  Țesătoria   Bârlad    SRL")));
    const QString odt = f.home.Path("spatii.odt");
    ASSERT_TRUE(ExportLayout(LayoutExport::Odt, r, AllPages(r), odt).written);
    const QString text = ConvertWithOffice({odt}, kOfficeText, f.home.Path("office")).value(0);
    ASSERT_FALSE(text.isEmpty());
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    EXPECT_TRUE(lines.contains(QStringLiteral("  Țesătoria   Bârlad    SRL"))) << text.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Beta SRL")));
}

// A partner's name taller than a page: the page shows the lines it has room for, the last ending
// in "…". The RTF shows the same: every line it keeps whole in a reader, cut after a whole line
// and marked, and the rows of the page still on one sheet.
TEST(ReportTextDocuments, RtfCutsANameTallerThanItsPageOnAWholeLineWithAMark)
{
    ReportFixture f;
    const QString tall = QStringLiteral("Întreprinderea Țesătoria Bârlad și Fabrica de Încălțăminte Ștefănești SRL ")
                             .repeated(80)
                             .trimmed();
    const PreparedReport r = SentList(f, 3, [&tall](int i) { return i == 2 ? tall : QStringLiteral("Beta SRL"); });

    // Where the page cuts it.
    QStringList shown;
    int page = -1;
    for (int p = 0; p < r.PageCount() && page < 0; ++p)
        for (const PageItem& item : r.Page(p)->items)
            if (item.text == tall) {
                const ItemStyle& style = r.styles[size_t(item.style)];
                const TextPlacement place = PlaceText(TextMeasure(style.font), item.text, style, item.rect);
                ASSERT_FALSE(place.whole);
                shown = place.lines;
                page = p;
            }
    ASSERT_GE(page, 0);
    ASSERT_GT(shown.size(), 20);
    ASSERT_TRUE(shown.last().endsWith(QStringLiteral("…")));

    const QString rtf = f.home.Path("inalt.rtf");
    ASSERT_TRUE(ExportLayout(LayoutExport::Rtf, r, AllPages(r), rtf).written);
    const QString work = f.home.Path("office");
    ConvertWithOffice({rtf}, QStringLiteral("pdf"), work);
    const QString pdf = work + "/out/inalt.pdf";
    ASSERT_EQ(PdfPageCount(pdf), r.PageCount());
    const QString text =
        RunReader("pdftotext", {"-f", QString::number(page + 1), "-l", QString::number(page + 1), pdf, "-"});
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    // Every line kept shows whole, on a line of its own; the marked one, cut as on the page or a
    // little shorter, is the one "…" of the page; nothing of the name past it.
    for (qsizetype i = 0; i + 1 < shown.size(); ++i)
        EXPECT_TRUE(lines.contains(shown[i].trimmed())) << shown[i].toStdString() << "\n" << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("…")), 1) << text.toStdString();
    const QStringList marked = lines.filter(QStringLiteral("…"));
    ASSERT_EQ(marked.size(), 1);
    const QString stem = marked[0].chopped(1);
    EXPECT_TRUE(marked[0].endsWith(QStringLiteral("…")));
    EXPECT_GE(stem.size(), shown.last().size() / 2) << marked[0].toStdString();
    EXPECT_TRUE(shown.last().startsWith(stem)) << marked[0].toStdString() << " / " << shown.last().toStdString();
    EXPECT_EQ(text.count(QStringLiteral("Întreprinderea")), shown.join(' ').count("Întreprinderea"));
}
