// The report engine: the template subset it reads, the expressions and display formats, and the
// page model it builds from the invoice lists.
#include <map>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "documents/previewreport.h"
#include "documents/report/reportengine.h"
#include "documents/report/reportformat.h"
#include "documents/report/reporttext.h"
#include "documents/reportexports.h"
#include "readers.h"
#include "reportfixture.h"

namespace {

QString FixturePathOf(const QString& name)
{
    return QStringLiteral(TIVRA_SOURCE_DIR "/tests/fixtures/report/") + name;
}

QByteArray FixtureBytes()
{
    return TestHome::ReadFile(FixturePathOf("Fixture.fr3"));
}

// Prepares a template the way the preview does, over one list (its first pages only, when asked).
PreparedReport Build(ReportEngine& rp, const QString& path, Dataset* list, ReportMonitor* monitor = nullptr,
                     int firstPages = 0)
{
    QString error;
    EXPECT_TRUE(rp.LoadFromFile(path, &error)) << error.toStdString();
    BindReportDatasets(rp, {list});
    SetReportVariables(rp, 1, 0);
    ApplyMemoTagFormats(rp);
    DeclareReportFunctions(rp);
    return rp.Prepare(monitor, firstPages);
}

// Expressions evaluated outside a report: fields and aggregates are not there.
class PlainScope : public ExprScope
{
public:
    ReportValue FieldValue(ExprNode&) override { return ReportValue::Null(); }
    std::optional<ReportValue> Variable(const QString& name) override
    {
        if (name.compare("program", Qt::CaseInsensitive) == 0)
            return ReportValue::Of(QStringLiteral("P"));
        return std::nullopt;
    }
    ReportValue Aggregate(const QString&, ExprNode*, const QString&) override { return ReportValue::Null(); }
    std::optional<ReportValue> UserFunction(const QString&, const std::vector<ReportValue>&) override
    {
        return std::nullopt;
    }
    void Error(const QString& message) override { errors << message; }
    QStringList errors;
};

} // namespace

TEST(ReportTemplate, ReadsTheSubsetAndNamesWhatItLeavesOut)
{
    QString error;
    const std::optional<ReportTemplate> t = LoadReportTemplate(FixturePathOf("Fixture.fr3"), &error);
    ASSERT_TRUE(t) << error.toStdString();
    ASSERT_EQ(t->pages.size(), 1u);
    const TemplatePage& page = t->pages.front();
    EXPECT_DOUBLE_EQ(page.paperHeightMm, 100);
    ASSERT_EQ(page.bands.size(), 7u);
    // A designer on a comma locale writes "30,2362".
    EXPECT_DOUBLE_EQ(page.bands[0].height, 30.2362);
    EXPECT_EQ(page.bands[2].condition, "dqry.\"moneda\"");
    EXPECT_EQ(page.bands[3].dataSet, "dqry");
    EXPECT_EQ(page.bands[3].objects.size(), 9u); // the bar code is not among them
    EXPECT_EQ(t->skipped, QStringList{"TfrxBarCodeView BarCode1"});
    EXPECT_TRUE(t->ignored.contains("ScriptText"));
    EXPECT_TRUE(t->ignored.contains("Numar.OnBeforePrint"));
    EXPECT_TRUE(t->ignored.contains("MasterData1.OnBeforePrint"));
    EXPECT_EQ(t->datasetNames, QStringList{"dqry"});
}

TEST(ReportTemplate, RefusesWhatIsNotATemplate)
{
    const QByteArray good = FixtureBytes();
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"truncated", good.left(good.size() / 2)},
        {"other root", "<?xml version=\"1.0\"?><Invoice/>"},
        {"no report page", "<TfrxReport Version=\"4.12.2\"><TfrxDataPage Name=\"Data\"/></TfrxReport>"},
        {"binary", QByteArray("\x1f\x8b\x08\x00garbage", 12)},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(ParseReportTemplate(c.bytes, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    QString error;
    EXPECT_FALSE(LoadReportTemplate(FixturePathOf("none.fr3"), &error));

    // A template saved compressed reads as the plain one.
    TestHome home;
    const QString plain = home.Path("plain.fr3");
    TestHome::WriteFile(plain, good);
    QProcess gzip;
    gzip.start("gzip", {"-k", plain});
    ASSERT_TRUE(gzip.waitForFinished(60000));
    const std::optional<ReportTemplate> packed = LoadReportTemplate(plain + ".gz", &error);
    ASSERT_TRUE(packed) << error.toStdString();
    EXPECT_EQ(packed->pages.front().bands.size(), 7u);
}

TEST(ReportEngine, FixtureBuildsTheExpectedPages)
{
    ReportFixture f;
    f.AddFixtureRows();
    f.dm.qFacturi.SetRecNo(4);
    ReportEngine rp;
    const PreparedReport r = Build(rp, f.dm.ReportsFolder + "Fixture.fr3", &f.dm.qFacturi);
    ASSERT_EQ(r.PageCount(), 2);

    // Only "program" is a variable: the template's own variable is gone.
    EXPECT_EQ(r.TextsOf("Titlu"), QStringList{"ZazeraRivizad v1.0"});
    EXPECT_TRUE(r.TextsOf("Vechi").isEmpty());
    EXPECT_TRUE(r.Errors().contains("nume necunoscut: vechi")) << r.Errors().join('|').toStdString();
    // The script never ran.
    EXPECT_FALSE(r.TextsOf("Numar").contains("din script"));

    // Display formats by Tag: 0 plain text over the template's number format, 4 a date
    // (other texts as they are, empty for nothing), 1/2/3 decimals with the template's
    // separator, 7 the template's own format; system texts keep theirs.
    EXPECT_EQ(r.TextsOf("Numar"),
              (QStringList{"E1", "E2", "E3", "0012345", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9"}));
    EXPECT_EQ(r.TextsOf("Data").mid(0, 4), (QStringList{"15/03/2024", "16/03/2024", "15.03.2024", "01/04/2024"}));
    EXPECT_EQ(r.TextsOf("Data").size(), 11); // the row without a date shows nothing
    EXPECT_EQ(r.TextsOf("Baza0").mid(0, 1), QStringList{"100.000"});
    EXPECT_EQ(r.TextsOf("Baza19").mid(0, 3), (QStringList{"12,50", "10,00", "7,25"}));
    EXPECT_EQ(r.TextsOf("Tva19").mid(0, 1), QStringList{"2.3750"});
    EXPECT_EQ(r.TextsOf("Pastrat").mid(0, 3), (QStringList{"12.5", "10.0", "7.3"}));

    // The host functions.
    EXPECT_EQ(r.TextsOf("Rotunjit").mid(0, 3), (QStringList{"12.5", "10", "7.3"}));
    EXPECT_EQ(r.TextsOf("Formatat").mid(0, 3), (QStringList{"12.500", "10.000", "7.250"}));
    EXPECT_EQ(r.TextsOf("Partener").mid(0, 2), (QStringList{"Alf", "Bet"}));

    // Groups by currency with their sums and counts; the summary over all rows.
    EXPECT_EQ(r.TextsOf("Moneda"), (QStringList{"Moneda EUR", "Moneda RON"}));
    EXPECT_EQ(r.TextsOf("SumaGrup"), (QStringList{"29.75", "45.00"}));
    EXPECT_EQ(r.TextsOf("NumarGrup"), (QStringList{"3 facturi in EUR", "9 facturi in RON"}));
    EXPECT_EQ(r.TextsOf("SumaTotala"), QStringList{"74.75"});

    // Page x of y, and the page footer's sum over the rows of its page.
    EXPECT_EQ(r.TextsOf("Pagina"), (QStringList{"Pagina 1 din 2", "Pagina 2 din 2"}));
    EXPECT_EQ(r.TextsOf("SumaPagina"), (QStringList{"44.75", "30"}));
    // The title once, the page header on both pages; the second page starts with the rest of RON.
    EXPECT_EQ(r.TextsOf("CapNumar").size(), 2);
    EXPECT_EQ(r.PageTexts(1).mid(0, 2), (QStringList{"Numar", "R6"}));

    // The list was not moved.
    EXPECT_EQ(f.dm.qFacturi.RecNo(), 4);
}

TEST(ReportEngine, HeaderRepeatedOnEveryPageWhenAsked)
{
    ReportFixture f;
    f.AddFixtureRows();
    // A column header above the groups, repeated on new pages.
    QByteArray bytes = FixtureBytes();
    bytes.replace("<TfrxGroupHeader Name=\"GroupHeader1\"",
                  "<TfrxHeader Name=\"Header1\" Height=\"20\" Top=\"90\" ReprintOnNewPage=\"True\">"
                  "<TfrxMemoView Name=\"Coloane\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"20\" Text=\"Coloane\"/>"
                  "</TfrxHeader><TfrxGroupHeader Name=\"GroupHeader1\"");
    TestHome::WriteFile(f.dm.ReportsFolder + "Antet.fr3", bytes);
    ReportEngine rp;
    const PreparedReport r = Build(rp, f.dm.ReportsFolder + "Antet.fr3", &f.dm.qFacturi);
    ASSERT_EQ(r.PageCount(), 2);
    for (int p = 0; p < r.PageCount(); ++p)
        EXPECT_EQ(r.PageTexts(p).count("Coloane"), 1) << "page " << p;
}

TEST(ReportEngine, DatasetBindingFollowsTheCallersOrder)
{
    ReportFixture f;
    ReportEngine rp;
    ASSERT_TRUE(rp.LoadFromFile(f.dm.ReportsFolder + "Fixture.fr3"));
    auto bound = [&]() {
        QStringList out;
        for (const ReportBridge& b : rp.Bridges())
            if (b.tag)
                out << b.name;
        return out;
    };
    BindReportDatasets(rp, {&f.dm.qFacturi});
    EXPECT_EQ(bound(), QStringList{"dqry"});
    EXPECT_EQ(rp.FirstBound(10)->source, &f.dm.qFacturi);

    BindReportDatasets(rp, {&f.dm.qFacturi, nullptr, &f.dm.qFactPrimite});
    EXPECT_EQ(bound(), (QStringList{"dqry", "dqry2"}));
    EXPECT_EQ(rp.Bridge("dqry1")->source, nullptr);

    BindReportDatasets(rp, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &f.dm.qFactPrimite});
    EXPECT_EQ(rp.FirstBound(10)->name, "dqry6");
    EXPECT_EQ(rp.FirstBound(5), nullptr); // the data-only exports look at dqry ... dqry5

    BindReportDatasets(rp, {});
    EXPECT_EQ(rp.FirstBound(10), nullptr);
    EXPECT_EQ(rp.Bridge("qryMonitor")->tag, 0);
    EXPECT_EQ(rp.Bridges().size(), 12u);
}

TEST(ReportEngine, UnboundAndEmptyListsPrintNoRows)
{
    ReportFixture f;
    // A data band on the never bound qryMonitor prints nothing and reports nothing.
    QByteArray bytes = FixtureBytes();
    bytes.replace("DataSet=\"dqry\" DataSetName=\"dqry\"", "DataSet=\"qryMonitor\" DataSetName=\"qryMonitor\"");
    TestHome::WriteFile(f.dm.ReportsFolder + "Monitor.fr3", bytes);
    f.AddFixtureRows();
    ReportEngine rp;
    PreparedReport r = Build(rp, f.dm.ReportsFolder + "Monitor.fr3", &f.dm.qFacturi);
    ASSERT_EQ(r.PageCount(), 1);
    EXPECT_TRUE(r.TextsOf("Numar").isEmpty());
    EXPECT_EQ(r.TextsOf("Pagina"), QStringList{"Pagina 1 din 1"});

    // An empty list: title, page header and footer, the summary with a zero sum.
    f.dm.qFacturi.SetFilter(DatasetFilter().Equal("moneda", "USD"));
    f.dm.qFacturi.SetFiltered(true);
    ReportEngine empty;
    r = Build(empty, f.dm.ReportsFolder + "Fixture.fr3", &f.dm.qFacturi);
    ASSERT_EQ(r.PageCount(), 1);
    EXPECT_TRUE(r.TextsOf("Moneda").isEmpty());
    EXPECT_EQ(r.TextsOf("SumaTotala"), QStringList{"0.00"});
}

namespace {
// Stops the build once `rows` rows are done (the monitor is asked every few dozen rows).
struct StopAfter : ReportMonitor
{
    explicit StopAfter(int r) : rows(r) {}
    int rows;
    int calls = 0;
    bool Continue(int rowsDone, int) override
    {
        ++calls;
        return rowsDone < rows;
    }
};
} // namespace

// Every page tells the count of the pages built: all of them, or those built until the user
// stopped the build ("Pagina 3 din 3", not "din 10"), whichever page is laid out first.
TEST(ReportEngine, PageCountIsOfThePagesBuilt)
{
    ReportFixture f;
    for (int i = 1; i <= 200; ++i)
        f.Add({i, 0, QStringLiteral("N%1").arg(i, 3, 10, QLatin1Char('0')), "2024-01-02", i <= 30 ? "EUR" : "RON",
               "Alfa", 0, 1, 0.19});
    f.dm.qFacturi.Refresh();
    const struct
    {
        int stopAfterRows;
        bool cancelled;
        bool lastPageFirst;
    } cases[] = {{1000, false, false}, {1000, false, true}, {40, true, false}, {40, true, true}, {130, true, true}};
    int allPages = 0;
    for (const auto& c : cases) {
        ReportEngine rp;
        StopAfter monitor(c.stopAfterRows);
        const PreparedReport r = Build(rp, f.dm.ReportsFolder + "Fixture.fr3", &f.dm.qFacturi, &monitor);
        EXPECT_GT(monitor.calls, 0);
        EXPECT_EQ(r.cancelled, c.cancelled);
        const int pages = r.PageCount();
        ASSERT_GT(pages, 0);
        if (c.lastPageFirst) {
            EXPECT_EQ(r.PageTexts(pages - 1).last(), QStringLiteral("Pagina %1 din %1").arg(pages));
        }
        QStringList expected;
        for (int p = 1; p <= pages; ++p)
            expected << QStringLiteral("Pagina %1 din %2").arg(p).arg(pages);
        EXPECT_EQ(r.TextsOf("Pagina"), expected) << c.stopAfterRows;
        if (!c.cancelled) {
            allPages = pages;
            EXPECT_EQ(r.TextsOf("Numar").size(), 200);
            EXPECT_EQ(r.TextsOf("SumaTotala").size(), 1);
            continue;
        }
        EXPECT_LT(pages, allPages);
        EXPECT_LT(r.TextsOf("Numar").size(), 200);
        // No group footer or summary after a stop; the last page's footer still sums its rows.
        EXPECT_TRUE(r.TextsOf("SumaTotala").isEmpty());
        int rowsOnLast = 0;
        QString lastSum;
        for (const PageItem& item : r.Page(pages - 1)->items) {
            rowsOnLast += item.name == QLatin1String("Numar");
            if (item.name == QLatin1String("SumaPagina"))
                lastSum = item.text;
        }
        EXPECT_GT(rowsOnLast, 0);
        EXPECT_EQ(lastSum, QString::number(rowsOnLast));
    }
}

namespace {
// Two bands over the same 40 invoices (the second through dqry1) and a summary of totals nested in
// totals, the host function MYROUND in the innermost one.
struct NestedTotals
{
    TestHome home;
    ReportFixture f;
    ReportEngine rp;
    int calls = 0; // of the host function

    NestedTotals()
    {
        const QByteArray xml =
            "<?xml version=\"1.0\"?><TfrxReport Version=\"4.12.2\"><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" "
            "PaperHeight=\"400\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">"
            "<TfrxMasterData Name=\"MasterData1\" Height=\"10\" Top=\"100\" DataSet=\"dqry\" DataSetName=\"dqry\">"
            "<TfrxMemoView Name=\"Numar\" Left=\"0\" Top=\"0\" Width=\"80\" Height=\"10\" "
            "Text=\"[dqry.&#34;numar_f&#34;]\"/><TfrxMemoView Name=\"Cumulat\" Left=\"100\" Top=\"0\" Width=\"200\" "
            "Height=\"10\" Text=\"[SUM(SUM(&#60;dqry.&#34;vftva19&#34;&#62;))]\"/></TfrxMasterData>"
            "<TfrxMasterData Name=\"MasterData2\" Height=\"10\" Top=\"200\" DataSet=\"dqry1\" DataSetName=\"dqry1\"/>"
            "<TfrxReportSummary Name=\"ReportSummary1\" Height=\"10\" Top=\"300\">"
            "<TfrxMemoView Name=\"Adanc\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"10\" "
            "Text=\"[SUM(SUM(SUM(SUM(SUM(SUM(MYROUND(&#60;dqry.&#34;vftva19&#34;&#62;, 2)))))))]\"/>"
            "<TfrxMemoView Name=\"Incrucisat\" Left=\"300\" Top=\"0\" Width=\"300\" Height=\"10\" "
            "Text=\"[SUM(SUM(&#60;dqry.&#34;vftva19&#34;&#62; * &#60;dqry1.&#34;vftva19&#34;&#62;, MasterData2), "
            "MasterData1)]\"/></TfrxReportSummary></TfrxReportPage></TfrxReport>";
        for (int i = 1; i <= 40; ++i)
            f.Add({i, 0, QStringLiteral("N%1").arg(i, 2, 10, QLatin1Char('0')), "2024-01-02", "RON",
                   QStringLiteral("Societatea Ştiinţifică %1 SRL").arg(i), 0, double(i), 0.19 * i});
        f.dm.qFacturi.Refresh();
        f.dm.qFacturi.SetSort({{"numar_f", false}});
        const QString path = home.Path("Imbricat.fr3");
        TestHome::WriteFile(path, xml);
        QString error;
        EXPECT_TRUE(rp.LoadFromFile(path, &error)) << error.toStdString();
        BindReportDatasets(rp, {&f.dm.qFacturi, &f.dm.qFacturi});
        DeclareReportFunctions(rp);
        rp.SetUserFunctionHandler([this](const QString&, const std::vector<ReportValue>& args, QString*) {
            ++calls;
            return args[0];
        });
    }
};

// Says stop once the rows of both bands have been walked (so in the summary's totals).
struct StopInTheSummary : ReportMonitor
{
    int calls = 0;
    bool Continue(int rowsDone, int) override
    {
        ++calls;
        return rowsDone < 80;
    }
};
} // namespace

// Totals nested in totals, over 40 invoices: each inner total is worked out once for every state
// of the rows it reads (the host function inside six SUMs runs 40 times, not 40^6), and the
// values are those of the plain definition: a running total of running totals in the data band,
// and an inner total over a second band that reads the outer band's row.
TEST(ReportEngine, NestedTotalsAreWorkedOutOncePerRowTheyRead)
{
    NestedTotals n;
    const PreparedReport r = n.rp.Prepare();
    ASSERT_EQ(r.PageCount(), 1);
    EXPECT_EQ(r.TextsOf("Numar").size(), 40);
    EXPECT_TRUE(r.Errors().isEmpty()) << r.Errors().join('\n').toStdString();

    // 40^5 times the sum 1 + 2 + ... + 40 = 820.
    EXPECT_EQ(r.TextsOf("Adanc"), QStringList{"83968000000"});
    EXPECT_EQ(n.calls, 40);
    // Row k: k times the running total k(k+1)/2.
    const QStringList running = r.TextsOf("Cumulat");
    ASSERT_EQ(running.size(), 40);
    for (const int k : {1, 2, 3, 20, 40})
        EXPECT_EQ(running[k - 1], QString::number(k * k * (k + 1) / 2)) << k;
    // Row k of the outer band times the whole second band: 820 * 820.
    EXPECT_EQ(r.TextsOf("Incrucisat"), QStringList{"672400"});
}

// The first page may cost what the build did not (its totals are worked out only then), so it can
// be laid out under the build's monitor: stopped in the middle of the summary's totals, the page
// keeps its rows and leaves the half-made summary out, and the report counts as cancelled.
TEST(ReportEngine, TheFirstPageLaidOutUnderAMonitorCanBeStopped)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        NestedTotals n;
        PreparedReport r = n.rp.Prepare();
        ASSERT_FALSE(r.cancelled);
        StopInTheSummary monitor;
        struct Never : ReportMonitor
        {
            bool Continue(int, int) override { return true; }
        } never;
        EXPECT_EQ(r.LayOut(0, stop ? static_cast<ReportMonitor*>(&monitor) : &never), !stop);
        EXPECT_EQ(r.cancelled, stop);
        ASSERT_EQ(r.PageCount(), 1);
        EXPECT_EQ(r.TextsOf("Numar").size(), 40);
        EXPECT_EQ(r.TextsOf("Cumulat").size(), 40);
        EXPECT_EQ(r.TextsOf("Adanc").size(), stop ? 0 : 1);
        EXPECT_EQ(r.TextsOf("Incrucisat").size(), stop ? 0 : 1);
        if (stop) {
            EXPECT_GT(monitor.calls, 0);
        }
    }
}

// Pages are laid out when they are asked for, in any order and as often as asked, and come out
// the same: rows, group headers and footers, page sums, the page count.
TEST(ReportEngine, PagesLaidOutInAnyOrderAreTheSame)
{
    ReportFixture f;
    const char* currencies[] = {"EUR", "RON", "USD"};
    for (int i = 1; i <= 300; ++i)
        f.Add({i, 0, QStringLiteral("N%1").arg(i, 3, 10, QLatin1Char('0')), "2024-01-02", currencies[(i / 7) % 3],
               QStringLiteral("Partener %1").arg(i), 0, double(i), 0.19 * i});
    f.dm.qFacturi.Refresh();

    ReportEngine first;
    PreparedReport forward = Build(first, f.dm.ReportsFolder + "Fixture.fr3", &f.dm.qFacturi);
    const int pages = forward.PageCount();
    ASSERT_GT(pages, 10);
    std::vector<QStringList> texts;
    for (int p = 0; p < pages; ++p)
        texts.push_back(forward.PageTexts(p));
    EXPECT_EQ(forward.TextsOf("Numar").size(), 300);
    EXPECT_EQ(forward.TextsOf("Moneda").size(), 300 / 7 + 1);

    ReportEngine second;
    const PreparedReport backward = Build(second, f.dm.ReportsFolder + "Fixture.fr3", &f.dm.qFacturi);
    ASSERT_EQ(backward.PageCount(), pages);
    for (int p = pages - 1; p >= 0; --p)
        EXPECT_EQ(backward.PageTexts(p), texts[size_t(p)]) << p;
    for (int p : {pages / 2, 0, pages - 1, 3, pages / 2})
        EXPECT_EQ(backward.PageTexts(p), texts[size_t(p)]) << p;

    // All laid out and kept: the same pages, whatever the list does afterwards.
    forward.LayOutAll();
    f.dm.qFacturi.SetSort({{"numar_f", true}});
    for (int p = 0; p < pages; ++p)
        EXPECT_EQ(forward.PageTexts(p), texts[size_t(p)]) << p;
}

namespace {

// The rows of the list templates on a page: the text objects of the data band by their top.
std::map<double, std::vector<const PageItem*>> ListRows(const PreparedPage& page)
{
    std::map<double, std::vector<const PageItem*>> rows;
    for (const PageItem& item : page.items)
        if (item.name.startsWith("Camp") || item.name.startsWith("Suma"))
            rows[item.rect.top()].push_back(&item);
    return rows;
}

QString WithoutBlanks(QString text)
{
    text.remove(QRegularExpression("\\s"));
    return text;
}

// The lines the painter draws for an item, as the item is laid out.
TextPlacement Placed(const PreparedReport& r, const PageItem& item)
{
    const ItemStyle& style = r.styles[size_t(item.style)];
    return PlaceText(TextMeasure(style.font), item.text, style, item.rect);
}

} // namespace

// The printed lists show users' long invoice numbers, partner names and codes whole: the row grows
// to their lines, every cell of it as tall as the row (the frames stay a table), the next row
// starts below it; on paper the number and the name read whole.
TEST(ReportEngine, ListRowsGrowToShowEveryNumberAndNameWhole)
{
    ReportFixture f;
    const QString number = QStringLiteral("FACT-ȘTEFĂNEȘTI-%1").arg(12, 14, 10, QLatin1Char('0'));
    ASSERT_EQ(number.size(), 30);
    const QString partner =
        QStringLiteral("Societatea Cooperativă Agricolă de Producție «Țara Bârsei» Întreprindere Ștefănești ")
            .repeated(3)
            .left(200);
    f.Add({1, 0, "FV 1", "2024-03-01", "RON", "Alfa SRL", 0, 100, 19});
    f.Add({2, 0, number, "2024-03-02", "RON", partner, 0, 9999999999.99, 1899999999.99, "RO1234567890123"});
    f.Add({3, 0, "FV 3", "2024-03-03", "RON", "Beta SA", 0, 100, 19});
    f.dm.qFacturi.Refresh();
    f.dm.qFacturi.SetSort({{"data_f", false}});
    for (const char* name : {"FacturiTransmise.fr3", "FacturiPrimite.fr3"}) {
        SCOPED_TRACE(name);
        ReportEngine rp;
        const PreparedReport r = Build(rp, f.dm.ReportsFolder + name, &f.dm.qFacturi);
        ASSERT_EQ(r.PageCount(), 1);
        EXPECT_TRUE(r.Errors().isEmpty()) << r.Errors().join("; ").toStdString();
        const auto rows = ListRows(*r.Page(0));
        ASSERT_EQ(rows.size(), 3u);
        double previousBottom = rows.begin()->first;
        std::vector<double> heights;
        for (const auto& [top, items] : rows) {
            EXPECT_NEAR(top, previousBottom, 1e-3);
            ASSERT_EQ(items.size(), 14u);
            for (const PageItem* item : items) {
                EXPECT_EQ(item->rect.height(), items.front()->rect.height()) << item->name.toStdString();
                EXPECT_TRUE(Placed(r, *item).whole) << item->name.toStdString() << ": " << item->text.toStdString();
            }
            heights.push_back(items.front()->rect.height());
            previousBottom = top + heights.back();
        }
        EXPECT_EQ(heights[0], 18);
        EXPECT_GT(heights[1], 50);
        EXPECT_EQ(heights[2], 18);
        for (const QString& object : {QStringLiteral("Camp3"), QStringLiteral("Camp5")}) {
            const auto& longRow = std::next(rows.begin())->second;
            const auto item =
                std::find_if(longRow.begin(), longRow.end(), [&](const PageItem* i) { return i->name == object; });
            ASSERT_NE(item, longRow.end());
            EXPECT_EQ((*item)->text, object == "Camp3" ? number : partner);
            const TextPlacement placed = Placed(r, **item);
            EXPECT_GT(placed.lines.size(), 1);
            EXPECT_EQ(WithoutBlanks(placed.lines.join("")), WithoutBlanks((*item)->text));
        }

        // On paper: the painter draws a cell's lines one after the other.
        const QString pdf = f.home.Path(QStringLiteral("%1.pdf").arg(name));
        ASSERT_TRUE(ExportLayout(LayoutExport::Pdf, r, {0}, pdf).written);
        const QString text = WithoutBlanks(RunReader("pdftotext", {"-raw", pdf, "-"}));
        EXPECT_TRUE(text.contains(WithoutBlanks(number))) << text.toStdString();
        EXPECT_TRUE(text.contains(WithoutBlanks(partner))) << text.toStdString();
    }
}

// What each stretch mode does to its object in a stretched band; a band that is not stretched,
// and an object that does not stretch, keep their height.
TEST(ReportEngine, StretchModesGrowObjectsAsTheTemplateSays)
{
    ReportFixture f;
    TestHome::WriteFile(f.dm.ReportsFolder + "Intins.fr3", R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="4.12.2">
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" Font.Height="-11" Font.Name="Arial">
    <TfrxPageHeader Name="Antet" Height="20" Top="10" Width="700">
      <TfrxMemoView Name="AntetLung" Left="0" Top="0" Width="60" Height="20" StretchMode="smActualHeight" Text="[dqry.&#34;partener&#34;]"/>
    </TfrxPageHeader>
    <TfrxMasterData Name="Rand" Height="20" Top="40" Width="700" DataSet="dqry" DataSetName="dqry" Stretched="True">
      <TfrxMemoView Name="Partener" Left="0" Top="0" Width="120" Height="20" StretchMode="smActualHeight" Text="[dqry.&#34;partener&#34;]"/>
      <TfrxMemoView Name="Numar" Left="120" Top="0" Width="100" Height="20" StretchMode="smMaxHeight" WordWrap="False" Frame.Typ="15" Text="[dqry.&#34;numar_f&#34;]"/>
      <TfrxMemoView Name="Adresa" Left="220" Top="0" Width="150" Height="20" StretchMode="smActualHeight" WordWrap="False" Text="Str. Lungă&#13;&#10;nr. [dqry.&#34;id&#34;]"/>
      <TfrxMemoView Name="Fix" Left="370" Top="0" Width="100" Height="20" Text="[dqry.&#34;partener&#34;]"/>
      <TfrxLineView Name="Linie" Left="470" Top="0" Width="0" Height="20" StretchMode="smMaxHeight" Frame.Typ="1"/>
      <TfrxMemoView Name="Curios" Left="480" Top="0" Width="50" Height="20" StretchMode="smAltceva" Text="x"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)");
    const QString longName = QStringLiteral("Întreprinderea Individuală Țăndărică Ștefan Ionuț din Bârlad");
    f.Add({1, 0, "FV 1", "2024-03-01", "RON", "Alfa SRL"});
    f.Add({2, 0, "FV 2", "2024-03-02", "RON", longName});
    f.dm.qFacturi.Refresh();
    f.dm.qFacturi.SetSort({{"id", false}});
    ReportEngine rp;
    const PreparedReport r = Build(rp, f.dm.ReportsFolder + "Intins.fr3", &f.dm.qFacturi);
    EXPECT_TRUE(rp.Template().ignored.filter("Stretch").contains("Curios: StretchMode smAltceva"))
        << rp.Template().ignored.join("; ").toStdString();
    ASSERT_EQ(r.PageCount(), 1);
    const auto page = r.Page(0);
    std::map<QString, std::vector<QRectF>> rects;
    for (const PageItem& item : page->items)
        rects[item.name].push_back(item.rect);
    auto needed = [&](const QString& name, int row) {
        const auto item = std::find_if(page->items.begin(), page->items.end(), [&](const PageItem& i) {
            return i.name == name && i.rect == rects[name][size_t(row)];
        });
        const ItemStyle& style = r.styles[size_t(item->style)];
        return NeededHeight(TextMeasure(style.font), item->text, style, item->rect.width());
    };
    ASSERT_EQ(rects["Partener"].size(), 2u);
    ASSERT_EQ(rects["Linie"].size(), 2u);
    // Row 1: the address's two lines make the row; the short name keeps its own height.
    const double address = needed("Adresa", 0);
    EXPECT_GT(address, 20);
    EXPECT_EQ(rects["Partener"][0].height(), 20);
    EXPECT_NEAR(rects["Adresa"][0].height(), address, 1e-3);
    // Row 2: the long name makes it taller still.
    const double name = needed("Partener", 1);
    EXPECT_GT(name, address + 10);
    EXPECT_NEAR(rects["Partener"][1].height(), name, 1e-3);
    EXPECT_NEAR(rects["Adresa"][1].height(), address, 1e-3);
    EXPECT_NEAR(rects["Partener"][1].top(), rects["Partener"][0].top() + address, 1e-3);
    for (int row : {0, 1}) {
        const double band = row == 0 ? address : name;
        EXPECT_NEAR(rects["Numar"][size_t(row)].height(), band, 1e-3) << row;
        EXPECT_NEAR(rects["Linie"][size_t(row)].height(), band, 1e-3) << row;
        EXPECT_EQ(rects["Fix"][size_t(row)].height(), 20) << row;
        EXPECT_EQ(rects["Curios"][size_t(row)].height(), 20) << row;
    }
    // Not stretched: the header keeps its height, its name shows that it goes on.
    ASSERT_EQ(rects["AntetLung"].size(), 1u);
    EXPECT_EQ(rects["AntetLung"][0].height(), 20);
    for (const PageItem& item : page->items)
        if (item.name == "AntetLung" || (item.name == "Fix" && item.text == longName)) {
            EXPECT_FALSE(Placed(r, item).whole) << item.name.toStdString();
        }
}

// Rows of every height break pages as the build found them, whichever pages are laid out and in
// whatever order; no row reaches the page footer; a name taller than a page takes a page and
// shows that it goes on.
TEST(ReportEngine, StretchedRowsBreakPagesAlikeInEveryLayout)
{
    ReportFixture f;
    const QString longName = QStringLiteral("Întreprinderea Individuală Țăndărică Ștefan ").repeated(5);
    for (int i = 1; i <= 150; ++i)
        f.Add({i, 0, QStringLiteral("FACT-ȘTEFĂNEȘTI-%1").arg(i, 10, 10, QLatin1Char('0')), "2024-01-02",
               i % 40 == 0 ? "EUR" : "RON",
               i == 77 ? longName.repeated(30) : (i % 3 == 0 ? longName : QStringLiteral("Partener %1").arg(i)), 0,
               double(i), 0.19 * i});
    f.dm.qFacturi.Refresh();
    f.dm.qFacturi.SetSort({{"moneda", false}, {"numar_f", false}});
    const QString path = f.dm.ReportsFolder + "FacturiTransmise.fr3";

    ReportEngine first;
    PreparedReport forward = Build(first, path, &f.dm.qFacturi);
    const int pages = forward.PageCount();
    ASSERT_GT(pages, 5);
    // The footer's top: the paper less its bottom margin and the footer band.
    const double footerTop = MmToUnits(210 - 10) - 22;
    std::vector<QStringList> texts;
    int giantRows = 0;
    for (int p = 0; p < pages; ++p) {
        texts.push_back(forward.PageTexts(p));
        double previousBottom = 0;
        for (const auto& [top, items] : ListRows(*forward.Page(p))) {
            EXPECT_GE(top, previousBottom - 1e-3) << "page " << p;
            previousBottom = top + items.front()->rect.height();
            EXPECT_LE(previousBottom, footerTop + 0.01) << "page " << p;
            for (const PageItem* item : items)
                if (item->text.size() > 1000) {
                    ++giantRows;
                    const TextPlacement placed = Placed(forward, *item);
                    EXPECT_FALSE(placed.whole);
                    EXPECT_TRUE(placed.lines.back().endsWith(QChar(0x2026)));
                }
        }
    }
    EXPECT_EQ(giantRows, 1);
    EXPECT_EQ(forward.TextsOf("Camp3").size(), 150);

    ReportEngine second;
    const PreparedReport backward = Build(second, path, &f.dm.qFacturi);
    ASSERT_EQ(backward.PageCount(), pages);
    for (int p = pages - 1; p >= 0; --p)
        EXPECT_EQ(backward.PageTexts(p), texts[size_t(p)]) << p;
    forward.LayOutAll();
    for (int p = 0; p < pages; ++p)
        EXPECT_EQ(forward.PageTexts(p), texts[size_t(p)]) << p;
}

// A report shown from its first pages while the rest is built in steps (pages laid out between
// the steps, a step ending inside a group and inside a wrapped row) ends with the pages, the page
// count and the group totals of the report built whole. Until the count is known the pages leave
// it out; laid out again, they show it. Whatever asks for the whole report builds the rest first;
// a build stopped on the way ends the report with the pages built so far, each counting those.
TEST(ReportEngine, ReportBuiltInStepsEndsAsTheWholeBuild)
{
    ReportFixture f;
    const QString longName = QStringLiteral("Întreprinderea Individuală Țăndărică Ștefan ").repeated(3);
    Transaction rows(f.dm.db);
    for (int i = 1; i <= 400; ++i)
        f.Add({i, 0, QStringLiteral("FACT-ȘTEFĂNEȘTI-%1").arg(i, 8, 10, QLatin1Char('0')), "2024-01-02",
               i % 3 == 0 ? "EUR" : (i % 7 == 0 ? "USD" : "RON"),
               i % 5 == 0 ? longName : QStringLiteral("Partener %1 SRL").arg(i), 0, 1234567.89 + i, 234567.99 + i,
               "RO1234567890123"});
    rows.Commit();
    f.dm.qFacturi.Refresh();
    f.dm.qFacturi.SetSort({{"moneda", false}, {"numar_f", false}});
    const QString path = f.dm.ReportsFolder + "FacturiTransmise.fr3";

    ReportEngine whole;
    const PreparedReport expected = Build(whole, path, &f.dm.qFacturi);
    const int pages = expected.PageCount();
    ASSERT_GT(pages, 10);
    std::vector<QStringList> texts;
    for (int p = 0; p < pages; ++p)
        texts.push_back(expected.PageTexts(p));
    const QStringList totals = expected.TextsOf("TotalSuma2") + expected.TextsOf("TotalMoneda");
    ASSERT_EQ(totals.size(), 6);
    EXPECT_EQ(expected.TextsOf("NumarFacturi"), QStringList{"Numar total de facturi: 400"});
    // A page laid out before the count is known.
    const auto withoutCount = [&](int p) {
        QStringList out = texts[size_t(p)];
        out.replaceInStrings(QStringLiteral("Pagina %1 din %2").arg(p + 1).arg(pages),
                             QStringLiteral("Pagina %1 din ").arg(p + 1));
        return out;
    };

    ReportEngine rp;
    PreparedReport stepped = Build(rp, path, &f.dm.qFacturi, nullptr, 2);
    ASSERT_FALSE(stepped.Complete());
    EXPECT_EQ(stepped.PagesSoFar(), 2);
    int laidOut = 0;
    int steps = 0;
    do {
        for (; laidOut < stepped.PagesSoFar(); ++laidOut)
            EXPECT_EQ(stepped.PageTexts(laidOut), withoutCount(laidOut)) << laidOut;
        ++steps;
    } while (!stepped.BuildMore(7));
    EXPECT_GT(steps, 40);
    EXPECT_FALSE(stepped.cancelled);
    EXPECT_EQ(laidOut, pages - 1);
    ASSERT_EQ(stepped.PagesSoFar(), pages);
    for (int p = 0; p < pages; ++p)
        EXPECT_EQ(stepped.PageTexts(p), texts[size_t(p)]) << p;
    EXPECT_EQ(stepped.TextsOf("TotalSuma2") + stepped.TextsOf("TotalMoneda"), totals);
    EXPECT_TRUE(stepped.Errors().isEmpty()) << stepped.Errors().join('\n').toStdString();

    // The last page asked for at once: the rest is built first.
    ReportEngine direct;
    const PreparedReport asked = Build(direct, path, &f.dm.qFacturi, nullptr, 1);
    EXPECT_EQ(asked.PagesSoFar(), 1);
    EXPECT_EQ(asked.PageTexts(pages - 1), texts.back());
    EXPECT_EQ(asked.PageCount(), pages);
    EXPECT_EQ(asked.PageTexts(0), texts.front());

    // Stopped while going on: the pages built until then, each counting them.
    ReportEngine stopped;
    PreparedReport cut = Build(stopped, path, &f.dm.qFacturi, nullptr, 2);
    StopAfter monitor(200);
    EXPECT_TRUE(cut.BuildMore(0, &monitor));
    EXPECT_TRUE(cut.cancelled);
    const int built = cut.PageCount();
    EXPECT_GT(built, 2);
    EXPECT_LT(built, pages);
    QStringList counted;
    for (int p = 1; p <= built; ++p)
        counted << QStringLiteral("Pagina %1 din %2").arg(p).arg(built);
    EXPECT_EQ(cut.TextsOf("Pagina"), counted);
    EXPECT_TRUE(cut.TextsOf("NumarFacturi").isEmpty());

    // A footer that works with the page count tells no error before the count is known.
    TestHome::WriteFile(
        f.dm.ReportsFolder + "Rest.fr3",
        "<?xml version=\"1.0\"?><TfrxReport Version=\"4.12.2\"><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" "
        "PaperHeight=\"100\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">"
        "<TfrxMasterData Name=\"MasterData1\" Height=\"20\" Top=\"100\" DataSet=\"dqry\" DataSetName=\"dqry\">"
        "<TfrxMemoView Name=\"Numar\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"20\" "
        "Text=\"[dqry.&#34;numar_f&#34;]\"/></TfrxMasterData><TfrxPageFooter Name=\"PageFooter1\" Height=\"20\" "
        "Top=\"300\"><TfrxMemoView Name=\"Rest\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"20\" "
        "Text=\"[TotalPages# mod (TotalPages# - Page# + 1)]\"/></TfrxPageFooter></TfrxReportPage></TfrxReport>");
    ReportEngine rest;
    const PreparedReport early = Build(rest, f.dm.ReportsFolder + "Rest.fr3", &f.dm.qFacturi, nullptr, 1);
    ASSERT_FALSE(early.Complete());
    EXPECT_EQ(early.PageTexts(0).front(), f.dm.qFacturi.Value(0, "numar_f").toString());
    EXPECT_FALSE(early.PageTexts(0).contains(QStringLiteral("0")));
    EXPECT_TRUE(early.Errors().isEmpty()) << early.Errors().join('\n').toStdString();
    const int restPages = early.PageCount();
    ASSERT_GT(restPages, 2);
    QStringList rests;
    for (int p = 1; p <= restPages; ++p)
        rests << QString::number(restPages % (restPages - p + 1));
    EXPECT_EQ(early.TextsOf("Rest"), rests);
    EXPECT_TRUE(early.Errors().isEmpty()) << early.Errors().join('\n').toStdString();
}

TEST(ReportFunctions, HostFunctions)
{
    const struct
    {
        const char* name;
        std::vector<ReportValue> args;
        ReportValue::Type type;
        QString text;
        bool error;
    } cases[] = {
        {"MYROUND", {ReportValue::Of(2.345), ReportValue::Of(2.0)}, ReportValue::Type::Number, "2.35", false},
        {"MYROUND", {ReportValue::Of(2.5), ReportValue::Of(0.0)}, ReportValue::Type::Number, "3", false},
        {"MYROUND",
         {ReportValue::Of(QStringLiteral("1.005")), ReportValue::Of(2.0)},
         ReportValue::Type::Number,
         "1.01",
         false},
        {"MYROUND", {ReportValue::Of(1.0), ReportValue::Of(21.0)}, ReportValue::Type::Null, "", true},
        {"MYROUND", {ReportValue::Of(1.0), ReportValue::Of(-1.0)}, ReportValue::Type::Null, "", true},
        {"MYROUND", {ReportValue::Of(QStringLiteral("abc")), ReportValue::Of(2.0)}, ReportValue::Type::Null, "", true},
        {"MYFORMAT", {ReportValue::Of(0.125), ReportValue::Of(2.0)}, ReportValue::Type::Text, "0.13", false},
        {"MYFORMAT", {ReportValue::Of(3.0), ReportValue::Of(3.0)}, ReportValue::Type::Text, "3.000", false},
        {"SUBSTR",
         {ReportValue::Of(QStringLiteral("Alfa")), ReportValue::Of(0.0), ReportValue::Of(2.0)},
         ReportValue::Type::Text,
         "Al",
         false},
        {"SUBSTR",
         {ReportValue::Of(QStringLiteral("Alfa")), ReportValue::Of(3.0), ReportValue::Of(10.0)},
         ReportValue::Type::Text,
         "fa",
         false},
        {"SUBSTR",
         {ReportValue::Of(QStringLiteral("Alfa")), ReportValue::Of(9.0), ReportValue::Of(1.0)},
         ReportValue::Type::Text,
         "",
         false},
        {"SUBSTR", {ReportValue::Of(QStringLiteral("Alfa"))}, ReportValue::Type::Null, "", true},
    };
    for (const auto& c : cases) {
        QString error;
        const ReportValue v = rpUserFunction(c.name, c.args, &error);
        EXPECT_EQ(v.type, c.type) << c.name << " " << c.text.toStdString();
        EXPECT_EQ(v.ToText(), c.text) << c.name;
        EXPECT_EQ(!error.isEmpty(), c.error) << c.name << " " << error.toStdString();
    }
    EXPECT_EQ(ReportProgramText(0, 0), "ZazeraRivizad v0.0");
}

TEST(ReportFormat, DisplayFormats)
{
    auto numeric = [](const char* format, const char* decimal = ".", const char* thousand = ",") {
        DisplayFormat f;
        f.kind = FormatKind::Numeric;
        f.formatStr = format;
        f.decimalSeparator = decimal;
        f.thousandSeparator = thousand;
        return f;
    };
    DisplayFormat date;
    date.kind = FormatKind::DateTime;
    date.formatStr = "dd/mm/yyyy";
    DisplayFormat text;
    const struct
    {
        ReportValue value;
        DisplayFormat format;
        bool hideZeros;
        const char* expected;
    } cases[] = {
        {ReportValue::Of(0.125), numeric("%2.2f"), false, "0.13"}, // halves up, not to even
        {ReportValue::Of(2.5), numeric("%2.0f"), false, " 3"},     // the width pads
        {ReportValue::Of(-0.001), numeric("%2.2f"), false, "0.00"},
        {ReportValue::Of(1234567.891), numeric("%2.2n", ",", "."), false, "1.234.567,89"},
        {ReportValue::Of(1234567.891), numeric("#,##0.00"), false, "1,234,567.89"},
        {ReportValue::Of(0.5), numeric("0.###"), false, "0.5"},
        {ReportValue::Of(42.0), numeric("%d"), false, "42"},
        {ReportValue::Of(QStringLiteral(" 3.5 ")), numeric("%2.2f"), false, "3.50"},
        {ReportValue::Of(QStringLiteral("12,50")), numeric("%2.2f"), false, "12,50"}, // not a number: as it is
        {ReportValue::Of(0.0), numeric("%2.2f"), true, ""},
        {ReportValue::Null(), numeric("%2.2f"), false, ""},
        {ReportValue::Of(QStringLiteral("2024-03-15")), date, false, "15/03/2024"},
        {ReportValue::Of(QStringLiteral("2024-03-15 10:20:30")), date, false, "15/03/2024"},
        {ReportValue::Of(QStringLiteral("15.03.2024")), date, false, "15.03.2024"},
        {ReportValue::Of(QStringLiteral("2024-02-30")), date, false, "2024-02-30"},
        {ReportValue::Of(45366.0), date, false, "15/03/2024"}, // a day number
        {ReportValue::Of(0.0), date, true, ""},
        {ReportValue::Of(12.5), text, false, "12.5"},
        {ReportValue::Of(100.0), text, false, "100"},
        {ReportValue::Of(0.1 + 0.2), text, false, "0.3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDisplayValue(c.value, c.format, c.hideZeros), c.expected)
            << c.value.ToText().toStdString() << " / " << c.format.formatStr.toStdString();

    const QDateTime when(QDate(2024, 3, 5), QTime(9, 7, 4));
    EXPECT_EQ(FormatDateTimePicture("dd.mm.yyyy hh:mm:ss", when), "05.03.2024 09:07:04");
    EXPECT_EQ(FormatDateTimePicture("d/m/yy 'ora' h:nn", when), "5/3/24 ora 9:07");
}

TEST(ReportExpression, GrammarAndErrors)
{
    const struct
    {
        const char* text;
        const char* value;
    } cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"10 div 3 + 10 mod 3", "4"},
        {"7 / 2", "3.5"},
        {"-2 + +5", "3"},
        {"'a' + 'b''c'", "ab'c"},
        {"'Total: ' + 12.5", "Total: 12.5"},
        {"IIF(2 > 1, 'da', 'nu')", "da"},
        {"not (1 = 2) and (3 <> 4)", "True"},
        {"(1 < 2) or (1 / 0 = 1)", "True"}, // "or" stops at the first true side
        {"'b' >= 'a'", "True"},
        {"Copy('abcdef', 2, 3)", "bcd"},
        {"FormatFloat('0.00', 2.5)", "2.50"},
        {"UpperCase(Trim('  ab '))", "AB"},
        {"Length('abc') + 1", "4"},
        {"<program>", "P"},
        {"PROGRAM", "P"},
    };
    for (const auto& c : cases) {
        QString error;
        std::unique_ptr<ExprNode> node = ParseExpression(c.text, &error);
        ASSERT_TRUE(node) << c.text << ": " << error.toStdString();
        PlainScope scope;
        EXPECT_EQ(Evaluate(*node, scope).ToText(), c.value) << c.text;
        EXPECT_TRUE(scope.errors.isEmpty()) << c.text << ": " << scope.errors.join('|').toStdString();
    }

    for (const char* broken : {"1 +", "(1", "'abc", "<dqry.", "1 2", "Copy(1,", ""}) {
        QString error;
        EXPECT_FALSE(ParseExpression(broken, &error)) << broken;
        EXPECT_FALSE(error.isEmpty()) << broken;
    }
    for (const char* failing : {"Nimic(1)", "necunoscut", "1 / 0", "'a' * 2", "Copy('a')"}) {
        QString error;
        std::unique_ptr<ExprNode> node = ParseExpression(failing, &error);
        ASSERT_TRUE(node) << failing;
        PlainScope scope;
        EXPECT_TRUE(Evaluate(*node, scope).IsNull()) << failing;
        EXPECT_EQ(scope.errors.size(), 1) << failing;
    }

    // Memo texts: brackets nest and quoted brackets stay inside; broken ones stay literal.
    QStringList errors;
    const std::vector<TextSegment> segments = CompileText("Nr. [IIF(1 = 1, '[x]', '')] din [Page#] [1 +", &errors);
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(segments[0].literal, "Nr. ");
    EXPECT_EQ(segments[1].source, "IIF(1 = 1, '[x]', '')");
    EXPECT_EQ(segments[3].source, "Page#");
    EXPECT_EQ(segments[4].literal, " [1 +");
    EXPECT_TRUE(UsesName(segments, "page#"));
    EXPECT_TRUE(errors.isEmpty());
    CompileText("[1 +]", &errors);
    EXPECT_EQ(errors.size(), 1);
}

// What a template's expressions can ask for is bounded: nesting, or a chain of operands, deeper
// than the limit is refused with a parse error (the stack is never at stake, in parsing,
// evaluating or freeing), and whole-number arithmetic stays within 64 bits.
TEST(ReportExpression, LimitsOfDepthAndWholeNumbers)
{
    auto repeated = [](const char* piece, int times) {
        QString out;
        for (int i = 0; i < times; ++i)
            out += QLatin1String(piece);
        return out;
    };
    const QString tooDeep[] = {
        repeated("(", 10000) + "1" + repeated(")", 10000),
        "1" + repeated("+1", 30000),
        repeated("-", 10000) + "1",
        repeated("not ", 10000) + "True",
        repeated("Abs(", 10000) + "1" + repeated(")", 10000),
        repeated("(", 10000), // unfinished as well
    };
    for (const QString& text : tooDeep) {
        SCOPED_TRACE(text.left(20).toStdString());
        QString error;
        EXPECT_FALSE(ParseExpression(text, &error));
        EXPECT_EQ(error, "expresie prea adanc imbricata (peste 500 de niveluri)");
    }
    const struct
    {
        QString text;
        const char* value;
    } withinLimits[] = {
        {repeated("(", 200) + "7" + repeated(")", 200), "7"},
        {"1" + repeated("+1", 450), "451"},
        {repeated("-", 400) + "3", "3"},
    };
    for (const auto& c : withinLimits) {
        QString error;
        std::unique_ptr<ExprNode> node = ParseExpression(c.text, &error);
        ASSERT_TRUE(node) << error.toStdString();
        PlainScope scope;
        EXPECT_EQ(Evaluate(*node, scope).ToText(), c.value);
    }

    const struct
    {
        const char* text;
        const char* value; // nullptr: an error and no value
    } whole[] = {
        {"17 mod 5", "2"},
        {"-17 mod 5", "-2"},
        {"-17 div 5", "-3"},
        {"-9223372036854775808 mod -1", "0"},
        {"-9223372036854775808 div -1", "9.22337203685478e+18"},
        {"33300000000000000000000000 mod 23", nullptr},
        {"5 div 9223372036854775808", nullptr},
        {"IntToStr(-12.7)", "-12"},
        {"IntToStr(9223372036854775807)", nullptr}, // a double rounds it up to 2^63
        {"IntToStr(123456789012345678901234)", nullptr},
        {"Copy('abc', 99999999999999999999, 1)", ""},
        {"Copy('abc', -99999999999999999999, 99999999999999999999)", "abc"},
    };
    for (const auto& c : whole) {
        SCOPED_TRACE(c.text);
        QString error;
        std::unique_ptr<ExprNode> node = ParseExpression(c.text, &error);
        ASSERT_TRUE(node) << error.toStdString();
        PlainScope scope;
        const ReportValue v = Evaluate(*node, scope);
        if (c.value) {
            EXPECT_EQ(v.ToText(), c.value);
            EXPECT_TRUE(scope.errors.isEmpty()) << scope.errors.join('|').toStdString();
        } else {
            EXPECT_TRUE(v.IsNull());
            EXPECT_EQ(scope.errors.size(), 1);
        }
    }
}

// A template whose memo holds a 10,000-deep expression prints: the memo shows its text as
// written and the build names the refusal among its errors. Numbers the template stores beyond
// an int read as if absent.
TEST(ReportEngine, HostileTemplateValuesAreRefused)
{
    TestHome home;
    const QString deep = QString(10000, QLatin1Char('(')) + "1" + QString(10000, QLatin1Char(')'));
    const QByteArray xml = "<?xml version=\"1.0\"?><TfrxReport Version=\"4.12.2\"><TfrxReportPage Name=\"Page1\" "
                           "Font.Height=\"-2147483648\"><TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"40\">"
                           "<TfrxMemoView Name=\"Deep\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"20\" Text=\"[" +
                           deep.toUtf8() +
                           "]\"/><TfrxMemoView Name=\"Mare\" Left=\"0\" Top=\"20\" Width=\"200\" Height=\"20\" "
                           "Tag=\"1e300\" Font.Size=\"1e300\" Font.Style=\"99999999999\" Text=\"[2 + 3]\"/>"
                           "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
    const QString path = home.Path("Adanc.fr3");
    TestHome::WriteFile(path, xml);
    ReportEngine rp;
    QString error;
    ASSERT_TRUE(rp.LoadFromFile(path, &error)) << error.toStdString();
    const TemplateObject& big = rp.Template().pages[0].bands[0].objects[1];
    EXPECT_EQ(big.tag, 0);
    EXPECT_EQ(big.font.pixelHeight, 13);
    EXPECT_FALSE(big.font.bold);
    const PreparedReport r = rp.Prepare();
    ASSERT_EQ(r.PageCount(), 1);
    EXPECT_EQ(r.TextsOf("Deep"), QStringList{"[" + deep + "]"});
    EXPECT_EQ(r.TextsOf("Mare"), QStringList{"5"});
    ASSERT_EQ(r.Errors().size(), 1);
    EXPECT_TRUE(r.Errors()[0].startsWith("Deep: [((((")) << r.Errors()[0].left(40).toStdString();
    EXPECT_TRUE(r.Errors()[0].endsWith(": expresie prea adanc imbricata (peste 500 de niveluri)"));
}
