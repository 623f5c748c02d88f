// Replies too large for their kind of call, for every operation of the road: each reports an
// error and logs it, and no row moves nor anything stored goes away.
#include "efactura/archive.h"
#include "efactura/messagelist.h"
#include "efactura/roadfixture.h"
#include "efactura/status.h"
#include "efactura/upload.h"
#include "storage/log.h"

using namespace road;

namespace {

class BadInput : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        UseBearer();
        dm->qFacturi.SetFiltered(false);
    }
    int CommunicationErrors() { return int(LogRows(LogCategory::AuthorityComm).size()); }
};

TEST_F(BadInput, OversizedRepliesAreRefusedAndLogged)
{
    // Upload: a reply of 5 MB (the authority's answer is a few hundred bytes).
    const qint64 sent = AddSent("H1.xml", Invoice("H1"));
    emulator.Reply("POST", kApi, P("/FCTEL/rest/upload"), EmulatorReply::Xml(QByteArray(5 << 20, ' ') + "<a/>"));
    int logged = CommunicationErrors();
    QString result = UploadCurrentInvoice(main);
    EXPECT_TRUE(result.endsWith("\nEroare server ANAF!\n")) << result.toStdString();
    EXPECT_EQ(Field(sent, "status"), "1");
    EXPECT_GT(CommunicationErrors(), logged);

    // Status: 2 MB; no reply file, the state text says why; a reply came, so the check counts.
    const qint64 uploaded = AddUploaded("5801", 2);
    emulator.Reply("GET", kApi, P("/FCTEL/rest/stareMesaj"), EmulatorReply::Xml(QByteArray(2 << 20, ' ') + "<a/>"));
    logged = CommunicationErrors();
    result = CheckInvoiceStatus(main, "5801", kSupplier);
    EXPECT_NE(result, "ok");
    EXPECT_EQ(Field(uploaded, "status"), "2");
    EXPECT_EQ(Field(uploaded, "status_checks").toLongLong(), NextStatusCheckCounter(0, Clock::Today()));
    EXPECT_EQ(Field(uploaded, "stare"), result);
    EXPECT_GT(CommunicationErrors(), logged);

    // Message list: a page of 17 MB; nothing is written.
    const MessageWindow window = MessageListWindow(Clock::Now(), 1);
    emulator.Reply("GET", kApi, P("/FCTEL/rest/listaMesajePaginatieFactura"),
                   EmulatorReply::Json("{\"mesaje\":[],\"x\":\"" + QByteArray(17 << 20, 'x') + "\"}"));
    const qint64 rows = dm->db.Scalar("select count(*) from facturi").toLongLong();
    logged = CommunicationErrors();
    EXPECT_NE(FetchMessageList(main, window.start, window.end, kSupplier), "ok");
    EXPECT_EQ(dm->db.Scalar("select count(*) from facturi").toLongLong(), rows);
    EXPECT_GT(CommunicationErrors(), logged);

    // Archive: over 64 MB; the row keeps its stored file and status, no archive is kept.
    ASSERT_TRUE(dm->qFacturi.LocateId(sent));
    dm->db.Execute("update facturi set status=3,idincarcare='5802',id_anaf='3802' where id=:id", {{"id", sent}});
    dm->qFacturi.Refresh();
    ASSERT_TRUE(dm->qFacturi.LocateId(sent));
    const QString storedFile = Field(sent, "idfisier");
    emulator.Reply("GET", kApi, P("/FCTEL/rest/descarcare"),
                   EmulatorReply::Bytes("PK" + QByteArray((64 << 20) + 10, '\0'), "application/zip"));
    logged = CommunicationErrors();
    result = DownloadInvoiceArchive(main, "3802", "5802", kSupplier, dm->qFacturi, false);
    EXPECT_TRUE(result.endsWith("\nDescarcare esuata!!!")) << result.toStdString();
    EXPECT_EQ(Field(sent, "status"), "3");
    EXPECT_EQ(Field(sent, "idfisier"), storedFile);
    EXPECT_FALSE(QFile::exists(CompanyPath("Transmise") + "/Arhive/3802.zip"));
    EXPECT_FALSE(QFile::exists(dm->TempFolder + "/3802.tmp"));
    EXPECT_GT(CommunicationErrors(), logged);
}

} // namespace
