// The merge program: the PDF files of a folder, in name order, into one file; never its own
// previous output; nothing written when an input cannot be read. Read back with qpdf and pdftotext.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/pdfbytes.h"
#include "support/qtprint.h"
#include "support/testenv.h"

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

    // A damaged input, also one qpdf could read only by repairing it or by copying a stream it
    // cannot decode (the page's content, or a picture it draws): nothing is merged, the file is
    // named.
    WritePdf(Path(QStringLiteral("a.pdf")), QStringLiteral("A"), 1);
    PdfBytesOptions badStream;
    badStream.filter = "FlateDecode";
    badStream.rawContent = "this is no deflated content stream";
    PdfBytesOptions badPicture;
    badPicture.damagedPicture = true;
    const QByteArray good = PdfBytes("B");
    QByteArray movedTable = good;
    const qsizetype number = good.indexOf("startxref\n") + 10;
    movedTable.replace(number, good.indexOf('\n', number) - number, "9");
    const struct
    {
        const char* what;
        QByteArray bytes;
    } damaged[] = {
        {"no pdf at all", "%PDF-1.4\nthis is no pdf at all\n"},
        {"content stream that does not inflate", PdfBytes(badStream)},
        {"picture that does not inflate", PdfBytes(badPicture)},
        {"table of contents pointing elsewhere", movedTable},
        {"cut", good.left(good.size() - 40)},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        TestHome::WriteFile(Path(QStringLiteral("stricat.pdf")), d.bytes);
        result = Merge({dir.path(), output});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.error.contains(QStringLiteral("stricat.pdf"))) << result.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"a.pdf", "stricat.pdf"}));
    }
    QFile::remove(Path(QStringLiteral("stricat.pdf")));

    // An output that cannot be written.
    result = Merge({dir.path(), Path(QStringLiteral("lipsa/FACTURI.pdf"))});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.pdf"});

    // Wrong arguments.
    EXPECT_EQ(Merge({dir.path()}).exitCode, 2);
    EXPECT_EQ(Merge({Path(QStringLiteral("nu-exista")), output}).exitCode, 2);
}

} // namespace
