// Uploading declarations and asking for their state, against the emulated e-Transport service.
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "anaf/authoritycall.h"
#include "emulator/softhsm.h"
#include "efactura/status.h"
#include "etransport/importdeclaration.h"
#include "etransport/kinds.h"
#include "etransport/status.h"
#include "etransport/upload.h"
#include "support/envvar.h"
#include "support/fulldisk.h"
#include "support/transportworld.h"

namespace {

const QString kApi = AuthorityEmulator::kApiHost;
const QString kUploadPath = "/test/ETRANSPORT/ws/v1/upload/ETRANSP/12345678";

class TransportUploadTest : public ::testing::Test, public TransportWorld
{
protected:
    // Imports a file into the list of its kind; the imported row is the list's current row.
    qint64 Import(int tip, const QString& name, const QByteArray& xml)
    {
        qint64 id = 0;
        EXPECT_TRUE(ImportTransportXml(*dm, Write(name, xml), DeclarationList(*dm, tip), &id))
            << dm->LastError.toStdString();
        return id;
    }
    QString Upload(int tip, qint64 id)
    {
        Dataset& list = DeclarationList(*dm, tip);
        list.LocateId(id);
        return UploadCurrentDeclaration(main, list);
    }
    QString Check(int tip, qint64 id)
    {
        Dataset& list = DeclarationList(*dm, tip);
        list.LocateId(id);
        return CheckDeclarationStatus(main, list.AsString("idincarcare"), list);
    }
    static EmulatorReply Reply(const QByteArray& json) { return EmulatorReply::Json(json); }
};

} // namespace

// Each kind in both versions: the address, the body, the row's answer and the reply file.
TEST_F(TransportUploadTest, EachKindIsUploadedToItsVersionsAddress)
{
    Clock::SetNowForTesting(QDateTime(QDate(2024, 3, 15), QTime(9, 30, 5)));
    const struct
    {
        int tip;
        int version;
        QByteArray xml;
        QString uit; // what the row keeps; "" for the one the service gives
    } cases[] = {
        {0, 1, TransportXml::Notification("F1", "RO12345678", 1), ""},
        {0, 2, TransportXml::Notification("F2"), ""},
        {1, 2, TransportXml::Correction("F3", "UITCORECTAT00001"), "UITCORECTAT00001"},
        {2, 1, TransportXml::Deletion("UITSTERS00000001", "RO12345678", 1), "UITSTERS00000001"},
        {3, 2, TransportXml::VehicleChange("UITVEHICUL000001"), "UITVEHICUL000001"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("kind %1 v%2").arg(c.tip).arg(c.version).toStdString());
        const QString name = QString("aviz%1.xml").arg(++n);
        const qint64 id = Import(c.tip, name, c.xml);
        ASSERT_EQ(Upload(c.tip, id), "ok");

        const auto upload = service.Uploads().back();
        EXPECT_EQ(upload.host, kApi);
        EXPECT_EQ(upload.path, c.version == 1 ? kUploadPath : kUploadPath + "/2");
        EXPECT_EQ(upload.contentType, "application/xml");
        EXPECT_EQ(upload.body, c.xml);
        EXPECT_FALSE(upload.index.isEmpty());
        EXPECT_EQ(Column(id, "idincarcare").toString(), upload.index);
        EXPECT_EQ(Column(id, "status").toInt(), 2);
        EXPECT_EQ(Column(id, "detalii").toString().size(), 36); // the trace id
        EXPECT_TRUE(
            Column(id, "incarcat").toString().contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:00$")));
        // A notification takes the UIT the service gave; the others keep the one they name.
        EXPECT_EQ(Column(id, "uit").toString(), c.uit.isEmpty() ? upload.uit : c.uit);
        EXPECT_FALSE(Column(id, "uit").toString().isEmpty());

        // The stored copy went into the company's "Transmise" folder, and the reply beside it.
        EXPECT_EQ(TestHome::ReadFile(Folder("Transmise") + "/" + name), c.xml);
        const QString reply = Folder("Raspuns") + "/Raspuns_" + name + "_20240315093005.json";
        const QByteArray saved = TestHome::ReadFile(reply);
        EXPECT_TRUE(saved.endsWith("}\r\n")) << reply.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(saved).object().value("index_incarcare").toString(), upload.index);
    }
}

// What the row records for each kind of answer.
TEST_F(TransportUploadTest, AnswersAreRecordedOnTheRow)
{
    const struct
    {
        const char* name;
        QByteArray body;
        int httpStatus;
        QString result;
        int status;
        QString index, uploaded, details;
    } cases[] = {
        {"accepted",
         R"({"ExecutionStatus":0,"index_incarcare":"5001","dateResponse":"202403150930","trace_id":"t-1","UIT":"U1"})",
         200, "ok", 2, "5001", "2024-03-15 09:30:00", "t-1"},
        {"accepted with a numeric index beyond 2^53, nothing else",
         R"({"ExecutionStatus":0,"index_incarcare":90071992547409931,"dateResponse":"2024"})", 200, "ok", 2,
         "90071992547409931", "2024-00-00 00:00:00", ""},
        {"accepted without index or time", R"({"ExecutionStatus":0})", 200, "ok", 2, "0", "0000-00-00 00:00:00", ""},
        {"refused twice", R"({"ExecutionStatus":1,"Errors":[{"errorMessage":"A"},{"other":1},{"errorMessage":"B"}]})",
         200, "Eroare:A\nEroare:B", 4, "", "", "B"},
        {"refused without errors", R"({"ExecutionStatus":1})", 200, "ok", 4, "", "", ""},
        {"gateway page", R"({"timestamp":"x","status":404,"error":"Not Found","path":"/x"})", 404, "Eroare: Not Found",
         1, "", "", ""},
        {"unknown code", R"({"ExecutionStatus":7})", 200, "Eroare: raspuns", 1, "", "", ""},
        {"server error page", "<html>down</html>", 503, "HTTP 503\nEroare: raspuns", 1, "", "", ""},
        {"not JSON", "<html>busy</html>", 200, "Eroare: raspuns", 1, "", "", ""},
        {"code as text", R"({"ExecutionStatus":"1","Errors":{"errorMessage":"C"}})", 200, "Eroare:C", 4, "", "", "C"},
        {"code that is no whole number", R"({"ExecutionStatus":0.5})", 200, "Eroare: raspuns", 1, "", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const qint64 id = Import(0, QString("n%1.xml").arg(n), TransportXml::Notification(QString("F%1").arg(n)));
        service.ReplyToNextUpload(EmulatorReply::Json(c.body, c.httpStatus));
        EXPECT_EQ(Upload(0, id), c.result);
        EXPECT_EQ(Column(id, "status").toInt(), c.status);
        EXPECT_EQ(Column(id, "idincarcare").toString(), c.index);
        EXPECT_EQ(Column(id, "incarcat").toString(), c.uploaded);
        EXPECT_EQ(Column(id, "detalii").toString(), c.details);
        EXPECT_EQ(Column(id, "uit").toString(), c.status == 2 && n == 1 ? "U1" : "");
    }
}

TEST_F(TransportUploadTest, ARefusedDeclarationIsUploadedAgain)
{
    const qint64 id = Import(0, "n.xml", TransportXml::Notification("F1"));
    service.RefuseNextUpload({"Cod tarifar invalid"});
    EXPECT_EQ(Upload(0, id), "Eroare:Cod tarifar invalid");
    EXPECT_EQ(Column(id, "status").toInt(), 4);
    EXPECT_EQ(Upload(0, id), "ok");
    EXPECT_EQ(Column(id, "status").toInt(), 2);
    // An uploaded row is never uploaded again.
    EXPECT_EQ(Upload(0, id), "ok");
    EXPECT_EQ(service.Uploads().size(), 2u);
}

// Which copy is uploaded, and which rows are not uploaded at all.
TEST_F(TransportUploadTest, TheStoredDeclarationIsWhatGoesOut)
{
    const QByteArray original = TransportXml::Notification("F1");
    const qint64 id = Import(0, "n.xml", original);

    // The recorded file changed after it was added: the stored bytes go out.
    TestHome::WriteFile(home.Path("in/n.xml"), TransportXml::Notification("CHANGED"));
    service.RefuseNextUpload({"x"});
    Upload(0, id);
    EXPECT_EQ(service.Uploads().back().body, original);

    // Neither an intact recorded file nor stored bytes: an intact copy left in "Transmise" goes out.
    dm->db.Execute("update fisiere set fisier=null");
    service.RefuseNextUpload({"x"});
    Upload(0, id);
    EXPECT_EQ(service.Uploads().back().body, original);

    // Nothing intact anywhere: nothing is sent and nothing failed.
    QFile::remove(Folder("Transmise") + "/n.xml");
    const size_t sent = service.Uploads().size();
    EXPECT_EQ(Upload(0, id), "ok");
    EXPECT_EQ(service.Uploads().size(), sent);

    // Rows that are not uploaded: an index of one blank, a blank tax code.
    const qint64 other = Import(0, "m.xml", TransportXml::Notification("F2"));
    dm->db.Execute("update avize set idincarcare=' ' where id=:id", {{"id", other}});
    DeclarationList(*dm, 0).Refresh();
    EXPECT_EQ(Upload(0, other), "ok");
    dm->db.Execute("update avize set idincarcare=null,cif=null where id=:id", {{"id", other}});
    DeclarationList(*dm, 0).Refresh();
    EXPECT_EQ(Upload(0, other), "ok");
    EXPECT_EQ(service.Uploads().size(), sent);
}

// A copy that cannot be put in "Transmise" (its folder on a full disk), from the recorded file or
// from the stored bytes, leaves the older copy there whole: nothing is uploaded and the result is
// "ok" as ever, but the journal says why nothing went.
TEST_F(TransportUploadTest, AFailedWriteBackKeepsTheOlderCopyAndSaysWhy)
{
    const qint64 id = Import(0, "n.xml", TransportXml::Notification("F1"));
    const QString target = Folder("Transmise") + "/n.xml";
    FullDisk disk(Folder("Transmise"));
    if (!disk.Mounted())
        GTEST_SKIP() << "no private disk can be mounted here (the database itself would not be written)";
    const QByteArray older = TransportXml::Notification("F0");
    TestHome::WriteFile(target, older);
    disk.Fill();
    for (const char* source : {"recorded file", "stored bytes"}) {
        SCOPED_TRACE(source);
        if (source == std::string("stored bytes"))
            TestHome::WriteFile(home.Path("in/n.xml"), TransportXml::Notification("CHANGED"));
        dm->db.Execute("update log set sters=1");
        EXPECT_EQ(Upload(0, id), "ok");
        EXPECT_TRUE(service.Uploads().empty());
        EXPECT_EQ(TestHome::ReadFile(target), older);
        EXPECT_EQ(disk.Entries(), QStringList{"n.xml"});
        EXPECT_TRUE(Column(id, "idincarcare").isNull());
        EXPECT_EQ(dm->db.Scalar("select group_concat(tip,'|') from log where acces='Eroare' and sters=0").toString(),
                  "Fisierul " + target + " nu a putut fi scris: No space left on device");
    }
}

// A request that cannot be made: the library's message, an empty reply file, the row as it was.
TEST_F(TransportUploadTest, AFailedConnectionChangesNothing)
{
    Clock::SetNowForTesting(QDateTime(QDate(2024, 3, 15), QTime(9, 30, 5)));
    const qint64 id = Import(0, "n.xml", TransportXml::Notification("F1"));
    const QString result = [&] {
        EnvVar closed("TIVRA_API_HOST", AuthorityEmulator::kClosedHost);
        return Upload(0, id);
    }();
    EXPECT_TRUE(result.endsWith("\nEroare: raspuns")) << result.toStdString();
    EXPECT_FALSE(result.startsWith("Eroare"));
    EXPECT_EQ(Column(id, "status").toInt(), 1);
    EXPECT_EQ(TestHome::ReadFile(Folder("Raspuns") + "/Raspuns_n.xml_20240315093005.json"), "\r\n");
}

// Without an access token the certificate of the selected token is used, on the web-service host;
// without a token row nothing is sent and no reply file is written.
TEST_F(TransportUploadTest, CertificateUploadsGoToTheWebServiceHost)
{
    dm->AccessToken.clear();
    const qint64 id = Import(0, "n.xml", TransportXml::Notification("F1"));
    EXPECT_EQ(Upload(0, id), "Nu a fost adaugat token!!!");
    EXPECT_TRUE(ReplyFiles().isEmpty());
    if (!SoftHsmToken::Available())
        GTEST_SKIP() << "SoftHSM2 not installed";
    SoftHsmToken hsm(false);
    hsm.AddToken("tivra-a");
    hsm.AddClientCertificate("tivra-a", 'a', "01");
    dm->db.Execute("insert into token (id,nume,librarie,pin,auth) values (3,'t',:lib,:pin,1)",
                   {{"lib", SoftHsmToken::kModule}, {"pin", dm->Secrets().Encrypt(SoftHsmToken::kPin)}});
    SetConfigValue(*dm, "pkcs11id", "3");
    EXPECT_EQ(Upload(0, id), "ok");
    const auto upload = service.Uploads().back();
    EXPECT_EQ(upload.host, AuthorityEmulator::kWsHost);
    EXPECT_EQ(upload.clientSubject, emulator.Pki().ClientSubject('a'));
    EXPECT_EQ(Column(id, "status").toInt(), 2);
    // A token row that asks for it closes the storage after the request.
    EXPECT_FALSE(storage.Opened());
    EXPECT_EQ(storage.Tag, -1);
}

// The state table of the status check and the daily counter it advances.
TEST_F(TransportUploadTest, StatusAnswersSetTheRowsState)
{
    const QDate today(2024, 3, 15);
    Clock::SetNowForTesting(QDateTime(today, QTime(10, 0, 0)));
    const qint64 day = 20240315;
    const struct
    {
        const char* name;
        QStringList states;
        QString result;
        int status;
        QString stare;
        qint64 checks;
    } cases[] = {
        {"processed", {"OK"}, "ok", 3, "OK", day * 100 + 1},
        {"in processing", {"  in prelucrare "}, "ok", 5, "  in prelucrare ", day * 100 + 1},
        {"refused", {"!err:A|B"}, "Eroare:A\nEroare:B", 4, "B", day * 100 + 1},
        {"another state is a refusal", {"nok"}, "ok", 4, "nok", day * 100 + 1},
        {"ok padded and in capitals", {" OK "}, "ok", 3, " OK ", day * 100 + 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const qint64 id = Import(0, QString("n%1.xml").arg(n), TransportXml::Notification(QString("F%1").arg(n)));
        ASSERT_EQ(Upload(0, id), "ok");
        service.SetStates(Column(id, "idincarcare").toString(), c.states);
        EXPECT_EQ(Check(0, id), c.result);
        EXPECT_EQ(Column(id, "status").toInt(), c.status);
        EXPECT_EQ(Column(id, "stare").toString(), c.stare);
        EXPECT_EQ(Column(id, "status_checks").toLongLong(), c.checks);
        if (c.status == 3 || c.status == 5) {
            EXPECT_EQ(Column(id, "detalii").toString().size(), 36); // the trace id
        } else if (c.result != "ok") {
            EXPECT_EQ(Column(id, "detalii").toString(), "B");
        }
    }
}

TEST_F(TransportUploadTest, StatusOfAnIndexTheServiceDoesNotKnow)
{
    Clock::SetNowForTesting(QDateTime(QDate(2024, 3, 15), QTime(10, 0, 0)));
    const qint64 id = Import(3, "m.xml", TransportXml::VehicleChange("U1"));
    dm->db.Execute("update avize set idincarcare='777',status=2,status_checks=2024031418 where id=:id", {{"id", id}});
    DeclarationList(*dm, 3).Refresh();
    service.AddUnknownIndex("777");
    // The gateway's page is no answer of the service: the row keeps waiting, the reply counts.
    EXPECT_EQ(Check(3, id), "Eroare: Not Found");
    EXPECT_EQ(Column(id, "status").toInt(), 2);
    EXPECT_TRUE(Column(id, "stare").isNull());
    EXPECT_TRUE(Column(id, "detalii").isNull());
    // The row's own counter: eighteen checks on earlier days, this one the nineteenth.
    EXPECT_EQ(Column(id, "status_checks").toLongLong(), 2024031519);
    EXPECT_EQ(ReplyFiles(), QStringList({"Stare_mesaj_777_20240315100000.json"}));
}

TEST_F(TransportUploadTest, StatusWithoutAnswerChangesNothing)
{
    Clock::SetNowForTesting(QDateTime(QDate(2024, 3, 15), QTime(10, 0, 0)));
    const qint64 id = Import(0, "n.xml", TransportXml::Notification("F1"));
    ASSERT_EQ(Upload(0, id), "ok");
    const QString index = Column(id, "idincarcare").toString();
    for (const QString& file : ReplyFiles())
        QFile::remove(Folder("Raspuns") + "/" + file);

    // A blank index: no request, no file.
    Dataset& list = DeclarationList(*dm, 0);
    list.LocateId(id);
    EXPECT_EQ(CheckDeclarationStatus(main, "  ", list), "ok");
    EXPECT_EQ(CheckDeclarationStatus(main, "12 ", list), "Index de incarcare invalid: 12 ");
    EXPECT_TRUE(ReplyFiles().isEmpty());
    EXPECT_EQ(service.StatusRequests(index), 0);

    // A reply without a state counts as a check but changes nothing else.
    service.SetStates(index, {"in prelucrare"});
    EXPECT_EQ(Check(0, id), "ok");
    ASSERT_EQ(Column(id, "status").toInt(), 5);
    emulator.ClearRoutes();
    emulator.Reply("GET", kApi, "/test/ETRANSPORT/ws/v1/stareMesaj/" + index, Reply(R"({"ExecutionStatus":0})"));
    EXPECT_EQ(Check(0, id), "ok");
    EXPECT_EQ(Column(id, "status").toInt(), 5);
    EXPECT_EQ(Column(id, "status_checks").toLongLong(), 2024031502);

    // A failed connection: the message, an empty reply file, the row and its counter as they were.
    QFile::remove(Folder("Raspuns") + "/Stare_mesaj_" + index + "_20240315100000.json");
    const QString result = [&] {
        EnvVar closed("TIVRA_API_HOST", AuthorityEmulator::kClosedHost);
        return Check(0, id);
    }();
    EXPECT_TRUE(result.endsWith("\nEroare: raspuns")) << result.toStdString();
    EXPECT_EQ(Column(id, "status_checks").toLongLong(), 2024031502);
    EXPECT_EQ(TestHome::ReadFile(Folder("Raspuns") + "/Stare_mesaj_" + index + "_20240315100000.json"), "\r\n");
}

// The emulated service checks what the real one checks: the credentials, the content type, and
// that the declarant is the company of the address.
TEST_F(TransportUploadTest, TheServiceRefusesWhatTheAuthorityRefuses)
{
    const qint64 id = Import(0, "n.xml", TransportXml::Notification("F1"));
    UseBearer("WRONG");
    EXPECT_EQ(Upload(0, id), "HTTP 401\nEroare: raspuns"); // the gateway's 401 page carries no answer
    EXPECT_EQ(Column(id, "status").toInt(), 1);
    UseBearer("T1");

    dm->db.Execute("insert into cifuri (cif,nume) values (87654321,'Alta')");
    service.AddCompany("87654321");
    dm->db.Execute("update avize set cif=87654321 where id=:id", {{"id", id}});
    DeclarationList(*dm, 0).Refresh();
    EXPECT_EQ(Upload(0, id), "Eroare:CIF-ul din fisier nu corespunde cu CIF-ul din cerere");
    EXPECT_EQ(Column(id, "status").toInt(), 4);
    EXPECT_EQ(service.Uploads().back().path, "/test/ETRANSPORT/ws/v1/upload/ETRANSP/87654321/2");
}

// The automatic status pass asks for every pending declaration of the four kinds, each by its own
// row and counter, until a local request waits.
TEST_F(TransportUploadTest, TheStatusPassChecksEveryKind)
{
    Clock::SetNowForTesting(QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0)));
    main.checkDeclarationStatus = CheckDeclarationStatus;
    service.SetDefaultStates({"in prelucrare", "ok"});
    const qint64 ids[] = {Import(0, "n.xml", TransportXml::Notification("F1")),
                          Import(1, "c.xml", TransportXml::Correction("F2", "UIT-C")),
                          Import(2, "s.xml", TransportXml::Deletion("UIT-S")),
                          Import(3, "m.xml", TransportXml::VehicleChange("UIT-M"))};
    for (int tip = 0; tip < 4; ++tip)
        ASSERT_EQ(Upload(tip, ids[tip]), "ok");
    dm->db.Execute("update avize set status_checks=2024031405 where id=:id", {{"id", ids[2]}});
    DeclarationList(*dm, 2).Refresh();

    CheckPendingStatuses(main);
    for (int tip = 0; tip < 4; ++tip)
        EXPECT_EQ(Column(ids[tip], "status").toInt(), 5) << tip;
    EXPECT_EQ(Column(ids[0], "status_checks").toLongLong(), 2024031501);
    EXPECT_EQ(Column(ids[2], "status_checks").toLongLong(), 2024031506);

    // A local request waiting: the pass stops before its first row.
    ++main.pendingRequest;
    CheckPendingStatuses(main);
    --main.pendingRequest;
    EXPECT_EQ(Column(ids[0], "status").toInt(), 5);

    CheckPendingStatuses(main);
    for (int tip = 0; tip < 4; ++tip)
        EXPECT_EQ(Column(ids[tip], "status").toInt(), 3) << tip;
    EXPECT_FALSE(shell.busy);
}

// An imported declaration, and one just uploaded, stand where the list's order puts them (as a
// refresh would show them), also under the user's own sort.
TEST_F(TransportUploadTest, RowsTakeTheirPlaceInTheListsOrderAtOnce)
{
    Dataset& list = DeclarationList(*dm, 0);
    const auto ids = [](const Dataset& rows) {
        QList<qint64> out;
        for (int r = 0; r < rows.RecordCount(); ++r)
            out << rows.Value(r, "id").toLongLong();
        return out;
    };
    // What a refresh shows: the same list read afresh.
    const auto refreshed = [&]() {
        Dataset fresh(dm->db, list.Definition());
        fresh.SetSort(list.Sort());
        fresh.Open();
        return ids(fresh);
    };
    const qint64 first = Import(0, "n1.xml", TransportXml::Notification("F1"));
    Import(0, "n2.xml", TransportXml::Notification("F2"));
    const qint64 third = Import(0, "n3.xml", TransportXml::Notification("F3"));
    EXPECT_EQ(ids(list), refreshed());

    // Uploaded, the third moves up above the rows not uploaded yet, and stays the current row.
    ASSERT_EQ(Upload(0, third), "ok");
    EXPECT_EQ(ids(list).front(), third);
    EXPECT_EQ(ids(list), refreshed());
    EXPECT_EQ(list.AsInt("id"), third);
    ASSERT_EQ(Upload(0, first), "ok");
    EXPECT_EQ(ids(list), refreshed());

    // Under the user's sort by number the new row goes where the sort puts it, not at the end.
    list.SetSort({{"numar_a", false}});
    const qint64 early = Import(0, "n0.xml", TransportXml::Notification("A0"));
    EXPECT_EQ(ids(list).front(), early);
    EXPECT_EQ(ids(list), refreshed());
    EXPECT_EQ(list.AsInt("id"), early);
}
