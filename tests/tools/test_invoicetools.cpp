// Validation and offline PDF conversion through the real JVM, with the stand-in tools in "duk".
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include "common/xmlns.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "support/fulldisk.h"
#include "support/hostilepdfs.h"
#include "support/pdfbytes.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "tools/invoicetools.h"
#include "tools/javatools.h"
#include "tools/javastandins.h"
#include "tools/wholepdf.h"

using namespace standins;

namespace {

class InvoiceTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallTools(dm.AppFolder);
        in = home.Path(QStringLiteral("in"));
        QDir().mkpath(in);
    }
    QString Invoice(const QString& name)
    {
        const QString path = in + QLatin1Char('/') + name;
        TestHome::WriteFile(path, "<Invoice/>");
        return path;
    }
    QStringList TempFiles() const { return QDir(dm.TempFolder).entryList(QDir::Files); }
    // The rows of the error journal, oldest first.
    QStringList Journal()
    {
        QStringList rows;
        for (const SqlRow& row :
             dm.db.Select(QStringLiteral("select tip from log where acces='Eroare' and sters=0 order by rowid")))
            rows << row.Value(QStringLiteral("tip")).toString();
        return rows;
    }

    // No download may happen in these tests: a missing tool would fail at once.
    EnvVar noBase{"TIVRA_DOWNLOAD_BASE", ""};
    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};
    QString in;
};

TEST(AnswerText, LinesAreTrimmedAndLaterBlankLinesKeepTheirBreaks)
{
    const struct
    {
        QStringList lines;
        QString text;
    } cases[] = {
        {{"ok"}, "ok"}, {{"ok", "", ""}, "ok\n\n"}, {{"A", "", "B"}, "A\n\nB"}, {{"", "  ", "  A  ", "B "}, "A\nB"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnswerTextFromLines(c.lines), c.text) << qPrintable(c.lines.join(QLatin1Char('|')));
    EXPECT_TRUE(IsPositiveAnswer(" OK \n"));
    EXPECT_FALSE(IsPositiveAnswer("ok\nE1"));
}

TEST(PdfPath, OnlyTheExtensionIsReplaced)
{
    const struct
    {
        QString xml, pdf;
    } cases[] = {
        {"/d/data.xml/f1.xml", "/d/data.xml/f1.pdf"},
        {"/d/F1.XML", "/d/F1.pdf"},
        {"/d/a.b.xml", "/d/a.b.pdf"},
        {"/d.x/f1", "/d.x/f1.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PdfPathFor(c.xml), c.pdf);
}

TEST_F(InvoiceTools, ValidatorAnswersBecomeResultsAndAnswerFiles)
{
    const struct
    {
        QString name;
        QString result;
        bool answerFile;
    } cases[] = {
        {"f1.xml", "ok", true},
        {"f_reject.xml", "E1 valoare gresita\n\nE2 lipseste cumparatorul", true},
        {"f_blank.xml", "ok\n\n", true},
        {"f_silent.xml", "Ok", true},
        {"f_bom.xml", QStringLiteral("Eroare: \u0219ir \u021bar\u0103"), true},
        {"f_crash.xml", "Eroare validare factura!!!", false},
        {"f_unlink.xml", "Eroare validare factura!!!", false},
    };
    for (const auto& c : cases) {
        const QString xml = Invoice(c.name);
        EXPECT_EQ(ValidateInvoiceXml(dm, xml, true), c.result) << qPrintable(c.name);
        const QString answer = in + QStringLiteral("/raspuns/") + c.name + QStringLiteral("_raspuns.txt");
        EXPECT_EQ(QFileInfo::exists(answer), c.answerFile) << qPrintable(c.name);
        EXPECT_FALSE(QFileInfo::exists(xml + QStringLiteral("_raspuns.txt"))) << qPrintable(c.name);
        if (c.answerFile) {
            EXPECT_FALSE(QFileInfo::exists(xml + QStringLiteral(".log"))) << qPrintable(c.name);
        }
    }
    EXPECT_EQ(TempFiles(), QStringList()) << "work files are removed";
    // The answer file is the validator's text as written.
    EXPECT_EQ(TestHome::ReadFile(in + QStringLiteral("/raspuns/f_reject.xml_raspuns.txt")),
              "E1 valoare gresita\r\n\r\n  E2 lipseste cumparatorul  \r\n");
    EXPECT_TRUE(shell.statusHistory.contains(QStringLiteral("Validez factura ") + in + QStringLiteral("/f1.xml bcp")));
    EXPECT_TRUE(shell.statusHistory.contains(QStringLiteral("Validez factura ") + in + QStringLiteral("/f1.xml acp")));
}

// An answer that cannot be written (its folder on a full disk) leaves the older answer whole and
// says why in the error journal; the validation's result is the validator's all the same.
TEST_F(InvoiceTools, AnswerThatCannotBeWrittenKeepsTheOlderOneAndSaysWhy)
{
    const QString xml = Invoice(QStringLiteral("f_reject.xml"));
    const QString answer = in + QStringLiteral("/raspuns/f_reject.xml_raspuns.txt");
    FullDisk disk(in + QStringLiteral("/raspuns"));
    if (!disk.Mounted())
        GTEST_SKIP() << "no private disk can be mounted here (the validator itself would not write)";
    TestHome::WriteFile(answer, "raspuns vechi");
    disk.Fill();
    EXPECT_EQ(ValidateInvoiceXml(dm, xml, true), "E1 valoare gresita\n\nE2 lipseste cumparatorul");
    EXPECT_EQ(TestHome::ReadFile(answer), "raspuns vechi");
    EXPECT_EQ(disk.Entries(), QStringList{"f_reject.xml_raspuns.txt"});
    EXPECT_EQ(Journal(), QStringList{QStringLiteral("Fisierul raspuns ") + answer +
                                     QStringLiteral(" nu a putut fi scris: No space left on device")});
    EXPECT_EQ(TempFiles(), QStringList()) << "the work file is removed";
}

TEST_F(InvoiceTools, AnswerGoesBesideTheInvoiceWithoutTheFlagOrWhenRaspunsIsAFile)
{
    const QString plain = Invoice(QStringLiteral("f1.xml"));
    EXPECT_EQ(ValidateInvoiceXml(dm, plain, false), "ok");
    EXPECT_EQ(TestHome::ReadFile(plain + QStringLiteral("_raspuns.txt")), "ok\n");
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/raspuns")));

    TestHome::WriteFile(in + QStringLiteral("/raspuns"), "not a folder");
    const QString other = Invoice(QStringLiteral("f2.xml"));
    EXPECT_EQ(ValidateInvoiceXml(dm, other, true), "ok");
    EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("_raspuns.txt")));
}

TEST_F(InvoiceTools, PathsWithBlanksAndQuotesReachTheToolIntact)
{
    in = home.Path(QStringLiteral("in dir/it's \"here\""));
    QDir().mkpath(in);
    const QString xml = Invoice(QStringLiteral("f 1.xml"));
    EXPECT_EQ(ValidateInvoiceXml(dm, xml, true), "ok");
    EXPECT_TRUE(QFileInfo::exists(in + QStringLiteral("/raspuns/f 1.xml_raspuns.txt")));
    EXPECT_EQ(ConvertXmlToPdf(dm, xml), in + QStringLiteral("/f 1.pdf"));
}

TEST_F(InvoiceTools, HungValidatorIsKilledAtTheLimitWhileEventsArePumped)
{
    EnvVar limit("TIVRA_TOOL_TIMEOUT_SECONDS", "1.5");
    const QString xml = Invoice(QStringLiteral("f_hang.xml"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ValidateInvoiceXml(dm, xml, true), "Eroare validare factura!!!");
    EXPECT_LT(timer.elapsed(), 60000); // the stand-in never ends by itself
    EXPECT_GT(shell.pumps, 3);
    EXPECT_TRUE(shell.statusHistory.contains(QStringLiteral("Validez factura ") + xml + QStringLiteral(" w")));
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/raspuns/f_hang.xml_raspuns.txt")));
    EXPECT_EQ(TempFiles(), QStringList());
}

TEST_F(InvoiceTools, LauncherThatCannotStartOrIsMissing)
{
    const QString broken = home.Path(QStringLiteral("bin/java"));
    TestHome::WriteFile(broken, QByteArray("\x7f"
                                           "ELF garbage",
                                           12));
    QFile::setPermissions(broken, QFile::permissions(broken) | QFileDevice::ExeOwner);
    {
        EnvVar java("TIVRA_JAVA", broken.toUtf8());
        EXPECT_EQ(ValidateInvoiceXml(dm, Invoice(QStringLiteral("f1.xml")), true), "Nu se poate face validarea!!!");
        EXPECT_EQ(ConvertXmlToPdf(dm, Invoice(QStringLiteral("f2.xml"))), "Eroare transformare factura!!!");
        EXPECT_EQ(ConvertFolderToPdf(dm, in), "Nu se poate face conversia din xml in PDF!!!");
    }
    // No Java at all: the text says how to install it.
    EnvVar java("TIVRA_JAVA", home.Path(QStringLiteral("bin/none")).toUtf8());
    const QString noJava = QStringLiteral("\nJava nu este instalat: instalati pachetul default-jre-headless (sudo apt "
                                          "install default-jre-headless) sau setati java in tivra.ini (vezi README).");
    EXPECT_EQ(ValidateInvoiceXml(dm, Invoice(QStringLiteral("f1.xml")), true), "Java sau duk incomplet!!!" + noJava);
    EXPECT_EQ(ConvertXmlToPdf(dm, Invoice(QStringLiteral("f3.xml"))), "Java sau GenerareFactura incomplet!!!" + noJava);
    EXPECT_EQ(ConvertFolderToPdf(dm, in), "Java sau GenerareFacturaAll incomplet!!!" + noJava);
}

TEST_F(InvoiceTools, ConvertsOneInvoiceOrAFolder)
{
    const QString xml = Invoice(QStringLiteral("f1.xml"));
    EXPECT_EQ(ConvertXmlToPdf(dm, xml), in + QStringLiteral("/f1.pdf"));
    EXPECT_TRUE(TestHome::ReadFile(in + QStringLiteral("/f1.pdf")).startsWith("%PDF-"));
    EXPECT_TRUE(
        shell.statusHistory.contains(QStringLiteral("Convertesc factura ") + xml + QStringLiteral(" din XML in PDF")));

    EXPECT_EQ(ConvertXmlToPdf(dm, Invoice(QStringLiteral("f_nopdf.xml"))), "Eroare transformare factura!!!");

    const QString folder = home.Path(QStringLiteral("many"));
    TestHome::WriteFile(folder + QStringLiteral("/a.xml"), "<Invoice/>");
    TestHome::WriteFile(folder + QStringLiteral("/b.XML"), "<Invoice/>");
    EXPECT_EQ(ConvertFolderToPdf(dm, folder), "");
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/a.pdf")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/b.pdf")));
    EXPECT_TRUE(shell.statusHistory.contains(QStringLiteral("Convertesc facturile in PDF din  ") + folder));
}

TEST_F(InvoiceTools, ExistingPdfOrMissingFolderNeedsNoTools)
{
    QDir(dm.AppFolder + QStringLiteral("duk")).removeRecursively();
    const QString xml = Invoice(QStringLiteral("f1.xml"));
    TestHome::WriteFile(in + QStringLiteral("/f1.pdf"), PdfBytes("old"));
    EXPECT_EQ(ConvertXmlToPdf(dm, xml), in + QStringLiteral("/f1.pdf"));
    EXPECT_EQ(ConvertFolderToPdf(dm, home.Path(QStringLiteral("missing"))), "");
    EXPECT_FALSE(QFileInfo::exists(dm.AppFolder + QStringLiteral("duk")));
}

// A PDF counts when a reader reads it, untouched, as a document with pages whose every stream
// decodes: header and end marker alone, a file cut anywhere (its end marker given back or not), a
// table of contents pointing elsewhere, a document without pages or one damaged inside (the
// shared table of damaged PDFs) are no PDF. Line ends and blanks after the end marker, as writers
// leave them, are; so are embedded fonts and pictures that decode, pages through every lossless
// filter, and a document whose cross-reference and objects lie in compressed streams.
TEST(WholePdf, ReadsAsADocumentWithPagesInARegularFile)
{
    TestHome home;
    const QByteArray whole = PdfBytes("Factura F1");
    const qsizetype xref = whole.indexOf("\nxref") + 1;
    const qsizetype startxref = whole.indexOf("startxref\n") + 10;
    QByteArray movedTable = whole;
    movedTable.replace(startxref, whole.indexOf('\n', startxref) - startxref, QByteArray::number(xref + 7));
    PdfBytesOptions three;
    three.pages = 3;
    PdfBytesOptions none;
    none.pages = 0;
    PdfBytesOptions dressed;
    dressed.pages = 2;
    dressed.picture = true;
    dressed.embeddedFont = true;
    const QByteArray compressed =
        PdfWithCrossReferenceStream({"<</Type/Catalog/Pages 2 0 R>>",
                                     "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                     {},
                                     StreamObject("/Filter/FlateDecode", Deflated(kInvoiceLine)),
                                     ObjectStream(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R>>",
                                                  "/Filter/FlateDecode", Deflated)},
                                    {{3, 5}}, "/Filter/FlateDecode", Deflated);
    struct Case
    {
        QByteArray name;
        QByteArray bytes;
        bool pdf;
    };
    QList<Case> cases = {
        {"whole.pdf", whole, true},
        {"every-filter.pdf", FilteredPagesPdf(), true},
        {"object-streams.pdf", compressed, true},
        {"three-pages.pdf", PdfBytes(three), true},
        {"font-and-picture.pdf", PdfBytes(dressed), true},
        {"trailing-blanks.pdf", whole + "\r\n  \n" + QByteArray(200, ' ') + "\n", true},
        {"a-kilobyte-of-blanks.pdf", whole + QByteArray(1000, ' '), true},
        {"header-and-marker.pdf", "%PDF-1.4\n%%EOF\n", false},
        {"cut-34.pdf", whole.left(34), false},
        {"cut-half.pdf", whole.left(whole.size() / 2), false},
        {"cut-in-the-table.pdf", whole.left(xref + 40), false},
        {"cut-before-the-marker.pdf", whole.chopped(6), false},
        {"cut-marker-given-back.pdf", whole.left(xref) + "%%EOF\n", false},
        {"table-elsewhere.pdf", movedTable, false},
        {"no-pages.pdf", PdfBytes(none), false},
        {"marker-too-early.pdf", "%PDF-1.4\n%%EOF\n" + QByteArray(2000, ' ') + "x", false},
        {"garbage-after-the-end.pdf", whole + QByteArray(2000, 'x'), false},
        {"empty.pdf", "", false},
        {"no-header.pdf", "<html>%%EOF", false},
        {"junk-before-the-header.pdf", "junk\n" + whole, false},
    };
    for (const DamagedPdf& damaged : DamagedPdfs())
        cases.append({QByteArray(damaged.what).replace(' ', '-') + ".pdf", damaged.bytes, false});
    for (const Case& c : cases) {
        const QString path = home.Path(QString::fromLatin1(c.name));
        TestHome::WriteFile(path, c.bytes);
        EXPECT_EQ(IsWholePdf(path), c.pdf) << c.name.constData();
        EXPECT_EQ(IsWholePdfBytes(c.bytes), c.pdf) << c.name.constData();
        // A refusal says why, naming the file as the caller knows it.
        const QString fault = PdfFault(path);
        EXPECT_EQ(fault.isEmpty(), c.pdf) << c.name.constData();
        EXPECT_FALSE(fault.contains(QStringLiteral("/proc/"))) << fault.toStdString();
    }
    QDir().mkpath(home.Path(QStringLiteral("folder.pdf")));
    EXPECT_FALSE(IsWholePdf(home.Path(QStringLiteral("folder.pdf"))));
    EXPECT_FALSE(IsWholePdf(home.Path(QStringLiteral("missing.pdf"))));
    // A FIFO is refused at once, not waited on for a writer.
    const QString fifo = home.Path(QStringLiteral("fifo.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(IsWholePdf(fifo));
}

// The threads of the process (Qt's) make a plain fork unsafe: the child is started afresh.
class WholePdfDeathTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// What reading one PDF may take, whatever it holds: 256 MB more address space (the caps allow about
// 200) and 10 s more processor time (the caps allow about one). AddressSanitizer keeps freed memory
// aside and runs slower: under it, 1 GB and 60 s.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kPdfHeadroom = uint64_t(1) << 30;
constexpr unsigned kPdfSeconds = 60;
#else
constexpr uint64_t kPdfHeadroom = uint64_t(256) << 20;
constexpr unsigned kPdfSeconds = 10;
#endif

// The rule stays bounded whatever a file holds: each hostile PDF is refused from its file and from
// its bytes (as the authority's reply is checked), the reason naming the cap it passed, in a child
// bounded as above (read unbounded, each took gigabytes or seconds, some without end): past either
// bound the child dies and the case fails.
TEST_F(WholePdfDeathTest, HostilePdfsAreRefusedWithinTheCaps)
{
    constexpr uint64_t kHeadroom = kPdfHeadroom;
    constexpr unsigned kSeconds = kPdfSeconds;
    TestHome home;
    const QString whole = home.Path(QStringLiteral("intreg.pdf"));
    TestHome::WriteFile(whole, PdfBytes("Factura F1"));
    const QString path = home.Path(QStringLiteral("ostil.pdf"));
    for (const HostilePdf& hostile : HostilePdfs()) {
        SCOPED_TRACE(hostile.what);
        const QByteArray bytes = hostile.make();
        TestHome::WriteFile(path, bytes);
        const std::string said = std::string("\\[[^]]*") + hostile.refusal + "[^]]*\\]";
        EXPECT_EXIT(
            {
                // The rule's module and libqpdf are opened before the bounds are set.
                if (!IsWholePdf(whole))
                    std::_Exit(2);
                BoundThisProcess(kHeadroom, kSeconds);
                const std::string fromFile = PdfFault(path).toStdString();
                const std::string fromBytes = WholePdfBytesFault(bytes.constData(), size_t(bytes.size()));
                std::fprintf(stderr, "[%s] [%s]\n", fromFile.c_str(), fromBytes.c_str());
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), said + " " + said);
    }
}

// The caps come from what reading costs, not from what an invoice holds: scans without loss, a long
// document, thousands of invoices merged, Flate data whose checksum alone is wrong (viewers show
// it) are whole, from their file and from their bytes, within the same bounds as the hostile ones.
// Flate data cut short is not.
TEST_F(WholePdfDeathTest, HonestPdfsPassWithinTheSameBounds)
{
    TestHome home;
    const QString whole = home.Path(QStringLiteral("intreg.pdf"));
    TestHome::WriteFile(whole, PdfBytes("Factura F1"));
    const QString path = home.Path(QStringLiteral("scanare.pdf"));
    for (const HonestPdf& honest : HonestPdfs()) {
        SCOPED_TRACE(honest.what);
        const QByteArray bytes = honest.make();
        TestHome::WriteFile(path, bytes);
        EXPECT_EXIT(
            {
                if (!IsWholePdf(whole))
                    std::_Exit(2);
                BoundThisProcess(kPdfHeadroom, kPdfSeconds);
                const std::string fromFile = PdfFault(path).toStdString();
                const std::string fromBytes = WholePdfBytesFault(bytes.constData(), size_t(bytes.size()));
                std::fprintf(stderr, "[%s] [%s]\n", fromFile.c_str(), fromBytes.c_str());
                std::_Exit(fromFile.empty() && fromBytes.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "\\[\\] \\[\\]");
    }
    const QByteArray cut = CutFlatePdf();
    TestHome::WriteFile(path, cut);
    EXPECT_TRUE(PdfFault(path).startsWith(QStringLiteral("flux Flate incomplet"))) << PdfFault(path).toStdString();
    EXPECT_FALSE(IsWholePdfBytes(cut));
}

// The rule's module beside the program, missing, empty, of another architecture or whole: without
// a module that loads, every PDF is refused with a reason that names the module and why, and the
// program goes on (it once ended with one line on stderr).
TEST(WholePdfModule, AModuleThatCannotBeLoadedIsNamedAndRefusesEveryPdf)
{
    TestHome home;
    const QString pdf = home.Path(QStringLiteral("factura.pdf"));
    TestHome::WriteFile(pdf, PdfBytes("Factura F1"));
    const QString folder = home.Path(QStringLiteral("program"));
    QDir().mkpath(folder);
    const QString probe = folder + QStringLiteral("/wholepdf_probe");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TIVRA_WHOLEPDF_PROBE), probe));
    const QString module = folder + QStringLiteral("/libtivra-wholepdf.so");
    QByteArray foreign = TestHome::ReadFile(QStringLiteral(TIVRA_WHOLEPDF_MODULE_FILE));
    ASSERT_GT(foreign.size(), 20);
    foreign[18] = char(183); // the machine: AArch64
    foreign[19] = 0;
    struct Case
    {
        const char* what;
        std::optional<QByteArray> module;
        QString said;
    };
    const QList<Case> cases = {
        {"missing", std::nullopt,
         QStringLiteral("verificarea PDF nu se poate face: cannot load libtivra-wholepdf.so: libtivra-wholepdf.so: "
                        "cannot open shared object file")},
        {"empty", QByteArray(),
         QStringLiteral("verificarea PDF nu se poate face: cannot load ") + module + QStringLiteral(": ") + module +
             QStringLiteral(": file too short")},
        {"of another architecture", foreign,
         QStringLiteral("verificarea PDF nu se poate face: cannot load ") + module + QStringLiteral(": ") + module},
        {"whole", TestHome::ReadFile(QStringLiteral(TIVRA_WHOLEPDF_MODULE_FILE)), QStringLiteral("whole")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(module);
        if (c.module)
            TestHome::WriteFile(module, *c.module);
        QProcess process;
        process.start(probe, {pdf});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QString said = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        EXPECT_TRUE(said.startsWith(c.said)) << said.toStdString();
    }
}

// A converter stopped at its time limit or dying half-way through a PDF leaves nothing beside the
// invoice; in a folder run, what it finished before is kept.
TEST_F(InvoiceTools, StoppedOrCrashingConverterLeavesNoHalfPdf)
{
    // Wide enough for the JVM to start and finish one invoice on a loaded machine.
    EnvVar limit("TIVRA_TOOL_TIMEOUT_SECONDS", "8");
    for (const char* name : {"f_halfhang.xml", "f_halfcrash.xml"}) {
        const QString xml = Invoice(QString::fromLatin1(name));
        EXPECT_EQ(ConvertXmlToPdf(dm, xml), "Eroare transformare factura!!!") << name;
        EXPECT_FALSE(QFileInfo::exists(PdfPathFor(xml))) << name;
    }
    EXPECT_EQ(QDir(in).entryList(QDir::Files | QDir::Hidden), QStringList({"f_halfcrash.xml", "f_halfhang.xml"}));

    // A folder run: the first invoice is done, the second stops the converter half-way.
    const QString folder = home.Path(QStringLiteral("folder"));
    TestHome::WriteFile(folder + QStringLiteral("/a.xml"), "<Invoice/>");
    TestHome::WriteFile(folder + QStringLiteral("/b_halfhang.xml"), "<Invoice/>");
    EXPECT_EQ(ConvertFolderToPdf(dm, folder), "Nu se poate face conversia din xml in PDF!!!");
    EXPECT_TRUE(IsWholePdf(folder + QStringLiteral("/a.pdf")));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"a.pdf", "a.xml", "b_halfhang.xml"}));
    QFile::rename(folder + QStringLiteral("/b_halfhang.xml"), folder + QStringLiteral("/c_halfcrash.xml"));
    EXPECT_EQ(ConvertFolderToPdf(dm, folder), "Nu se poate face conversia din xml in PDF!!!");
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/c_halfcrash.pdf")));
    // The converter's private copies are gone.
    EXPECT_EQ(QDir(dm.TempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(InvoiceTools, HalfPdfIsReplacedAndAFolderIsNeverAPdf)
{
    // Half a PDF left by an earlier run is made again.
    const QString broken = Invoice(QStringLiteral("f1.xml"));
    TestHome::WriteFile(in + QStringLiteral("/f1.pdf"), "%PDF-1.4\n1 0 obj");
    EXPECT_EQ(ConvertXmlToPdf(dm, broken), in + QStringLiteral("/f1.pdf"));
    EXPECT_TRUE(IsWholePdf(in + QStringLiteral("/f1.pdf")));

    const QString shadowed = Invoice(QStringLiteral("f2.xml"));
    QDir().mkpath(in + QStringLiteral("/f2.pdf"));
    EXPECT_EQ(ConvertXmlToPdf(dm, shadowed), "Eroare transformare factura!!!");
    EXPECT_TRUE(QFileInfo(in + QStringLiteral("/f2.pdf")).isDir());

    // A folder run replaces the PDFs it made before, as the converter itself does; the status
    // names the invoices' folder, not the private copies.
    const QByteArray old = PdfBytes("old");
    TestHome::WriteFile(in + QStringLiteral("/f1.pdf"), old);
    EXPECT_EQ(ConvertFolderToPdf(dm, in), "");
    EXPECT_NE(TestHome::ReadFile(in + QStringLiteral("/f1.pdf")), old);
    EXPECT_TRUE(IsWholePdf(in + QStringLiteral("/f1.pdf")));
    EXPECT_EQ(shell.statusHistory.filter(QStringLiteral("Convertesc facturile")),
              QStringList{QStringLiteral("Convertesc facturile in PDF din  ") + in});
}

// What the converter writes that is no whole PDF (15 bytes with header and end marker, each of the
// damaged PDFs) is never placed: one invoice gets no PDF, a folder run keeps the older PDFs it
// would have replaced. Every PDF refused is named with why, in the message and in one row of the
// error journal.
TEST_F(InvoiceTools, ConverterOutputThatIsNoWholePdfIsRefusedAndNamed)
{
    const QString head = QStringLiteral("Convertorul a scris fisiere PDF care nu sunt intregi; nu au fost folosite:");
    const QString one = Invoice(QStringLiteral("f_tiny.xml"));
    const QString single = ConvertXmlToPdf(dm, one);
    const QString named = head + QStringLiteral("\n") + PdfPathFor(one) + QStringLiteral(": ");
    EXPECT_TRUE(single.startsWith(QStringLiteral("Eroare transformare factura!!!\n") + named)) << single.toStdString();
    EXPECT_FALSE(QFileInfo::exists(PdfPathFor(one)));
    EXPECT_EQ(Journal(), QStringList{single.section(QLatin1Char('\n'), 1)});

    const QString folder = home.Path(QStringLiteral("folder"));
    const QByteArray older = PdfBytes("older");
    QStringList refused{folder + QStringLiteral("/a_tiny.pdf")};
    TestHome::WriteFile(folder + QStringLiteral("/a_tiny.xml"), "<Invoice/>");
    TestHome::WriteFile(folder + QStringLiteral("/a_tiny.pdf"), older);
    const QList<DamagedPdf> damaged = DamagedPdfs();
    for (int i = 0; i < damaged.size(); ++i) {
        const QString name = folder + QStringLiteral("/d%1").arg(i);
        TestHome::WriteFile(name + QStringLiteral(".xml"),
                            "<Invoice><pdf>" + damaged[i].bytes.toBase64() + "</pdf></Invoice>");
        TestHome::WriteFile(name + QStringLiteral(".pdf"), older);
        refused << name + QStringLiteral(".pdf");
    }
    TestHome::WriteFile(folder + QStringLiteral("/z.xml"), "<Invoice/>");
    const QString result = ConvertFolderToPdf(dm, folder);
    const QStringList lines = result.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), refused.size() + 1) << result.toStdString();
    EXPECT_EQ(lines[0], head);
    for (int i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "tiny" : damaged[i - 1].what);
        EXPECT_TRUE(lines[i + 1].startsWith(refused[i] + QStringLiteral(": "))) << lines[i + 1].toStdString();
        EXPECT_GT(lines[i + 1].size(), refused[i].size() + 2);
        // Not the converter's private copy: the user knows the PDF by its place beside the invoice.
        EXPECT_FALSE(lines[i + 1].contains(dm.TempFolder)) << lines[i + 1].toStdString();
        EXPECT_EQ(TestHome::ReadFile(refused[i]), older);
    }
    EXPECT_TRUE(IsWholePdf(folder + QStringLiteral("/z.pdf")));
    EXPECT_EQ(Journal(), QStringList({Journal().value(0), result}));
}

// Our own reader takes an invoice before any Java tool sees it: a document type declaration (an
// external entity that would read another file), a file past the size limit, text that is no XML
// or a pipe never reach the validator or the converter. Each gets a private copy of the bytes
// checked.
TEST_F(InvoiceTools, ToolsGetOnlyWhatOurReaderTook)
{
    const QString runs = home.Path(QStringLiteral("runs.log"));
    EnvVar standinLog("STANDIN_LOG", runs.toUtf8());
    const QString secret = home.Path(QStringLiteral("secret.txt"));
    TestHome::WriteFile(secret, "parola contabilului");
    const QString refused = kXmlFileErrorText;
    const struct
    {
        const char* name;
        QByteArray bytes; // none: a pipe
        QString reason;   // "" where only the start of the text is ours
    } cases[] = {
        {"f_entity.xml",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE Invoice [<!ENTITY x SYSTEM \"file://" + secret.toUtf8() +
             "\">]>\n<Invoice>&x;</Invoice>\n",
         "Declaratiile DOCTYPE si entitatile nu sunt permise"},
        {"f_big.xml", "<Invoice>" + QByteArray(10 * 1024 * 1024, ' ') + "</Invoice>", "Fisierul depaseste 10 MB"},
        {"f_text.xml", "Factura nr. 1", QString()},
        {"f_pipe.xml", QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString xml = in + QLatin1Char('/') + QString::fromLatin1(c.name);
        if (c.bytes.isEmpty())
            ASSERT_EQ(::mkfifo(QFile::encodeName(xml).constData(), 0600), 0);
        else
            TestHome::WriteFile(xml, c.bytes);
        const QString answer = ValidateInvoiceXml(dm, xml, true);
        EXPECT_TRUE(answer.startsWith(refused)) << answer.toStdString();
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(answer, refused + c.reason);
        }
        EXPECT_FALSE(IsPositiveAnswer(answer));
        EXPECT_EQ(ConvertXmlToPdf(dm, xml), "Eroare transformare factura!!!");
        EXPECT_FALSE(QFileInfo::exists(PdfPathFor(xml)));
        EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/raspuns/") + c.name + QStringLiteral("_raspuns.txt")));
    }
    EXPECT_EQ(RunLog(runs), QStringList()) << "no tool ran";

    // A folder run converts what our reader takes, and names what it refused.
    const QString good = Invoice(QStringLiteral("f_good.xml"));
    QFile::remove(in + QStringLiteral("/f_big.xml"));
    QFile::remove(in + QStringLiteral("/f_pipe.xml"));
    QFile::remove(in + QStringLiteral("/f_text.xml"));
    const QString folderResult = ConvertFolderToPdf(dm, in);
    EXPECT_EQ(folderResult, refused +
                                QStringLiteral("Declaratiile DOCTYPE si entitatile nu sunt permise\nPentru fisierul ") +
                                in + QStringLiteral("/f_entity.xml"));
    EXPECT_TRUE(IsWholePdf(PdfPathFor(good)));
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/f_entity.pdf")));

    const QStringList ran = RunLog(runs);
    ASSERT_EQ(ran.size(), 1);
    EXPECT_TRUE(ran.front().startsWith(dm.TempFolder)) << ran.front().toStdString();
    EXPECT_EQ(QDir(dm.TempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // The invoice our reader took is validated, from a private copy of the bytes read, under its
    // own name; the copy goes afterwards.
    EXPECT_EQ(ValidateInvoiceXml(dm, good, true), "ok");
    const QStringList validated = RunLog(runs).mid(1);
    ASSERT_EQ(validated.size(), 1);
    EXPECT_TRUE(validated[0].startsWith(dm.TempFolder + QStringLiteral("/val-"))) << qPrintable(validated[0]);
    EXPECT_TRUE(validated[0].endsWith(QStringLiteral("/f_good.xml"))) << qPrintable(validated[0]);
    EXPECT_EQ(QDir(dm.TempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

} // namespace

// A tool that fails by itself (a damaged jar here): the caller gets the usual failure text, and the
// error journal gets it too with the tool's own first lines; a failure the journal still shows is
// not written again, however often the scans meet it.
TEST_F(InvoiceTools, ToolThatFailsByItselfLeavesItsOwnWordsInTheJournal)
{
    const auto journal = [this]() {
        QStringList rows;
        for (const SqlRow& row :
             dm.db.Select(QStringLiteral("select tip from log where acces='Eroare' order by rowid")))
            rows << row.Value(QStringLiteral("tip")).toString();
        return rows;
    };
    const QString duk = dm.AppFolder + QStringLiteral("duk/");
    TestHome::WriteFile(duk + kValidatorFolder + QStringLiteral("/DUKIntegrator.jar"), "PK\x03\x04 nu este o arhiva");
    TestHome::WriteFile(duk + kPdfToolFolder + QStringLiteral("/dist/xmltopdfinv.jar"), "PK\x03\x04 nici aceasta");
    const struct
    {
        const char* tool;
        std::function<QString()> run;
        const char* failure;
    } cases[] = {
        {"DUKIntegrator.jar", [&]() { return ValidateInvoiceXml(dm, Invoice(QStringLiteral("f1.xml")), true); },
         "Eroare validare factura!!!"},
        {"xmltopdfinv.jar", [&]() { return ConvertXmlToPdf(dm, Invoice(QStringLiteral("f2.xml"))); },
         "Eroare transformare factura!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const qsizetype before = journal().size();
        EXPECT_EQ(c.run(), QString::fromLatin1(c.failure));
        const QStringList rows = journal().mid(before);
        ASSERT_EQ(rows.size(), 1) << qPrintable(journal().join(QStringLiteral(" | ")));
        const QStringList lines = rows[0].split(QLatin1Char('\n'));
        EXPECT_EQ(lines.value(0), QString::fromLatin1(c.failure));
        EXPECT_EQ(lines.value(1), QString::fromLatin1(c.tool) + QStringLiteral(", cod de iesire 1:"));
        // Java's own words about the damaged jar.
        EXPECT_TRUE(lines.value(2).contains(QStringLiteral("jarfile"), Qt::CaseInsensitive)) << qPrintable(rows[0]);
        EXPECT_TRUE(lines.value(2).contains(QString::fromLatin1(c.tool))) << qPrintable(rows[0]);
        EXPECT_EQ(c.run(), QString::fromLatin1(c.failure));
        EXPECT_EQ(journal().size(), before + 1) << "the same failure is kept once";
    }
    // Cleared from the journal, the failure is written again when it comes back.
    dm.db.Execute(QStringLiteral("update log set sters=1 where acces='Eroare'"));
    ValidateInvoiceXml(dm, Invoice(QStringLiteral("f3.xml")), true);
    EXPECT_EQ(dm.db.Scalar(QStringLiteral("select count(*) from log where acces='Eroare' and sters=0")).toInt(), 1);

    // A validator that refuses the invoice has not failed: nothing goes to the journal.
    InstallTools(dm.AppFolder);
    dm.db.Execute(QStringLiteral("update log set sters=1 where acces='Eroare'"));
    EXPECT_EQ(ValidateInvoiceXml(dm, Invoice(QStringLiteral("f_reject.xml")), true),
              "E1 valoare gresita\n\nE2 lipseste cumparatorul");
    EXPECT_EQ(dm.db.Scalar(QStringLiteral("select count(*) from log where acces='Eroare' and sters=0")).toInt(), 0);
}
