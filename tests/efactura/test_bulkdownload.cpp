// "Descarca toate" against the emulator over real TLS: the clean-up of rows whose kept archive
// vanished, the download walk of the last 60 days, the received rows' summary repair, and the
// stop for a local request.
#include "efactura/bulkdownload.h"

#include <functional>
#include <mutex>

#include <QHash>
#include <QSet>

#include "efactura/invoicerows.h"
#include "efactura/roadfixture.h"
#include "storage/log.h"

using namespace road;

namespace {

const QString kRecent = QStringLiteral("2026-12-01 10:00:00");

class BulkDownload : public RoadTest
{
protected:
    void SetUp() override
    {
        // Today is 10 December 2026: the walk takes uploads from 11 October on.
        Clock::SetNowForTesting(QDateTime(QDate(2026, 12, 10), QTime(10, 0)));
        RoadTest::SetUp();
        UseBearer();
        emulator.Handle("GET", kApi, P(kDownloadPath), [this](const EmulatorRequest& request) {
            std::lock_guard lock(mutex);
            const QString id = request.QueryItem("id");
            asked << id;
            if (onDownload)
                onDownload();
            return replies.value(id, EmulatorReply::Json(AnafReply::JsonError("Nu exista id=" + id, "Descarcare")));
        });
    }

    // A row numbered after its upload index (unnumbered without a date).
    qint64 AddRow(int tip, int status, const QString& index, const QString& idAnaf, const QVariant& fileId,
                  const QString& incarcat = kRecent, const QVariant& dataF = QStringLiteral("2026-11-30"))
    {
        return AddListed({.tip = tip,
                          .status = status,
                          .index = index,
                          .idAnaf = idAnaf,
                          .fileId = fileId,
                          .uploaded = incarcat,
                          .date = dataF,
                          .number = dataF.isNull() ? QVariant() : QVariant("N" + index)});
    }
    QString ArchiveFolder(int tip)
    {
        return tip == 0 ? CompanyPath("Transmise") + "/Arhive" : CompanyPath("Primite", "87654321_Client") + "/Arhive";
    }
    void Keep(int tip, const QString& name, const QByteArray& bytes)
    {
        TestHome::WriteFile(ArchiveFolder(tip) + "/" + name, bytes);
    }
    void Serve(const QString& id, const QByteArray& zip)
    {
        std::lock_guard lock(mutex);
        replies.insert(id, EmulatorReply::Bytes(zip, "application/zip"));
    }
    QSet<QString> Asked()
    {
        std::lock_guard lock(mutex);
        return QSet<QString>(asked.begin(), asked.end());
    }
    // A row of the file store for that stored file (ids of deleted rows are given out again).
    bool FileRowExists(qint64 fileId, const QString& name)
    {
        return dm->db
                   .Scalar("select count(*) from fisiere where id=:id and cale=:cale",
                           {{"id", fileId}, {"cale", home.Path("in/" + name)}})
                   .toInt() == 1;
    }

    std::mutex mutex;
    QHash<QString, EmulatorReply> replies;
    QStringList asked;
    std::function<void()> onDownload;
};

TEST_F(BulkDownload, SentRowsStepBackAndForward)
{
    const qint64 f1 = Stored("in/F1.xml", Invoice("F1"));
    const qint64 kept = AddRow(0, 7, "5001", "3001", f1);
    Keep(0, "3001.zip", AnafReply::Archive("5001", Invoice("F1")));
    // Kept archive gone: back to 3 with its stored file kept, then only the archive fetched: 7.
    const qint64 f2 = Stored("in/F2.xml", Invoice("F2"));
    const qint64 lost = AddRow(0, 7, "5002", "3002", f2);
    Serve("3002", AnafReply::Archive("5002", Invoice("F2")));
    // The same, with a stored file that another live row also lists.
    const qint64 lostShared = AddRow(0, 7, "5009", "3009", f1);
    Serve("3009", AnafReply::Archive("5009", Invoice("F9")));
    // The authority's own archive name counts as kept.
    const qint64 other = AddRow(0, 7, "5003", "3003", Stored("in/F3.xml", Invoice("F3")));
    Keep(0, "descarcare_3003.zip", AnafReply::Archive("5003", Invoice("F3")));
    // Processed: the archive is fetched and kept, 3 -> 7; on the 60th day back still taken.
    const qint64 processed = AddRow(0, 3, "5004", "3004", Stored("in/F4.xml", Invoice("F4")));
    Serve("3004", AnafReply::Archive("5004", Invoice("F4")));
    const qint64 edge = AddRow(0, 3, "5007", "3007", Stored("in/F7.xml", Invoice("F7")), "2026-10-11 08:00:00");
    Serve("3007", AnafReply::Archive("5007", Invoice("F7")));
    const qint64 old = AddRow(0, 3, "5006", "3006", Stored("in/F6.xml", Invoice("F6")), "2026-10-10 23:00:00");
    // Refused: the archive brings the reason, the row stays 4.
    const qint64 refused = AddRow(0, 4, "5005", "3005", Stored("in/F5.xml", Invoice("F5")));
    Serve("3005", AnafReply::Archive("5005", AnafReply::ErrorReport("5005", kSupplier, {"E1 cod gresit"})));
    const qint64 f10 = Stored("in/F10.xml", Invoice("F10"));
    const qint64 otherProgram = AddRow(0, 13, "5010", "3010", f10);
    Serve("3010", AnafReply::Archive("5010", Invoice("F10")));
    // Without a stored file and a failing download: the status stays, the reason goes to `stare`.
    const qint64 failing = AddRow(0, 3, "5008", "3008", QVariant());
    // Rows of other programs are listed.
    SetConfigValue(*dm, "descarca_facturi_alte_programe", "True");
    dm->ApplySentListDefaultFilter();

    DownloadAllArchives(main, dm->qFacturi);

    EXPECT_EQ(Asked(), QSet<QString>({"3002", "3009", "3004", "3007", "3005", "3008", "3010"}));
    EXPECT_EQ(Field(kept, "status"), "7");
    EXPECT_EQ(Field(other, "status"), "7");
    EXPECT_EQ(Field(lost, "status"), "7");
    EXPECT_TRUE(FileRowExists(f2, "F2.xml"));
    EXPECT_EQ(Field(lost, "idfisier"), QString::number(f2));
    EXPECT_EQ(Field(lostShared, "status"), "7");
    EXPECT_EQ(Field(lostShared, "idfisier"), QString::number(f1));
    EXPECT_TRUE(FileRowExists(f1, "F1.xml"));
    // Another program's row: 13 -> 12 with its file, then 13 again with the archive back.
    EXPECT_EQ(Field(otherProgram, "status"), "13");
    EXPECT_EQ(Field(otherProgram, "idfisier"), QString::number(f10));
    EXPECT_TRUE(QFileInfo::exists(ArchiveFolder(0) + "/3010.zip"));
    EXPECT_EQ(Field(kept, "idfisier"), QString::number(f1));
    EXPECT_EQ(Field(processed, "status"), "7");
    EXPECT_TRUE(QFileInfo::exists(ArchiveFolder(0) + "/3004.zip"));
    EXPECT_EQ(Field(edge, "status"), "7");
    EXPECT_EQ(Field(old, "status"), "3");
    EXPECT_EQ(Field(refused, "status"), "4");
    EXPECT_TRUE(Field(refused, "detalii").endsWith("\r\nE1 cod gresit"));
    EXPECT_EQ(Field(failing, "status"), "3");
    EXPECT_EQ(Field(failing, "stare"), "Nu exista id=3008");
    EXPECT_EQ(LogRows(LogCategory::Command), QStringList{"Descarca toate"});
    EXPECT_FALSE(shell.busy);
    EXPECT_EQ(shell.status, "");
}

TEST_F(BulkDownload, ReceivedRowsAreRepairedCheckedAndFetched)
{
    // Listed with its file stored but without a date or number: completed from the XML.
    const qint64 repaired = AddRow(1, 0, "6005", "4005", Stored("in/P5.xml", Invoice("P5")), kRecent, QVariant());
    Keep(1, "4005.zip", AnafReply::Archive("6005", Invoice("P5")));
    // Its archive vanished: back to 0 with its file kept, then the archive fetched again: 3.
    const qint64 g1 = Stored("in/P1.xml", Invoice("P1"));
    const qint64 lost = AddRow(1, 6, "6001", "4001", g1);
    Serve("4001", AnafReply::Archive("6001", Invoice("P1")));
    // A kept archive that is no archive is fetched again.
    const qint64 corrupt = AddRow(1, 0, "6003", "4003", QVariant());
    Keep(1, "4003.zip", "PK but not a zip");
    // Made once: an archive carries the time it was made in.
    const QByteArray served = AnafReply::Archive("6003", Invoice("P3"));
    Serve("4003", served);

    DownloadAllArchives(main, dm->qFactPrimite);

    EXPECT_EQ(Asked(), QSet<QString>({"4001", "4003"}));
    EXPECT_EQ(Field(repaired, "data_f"), "2026-11-30");
    EXPECT_EQ(Field(repaired, "numar_f"), "P5");
    EXPECT_EQ(Field(repaired, "cif"), kSupplier);
    EXPECT_EQ(Field(repaired, "status"), "3");
    EXPECT_EQ(Field(lost, "status"), "3");
    EXPECT_TRUE(FileRowExists(g1, "P1.xml"));
    EXPECT_EQ(Field(lost, "idfisier"), QString::number(g1));
    EXPECT_TRUE(QFileInfo::exists(ArchiveFolder(1) + "/4001.zip"));
    EXPECT_EQ(Field(corrupt, "status"), "3");
    EXPECT_EQ(Field(corrupt, "numar_f"), "P3");
    EXPECT_EQ(TestHome::ReadFile(ArchiveFolder(1) + "/4003.zip"), served);
}

// A company renamed after its archives were kept: its folders keep their earlier name, and
// "Descarca toate" finds the archives there. Every stored invoice stays, nothing is fetched again;
// only a row whose archive is really gone steps back and is fetched anew.
TEST_F(BulkDownload, ARenamedCompanyKeepsItsStoredInvoices)
{
    const qint64 processed = AddRow(0, 3, "5001", "3001", Stored("in/F1.xml", Invoice("F1")));
    Serve("3001", AnafReply::Archive("5001", Invoice("F1")));
    const qint64 fetched = AddRow(0, 3, "5002", "3002", QVariant());
    Serve("3002", AnafReply::Archive("5002", Invoice("F2")));
    const qint64 gone = AddRow(0, 3, "5004", "3004", Stored("in/F4.xml", Invoice("F4")));
    Serve("3004", AnafReply::Archive("5004", Invoice("F4")));
    const qint64 received = AddRow(1, 0, "6001", "4001", QVariant());
    Serve("4001", AnafReply::Archive("6001", Invoice("P1")));
    const qint64 viewed = AddRow(1, 6, "6002", "4002", Stored("in/P2.xml", Invoice("P2")));
    Keep(1, "4002.zip", AnafReply::Archive("6002", Invoice("P2")));
    DownloadAllCommand(main, dm->qFacturi);
    DownloadAllCommand(main, dm->qFactPrimite);
    ASSERT_EQ(Field(processed, "status"), "7");
    ASSERT_EQ(Field(fetched, "status"), "13");
    ASSERT_EQ(Field(gone, "status"), "7");
    ASSERT_EQ(Field(received, "status"), "3");
    const auto stored = [&]() {
        return dm->db.Select("select f.id,f.cale,f.crc from fisiere f join facturi i on i.idfisier=f.id where "
                             "f.sters=0 and i.id in (:a,:b,:c,:d) order by f.id",
                             {{"a", processed}, {"b", fetched}, {"c", received}, {"d", viewed}});
    };
    const auto before = stored();
    ASSERT_EQ(before.size(), 4u);

    dm->db.Execute("update cifuri set nume='Furnizor Redenumit SRL' where cif=12345678");
    dm->db.Execute("update cifuri set nume='Client Nou' where cif=87654321");
    QFile::remove(ArchiveFolder(0) + "/3004.zip");
    {
        std::lock_guard lock(mutex);
        asked.clear();
    }
    DownloadAllCommand(main, dm->qFacturi);
    DownloadAllCommand(main, dm->qFactPrimite);

    EXPECT_EQ(Asked(), QSet<QString>({"3004"}));
    EXPECT_EQ(Field(processed, "status"), "7");
    EXPECT_EQ(Field(fetched, "status"), "13");
    EXPECT_EQ(Field(received, "status"), "3");
    EXPECT_EQ(Field(viewed, "status"), "6");
    const auto after = stored();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].values, before[i].values);
        EXPECT_TRUE(QFileInfo(after[i].Value("cale").toString()).isFile())
            << after[i].Value("cale").toString().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(CompanyPath("Primite", "87654321_Client_Nou") + "/6001.xml"));
    // Really gone: back to 3 with its stored file, the archive fetched again and kept under the
    // company's current name.
    EXPECT_EQ(Field(gone, "status"), "7");
    EXPECT_TRUE(QFileInfo::exists(CompanyPath("Transmise", "12345678_Furnizor_Redenumit_SRL") + "/Arhive/3004.zip"));
}

TEST_F(BulkDownload, ALocalRequestStopsTheWalkAndTheListComesBack)
{
    for (int i = 1; i <= 3; ++i) {
        AddRow(1, 0, QString::number(6100 + i), QString::number(4100 + i), QVariant(),
               QStringLiteral("2026-12-0%1 10:00:00").arg(i));
        Serve(QString::number(4100 + i), AnafReply::Archive(QString::number(6100 + i), Invoice("R")));
    }
    const DatasetFilter filter = DatasetFilter().Like("cifcl", "8765%");
    dm->qFactPrimite.SetFilter(filter);
    dm->qFactPrimite.SetFiltered(true);
    // Another program hands over a request while the first download runs.
    onDownload = [this]() { main.pendingRequest = 1; };

    DownloadAllArchives(main, dm->qFactPrimite);
    main.pendingRequest = 0;

    EXPECT_EQ(Asked(), QSet<QString>({"4103"}));
    EXPECT_EQ(dm->db.Scalar("select count(*) from facturi where tip=1 and status=3").toInt(), 1);
    EXPECT_EQ(dm->qFactPrimite.FilterText(), filter.Text());
    EXPECT_TRUE(dm->qFactPrimite.Filtered());
    EXPECT_FALSE(shell.busy);
}

TEST_F(BulkDownload, BusyOrNothingToFetch)
{
    AddRow(1, 0, "6201", "4201", QVariant());
    shell.BeginBusy(1);
    DownloadAllArchives(main, dm->qFactPrimite);
    shell.EndBusy();
    EXPECT_TRUE(LogRows(LogCategory::Command).isEmpty());
    EXPECT_TRUE(Asked().isEmpty());

    // Every sent row has its file and nothing waits: no request at all.
    AddRow(0, 7, "5201", "3201", Stored("in/F.xml", Invoice("F")));
    Keep(0, "3201.zip", AnafReply::Archive("5201", Invoice("F")));
    DownloadAllArchives(main, dm->qFacturi);
    EXPECT_TRUE(Asked().isEmpty());
    EXPECT_EQ(shell.status, "");
    EXPECT_FALSE(shell.busy);
}

TEST(DownloadWindow, StartsSixtyDaysBack)
{
    EXPECT_EQ(DownloadWindowStart(QDate(2026, 12, 10)), QDate(2026, 10, 11));
    EXPECT_EQ(DownloadWindowStart(QDate(2024, 3, 1)), QDate(2024, 1, 1));
}

} // namespace
