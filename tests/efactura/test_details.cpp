// "Detalii" on sent and received rows against the emulator over real TLS, with the stand-in
// converter on the JVM and a stand-in viewer program that records what it was given.
#include "efactura/details.h"

#include <deque>

#include <QDir>
#include <QFile>

#include "efactura/invoicerows.h"
#include "efactura/roadfixture.h"
#include "storage/log.h"
#include "tools/invoicetools.h"
#include "tools/javastandins.h"

using namespace road;
using namespace standins;

namespace {

const QString kListPath = QStringLiteral("/FCTEL/rest/listaMesajePaginatieFactura");

class Details : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        UseBearer();
        InstallTools(dm->AppFolder);
        // Rows in 12 and 13 stay visible.
        dm->qFacturi.SetFiltered(false);
        // The viewer records the PDF it shows and the invoice beside it (the copy with the note).
        const QString script = dm->AppFolder + "PreviewPDF";
        TestHome::WriteFile(script, "#!/bin/sh\necho \"$1\" >> \"" + viewerLog.toUtf8() +
                                        "\"\ncat \"${1%.pdf}.xml\" > \"" + viewedXml.toUtf8() + "\" 2>/dev/null\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        viewers.pickView = [this]() {
            ++picks;
            if (choices.empty())
                return -1;
            const int choice = choices.front();
            choices.pop_front();
            return choice;
        };
        viewers.showFile = [this](const QString& path) { shown << TestHome::ReadFile(path); };
    }

    // A row with the authority's two texts, made current in its list.
    qint64 AddRow(int tip, int status, const QString& index, const QVariant& idAnaf, const QVariant& fileId,
                  const QVariant& dataF = QStringLiteral("2026-11-30"))
    {
        const qint64 id = AddListed({.tip = tip,
                                     .status = status,
                                     .index = index,
                                     .idAnaf = idAnaf,
                                     .fileId = fileId,
                                     .date = dataF,
                                     .number = QStringLiteral("N1"),
                                     .details = QStringLiteral("D1"),
                                     .state = QStringLiteral("S1")});
        EXPECT_TRUE((tip == 0 ? dm->qFacturi : dm->qFactPrimite).LocateId(id));
        return id;
    }
    void Run(Dataset& list, std::initializer_list<int> picked = {})
    {
        choices.assign(picked.begin(), picked.end());
        InvoiceDetailsCommand(main, list, viewers);
    }
    QStringList Viewed() { return RunLog(viewerLog); }
    // What the command left in the program's temporary folder.
    QStringList TempFiles() { return QDir(dm->TempFolder).entryList({"norv*"}, QDir::Files); }
    QString ReceivedFolder() { return CompanyPath("Primite", "87654321_Client"); }

    InvoiceViewers viewers;
    std::deque<int> choices;
    int picks = 0;
    QList<QByteArray> shown;
    QString viewerLog = home.Path("viewer.log");
    QString viewedXml = home.Path("viewed.xml");
};

TEST_F(Details, AListedReceivedInvoiceIsFetchedThenSeenAsXmlThenAsPdf)
{
    const QString downloadId =
        service.AddReceived(kCustomer, kSupplier, Invoice("P-1"), QDateTime::currentDateTime(), "6001");
    const qint64 id = AddRow(1, 0, "6001", downloadId, QVariant(), QVariant());

    Run(dm->qFactPrimite, {-1});
    // Downloaded, stored and summarised; the status waits for a view.
    EXPECT_EQ(service.Calls("descarcare"), 1);
    EXPECT_EQ(Field(id, "numar_f"), "P-1");
    EXPECT_EQ(Field(id, "status"), "0");
    EXPECT_EQ(LogRows(LogCategory::Command), QStringList{"Detalii"});

    Run(dm->qFactPrimite, {InvoiceView::Xml});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], Invoice("P-1"));
    EXPECT_EQ(Field(id, "status"), "3");

    Run(dm->qFactPrimite, {InvoiceView::Pdf});
    const QString pdf = ReceivedFolder() + "/6001.pdf";
    EXPECT_EQ(Viewed(), QStringList{pdf});
    EXPECT_TRUE(QFileInfo::exists(pdf));
    EXPECT_EQ(Field(id, "status"), "6");
    EXPECT_EQ(service.Calls("descarcare"), 1);
    EXPECT_TRUE(TempFiles().isEmpty());
    EXPECT_FALSE(shell.busy);
}

TEST_F(Details, AReceivedInvoiceLostFromItsFolderIsShownFromTheDatabase)
{
    const qint64 fileId = Stored("data/eFactura/Primite/87654321_Client/6002.xml", Invoice("P-2"));
    const qint64 id = AddRow(1, 0, "6002", "4002", fileId);
    QFile::remove(ReceivedFolder() + "/6002.xml");

    Run(dm->qFactPrimite, {InvoiceView::Pdf});
    // The PDF was made beside a private copy and went with it.
    ASSERT_EQ(Viewed().size(), 1);
    EXPECT_TRUE(Viewed()[0].startsWith(QDir::cleanPath(dm->TempFolder)));
    EXPECT_EQ(Field(id, "status"), "0");

    // The recorded path decides: seen as XML counts.
    Run(dm->qFactPrimite, {InvoiceView::Xml});
    EXPECT_EQ(shown, QList<QByteArray>{Invoice("P-2")});
    EXPECT_EQ(Field(id, "status"), "3");
    EXPECT_FALSE(QFileInfo::exists(ReceivedFolder() + "/6002.xml"));
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(Details, SentRowsDownloadByTheirState)
{
    // Uploaded by another program, with a stored XML: its archive is fetched, 12 -> 13.
    const QString downloadId =
        service.AddSentElsewhere(kSupplier, Invoice("E-1"), QDateTime::currentDateTime(), "5101");
    const qint64 other = AddRow(0, 12, "5101", downloadId, Stored("in/E1.xml", Invoice("E-1")));
    Run(dm->qFacturi);
    EXPECT_EQ(Field(other, "status"), "13");
    EXPECT_EQ(service.Calls("descarcare"), 1);

    // The same with its archive already kept: no request, 13 all the same.
    const qint64 kept = AddRow(0, 12, "5102", "3102", Stored("in/E2.xml", Invoice("E-2")));
    TestHome::WriteFile(CompanyPath("Transmise") + "/Arhive/3102.zip", AnafReply::Archive("5102", Invoice("E-2")));
    Run(dm->qFacturi);
    EXPECT_EQ(Field(kept, "status"), "13");

    // Uploaded by this system and processed: nothing is downloaded.
    const qint64 mine = AddRow(0, 3, "5103", "3103", Stored("in/M1.xml", Invoice("M-1")));
    Run(dm->qFacturi, {InvoiceView::Answer});
    EXPECT_EQ(Field(mine, "status"), "3");
    EXPECT_EQ(service.Calls("descarcare"), 1);
    EXPECT_EQ(shown, QList<QByteArray>{"D1\nS1\n"});
    EXPECT_EQ(picks, 3);
}

TEST_F(Details, ARefusedInvoiceWithoutItsDownloadIdFetchesTheListFirst)
{
    Clock::SetNowForTesting(QDateTime::currentDateTime());
    const qint64 id = AddRow(0, 4, "5201", QVariant(), Stored("in/R1.xml", Invoice("R-1")));
    // The authority's list holds the error answer for this upload index.
    const QString downloadId = QStringLiteral("3201");
    emulator.Reply(
        "GET", kApi, P(kListPath),
        EmulatorReply::Json(AnafReply::MessagePage({{Clock::Now().addSecs(-3600).toString("yyyyMMddhhmm"), kSupplier,
                                                     "5201", "Erori", "ERORI FACTURA", downloadId}},
                                                   1, 1, 1, kSupplier)));
    emulator.Reply("GET", kApi, P(kDownloadPath),
                   EmulatorReply::Bytes(AnafReply::Archive("5201", AnafReply::ErrorReport("5201", kSupplier, {"E7"})),
                                        "application/zip"));
    const DatasetFilter filter = DatasetFilter().Like("numar_f", "N%");
    dm->qFacturi.SetFilter(filter);
    dm->qFacturi.SetFiltered(true);
    dm->qFactPrimite.SetFilter(filter);
    ASSERT_TRUE(dm->qFacturi.LocateId(id));

    Run(dm->qFacturi);

    const auto lists = Requests(kListPath);
    ASSERT_EQ(lists.size(), 1u);
    // One day back ("eFzile" defaults to 1 here), five minutes off each end.
    const qint64 start = lists[0].QueryItem("startTime").chopped(3).toLongLong();
    const qint64 end = lists[0].QueryItem("endTime").chopped(3).toLongLong();
    EXPECT_EQ(end - start, 86400 - 600);
    EXPECT_EQ(Requests(kDownloadPath).size(), 1u);
    EXPECT_EQ(Field(id, "id_anaf"), downloadId);
    EXPECT_EQ(Field(id, "status"), "4");
    EXPECT_TRUE(Field(id, "detalii").endsWith("\r\nE7"));
    EXPECT_EQ(dm->qFacturi.FilterText(), filter.Text());
    EXPECT_EQ(dm->qFactPrimite.FilterText(), filter.Text());
    EXPECT_EQ(CurrentRowId(dm->qFacturi), id);
}

TEST_F(Details, ASentRowWhoseXmlIsNoInvoiceEndsInThirteen)
{
    const qint64 id = AddRow(0, 3, "5301", "3301", Stored("in/bad.xml", "<nota>nu e factura</nota>"), QVariant());
    Run(dm->qFacturi);
    EXPECT_EQ(Field(id, "status"), "13");
    EXPECT_EQ(Field(id, "data_f"), "<null>");
}

TEST_F(Details, PdfWithIndexesCarriesTheNoteOnACopy)
{
    const QString original = home.Path("in/I1.xml");
    const qint64 id = AddRow(0, 3, "5401", "3401", Stored("in/I1.xml", Invoice("I-1")));
    const QByteArray before = TestHome::ReadFile(original);

    Run(dm->qFacturi, {InvoiceView::PdfWithIndexes});

    ASSERT_EQ(Viewed().size(), 1);
    EXPECT_TRUE(Viewed()[0].startsWith(QDir::cleanPath(dm->TempFolder)));
    const QString note = QString::fromUtf8(TestHome::ReadFile(viewedXml));
    EXPECT_TRUE(note.contains("Index incarcare:5401\nIndex descarcare:3401")) << note.toStdString();
    EXPECT_EQ(TestHome::ReadFile(original), before);
    EXPECT_FALSE(QFileInfo::exists(home.Path("in/I1.pdf")));
    EXPECT_TRUE(TempFiles().isEmpty());

    // Without either index there is no note to add: said, and nothing shown.
    dm->db.Execute("update facturi set idincarcare=' ',id_anaf=null where id=:id", {{"id", id}});
    dm->qFacturi.Refresh();
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    Run(dm->qFacturi, {InvoiceView::PdfWithIndexes});
    EXPECT_EQ(Viewed().size(), 1);
    EXPECT_EQ(shell.messages.size(), 1);
}

TEST_F(Details, BusyCancelledOrNothingStored)
{
    const qint64 id = AddRow(1, 0, "6501", "4501", QVariant());
    shell.BeginBusy(1);
    Run(dm->qFactPrimite, {InvoiceView::Xml});
    shell.EndBusy();
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_TRUE(LogRows(LogCategory::Command).isEmpty());
    EXPECT_EQ(picks, 0);

    // The authority does not know the id: said, and the picker does not follow.
    Run(dm->qFactPrimite, {InvoiceView::Xml});
    EXPECT_EQ(picks, 0);
    EXPECT_EQ(shell.messages.size(), 1);
    EXPECT_EQ(Field(id, "status"), "0");
    EXPECT_FALSE(shell.busy);
}

} // namespace
