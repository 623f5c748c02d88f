// The preview's exports, each file opened by a real reader: pdfinfo/pdftotext/qpdf, Qt's image
// readers, LibreOffice for the spreadsheets, texts and DBF; the data-only text and CSV byte by
// byte.
#include "app/tfpreviewvcl.h"

#include <QImage>
#include <QImageReader>
#include <QPushButton>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "anaf/maincontext.h"
#include "app/gprogressbar.h"
#include "app/reportprogress.h"
#include "app/reportview.h"
#include "documents/dataexports.h"
#include "documents/listexports.h"
#include "documents/packageread.h"
#include "documents/readers.h"
#include "support/fulldisk.h"
#include "support/libreoffice.h"
#include "documents/reportfixture.h"
#include "storage/companyfolders.h"
#include "storage/filestore.h"

namespace {

// A template over any list: one text per row.
const QByteArray kDataTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="4.12.2">
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxMasterData Name="MasterData1" Height="20" Top="20" Width="700" DataSet="dqry" DataSetName="dqry">
      <TfrxMemoView Name="Numar" Left="0" Top="0" Width="200" Height="20" Text="[dqry.&#34;numar_f&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)";

class Exports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main.dm = &f.dm;
        window = std::make_unique<TfPreviewVCL>(main);
        window->hooks.modeless = true;
        window->hooks.exportOptions = [](const QString&) { return std::optional<ExportRange>(ExportRange{}); };
        window->hooks.confirmCancel = [] { return true; };
        out = f.home.Path("export");
        QDir().mkpath(out);
        TestHome::WriteFile(f.dm.ReportsFolder + "Date.fr3", kDataTemplate);
    }
    void TearDown() override
    {
        window->hooks = {};
        window.reset();
    }

    void AddInvoices(int count)
    {
        for (int i = 1; i <= count; ++i)
            f.Add({i, 0, QStringLiteral("F%1").arg(i, 3, 10, QLatin1Char('0')), "2024-05-02", "RON",
                   i == 3 ? QStringLiteral("Alfa & Beta, SRL") : QStringLiteral("Partener %1 SRL").arg(i), 0, 100.0 + i,
                   19});
        f.dm.qFacturi.Refresh();
        f.dm.qFacturi.SetSort({{"numar_f", false}});
    }

    // A list over a table of its own: `numar_f` text, `total` floating point.
    Dataset& SmallList(const std::vector<std::pair<QString, QVariant>>& rows)
    {
        f.dm.db.Execute("create table if not exists mica (id integer primary key, numar_f text, total real)");
        f.dm.db.Execute("delete from mica");
        for (const auto& [number, total] : rows)
            f.dm.db.Execute("insert into mica (numar_f, total) values (:n, :t)", {{"n", number}, {"t", total}});
        DatasetDefinition definition;
        definition.selectSql = "select numar_f, total from mica order by id";
        small = std::make_unique<Dataset>(f.dm.db, definition);
        small->Open();
        return *small;
    }

    ReportFixture f;
    MainContext main;
    std::unique_ptr<TfPreviewVCL> window;
    std::unique_ptr<Dataset> small;
    // The next file the save dialog answers with.
    void Choose(const QString& path)
    {
        nextPath = path;
        f.shell.pathAnswers = {path};
    }
    QString nextPath;
    QString out;
};

} // namespace

TEST_F(Exports, EveryLayoutFormatOpensInItsReader)
{
    AddInvoices(45);
    window->PreviewReport("FacturiTransmise.fr3", {&f.dm.qFacturi});
    ASSERT_TRUE(window->isVisible());
    const int pages = window->pages.PageCount();
    ASSERT_EQ(pages, 2);
    window->frp->SetCurrentPage(2);

    // The menu in the order of the table of formats: each item named, captioned and titled by its
    // row, then the data-only exports.
    const std::span<const LayoutExportFormat> formats = LayoutExportFormats();
    const QStringList dataOnly = {"Etxt", "Ecsv", "Exls", "Eods_jd"};
    QStringList titles;
    window->hooks.exportOptions = [&titles](const QString& title) {
        titles << title;
        return std::optional<ExportRange>(ExportRange{});
    };
    const std::vector<QAction*> items = window->ExportItems();
    ASSERT_EQ(items.size(), formats.size() + size_t(dataOnly.size()));
    for (size_t i = 0; i < formats.size(); ++i) {
        const LayoutExportFormat& format = formats[i];
        ASSERT_EQ(items[i]->objectName(), format.menuItem);
        EXPECT_EQ(items[i]->text(), format.caption);
        Choose(out + "/" + format.menuItem + "." + format.suffix);
        items[i]->trigger();
        EXPECT_EQ(titles.value(int(i)), format.title);
        EXPECT_EQ(f.shell.saveRequests.back().proposedName, "FacturiTransmise");
        EXPECT_EQ(f.shell.saveRequests.back().confirmOverwrite, format.overwritePrompt) << format.menuItem;
        EXPECT_TRUE(QFileInfo::exists(nextPath)) << format.menuItem;
    }
    QStringList rest;
    for (size_t i = formats.size(); i < items.size(); ++i)
        rest << items[i]->objectName();
    EXPECT_EQ(rest, dataOnly);
    EXPECT_EQ(f.shell.messages, QStringList(int(formats.size()), "Export incheiat!!!"));
    // The preview still shows the page it showed, and the report once.
    EXPECT_EQ(window->frp->CurrentPage(), 2);
    EXPECT_EQ(window->pages.PageCount(), pages);
    // Nothing of the writers' temporary files stays beside the exports, and every file is made
    // alike, with the permissions the umask gives a new file.
    EXPECT_TRUE(QDir(out).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
    TestHome::WriteFile(out + "/reper", "");
    for (const QFileInfo& file : QDir(out).entryInfoList(QDir::Files))
        EXPECT_EQ(file.permissions(), QFileInfo(out + "/reper").permissions()) << file.fileName().toStdString();
    QFile::remove(out + "/reper");

    // Each format's file read back by its reader, below; a format no reader checks fails the test.
    QStringList readBack;

    // PDF.
    readBack << "Epdf";
    const QString pdf = out + "/Epdf.pdf";
    EXPECT_EQ(PdfPageCount(pdf), 2);
    const QString info = RunReader("pdfinfo", {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression("Author:\\s+Norvalis"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Subject:\\s+Export in PDF"))) << info.toStdString();
    // No producer named (Qt would name itself).
    EXPECT_FALSE(info.contains(QRegularExpression("Producer:[ \\t]*\\S"))) << info.toStdString();
    int qpdfExit = -1;
    RunReader("qpdf", {"--check", pdf}, &qpdfExit);
    EXPECT_EQ(qpdfExit, 0);
    const QString pdfText = RunReader("pdftotext", {"-layout", pdf, "-"});
    EXPECT_TRUE(pdfText.contains("Facturi transmise"));
    EXPECT_TRUE(pdfText.contains("Alfa & Beta, SRL"));
    EXPECT_TRUE(pdfText.contains("Pagina 2 din 2"));

    // Pictures: one file per page, A4 landscape at 96 dpi, white paper with dark text.
    for (const auto& [item, suffix] :
         std::vector<std::pair<QString, QString>>{{"Ebmp", "bmp"}, {"Ejpg", "jpg"}, {"Etif", "tif"}, {"Egif", "gif"}}) {
        readBack << item;
        for (int page = 0; page < 2; ++page) {
            const QString file = PicturePagePath(out + "/" + item + "." + suffix, page, 2);
            QImageReader reader(file);
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << file.toStdString() << ": " << reader.errorString().toStdString();
            EXPECT_EQ(image.size(), QSize(1123, 794)) << item.toStdString();
            EXPECT_GT(qGray(image.pixel(5, 5)), 240) << item.toStdString();
            int dark = 0;
            for (int y = 50; y < 120; ++y)
                for (int x = 40; x < 300; ++x)
                    dark += qGray(image.pixel(x, y)) < 100;
            EXPECT_GT(dark, 20) << item.toStdString() << " page " << page;
        }
    }

    // HTML, text and CSV read as text.
    readBack << QStringList{"Ehtml", "Etxts", "Ecsvs"};
    const QString html = QString::fromUtf8(TestHome::ReadFile(out + "/Ehtml.html"));
    EXPECT_EQ(html.count("<table"), 2);
    EXPECT_TRUE(html.contains("Alfa &amp; Beta, SRL"));
    const QString text = QString::fromUtf8(TestHome::ReadFile(out + "/Etxts.txt"));
    const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.front().startsWith("Facturi transmise"));
    EXPECT_FALSE(text.contains("\r\n\r\n")); // no empty lines
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.contains(QRegularExpression("^\\s*3\\s+02/05/2024\\s+F003\\s+380\\s+Alfa & Beta, SRL\\s+40123456"));
    })) << text.left(2000).toStdString();
    const QString csv = QString::fromUtf8(TestHome::ReadFile(out + "/Ecsvs.csv"));
    EXPECT_TRUE(csv.contains("3,02/05/2024,F003,380,\"Alfa & Beta, SRL\",40123456,0.00,103.00,19.00"))
        << csv.left(1500).toStdString();

    // LibreOffice reads the spreadsheets, the DBF and the text documents.
    readBack << QStringList{"Eods", "Exlss", "Edbf", "Exml", "Eodt", "Ertf"};
    const QString work = f.home.Path("office");
    const QStringList sheets =
        ConvertWithOffice({out + "/Eods.ods", out + "/Exlss.xlsx", out + "/Edbf.dbf"}, kOfficeCsv, work);
    for (const QString& sheet : sheets) {
        EXPECT_TRUE(sheet.contains("Facturi transmise")) << sheet.left(500).toStdString();
        EXPECT_TRUE(sheet.contains("Alfa & Beta, SRL")) << sheet.left(500).toStdString();
        EXPECT_TRUE(sheet.contains("Pagina 2 din 2"));
    }
    const QStringList xml = ConvertWithOffice({out + "/Exml.xml"}, kOfficeCsv, work, "MS Excel 2003 XML");
    EXPECT_TRUE(xml.front().contains("Alfa & Beta, SRL")) << xml.front().left(500).toStdString();
    const QStringList documents = ConvertWithOffice({out + "/Eodt.odt", out + "/Ertf.rtf"}, kOfficeText, work);
    for (const QString& document : documents) {
        EXPECT_TRUE(document.contains("Facturi transmise")) << document.left(500).toStdString();
        EXPECT_TRUE(document.contains("Alfa & Beta, SRL"));
    }
    for (const LayoutExportFormat& format : formats)
        EXPECT_TRUE(readBack.contains(format.menuItem)) << "no reader checks the file of " << format.menuItem;
}

TEST_F(Exports, CancelledOrRefusedExportsLeaveNothing)
{
    AddInvoices(45);
    window->PreviewReport("FacturiTransmise.fr3", {&f.dm.qFacturi});
    ASSERT_TRUE(window->isVisible());

    // Cancel during the export, confirmed: no file and no message.
    window->hooks.progressCreated = [](ReportProgress& progress) {
        progress.onStep = [](ReportProgress& p, int) { p.CancelB->click(); };
    };
    Choose(out + "/anulat.pdf");
    window->EngineExport(LayoutExport::Pdf);
    Choose(out + "/anulat.bmp");
    window->EngineExport(LayoutExport::Bmp);
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(f.shell.messages.isEmpty());
    window->hooks.progressCreated = {};

    // An existing file stays untouched when the export is cancelled in its dialogs.
    TestHome::WriteFile(out + "/vechi.pdf", "vechi");
    Choose(QString());
    window->EngineExport(LayoutExport::Pdf);
    window->hooks.exportOptions = [](const QString&) { return std::optional<ExportRange>(); };
    Choose(out + "/vechi.pdf");
    window->EngineExport(LayoutExport::Pdf);
    EXPECT_EQ(TestHome::ReadFile(out + "/vechi.pdf"), "vechi");

    // A page range: only the chosen page.
    window->hooks.exportOptions = [](const QString&) {
        return std::optional<ExportRange>(ExportRange{PrintSettings::Range::Pages, "2"});
    };
    window->EngineExport(LayoutExport::Pdf);
    EXPECT_EQ(PdfPageCount(out + "/vechi.pdf"), 1);
    EXPECT_TRUE(RunReader("pdftotext", {out + "/vechi.pdf", "-"}).contains("Pagina 2 din 2"));
}

TEST_F(Exports, DataOnlyTextAndCsvAreExact)
{
    const struct
    {
        std::vector<std::pair<QString, QVariant>> rows;
        const char* text;
        const char* csv;
    } cases[] = {
        {{{"A1", 12.5}}, "numar_f\ttotal\t\r\nA1\t12.5\t\r\n", "numar_f,total,\r\nA1,12.5,\r\n"},
        {{}, "numar_f\ttotal\t\r\n", "numar_f,total,\r\n"},
        {{{"B2", 1234567.891}, {"C3", 0.1 + 0.2}, {"D4", QVariant()}},
         "numar_f\ttotal\t\r\nB2\t1234567.891\t\r\nC3\t0.3\t\r\nD4\t0\t\r\n",
         "numar_f,total,\r\nB2,1234567.891,\r\nC3,0.3,\r\nD4,0,\r\n"},
        // Only a field holding the separator, a quote or a line break is quoted, its quotes doubled,
        // so a partner name with a comma keeps its row's columns in place.
        {{{"Alfa, \"SRL\"", 1.0}},
         "numar_f\ttotal\t\r\n\"Alfa, \"\"SRL\"\"\"\t1\t\r\n",
         "numar_f,total,\r\n\"Alfa, \"\"SRL\"\"\",1,\r\n"},
        {{{"Beta, Gama", 2.0}, {"Delta\nSRL", 3.0}},
         "numar_f\ttotal\t\r\nBeta, Gama\t2\t\r\n\"Delta\nSRL\"\t3\t\r\n",
         "numar_f,total,\r\n\"Beta, Gama\",2,\r\n\"Delta\nSRL\",3,\r\n"},
    };
    for (const auto& c : cases) {
        Dataset& list = SmallList(c.rows);
        window->PreviewReport("Date.fr3", {&list});
        Choose(out + "/date");
        window->EtxtClick();
        EXPECT_EQ(TestHome::ReadFile(out + "/date.txt"), QByteArray(c.text));
        Choose(out + "/date");
        window->EcsvClick();
        EXPECT_EQ(TestHome::ReadFile(out + "/date.csv"), QByteArray(c.csv));
        window->close();
        QFile::remove(out + "/date.txt");
        QFile::remove(out + "/date.csv");
    }
    EXPECT_EQ(f.shell.messages, QStringList(10, "Export incheiat!!!"));
    EXPECT_TRUE(f.shell.questions.isEmpty());
    EXPECT_EQ(f.shell.saveRequests.front().filter, "Fisier Text (decat cu datele) (*.txt)");
    EXPECT_EQ(f.shell.saveRequests.front().proposedName, "Date");
    EXPECT_EQ(f.shell.saveRequests[1].filter, "Fisier Text CSV (decat cu datele) (*.csv)");
}

TEST_F(Exports, DataOnlyTargetsAndQuestions)
{
    const struct
    {
        const char* chosen;
        const char* target;
    } names[] = {
        {"/d/lista.csv", "/d/lista.txt"}, {"/d/lista", "/d/lista.txt"}, {"/d/dosar.v2/lista", "/d/dosar.v2/lista.txt"},
        {"/d/a.b.c", "/d/a.b.txt"},       {"/d/.ascuns", "/d/.txt"},
    };
    for (const auto& n : names)
        EXPECT_EQ(DataExportTarget(n.chosen, ".txt"), n.target) << n.chosen;

    Dataset& list = SmallList({{"A1", 12.5}});
    window->PreviewReport("Date.fr3", {&list});
    // "lista.csv" chosen in the text export writes lista.txt and asks first when it exists.
    TestHome::WriteFile(out + "/lista.txt", "vechi");
    Choose(out + "/lista.csv");
    f.shell.yesNoAnswers = {false};
    window->EtxtClick();
    EXPECT_EQ(TestHome::ReadFile(out + "/lista.txt"), "vechi");
    ASSERT_EQ(f.shell.questions.size(), 1);
    EXPECT_TRUE(f.shell.questions.front().endsWith(
        QStringLiteral("Fisierul %1/lista.txt exista!\nDoriti sa-l suprascrieti?").arg(out)));
    EXPECT_TRUE(f.shell.messages.isEmpty());
    f.shell.yesNoAnswers = {true};
    Choose(out + "/lista.csv");
    window->EtxtClick();
    EXPECT_EQ(TestHome::ReadFile(out + "/lista.txt"), "numar_f\ttotal\t\r\nA1\t12.5\t\r\n");
    EXPECT_FALSE(QFileInfo::exists(out + "/lista.csv"));

    // A cancelled dialog writes nothing and says nothing.
    Choose(QString());
    window->EcsvClick();
    EXPECT_EQ(f.shell.messages, QStringList{"Export incheiat!!!"});
    window->close();

    // Only a list bound past dqry5: nothing is written, the export still ends as done.
    window->PreviewReport("Date.fr3", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &list});
    Choose(out + "/nimic");
    window->EtxtClick();
    EXPECT_FALSE(QFileInfo::exists(out + "/nimic.txt"));
    EXPECT_EQ(f.shell.messages.back(), "Export incheiat!!!");
}

TEST_F(Exports, DataOnlyWorkbook)
{
    Dataset& list = SmallList({{"A1", 12.5}, {"0012345", 3.0}, {"B2", QVariant()}});
    window->PreviewReport("Date.fr3", {&list});
    const QString before = QDir::currentPath();
    Choose(out + "/date.xls");
    window->ExlsClick();
    EXPECT_EQ(f.shell.saveRequests.back().filter, "Fisier Excel (decat cu datele) (*.xlsx)");
    ASSERT_TRUE(QFileInfo::exists(out + "/date.xlsx"));
    EXPECT_EQ(f.shell.messages, QStringList{"Export incheiat!!!"});
    const QStringList csv = ConvertWithOffice({out + "/date.xlsx"}, kOfficeCsv, f.home.Path("office"));
    // Text cells come quoted, numbers not: the amounts are numbers, "0012345" keeps its zeros.
    EXPECT_EQ(csv.front(), "\"numar_f\",\"total\"\n\"A1\",12.5\n\"0012345\",3\n\"B2\",\n");

    // A target that cannot be written.
    QDir().mkpath(out + "/dosar.xlsx");
    Choose(out + "/dosar.xlsx");
    f.shell.yesNoAnswers = {true};
    window->ExlsClick();
    // The usual words, then what really failed.
    EXPECT_EQ(f.shell.messages.back(), QStringLiteral("Nu aveti Excel-ul instalat?!\nFisierul %1/dosar.xlsx nu poate "
                                                      "fi scris: Is a directory")
                                           .arg(out));
    EXPECT_EQ(f.shell.messages.size(), 2);
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST_F(Exports, DataOnlySpreadsheetFromTheFirstBoundList)
{
    Dataset& list = SmallList({{"A1", 12.5}, {"0012345", 3.0}});
    window->PreviewReport("Date.fr3", {&list});
    Choose(out + "/date.ods");
    window->Eods_jdClick();
    EXPECT_EQ(f.shell.saveRequests.back().filter, "Document OpenOffice (decat datele) (*.ods)");
    EXPECT_EQ(f.shell.saveRequests.back().proposedName, "Date");
    EXPECT_EQ(f.shell.messages, QStringList{"Export incheiat!!!"});
    EXPECT_TRUE(window->pb->isHidden());
    const QStringList csv = ConvertWithOffice({out + "/date.ods"}, kOfficeCsv, f.home.Path("office"));
    EXPECT_EQ(csv.front(), "\"numar_f\",\"total\"\n\"A1\",12.5\n\"0012345\",3\n");
    window->close();

    // Bound past dqry5 only: a spreadsheet without a table, still done.
    window->PreviewReport("Date.fr3", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &list});
    Choose(out + "/gol.ods");
    window->Eods_jdClick();
    EXPECT_TRUE(QFileInfo::exists(out + "/gol.ods"));
    EXPECT_EQ(f.shell.messages.back(), "Export incheiat!!!");
}

// On a full disk every export says that it failed, and an older file of the chosen name stays as it
// was (pictures: every page file); nothing else is left in the folder.
TEST_F(Exports, FullDiskFailsEveryExportAndKeepsTheOlderFile)
{
    AddInvoices(45);
    window->PreviewReport("FacturiTransmise.fr3", {&f.dm.qFacturi});
    ASSERT_EQ(window->pages.PageCount(), 2);
    const QString full = f.home.Path("plin");
    // The first invoice with its stored file and its kept archive, for the XML and ZIP copies.
    const QString stored = f.home.Path("in/F001.xml");
    TestHome::WriteFile(stored, "<Invoice><ID>F001</ID></Invoice>");
    f.dm.db.Execute("update facturi set idfisier=:f, idincarcare='5000001', id_anaf='3400001' where id=1",
                    {{"f", StoreFile(f.dm, stored)}});
    f.dm.qFacturi.Refresh();
    TestHome::WriteFile(CompanyFolder(f.dm, true, "Transmise", "12345678") + "/Arhive/3400001.zip",
                        "PK\x03\x04 the kept archive");
    FullDisk disk(full);

    struct Export
    {
        QString file;
        std::function<void()> run;
        QStringList pages = {}; // further files of the same export
    };
    // Every format of the laid-out report (a picture writes a file per page; the second page's name
    // is kept for every format, as nothing else writes it), then the data-only and list exports.
    std::vector<Export> exports;
    for (const LayoutExportFormat& format : LayoutExportFormats()) {
        const QString file = QStringLiteral("a.") + format.suffix;
        exports.push_back({file,
                           [&, kind = format.kind] { window->EngineExport(kind); },
                           {QFileInfo(PicturePagePath(full + "/" + file, 1, 2)).fileName()}});
    }
    const std::vector<Export> others = {
        {"date.txt", [&] { window->EtxtClick(); }},
        {"date.csv", [&] { window->EcsvClick(); }},
        {"date.xlsx", [&] { window->ExlsClick(); }},
        {"date.ods", [&] { window->Eods_jdClick(); }},
        {"lista.ods", [&] { ExportInvoiceListToOds(main, InvoiceListKind::Sent); }},
        {"5000001.xml",
         [&] {
             f.shell.pathAnswers = {full};
             f.shell.yesNoAnswers = {false, false, false, false}; // into the folder itself, no PDF
             ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
         }},
        {"3400001.zip",
         [&] {
             f.shell.pathAnswers = {full};
             f.shell.yesNoAnswers = {false};
             ExportInvoiceZipCopies(main, InvoiceListKind::Sent);
         }},
    };
    exports.insert(exports.end(), others.begin(), others.end());
    QStringList names;
    for (const auto& e : exports)
        for (const QString& name : QStringList{e.file} + e.pages) {
            TestHome::WriteFile(full + "/" + name, "vechi " + name.toUtf8());
            names << name;
        }
    names.sort();
    disk.Fill();
    const QString cause = disk.Mounted() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");

    for (const auto& e : exports) {
        SCOPED_TRACE(e.file.toStdString());
        f.shell.messages.clear();
        Choose(full + "/" + e.file);
        f.shell.yesNoAnswers = {true, true}; // replace the older file
        QString raised;
        try {
            e.run();
        } catch (const std::exception& error) {
            raised = QString::fromUtf8(error.what()); // the last-resort handler shows it
        }
        const QStringList shown = raised.isEmpty() ? f.shell.messages : QStringList{raised};
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_NE(shown.back(), "Export incheiat!!!");
        // The system's own words for what stopped the write.
        EXPECT_TRUE(shown.join('|').contains(cause)) << shown.join('|').toStdString();
        EXPECT_FALSE(shown.contains("Export incheiat!!!")) << shown.join('|').toStdString();
        for (const QString& name : QStringList{e.file} + e.pages)
            EXPECT_EQ(TestHome::ReadFile(full + "/" + name), "vechi " + name.toUtf8()) << name.toStdString();
        EXPECT_EQ(disk.Entries(), names);
    }
    disk.Release();
    EXPECT_TRUE(QDir(f.dm.TempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << QDir(f.dm.TempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join('|').toStdString();
}

// A large export onto a disk with some room left, but not enough: the system takes part of the
// file and then refuses the rest. The message names why (the part taken says nothing by itself),
// and the older file stays.
TEST_F(Exports, ALargeExportOnANearlyFullDiskSaysWhy)
{
    AddInvoices(45);
    window->PreviewReport("FacturiTransmise.fr3", {&f.dm.qFacturi});
    ASSERT_EQ(window->pages.PageCount(), 2);
    const QString full = f.home.Path("aproape-plin");
    FullDisk disk(full, 512);
    const struct
    {
        const char* file;
        LayoutExport kind;
    } exports[] = {{"a.bmp", LayoutExport::Bmp}, {"a.tif", LayoutExport::Tiff}};
    for (const auto& e : exports)
        TestHome::WriteFile(full + "/" + e.file, QByteArray("vechi ") + e.file);
    if (!disk.Mounted())
        disk.Fill(); // no tmpfs of our own: the file size limit refuses every write instead
    const QString cause = disk.Mounted() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
    for (const auto& e : exports) {
        SCOPED_TRACE(e.file);
        f.shell.messages.clear();
        Choose(full + "/" + e.file);
        window->EngineExport(e.kind);
        ASSERT_EQ(f.shell.messages.size(), 1);
        EXPECT_EQ(f.shell.messages.front(),
                  QStringLiteral("Fisierul %1/%2 nu poate fi scris: %3").arg(full, e.file, cause));
        EXPECT_EQ(TestHome::ReadFile(full + "/" + e.file), QByteArray("vechi ") + e.file);
    }
    const QStringList entries = disk.Entries();
    disk.Release();
    EXPECT_EQ(entries, QStringList({"a.bmp", "a.tif"}));
}

// The Excel workbooks are made through libxlsxwriter's working files in data/Temp. With that
// folder full and the target roomy, both say what failed and why, the older book stays whole, and
// nothing is left in the temporary folder.
TEST_F(Exports, XlsxOnAFullTemporaryFolderKeepsTheOlderBookAndSaysWhy)
{
    AddInvoices(45);
    window->PreviewReport("FacturiTransmise.fr3", {&f.dm.qFacturi});
    ASSERT_EQ(window->pages.PageCount(), 2);
    for (const char* name : {"a.xlsx", "date.xlsx"})
        TestHome::WriteFile(out + "/" + name, QByteArray("vechi ") + name);
    FullDisk disk(f.dm.TempFolder);
    disk.Fill();

    Choose(out + "/a.xlsx");
    window->EngineExport(LayoutExport::Xlsx);
    Choose(out + "/date.xlsx");
    f.shell.yesNoAnswers = {true};
    window->ExlsClick();
    const QStringList entries = disk.Entries();
    disk.Release();

    ASSERT_EQ(f.shell.messages.size(), 2);
    const QString cause = QStringLiteral("(folderul temporar %1").arg(f.dm.TempFolder);
    const struct
    {
        QString message, head;
    } shown[] = {
        {f.shell.messages[0], QStringLiteral("Fisierul %1/a.xlsx nu poate fi scris: ").arg(out)},
        {f.shell.messages[1],
         QStringLiteral("Nu aveti Excel-ul instalat?!\nFisierul %1/date.xlsx nu poate fi scris: ").arg(out)},
    };
    for (const auto& m : shown) {
        EXPECT_TRUE(m.message.startsWith(m.head)) << m.message.toStdString();
        EXPECT_TRUE(m.message.contains(cause)) << m.message.toStdString();
        if (disk.Mounted()) {
            EXPECT_TRUE(m.message.contains("No space left on device")) << m.message.toStdString();
        }
    }
    EXPECT_EQ(TestHome::ReadFile(out + "/a.xlsx"), "vechi a.xlsx");
    EXPECT_EQ(TestHome::ReadFile(out + "/date.xlsx"), "vechi date.xlsx");
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({"a.xlsx", "date.xlsx"}));
    EXPECT_EQ(entries, QStringList());
}

// Characters that XML cannot hold (U+FFFE, U+FFFF, control characters) in a partner's name: every
// XML file of every export still reads to its end in a strict XML reader, and the rest of the name
// is there.
TEST_F(Exports, EveryXmlOfEveryExportReadsWithCharactersXmlCannotHold)
{
    f.Add({1, 0, "F1", "2024-05-02", "RON", QStringLiteral("Alfa\uFFFE Beta\uFFFF\x01 SRL\x1f \u0218tiin\u021be"), 0,
           100, 19});
    f.dm.qFacturi.Refresh();
    window->PreviewReport("FacturiTransmise.fr3", {&f.dm.qFacturi});
    ASSERT_TRUE(window->isVisible());
    const struct
    {
        const char* file;
        std::function<void()> run;
    } exports[] = {
        {"x.ods", [&] { window->EngineExport(LayoutExport::Ods); }},
        {"x.xlsx", [&] { window->EngineExport(LayoutExport::Xlsx); }},
        {"x.odt", [&] { window->EngineExport(LayoutExport::Odt); }},
        {"x.xml", [&] { window->EngineExport(LayoutExport::ExcelXml); }},
        {"date.xlsx", [&] { window->ExlsClick(); }},
        {"date.ods", [&] { window->Eods_jdClick(); }},
        {"lista.ods", [&] { ExportInvoiceListToOds(main, InvoiceListKind::Sent); }},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.file);
        Choose(out + "/" + e.file);
        e.run();
        const QString path = out + "/" + e.file;
        QStringList parts = path.endsWith(".xml") ? QStringList{QString()} : ZipEntries(path);
        parts.removeIf([](const QString& p) { return !p.isEmpty() && !p.endsWith(".xml") && !p.endsWith(".rels"); });
        ASSERT_FALSE(parts.isEmpty());
        bool named = false;
        for (const QString& part : parts) {
            QXmlStreamReader reader(part.isEmpty() ? TestHome::ReadFile(path) : ZipPart(path, part));
            QString text;
            while (!reader.atEnd())
                if (reader.readNext() == QXmlStreamReader::Characters)
                    text += reader.text();
            EXPECT_FALSE(reader.hasError()) << part.toStdString() << ": " << reader.errorString().toStdString();
            named = named || text.contains(QStringLiteral("Alfa Beta SRL \u0218tiin\u021be"));
        }
        EXPECT_TRUE(named);
    }
    EXPECT_EQ(f.shell.messages, QStringList(int(std::size(exports)), "Export incheiat!!!"));
}

// The spreadsheets hold the amounts as numbers (an accountant's SUM works on them), whatever their
// length; a control character in a text does not make the XML formats unreadable; the DBF is in
// the code page it declares, so its diacritics read back.
TEST_F(Exports, SpreadsheetsHoldNumbersAndReadersReadEveryText)
{
    f.Add({1, 0, "F1", "2024-05-02", "RON",
           QStringLiteral("Alfa\x01"
                          "Beta\x0b"
                          " SRL"),
           0, 2257733062.25, 19});
    f.Add({2, 0, "F2", "2024-05-03", "RON", QStringLiteral("\u0218tiin\u021be \u021a\u0103r\u0103ne\u0219ti SRL"), 0,
           -12.5, 0});
    f.dm.qFacturi.Refresh();
    window->PreviewReport("FacturiTransmise.fr3", {&f.dm.qFacturi});
    ASSERT_TRUE(window->isVisible());
    for (const auto& [kind, name] : std::vector<std::pair<LayoutExport, QString>>{{LayoutExport::Ods, "s.ods"},
                                                                                  {LayoutExport::Xlsx, "s.xlsx"},
                                                                                  {LayoutExport::ExcelXml, "s.xml"},
                                                                                  {LayoutExport::Odt, "s.odt"},
                                                                                  {LayoutExport::Dbf, "s.dbf"}}) {
        Choose(out + "/" + name);
        window->EngineExport(kind);
    }
    EXPECT_EQ(f.shell.messages, QStringList(5, "Export incheiat!!!"));

    const QString work = f.home.Path("office");
    QStringList sheets = ConvertWithOffice({out + "/s.ods", out + "/s.xlsx"}, kOfficeCsv, work);
    sheets << ConvertWithOffice({out + "/s.xml"}, kOfficeCsv, work, "MS Excel 2003 XML");
    // Numbers come unquoted, texts quoted: the amounts, their sums and the total, as shown.
    const QRegularExpression number(QStringLiteral("(^|,)2257733062\\.25(,|$)"), QRegularExpression::MultilineOption);
    for (int i = 0; i < sheets.size(); ++i) {
        const QString& sheet = sheets[i];
        SCOPED_TRACE(QStringList({"ods", "xlsx", "xml"}).value(i).toStdString() + "\n" +
                     sheet.left(1500).toStdString());
        EXPECT_TRUE(sheet.contains(number));
        EXPECT_TRUE(sheet.contains(QRegularExpression("(^|,)-12\\.50(,|$)", QRegularExpression::MultilineOption)));
        EXPECT_TRUE(
            sheet.contains(QRegularExpression("(^|,)2257733049\\.75(,|$)", QRegularExpression::MultilineOption)));
        EXPECT_FALSE(sheet.contains("\"2257733062.25\""));
        EXPECT_TRUE(sheet.contains("AlfaBeta SRL"));
        EXPECT_TRUE(sheet.contains(QStringLiteral("\u0218tiin\u021be")));
    }
    const QStringList text = ConvertWithOffice({out + "/s.odt"}, kOfficeText, work);
    EXPECT_TRUE(text.front().contains("AlfaBeta SRL")) << text.front().left(1500).toStdString();

    // The DBF declares Windows 1250 (0xC8). LibreOffice's headless import would take IBM 850 unless
    // told, so it is told the declared code page (its encoding number 33). Code page 1250 has the
    // cedilla forms of s and t only.
    const QByteArray dbf = TestHome::ReadFile(out + "/s.dbf");
    ASSERT_GT(dbf.size(), 32);
    EXPECT_EQ(uchar(dbf[29]), 0xC8);
    const QStringList table = ConvertWithOffice({out + "/s.dbf"}, kOfficeCsv, work, "dBase:33");
    EXPECT_TRUE(table.front().contains(QStringLiteral("\u015etiin\u0163e \u0162\u0103r\u0103ne\u015fti SRL")))
        << table.front().left(1500).toStdString();
}

// The words pdftotext reads on page `page` (1-based) of a PDF, with their boxes in points.
std::vector<std::pair<QRectF, QString>> PdfWords(const QString& pdf, int page)
{
    const QString html =
        RunReader("pdftotext", {"-bbox", "-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    std::vector<std::pair<QRectF, QString>> words;
    for (const QRegularExpressionMatch& m : word.globalMatch(html))
        words.push_back({QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())),
                         m.captured(5)});
    return words;
}

// Our list templates print totals of twelve digits, twenty-digit invoice numbers and thirteen-digit
// tax codes whole: in the PDF every one-word text lies within its object, where nothing is cut.
TEST_F(Exports, ListTemplatesPrintLongNumbersWhole)
{
    for (int tip : {0, 1}) {
        ReportFixture::Invoice big{1 + 10 * tip, tip, "12345678901234567890", "2024-12-31",  "RON",
                                   "Alfa SRL",   0,   499999999999.99,        94999999999.99};
        big.cifcl = QVariant(qlonglong(1234567890123));
        f.Add(big);
        f.Add({2 + 10 * tip, tip, "F2", "2024-12-31", "RON", "Beta SRL", 0, -2257733062.25, 0});
    }
    f.dm.qFacturi.Refresh();
    f.dm.qFactPrimite.Refresh();
    for (const auto& [name, list] : std::vector<std::pair<QString, Dataset*>>{
             {"FacturiTransmise.fr3", &f.dm.qFacturi}, {"FacturiPrimite.fr3", &f.dm.qFactPrimite}}) {
        SCOPED_TRACE(name.toStdString());
        window->PreviewReport(name, {list});
        ASSERT_TRUE(window->isVisible());
        ASSERT_EQ(window->pages.PageCount(), 1);
        Choose(out + "/lista.pdf");
        QFile::remove(nextPath);
        window->EngineExport(LayoutExport::Pdf);
        const auto words = PdfWords(nextPath, 1);
        QStringList texts;
        const auto first = window->pages.Page(0);
        for (const PageItem& item : first->items) {
            if (item.kind != PageItem::Kind::Text || item.text.isEmpty() || item.text.contains(' '))
                continue;
            texts << item.text;
            // The object in points; its word is the nearest one of that text on its line.
            const QRectF box(item.rect.topLeft() * 0.75, item.rect.size() * 0.75);
            const std::pair<QRectF, QString>* found = nullptr;
            for (const auto& w : words)
                if (w.second == item.text && std::abs(w.first.center().y() - box.center().y()) < box.height() / 2 &&
                    (!found || std::abs(w.first.center().x() - box.center().x()) <
                                   std::abs(found->first.center().x() - box.center().x())))
                    found = &w;
            ASSERT_NE(found, nullptr) << item.name.toStdString() << ": " << item.text.toStdString();
            EXPECT_GE(found->first.left(), box.left() - 0.5)
                << item.name.toStdString() << ": " << item.text.toStdString();
            EXPECT_LE(found->first.right(), box.right() + 0.5)
                << item.name.toStdString() << ": " << item.text.toStdString();
        }
        for (const char* whole : {"12345678901234567890", "499999999999.99", "94999999999.99", "594999999999.98",
                                  "-2257733062.25", "497742266937.74", "592742266937.73"})
            EXPECT_TRUE(texts.contains(whole)) << whole;
        if (list == &f.dm.qFacturi) { // the received list shows the supplier's tax code instead
            EXPECT_TRUE(texts.contains("1234567890123"));
        }
        window->close();
    }
}
