// The merge program: the PDF files of a folder, in name order, into one file; never its own
// previous output; nothing written when an input is no whole PDF or the output cannot be written
// whole. Read back with qpdf and pdftotext.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/fulldisk.h"
#include "support/hostilepdfs.h"
#include "support/pdfbytes.h"
#include "support/qtprint.h"
#include "support/testenv.h"
#include "tools/invoicetools.h"

namespace {

const QString kProgram = QStringLiteral(TIVRA_BINARY_DIR "/src/app/MergePDF");

// A PDF of `pages` pages, each showing `label` and its page number.
void WritePdf(const QString& path, const QString& label, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    for (int i = 1; i <= pages; ++i) {
        if (i > 1)
            writer.newPage();
        painter.drawText(QPointF(200, 400), QStringLiteral("%1-%2").arg(label).arg(i));
    }
}

struct MergeRun
{
    int exitCode = -1;
    QString error;
};

MergeRun Merge(const QStringList& arguments)
{
    QProcess process;
    process.start(kProgram, arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// MergePDF with 320 MB of address space (its libraries take about 20 of them, reading one PDF may
// take about 200) and 10 s of processor time: past either it dies. AddressSanitizer maps terabytes
// for itself and runs slower, so under it only the time is bounded, at 60 s.
MergeRun MergeBounded(const QStringList& arguments)
{
    QProcess process;
    process.setChildProcessModifier([] {
#if defined(__SANITIZE_ADDRESS__)
        const rlimit cpu{60, 61};
#else
        const rlimit memory{rlim_t(320) << 20, rlim_t(320) << 20};
        setrlimit(RLIMIT_AS, &memory);
        const rlimit cpu{10, 11};
#endif
        setrlimit(RLIMIT_CPU, &cpu);
    });
    process.start(kProgram, arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "MergePDF died";
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

int PageCount(const QString& pdf)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), pdf});
    qpdf.waitForFinished(60000);
    return qpdf.exitCode() == 0 ? QString::fromUtf8(qpdf.readAllStandardOutput()).trimmed().toInt() : -1;
}

QStringList PageTexts(const QString& pdf)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    pdftotext.waitForFinished(60000);
    QStringList pages;
    for (const QString& page : QString::fromUtf8(pdftotext.readAllStandardOutput()).split(QLatin1Char('\f')))
        if (!page.trimmed().isEmpty())
            pages << page.trimmed();
    return pages;
}

class MergePdfTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }
};

TEST_F(MergePdfTest, MergesThePdfsOfTheFolderInNameOrderButNotItsOwnOutput)
{
    WritePdf(Path(QStringLiteral("b.pdf")), QStringLiteral("B"), 2);
    WritePdf(Path(QStringLiteral("a.pdf")), QStringLiteral("A"), 1);
    WritePdf(Path(QStringLiteral("c.PDF")), QStringLiteral("C"), 1);
    WritePdf(Path(QStringLiteral("FACTURI.pdf")), QStringLiteral("OLD"), 3);
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    WritePdf(Path(QStringLiteral("sub/d.pdf")), QStringLiteral("D"), 1);
    TestHome::WriteFile(Path(QStringLiteral("note.txt")), "not a pdf");

    const QString output = Path(QStringLiteral("FACTURI.pdf"));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const MergeRun result = Merge({dir.path(), output});
        EXPECT_EQ(result.exitCode, 0) << result.error.toStdString();
        EXPECT_EQ(PageCount(output), 4);
        EXPECT_EQ(PageTexts(output), QStringList({"A-1", "B-1", "B-2", "C-1"}));
    }
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral(".part")));
}

TEST_F(MergePdfTest, FailuresWriteNothingAndSayWhy)
{
    const QString output = Path(QStringLiteral("FACTURI.pdf"));

    // No PDF in the folder.
    MergeRun result = Merge({dir.path(), output});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_TRUE(result.error.contains(QStringLiteral("Niciun fisier PDF"))) << result.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));

    // A damaged input: nothing is merged, the file is named (the table below has every kind).
    WritePdf(Path(QStringLiteral("a.pdf")), QStringLiteral("A"), 1);
    TestHome::WriteFile(Path(QStringLiteral("stricat.pdf")), "%PDF-1.4\nthis is no pdf at all\n");
    result = Merge({dir.path(), output});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.error.contains(QStringLiteral("stricat.pdf"))) << result.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));
    QFile::remove(Path(QStringLiteral("stricat.pdf")));

    // An output that cannot be written.
    result = Merge({dir.path(), Path(QStringLiteral("lipsa/FACTURI.pdf"))});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.pdf"});

    // Something that is no file where the output is written aside: left as it was.
    QDir(dir.path()).mkpath(QStringLiteral("FACTURI.pdf.part/keep"));
    result = Merge({dir.path(), output});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_TRUE(result.error.contains(QStringLiteral("FACTURI.pdf nu poate fi scris: Is a directory")))
        << result.error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("FACTURI.pdf.part/keep"))));
    EXPECT_FALSE(QFileInfo::exists(output));

    // Wrong arguments.
    EXPECT_EQ(Merge({dir.path()}).exitCode, 2);
    EXPECT_EQ(Merge({Path(QStringLiteral("nu-exista")), output}).exitCode, 2);
}

// One rule for a whole PDF: every damaged PDF that placing beside an invoice refuses, the merge
// refuses as well, naming it, and the earlier merge stays as it was. A PDF with an embedded font
// and a picture that decode passes both.
TEST_F(MergePdfTest, DamagedPdfsAreRefusedAlikeByPlacingAndMerging)
{
    const QString output = Path(QStringLiteral("FACTURI.pdf"));
    const QString input = Path(QStringLiteral("stricat.pdf"));
    WritePdf(Path(QStringLiteral("a.pdf")), QStringLiteral("A"), 1);
    WritePdf(output, QStringLiteral("OLD"), 3);
    const QByteArray older = TestHome::ReadFile(output);
    for (const DamagedPdf& damaged : DamagedPdfs()) {
        SCOPED_TRACE(damaged.what);
        TestHome::WriteFile(input, damaged.bytes);
        EXPECT_FALSE(IsWholePdf(input));
        EXPECT_FALSE(IsWholePdfBytes(damaged.bytes));
        const MergeRun result = Merge({dir.path(), output});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("Fisierul stricat.pdf nu poate fi citit: ")))
            << result.error.toStdString();
        EXPECT_EQ(TestHome::ReadFile(output), older);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"a.pdf", "FACTURI.pdf", "stricat.pdf"}));
    }

    PdfBytesOptions dressed;
    dressed.pages = 2;
    dressed.picture = true;
    dressed.embeddedFont = true;
    TestHome::WriteFile(input, PdfBytes(dressed));
    EXPECT_TRUE(IsWholePdf(input));
    const MergeRun result = Merge({dir.path(), output});
    EXPECT_EQ(result.exitCode, 0) << result.error.toStdString();
    EXPECT_EQ(PageCount(output), 3);
}

// Bounded whatever an input holds: each hostile PDF is refused by placing and by the merge alike,
// naming the cap it passed, the merge within 128 MB and 10 s (read unbounded, each took gigabytes
// or seconds, some without end); the earlier merge stays as it was.
TEST_F(MergePdfTest, HostilePdfsAreRefusedWithinTheCapsAlikeByPlacingAndMerging)
{
    const QString output = Path(QStringLiteral("FACTURI.pdf"));
    const QString input = Path(QStringLiteral("ostil.pdf"));
    WritePdf(Path(QStringLiteral("a.pdf")), QStringLiteral("A"), 1);
    WritePdf(output, QStringLiteral("OLD"), 3);
    const QByteArray older = TestHome::ReadFile(output);
    for (const HostilePdf& hostile : HostilePdfs()) {
        SCOPED_TRACE(hostile.what);
        TestHome::WriteFile(input, hostile.make());
        const QString refusal = QString::fromLatin1(hostile.refusal);
        EXPECT_TRUE(PdfFault(input).contains(refusal)) << PdfFault(input).toStdString();
        const MergeRun result = MergeBounded({dir.path(), output});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("Fisierul ostil.pdf nu poate fi citit: ")) &&
                    result.error.contains(refusal))
            << result.error.toStdString();
        EXPECT_EQ(TestHome::ReadFile(output), older);
        EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral(".part")));
    }
}

// Ordinary invoices merge within the same bounds: 700 invoices of three pages (a merged list longer
// than any one document may be), one whose pages go through every lossless filter (their text read
// back from the merged file as written), one a writer stored with its objects in compressed streams.
TEST_F(MergePdfTest, OrdinaryInvoicesMergeWithinTheSameBounds)
{
    constexpr int kInvoices = 700;
    PdfBytesOptions invoice;
    invoice.pages = 3;
    for (int i = 1; i <= kInvoices; ++i) {
        invoice.text = "Factura FCT-2024-" + QByteArray::number(i).rightJustified(6, '0') +
                       " SC Lumina Blanda SRL RO1234567890123 total 1234567890,12 lei";
        TestHome::WriteFile(Path(QStringLiteral("f%1.pdf").arg(i, 3, 10, QLatin1Char('0'))), PdfBytes(invoice));
    }
    QList<QByteArray> texts;
    TestHome::WriteFile(Path(QStringLiteral("x-filtre.pdf")), FilteredPagesPdf(&texts));
    const QString written = Path(QStringLiteral("scris.pdf"));
    WritePdf(written, QStringLiteral("Factura FCT-2024-000999 Ștefănescu"), 2);
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"),
               {QStringLiteral("--object-streams=generate"), written, Path(QStringLiteral("y-compact.pdf"))});
    ASSERT_TRUE(qpdf.waitForFinished(60000));
    ASSERT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardError().toStdString();
    QFile::remove(written);
    EXPECT_TRUE(TestHome::ReadFile(Path(QStringLiteral("y-compact.pdf"))).contains("/ObjStm"));

    const QString output = Path(QStringLiteral("FACTURI.pdf"));
    const MergeRun result = MergeBounded({dir.path(), output});
    ASSERT_EQ(result.exitCode, 0) << result.error.toStdString();
    const int pages = 3 * kInvoices + int(texts.size()) + 2;
    EXPECT_EQ(PageCount(output), pages);
    const QStringList shown = PageTexts(output);
    ASSERT_EQ(shown.size(), pages);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Factura FCT-2024-000001")));
    EXPECT_TRUE(shown[3 * kInvoices - 1].startsWith(QStringLiteral("Factura FCT-2024-000700")));
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(shown[3 * kInvoices + i], QString::fromLatin1(texts[i]));
    EXPECT_TRUE(shown.last().startsWith(QStringLiteral("Factura FCT-2024-000999 Ștefănescu")));
}

// `count` invoices of a page, f0000.pdf on, each naming its number.
void WriteInvoices(const QString& folder, int count)
{
    PdfBytesOptions invoice;
    for (int i = 0; i < count; ++i) {
        invoice.text = "Factura FCT-2024-" + QByteArray::number(i).rightJustified(6, '0') +
                       " SC Lumina Blanda SRL RO1234567890123 total 1234567890,12 lei";
        TestHome::WriteFile(folder + QStringLiteral("/f%1.pdf").arg(i, 4, 10, QLatin1Char('0')), PdfBytes(invoice));
    }
}

// MergePDF as a desktop session starts it, with room for 256 open files at most (a quarter of the
// usual): 3,000 invoices merge, and the list written passes the rule its inputs passed.
TEST_F(MergePdfTest, ThousandsOfInputsMergeWithFewOpenFiles)
{
    constexpr int kInvoices = 3000;
    WriteInvoices(dir.path(), kInvoices);
    const QString output = Path(QStringLiteral("FACTURI.pdf"));
    QProcess process;
    process.setChildProcessModifier([] {
        const rlimit files{256, 256};
        setrlimit(RLIMIT_NOFILE, &files);
    });
    process.start(kProgram, {dir.path(), output});
    ASSERT_TRUE(process.waitForFinished(300000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(PageCount(output), kInvoices);
    EXPECT_EQ(PdfFault(output), QString());
    const QStringList shown = PageTexts(output);
    ASSERT_EQ(shown.size(), kInvoices);
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Factura FCT-2024-000000")));
    EXPECT_TRUE(shown.last().startsWith(QStringLiteral("Factura FCT-2024-002999")));
}

// Whatever bears a PDF's name in the folder is an input: a folder or a FIFO so named stops the merge,
// named with why (at once: the FIFO is not waited on), and the earlier merge stays as it was.
TEST_F(MergePdfTest, AFolderOrAFifoNamedPdfIsNamedWithWhy)
{
    const QString output = Path(QStringLiteral("FACTURI.pdf"));
    WritePdf(Path(QStringLiteral("a.pdf")), QStringLiteral("A"), 1);
    WritePdf(output, QStringLiteral("OLD"), 3);
    const QByteArray older = TestHome::ReadFile(output);
    QDir(dir.path()).mkdir(QStringLiteral("dosar.pdf"));
    MergeRun result = Merge({dir.path(), output});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.error.trimmed(), QStringLiteral("Fisierul dosar.pdf nu poate fi citit: este un folder"));
    QDir(dir.path()).rmdir(QStringLiteral("dosar.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path(QStringLiteral("teava.pdf"))).constData(), 0600), 0);
    result = Merge({dir.path(), output});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.error.trimmed(),
              QStringLiteral("Fisierul teava.pdf nu poate fi citit: nu este un fisier obisnuit"));
    EXPECT_EQ(TestHome::ReadFile(output), older);
}

// The inputs are read, then their pages copied: between the two an input may vanish or be replaced
// (a later invoice written over it). Either is found when its pages are copied, the input named
// with why, and the earlier merge stays as it was. The merge is stopped as it reads the last inputs
// (the writer then has 2,000 inputs to copy before the one changed), the input changed, and let go on.
TEST_F(MergePdfTest, AnInputThatVanishesOrChangesDuringTheMergeIsNamed)
{
    constexpr int kInvoices = 3000;
    WriteInvoices(dir.path(), kInvoices);
    const QString output = Path(QStringLiteral("FACTURI.pdf"));
    WritePdf(output, QStringLiteral("OLD"), 3);
    const QByteArray older = TestHome::ReadFile(output);
    struct Case
    {
        const char* what;
        std::function<void(const QString&)> act;
        QString said;
    };
    const QList<Case> cases = {
        {"replaced", [](const QString& path) { TestHome::WriteFile(path, PdfBytes("Factura noua")); },
         QStringLiteral("fisierul s-a schimbat in timpul citirii")},
        {"removed", [](const QString& path) { QFile::remove(path); },
         QStringLiteral("fisierul nu mai poate fi deschis: No such file or directory")},
    };
    const QString touched = Path(QStringLiteral("f2000.pdf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess process;
        process.start(kProgram, {dir.path(), output});
        ASSERT_TRUE(process.waitForStarted());
        // The last inputs stay open while the first pages are copied.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(process.processId());
        const auto lastOpen = [&fds] {
            for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
                if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd).contains(QStringLiteral("/f29")))
                    return true;
            return false;
        };
        bool stopped = false;
        while (!stopped && !process.waitForFinished(1)) {
            if (lastOpen()) {
                ::kill(pid_t(process.processId()), SIGSTOP);
                stopped = true;
            }
        }
        ASSERT_TRUE(stopped);
        c.act(touched);
        ::kill(pid_t(process.processId()), SIGCONT);
        ASSERT_TRUE(process.waitForFinished(300000));
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()).trimmed(),
                  QStringLiteral("Fisierul f2000.pdf nu poate fi citit: ") + c.said);
        EXPECT_EQ(TestHome::ReadFile(output), older);
        EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral(".part")));
        WriteInvoices(dir.path(), kInvoices);
    }
}

// On a full disk (a small private one, or, where none can be mounted, a file size limit) the
// writes of the merged file fail: the earlier FACTURI.pdf stays as it was, nothing is left beside
// it, the exit code says so and the message gives the cause.
TEST_F(MergePdfTest, FullDiskKeepsTheEarlierMergeAndSaysWhy)
{
    const QString folder = Path(QStringLiteral("plin"));
    FullDisk disk(folder, 512);
    WritePdf(folder + QStringLiteral("/a.pdf"), QStringLiteral("A"), 2);
    WritePdf(folder + QStringLiteral("/b.pdf"), QStringLiteral("B"), 1);
    WritePdf(folder + QStringLiteral("/FACTURI.pdf"), QStringLiteral("OLD"), 3);
    const QByteArray older = TestHome::ReadFile(folder + QStringLiteral("/FACTURI.pdf"));
    disk.Fill();
    const MergeRun result = Merge({folder, folder + QStringLiteral("/FACTURI.pdf")});
    disk.Release();
    EXPECT_EQ(result.exitCode, 4);
    const QString cause = disk.Mounted() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
    EXPECT_EQ(result.error.trimmed(),
              QStringLiteral("Fisierul ") + folder + QStringLiteral("/FACTURI.pdf nu poate fi scris: ") + cause);
    EXPECT_EQ(TestHome::ReadFile(folder + QStringLiteral("/FACTURI.pdf")), older);
    EXPECT_EQ(disk.Entries(), QStringList({"FACTURI.pdf", "a.pdf", "b.pdf"}));
}

} // namespace
