// Invoices as PDF with real child processes: the stand-in converter jar on the system JVM, a
// stand-in viewer script in the application folder that records what it was given, and the
// emulator's conversion service for what the offline converter leaves.
#include "efactura/pdfview.h"

#include <QDir>
#include <QFile>

#include "efactura/invoicerows.h"
#include "efactura/onlinepdf.h"
#include "efactura/roadfixture.h"
#include "storage/log.h"
#include "support/pdfbytes.h"
#include "tools/invoicetools.h"
#include "tools/javastandins.h"

using namespace road;
using namespace standins;

namespace {

const QString kInvoicePath = QStringLiteral("/prod/FCTEL/rest/transformare/FACT1/DA");
const QByteArray kOnlinePdf = PdfBytes({.version = "1.7", .text = "from the authority"});
const QByteArray kUsersOwn = PdfBytes("the users own");

class PdfView : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        UseBearer();
        InstallTools(dm->AppFolder);
        emulator.SetDefault("POST", kApi, kInvoicePath, EmulatorReply::Bytes(kOnlinePdf, "application/pdf"));
    }

    // The stand-in viewer: records its folder and argument, and what the file held while it ran.
    void InstallViewer()
    {
        const QString script = dm->AppFolder + "PreviewPDF";
        TestHome::WriteFile(script, "#!/bin/sh\n"
                                    "echo \"$(pwd)|$#|$1|$(head -c 8 \"$1\")\" >> \"" +
                                        viewerLog.toUtf8() + "\"\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QStringList ViewerRuns() { return RunLog(viewerLog); }
    QStringList ConverterRuns() { return RunLog(converterLog); }
    QString Write(const QString& relative, const QByteArray& bytes)
    {
        const QString path = home.Path(relative);
        TestHome::WriteFile(path, bytes);
        return path;
    }
    // The viewer's record of one run.
    QString Viewed(const QString& pdf, const QByteArray& head = "%PDF-1.4")
    {
        return QDir::cleanPath(dm->AppFolder) + "|1|" + pdf + "|" + QString::fromLatin1(head.left(8));
    }

    QString viewerLog = home.Path("viewer.log");
    QString converterLog = home.Path("converter.log");
    EnvVar standinLog{"STANDIN_LOG", converterLog.toUtf8()};
};

TEST_F(PdfView, AShownPdfIsRemovedUnlessItBelongsToAReceivedInvoiceOrWasThereBefore)
{
    InstallViewer();
    const QString sent = Write("in/F1.xml", Invoice("F1"));
    const QString received = Write("data/eFactura/Primite/87654321_Client/5001.xml", Invoice("P1"));
    const QString own = Write("in/F2.xml", Invoice("F2"));
    Write("in/F2.pdf", kUsersOwn);

    EXPECT_EQ(ShowInvoicePdf(main, sent), "ok");
    EXPECT_EQ(ShowInvoicePdf(main, received), "ok");
    EXPECT_EQ(ShowInvoicePdf(main, own), "ok");

    EXPECT_EQ(ViewerRuns(), QStringList({Viewed(home.Path("in/F1.pdf")),
                                         Viewed(home.Path("data/eFactura/Primite/87654321_Client/5001.pdf")),
                                         Viewed(home.Path("in/F2.pdf"))}));
    EXPECT_FALSE(QFileInfo::exists(home.Path("in/F1.pdf")));
    EXPECT_TRUE(QFileInfo::exists(home.Path("data/eFactura/Primite/87654321_Client/5001.pdf")));
    EXPECT_EQ(TestHome::ReadFile(home.Path("in/F2.pdf")), kUsersOwn);
    EXPECT_EQ(ConverterRuns().size(), 2);
    EXPECT_TRUE(shell.messages.isEmpty());
}

TEST_F(PdfView, WithoutTheViewerThePdfIsMadeAndKept)
{
    const QString xml = Write("in/x.xml.d/F1.xml", Invoice("F1"));
    EXPECT_EQ(ShowInvoicePdf(main, xml), "ok");
    // Only the file's own extension is replaced, also in a folder whose name looks like a file's.
    EXPECT_TRUE(QFileInfo::exists(home.Path("in/x.xml.d/F1.pdf")));
    EXPECT_FALSE(QFileInfo::exists(home.Path("in/x.pdf")));
    EXPECT_TRUE(shell.messages.isEmpty());
}

TEST_F(PdfView, TheOnlineConversionStandsInForTheOfflineOne)
{
    InstallViewer();
    // The stand-in converter makes no PDF for "nopdf" and never ends for "hang" (killed at its limit).
    EnvVar limit{"TIVRA_TOOL_TIMEOUT_SECONDS", "2"};
    for (const QString name : {"F-nopdf.xml", "F-hang.xml"}) {
        SCOPED_TRACE(name.toStdString());
        const QString xml = Write("in/" + name, Invoice("F1"));
        const QString pdf = xml.chopped(4) + ".pdf";
        EXPECT_EQ(ShowInvoicePdf(main, xml), "ok");
        EXPECT_EQ(ViewerRuns().last(), Viewed(pdf, kOnlinePdf));
        EXPECT_FALSE(QFileInfo::exists(pdf));
    }
    EXPECT_EQ(emulator.Count(kApi, kInvoicePath), 2);
}

TEST_F(PdfView, NoPdfAtAllIsShownAndLogged)
{
    InstallViewer();
    emulator.SetDefault("POST", kApi, kInvoicePath, EmulatorReply::Json(R"({"eroare":"XML invalid"})"));
    const QString xml = Write("in/F-nopdf.xml", Invoice("F1"));
    EXPECT_EQ(ShowInvoicePdf(main, xml), "ok");
    EXPECT_EQ(shell.messages, QStringList{"Eroare creare PDF"});
    EXPECT_EQ(LogRows(LogCategory::ShowMessage), QStringList{"Eroare creare PDF"});
    EXPECT_TRUE(ViewerRuns().isEmpty());
}

TEST_F(PdfView, AViewerThatCannotStartLeavesNothingBehind)
{
    // A viewer file that is not a program.
    Write("PreviewPDF", "not a program");
    const QString xml = Write("in/F1.xml", Invoice("F1"));
    EXPECT_EQ(ShowInvoicePdf(main, xml), "ok");
    EXPECT_FALSE(QFileInfo::exists(home.Path("in/F1.pdf")));
    EXPECT_TRUE(shell.messages.isEmpty());
}

class ConvertAll : public PdfView
{
protected:
    // A received row whose stored file lies in the company's "Primite" folder.
    qint64 AddReceived(const QString& name, int status)
    {
        const QString path = Write("data/eFactura/Primite/87654321_Client/" + name, Invoice(name));
        const qint64 fileId = StoreFile(*dm, path);
        const qint64 id = dm->db.Scalar("select coalesce(max(id),0)+1 from facturi").toLongLong();
        dm->db.Execute("insert into facturi (id,tip,cifcl,idfisier,status,sters,data_f,numar_f) "
                       "values (:id,1,'87654321',:f,:st,0,'2026-11-30',:nr)",
                       {{"id", id}, {"f", fileId}, {"st", status}, {"nr", name}});
        dm->qFactPrimite.Refresh();
        return id;
    }
};

TEST_F(ConvertAll, OneOfflineRunPerFolderThenTheServiceForTheRest)
{
    AddSent("a/F1.xml", Invoice("F1"));
    AddSent("a/F2.xml", Invoice("F2"));
    AddSent("b/F3-nopdf.xml", Invoice("F3"));
    // Files of the user in the same folder that the command has no business with.
    Write("in/a/other.xml", Invoice("X"));
    AddSent("a/F4.xml", Invoice("F4"));
    Write("in/a/F4.pdf", kUsersOwn);
    // The user's filter hides two rows: the command converts them all the same, and the filter stays.
    dm->qFacturi.SetFilter(DatasetFilter().Like("numar_f", "F1"));
    dm->qFacturi.SetFiltered(true);

    ConvertAllToPdf(main, dm->qFacturi);

    const QStringList runs = ConverterRuns();
    ASSERT_EQ(runs.size(), 2) << runs.join('\n').toStdString();
    for (const char* pdf : {"in/a/F1.pdf", "in/a/F2.pdf"})
        EXPECT_TRUE(QFileInfo::exists(home.Path(pdf))) << pdf;
    EXPECT_FALSE(QFileInfo::exists(home.Path("in/a/other.pdf")));
    EXPECT_EQ(TestHome::ReadFile(home.Path("in/a/F4.pdf")), kUsersOwn);
    EXPECT_EQ(TestHome::ReadFile(home.Path("in/b/F3-nopdf.pdf")), kOnlinePdf);
    EXPECT_EQ(emulator.Count(kApi, kInvoicePath), 1);
    // Each run names the invoices' own folder, not the converter's private copies.
    QStringList folderRuns = shell.statusHistory.filter("Convertesc facturile");
    folderRuns.sort();
    EXPECT_EQ(folderRuns, QStringList({"Convertesc facturile in PDF din  " + QDir::cleanPath(home.Path("in/a")),
                                       "Convertesc facturile in PDF din  " + QDir::cleanPath(home.Path("in/b"))}));
    EXPECT_EQ(dm->qFacturi.FilterText(), DatasetFilter().Like("numar_f", "F1").Text());
    EXPECT_EQ(dm->qFacturi.RecordCount(), 1);
    EXPECT_FALSE(shell.busy);
    EXPECT_EQ(shell.status, "");
}

TEST_F(ConvertAll, AnEditedFileOfTheUserIsLeftAloneOurOwnCopyIsRestored)
{
    AddSent("F1.xml", Invoice("F1"));
    Write("in/F1.xml", Invoice("F1-edited-by-the-user"));
    const qint64 id = AddReceived("5001.xml", 3);
    const QString ours = home.Path("data/eFactura/Primite/87654321_Client/5001.xml");
    TestHome::WriteFile(ours, "damaged");

    ConvertAllToPdf(main, dm->qFacturi);
    EXPECT_EQ(TestHome::ReadFile(home.Path("in/F1.xml")), Invoice("F1-edited-by-the-user"));
    EXPECT_FALSE(QFileInfo::exists(home.Path("in/F1.pdf")));
    // Skipped, but not in silence: named once in the log and in the closing message.
    EXPECT_EQ(LogRows(LogCategory::ErrorUnlisted),
              QStringList{"Fisier modificat dupa salvare, fara PDF: " + home.Path("in/F1.xml")});
    EXPECT_EQ(shell.messages,
              QStringList{"Fisierele urmatoare au fost modificate dupa salvare si nu au fost transformate in PDF:\n" +
                          home.Path("in/F1.xml")});
    shell.messages.clear();

    ConvertAllToPdf(main, dm->qFactPrimite);
    EXPECT_EQ(TestHome::ReadFile(ours), Invoice("5001.xml"));
    EXPECT_TRUE(QFileInfo::exists(PdfPathFor(ours)));
    EXPECT_EQ(Field(id, "status"), "6");
    EXPECT_TRUE(shell.messages.isEmpty());
}

// Half a PDF, 15 bytes that only look like one, or a folder of the PDF's name, is no PDF: a
// received row moves to 6 only on a whole one, and a converter stopped half-way leaves nothing
// beside the invoices.
TEST_F(ConvertAll, OnlyAWholePdfMovesAReceivedRowToSix)
{
    EnvVar limit{"TIVRA_TOOL_TIMEOUT_SECONDS", "8"};
    emulator.SetDefault("POST", kApi, kInvoicePath, EmulatorReply::Json(R"({"eroare":"serviciu indisponibil"})"));
    const QString folder = "data/eFactura/Primite/87654321_Client/";
    // In the converter's order: made again whole, then the converter stops half-way and is killed.
    const qint64 remade = AddReceived("5001.xml", 3);
    Write(folder + "5001.pdf", "%PDF-1.4\n1 0 obj");
    const qint64 stopped = AddReceived("5002-halfhang.xml", 3);
    const qint64 shadowed = AddReceived("5003.xml", 3);
    QDir().mkpath(home.Path(folder + "5003.pdf"));
    // First of all, 15 bytes from the converter.
    const qint64 tiny = AddReceived("5000-tiny.xml", 3);

    ConvertAllToPdf(main, dm->qFactPrimite);

    EXPECT_TRUE(IsWholePdf(home.Path(folder + "5001.pdf")));
    EXPECT_EQ(Field(remade, "status"), "6");
    EXPECT_FALSE(QFileInfo::exists(home.Path(folder + "5002-halfhang.pdf")));
    EXPECT_EQ(Field(stopped, "status"), "3");
    EXPECT_TRUE(QFileInfo(home.Path(folder + "5003.pdf")).isDir());
    EXPECT_EQ(Field(shadowed, "status"), "3");
    EXPECT_FALSE(QFileInfo::exists(home.Path(folder + "5000-tiny.pdf")));
    EXPECT_EQ(Field(tiny, "status"), "3");
    EXPECT_EQ(shell.messages, QStringList{"Nu se poate face conversia din xml in PDF!!!"});
    EXPECT_EQ(emulator.Count(kApi, kInvoicePath), 3);
}

TEST_F(ConvertAll, ReceivedRowsWithTheirPdfMoveToSix)
{
    const qint64 listed = AddReceived("5001.xml", 0);
    const qint64 viewed = AddReceived("5002.xml", 3);
    Write("data/eFactura/Primite/87654321_Client/5002.pdf", PdfBytes());
    const qint64 done = AddReceived("5003.xml", 6);
    Write("data/eFactura/Primite/87654321_Client/5003.pdf", PdfBytes());

    ConvertAllToPdf(main, dm->qFactPrimite);

    EXPECT_EQ(Field(listed, "status"), "6");
    EXPECT_EQ(Field(viewed, "status"), "6");
    EXPECT_EQ(Field(done, "status"), "6");
    EXPECT_EQ(ConverterRuns().size(), 1);
    EXPECT_EQ(LogRows(LogCategory::Command), QStringList{"Transforma toate in PDF"});
}

TEST_F(ConvertAll, NothingToDoBusyOrARequestWaiting)
{
    ConvertAllToPdf(main, dm->qFacturi);
    EXPECT_TRUE(ConverterRuns().isEmpty());
    EXPECT_EQ(shell.status, "");
    EXPECT_FALSE(shell.busy);

    AddSent("F1.xml", Invoice("F1"));
    shell.BeginBusy(1);
    ConvertAllToPdf(main, dm->qFacturi);
    shell.EndBusy();
    main.pendingRequest = 1;
    ConvertAllToPdf(main, dm->qFacturi);
    main.pendingRequest = 0;
    EXPECT_TRUE(ConverterRuns().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.Path("in/F1.pdf")));
    EXPECT_FALSE(shell.busy);
}

} // namespace
