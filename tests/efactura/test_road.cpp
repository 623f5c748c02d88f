// The whole road of an invoice against the emulator's e-Factura service over real TLS, once with
// a bearer token and once with the SoftHSM token's certificate: dropped into the watched folder,
// validated, imported, uploaded, polled, listed, its archive kept; a received invoice listed and
// downloaded; and the token refreshed after the authority turned the old one away.
#include <QDir>

#include "efactura/archive.h"
#include "efactura/bulkdownload.h"
#include "efactura/intake.h"
#include "efactura/invoicerows.h"
#include "efactura/messagelist.h"
#include "efactura/roadfixture.h"
#include "efactura/status.h"
#include "efactura/upload.h"
#include "storage/log.h"
#include "tools/javastandins.h"

using namespace road;

namespace {

enum class Credentials
{
    Bearer,
    Certificate
};

class Road : public RoadTest, public ::testing::WithParamInterface<Credentials>
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        standins::InstallTools(dm->AppFolder);
        watched = home.Path("watched");
        QDir().mkpath(watched);
        SetConfigValue(*dm, "eFPath", watched);
        // Today (the token's certificates are valid around the real date), at a known time.
        At(QTime(14, 30, 7));
    }
    void At(const QTime& time) { Clock::SetNowForTesting(QDateTime(today, time)); }
    QString Stamp(const char* time) const { return today.toString("yyyyMMdd") + time; }
    // The host the calls must go to, and how the emulator saw the credential.
    void ExpectCredentials(const EmulatorRequest& request)
    {
        if (GetParam() == Credentials::Bearer) {
            EXPECT_EQ(request.host, kApi);
            EXPECT_EQ(request.Header("Authorization"), "Bearer T1");
            EXPECT_TRUE(request.clientSubject.isEmpty());
        } else {
            EXPECT_EQ(request.host, kWs);
            EXPECT_FALSE(request.HasHeader("Authorization"));
            EXPECT_EQ(request.clientSubject, emulator.Pki().ClientSubject('a'));
        }
    }

    QString watched;
    const QDate today = QDate::currentDate();
    EnvVar noBase{"TIVRA_DOWNLOAD_BASE", ""};
};

TEST_P(Road, AnInvoiceFromTheWatchedFolderToItsKeptArchive)
{
    if (GetParam() == Credentials::Bearer)
        UseBearer();
    else if (!UseToken())
        GTEST_SKIP() << "SoftHSM2 not installed";

    // While the first status check is asked for, the row is uploaded and waits (2).
    Database probe;
    probe.Open(home.DbPath());
    QStringList seenAtFirstCheck;
    service.OnRequest([&](const QString& kind, const EmulatorRequest&) {
        if (kind == "stareMesaj" && seenAtFirstCheck.isEmpty())
            for (const SqlRow& row : probe.Select("select status,idincarcare,incarcat from facturi where tip=0"))
                seenAtFirstCheck << row.values[0].toString() + "|" + row.values[1].toString() + "|" +
                                        row.values[2].toString();
    });

    // 1. Dropped, validated (by the stand-in validator), imported and uploaded by one scan; the
    //    status pass that follows finds it being processed.
    const QString file = watched + "/F0042.xml";
    TestHome::WriteFile(file, Invoice("F0042"));
    ScanInvoiceFolder(main);
    ASSERT_EQ(service.Uploads().size(), 1u);
    const auto upload = service.Uploads()[0];
    const qint64 id = dm->db.Scalar("select id from facturi where tip=0 and sters=0").toLongLong();
    EXPECT_EQ(seenAtFirstCheck, QStringList{"2|" + upload.index + "|" + today.toString("yyyy-MM-dd") + " 14:30:00"});
    EXPECT_EQ(Field(id, "status"), "5");
    EXPECT_EQ(Field(id, "stare"), "in prelucrare");
    EXPECT_EQ(Field(id, "status_checks"), today.toString("yyyyMMdd") + "01");
    EXPECT_EQ(upload.body, Invoice("F0042"));
    EXPECT_EQ(upload.contentType, "text/plain");
    EXPECT_TRUE(QFile::exists(watched + "/raspuns/F0042.xml_raspuns.txt")) << "the validator's answer";
    EXPECT_EQ(FilesIn("Transmise"), QStringList{"F0042.xml"});
    EXPECT_EQ(FilesIn("Raspuns"), QStringList({"Raspuns_F0042.xml_" + Stamp("143007") + ".xml",
                                               "Stare_mesaj_" + upload.index + "_" + Stamp("143007") + ".xml"}));
    // Re-armed by the status pass, then by the end of the scan.
    EXPECT_EQ(timerEvents, QStringList({"stop", "start", "start"}));

    // 2. The status timer's next tick: processed, with the download id.
    At(QTime(14, 31, 0));
    StatusTimerTick(main);
    const QString downloadId = service.Uploads()[0].downloadId;
    ASSERT_FALSE(downloadId.isEmpty());
    EXPECT_EQ(Field(id, "status"), "3");
    EXPECT_EQ(Field(id, "id_anaf"), downloadId);
    EXPECT_EQ(Field(id, "status_checks"), today.toString("yyyyMMdd") + "02");
    EXPECT_TRUE(FilesIn("Raspuns").contains("Stare_mesaj_" + upload.index + "_" + Stamp("143100") + ".xml"));
    // Nothing pending any more: the next tick rests the timer.
    timerEvents.clear();
    StatusTimerTick(main);
    EXPECT_EQ(timerEvents, QStringList{"stop"});

    // 3. The message list shows the sent invoice (nothing to add) and a received one (listed once).
    const QString receivedId =
        service.AddReceived(kSupplier, "11223344", Invoice("P-9", "380"), Clock::Now().addSecs(-600), "5550001");
    At(QTime(15, 0, 0));
    CheckNewMessages(main);
    CheckNewMessages(main);
    const auto lists = Requests("/FCTEL/rest/listaMesajePaginatieFactura");
    ASSERT_EQ(lists.size(), 4u);
    ExpectCredentials(lists[0]);
    EXPECT_EQ(dm->db.Scalar("select count(*) from facturi where tip=0").toInt(), 1);
    const qint64 received = dm->db.Scalar("select id from facturi where tip=1 and idincarcare='5550001'").toLongLong();
    ASSERT_NE(received, 0) << TestHome::ReadFile(dm->TempFolder + "/listaMesajePaginatieFactura.tmp.log").toStdString();
    EXPECT_EQ(dm->db.Scalar("select count(*) from facturi where tip=1").toInt(), 1);
    EXPECT_EQ(Field(received, "status"), "0");
    EXPECT_EQ(Field(received, "id_anaf"), receivedId);
    EXPECT_EQ(Field(received, "cifcl"), kSupplier);

    // 4. The sent invoice's archive (archive-only: it has its XML) and the received invoice's
    //    archive (full: stored and summarised), each kept.
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    EXPECT_EQ(DownloadInvoiceArchive(main, downloadId, upload.index, kSupplier, dm->qFacturi, true), "ok");
    EXPECT_TRUE(QFile::exists(CompanyPath("Transmise") + "/Arhive/" + downloadId + ".zip"));
    EXPECT_EQ(Field(id, "status"), "3");
    ASSERT_TRUE(dm->qFactPrimite.LocateId(received));
    EXPECT_EQ(DownloadInvoiceArchive(main, receivedId, "5550001", kSupplier, dm->qFactPrimite, false), "ok");
    EXPECT_TRUE(QFile::exists(CompanyPath("Primite") + "/Arhive/" + receivedId + ".zip"));
    EXPECT_EQ(TestHome::ReadFile(CompanyPath("Primite") + "/5550001.xml"), Invoice("P-9"));
    EXPECT_EQ(Field(received, "numar_f"), "P-9");
    EXPECT_EQ(Field(received, "partener"), "Furnizor");
    EXPECT_NE(Field(received, "idfisier"), "<null>");

    // Every call went to the right host with the right credential, and nothing was shown.
    for (const EmulatorRequest& request : emulator.Journal())
        ExpectCredentials(request);
    EXPECT_EQ(emulator.Journal().size(), 1u + 2u + 4u + 2u);
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_TRUE(LogRows(LogCategory::Error).isEmpty());
}

// A refused invoice: status 4 with the reason; the status pass leaves it; processing that ends
// in "nok" also gives 4.
TEST_P(Road, RefusalsAndProcessingErrorsEndInStatusFour)
{
    if (GetParam() == Credentials::Bearer)
        UseBearer();
    else if (!UseToken(1))
        GTEST_SKIP() << "SoftHSM2 not installed";
    service.SetUploadRefusal({"Fisierul transmis nu este valid"});
    TestHome::WriteFile(watched + "/R1.xml", Invoice("R1"));
    ScanInvoiceFolder(main);
    const qint64 refused = dm->db.Scalar("select id from facturi where numar_f='R1'").toLongLong();
    EXPECT_EQ(Field(refused, "status"), "4");
    EXPECT_EQ(Field(refused, "detalii"), "Fisierul transmis nu este valid");
    EXPECT_EQ(Field(refused, "stare"), "Fisierul transmis nu este valid");
    EXPECT_TRUE(Requests("/FCTEL/rest/stareMesaj").empty());

    service.SetUploadRefusal({});
    service.SetJudge([](const EfacturaService::Upload&) { return QStringList{"E: cod TVA gresit"}; });
    TestHome::WriteFile(watched + "/R2.xml", Invoice("R2"));
    ScanInvoiceFolder(main); // uploads R1 again and R2; both are being processed
    StatusTimerTick(main);   // both decided: "nok", with the id of their error archive
    const auto row = [this](const char* number) {
        return dm->db.Scalar("select id from facturi where numar_f=:n", {{"n", number}}).toLongLong();
    };
    for (const char* number : {"R1", "R2"}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(Field(row(number), "status"), "4");
        EXPECT_EQ(Field(row(number), "stare"), "nok");
        const QString index = Field(row(number), "idincarcare");
        for (const EfacturaService::Upload& upload : service.Uploads()) {
            if (upload.index == index) {
                EXPECT_FALSE(upload.downloadId.isEmpty());
                EXPECT_EQ(Field(row(number), "id_anaf"), upload.downloadId);
            }
        }
    }
    // The next "Descarca toate" fetches the authority's reason, before any message list.
    DownloadAllCommand(main, dm->qFacturi);
    for (const char* number : {"R1", "R2"}) {
        EXPECT_TRUE(Field(row(number), "detalii").endsWith("\r\nE: cod TVA gresit")) << number;
        EXPECT_EQ(Field(row(number), "status"), "4") << number;
    }
    EXPECT_FALSE(LogRows(LogCategory::ErrorUnlisted).contains("Fara id anaf!!!"));
    // The message list's "erori factura" then finds the row complete and leaves it.
    At(QTime(15, 0, 0));
    const QString detalii = Field(row("R2"), "detalii");
    CheckNewMessages(main);
    DownloadAllCommand(main, dm->qFacturi);
    EXPECT_EQ(Field(row("R2"), "detalii"), detalii);
    EXPECT_EQ(service.Calls("descarcare"), 2);
    for (const EmulatorRequest& request : emulator.Journal())
        ExpectCredentials(request);
}

INSTANTIATE_TEST_SUITE_P(Credentials, Road, ::testing::Values(Credentials::Bearer, Credentials::Certificate),
                         [](const auto& info) {
                             return info.param == Credentials::Bearer ? std::string("Bearer")
                                                                      : std::string("Certificate");
                         });

// The authority turns an expired bearer away (401): the call fails and nothing moves. Once the
// stored expiry is due, the next call refreshes the token at the OAuth service and goes through
// with the new one.
TEST_F(RoadTest, ARefusedTokenIsRefreshedWhenDue)
{
    Clock::SetNowForTesting(QDateTime(QDate(2024, 1, 5), QTime(9, 0)));
    UseBearer("T-old");
    service.RevokeBearer("T-old");
    StoreOAuth2Client(*dm, {"client", "secret", "https://cb.maker.test/cb"});
    SetSecureConfigValue(*dm, OAuth2Keys::RefreshToken, "R-1");
    const qint64 id = AddSent("A1.xml", Invoice("A1"));

    const QString refused = UploadCurrentInvoice(main);
    EXPECT_NE(refused, "ok");
    EXPECT_EQ(Field(id, "status"), "1");
    ASSERT_EQ(Requests("/FCTEL/rest/upload").size(), 1u);
    EXPECT_EQ(Requests("/FCTEL/rest/upload")[0].Header("Authorization"), "Bearer T-old");

    SetSecureConfigValue(*dm, OAuth2Keys::Expiration, Clock::Now().addDays(1).toString(kOAuth2ExpirationFormat));
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    EXPECT_EQ(UploadCurrentInvoice(main), "ok");
    EXPECT_EQ(Field(id, "status"), "2");
    const auto uploads = Requests("/FCTEL/rest/upload");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].Header("Authorization"), "Bearer T-refreshed-1");
    EXPECT_EQ(emulator.Count(AuthorityEmulator::kOAuthHost, "/anaf-oauth2/v1/token"), 1);
    EXPECT_EQ(dm->AccessToken, "T-refreshed-1");
}

} // namespace
