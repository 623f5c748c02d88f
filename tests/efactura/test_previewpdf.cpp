// The viewer program PreviewPDF, run for real (offscreen): it shows a PDF until it is closed, ends
// with an error for what it cannot show, and is what "Detalii" starts to show a converted invoice.
#include "efactura/pdfview.h"

#include <signal.h>
#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include "efactura/roadfixture.h"
#include "tools/javastandins.h"

using namespace road;
using namespace standins;

namespace {

const QString kProgram = QStringLiteral(TIVRA_BINARY_DIR "/src/app/PreviewPDF");

// A one-page invoice as the authority's service renders it, more or less.
QByteArray InvoicePdf(const QString& number)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("f.pdf");
    {
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(150);
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(28);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRect(100, 100, 1000, 120), Qt::AlignLeft, QStringLiteral("Factura ") + number);
        font.setPointSize(14);
        font.setBold(false);
        painter.setFont(font);
        painter.drawText(QRect(100, 260, 1000, 300), Qt::AlignLeft,
                         QStringLiteral("Furnizor: Furnizor SRL (RO12345678)\nClient: Client SRL (RO87654321)\n"
                                        "Data: 2026-11-30\nTotal: 119.00 RON"));
        painter.drawRect(QRect(100, 600, 1000, 400));
    }
    return TestHome::ReadFile(path);
}

// The share of a picture that is clearly not background.
double InkShare(const QImage& image)
{
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                ++ink;
    return double(ink) / double(image.width() * image.height());
}

struct ViewerRun
{
    int exitCode = -1;
    bool finished = false;
    QByteArray errors;
};
ViewerRun RunViewer(const QStringList& arguments, const QMap<QString, QString>& environment = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TIVRA_BATCH_MESSAGES", "1");
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(kProgram, arguments);
    ViewerRun run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.errors = process.readAllStandardError();
    return run;
}

TEST(PreviewPdfProgram, ShowsTheInvoiceUntilItIsClosed)
{
    TestHome home;
    const QString pdf = home.Path("F1.pdf");
    TestHome::WriteFile(pdf, InvoicePdf("F1"));

    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    viewer.setProcessEnvironment(env);
    viewer.start(kProgram, {pdf});
    ASSERT_TRUE(viewer.waitForStarted());
    // Nobody closes it: it keeps running.
    EXPECT_FALSE(viewer.waitForFinished(3000));
    viewer.terminate();
    EXPECT_TRUE(viewer.waitForFinished(30000));

    // A picture of what it shows: the page is drawn.
    const QString shot = home.Path("shot.png");
    const ViewerRun run = RunViewer({pdf}, {{"TIVRA_SCREENSHOT", shot}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(InkShare(image), 0.002);
}

TEST(PreviewPdfProgram, WhatItCannotShowEndsWithAnError)
{
    TestHome home;
    TestHome::WriteFile(home.Path("text.pdf"), "eroare: nu este un PDF");
    const QByteArray fifo = QFile::encodeName(home.Path("fifo.pdf"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    const struct
    {
        QStringList arguments;
        int exitCode;
    } cases[] = {
        {{}, 2},
        {{home.Path("a.pdf"), home.Path("b.pdf")}, 2},
        {{home.Path("missing.pdf")}, 1},
        {{home.Path("text.pdf")}, 1},
        {{home.Path("fifo.pdf")}, 1},
        {{home.Path("")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ViewerRun run = RunViewer(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

// Showing a PDF is bounded (a picture it asks to draw at gigapixels once took a gigabyte and
// minutes): the running viewer's own limits say so. Past one (the processor time's signal, or the
// abort or fault of what runs out of memory) it starts itself afresh, the limits lifted, to say
// why, and ends with code 3.
TEST(PreviewPdfProgram, ShowingIsBoundedAndStoppingSaysWhy)
{
    TestHome home;
    const QString pdf = home.Path("F1.pdf");
    TestHome::WriteFile(pdf, InvoicePdf("F1"));
    const struct
    {
        int signal;
        QString said;
    } cases[] = {
        {SIGXCPU, "Fisierul PDF nu poate fi afisat: desenarea lui a depasit 30 s de procesor\n" + pdf},
        {SIGABRT, "Fisierul PDF nu poate fi afisat: desenarea lui a depasit 512 MB de memorie\n" + pdf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        QProcess viewer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TIVRA_BATCH_MESSAGES", "1");
        viewer.setProcessEnvironment(env);
        viewer.start(kProgram, {pdf});
        ASSERT_TRUE(viewer.waitForStarted());
        // The bounds are set before the document is read.
        const QString limitsFile = QStringLiteral("/proc/%1/limits").arg(viewer.processId());
        QMap<QString, QString> soft;
        for (int i = 0; i < 300 && soft.value("Max cpu time", "unlimited") == "unlimited"; ++i) {
            viewer.waitForFinished(100);
            QFile limits(limitsFile);
            if (!limits.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : limits.readAll().split('\n')) {
                const QString text = QString::fromLatin1(line);
                if (text.startsWith("Max cpu time") || text.startsWith("Max address space"))
                    soft[text.left(25).trimmed()] = text.mid(26).simplified().section(' ', 0, 0);
            }
        }
        EXPECT_NE(soft.value("Max cpu time", "unlimited"), "unlimited");
        const qulonglong space = soft.value("Max address space").toULongLong();
        EXPECT_GT(space, 512ull << 20);
        // The bound is what the viewer holds at its start plus its room for drawing, so it is
        // measured against what it holds now (a sanitizer's shadow memory counts in both).
        qulonglong held = 0;
        QFile status(QStringLiteral("/proc/%1/status").arg(viewer.processId()));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmSize:"))
                    held = QString::fromLatin1(line.mid(7)).simplified().section(' ', 0, 0).toULongLong() << 10;
            }
        }
        ASSERT_GT(held, 0u);
        EXPECT_GE(space, held);
        EXPECT_LT(space - held, 1ull << 30);

        ::kill(pid_t(viewer.processId()), c.signal);
        ASSERT_TRUE(viewer.waitForFinished(30000));
        EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(viewer.exitCode(), 3);
        const QString errors = QString::fromUtf8(viewer.readAllStandardError());
        EXPECT_TRUE(errors.trimmed().endsWith(c.said)) << errors.toStdString();
    }
}

class RealViewer : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        UseBearer();
        InstallTools(dm->AppFolder);
        ASSERT_TRUE(QFile::copy(kProgram, dm->AppFolder + "PreviewPDF"));
    }
};

TEST_F(RealViewer, ShowInvoicePdfOpensTheConvertedInvoice)
{
    // The offline converter makes nothing for this name: the authority's service renders it.
    emulator.Reply("POST", kApi, "/prod/FCTEL/rest/transformare/FACT1/DA",
                   EmulatorReply::Bytes(InvoicePdf("F-1001"), "application/pdf"));
    const QString xml = home.Path("in/F-1001-nopdf.xml");
    TestHome::WriteFile(xml, Invoice("F-1001"));
    // The viewer takes its picture and ends by itself, as if the user had closed it.
    const QString shot = QStringLiteral(TIVRA_BINARY_DIR "/test-output/previewpdf-invoice.png");
    QFile::remove(shot);
    QDir().mkpath(QFileInfo(shot).path());
    EnvVar screenshot{"TIVRA_SCREENSHOT", shot.toUtf8()};
    EnvVar platform{"QT_QPA_PLATFORM", "offscreen"};

    EXPECT_EQ(ShowInvoicePdf(main, xml), "ok");

    EXPECT_TRUE(shell.messages.isEmpty());
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(InkShare(image), 0.002);
    // The PDF was made for this view only.
    EXPECT_FALSE(QFileInfo::exists(home.Path("in/F-1001-nopdf.pdf")));
}

} // namespace
