// Confirming uploaded notifications and asking for the state of a confirmation.
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "etransport/confirmation.h"
#include "etransport/importdeclaration.h"
#include "etransport/kinds.h"
#include "etransport/upload.h"
#include "storage/filestore.h"
#include "support/transportworld.h"

namespace {

// Fixture that combines the test setup with TransportWorld, which supplies dm, main, service,
// Write, Column and ReplyFiles; SetUp runs before each test and fixes the clock.
class ConfirmationTest : public ::testing::Test, public TransportWorld
{
protected:
    // A fixed clock makes the day in status_confirmare_checks and the timestamp in reply file
    // names the same on every run.
    void SetUp() override { Clock::SetNowForTesting(QDateTime(QDate(2024, 3, 15), QTime(11, 0, 0))); }

    // An uploaded notification: its id; its UIT in `uit`.
    qint64 Uploaded(const QString& number, int version, QString& uit)
    {
        qint64 id = 0;
        // The import also positions qAvize on the new row, so the upload that follows sends that
        // row and stores the UIT the service hands back.
        EXPECT_TRUE(ImportTransportXml(
            *dm, Write(number + ".xml", TransportXml::Notification(number, "RO12345678", version)), dm->qAvize, &id));
        EXPECT_EQ(UploadCurrentDeclaration(main, dm->qAvize), "ok");
        uit = Column(id, "uit").toString();
        return id;
    }

    QString Send(const QString& uit, const QString& type, const QString& version,
                 const QString& kind = "Notificare_eTransport", const QString& cif = "12345678")
    {
        // Send takes the UIT, type and version first, while SendTransportConfirmation takes the
        // UIT, code, type, kind and version; the defaults are the notification kind and the
        // declarant code without its RO prefix.
        return SendTransportConfirmation(main, uit, cif, type, kind, version);
    }

    // Confirmation files are stored in fisiere, so this count shows whether a call built a new
    // file or reused a stored one.
    int StoredFiles() { return dm->db.Scalar("select count(*) from fisiere").toInt(); }
};

} // namespace

// The first confirmation builds and stores its file; the same type again sends the stored file;
// another type builds a new one. The file carries the caller's version; the address the row's.
TEST_F(ConfirmationTest, BuildsOncePerTypeAndUploads)
{
    QString uit;
    const qint64 id = Uploaded("F1", 2, uit);
    const int before = StoredFiles();

    ASSERT_EQ(Send(uit, "10", "2"), "ok");
    auto upload = service.Uploads().back();
    // Version "2" is added to the address as a last segment, while version 1 gets none (see
    // VersionChoosesNamespaceAndAddress).
    EXPECT_EQ(upload.path, "/test/ETRANSPORT/ws/v1/upload/ETRANSP/12345678/2");
    EXPECT_EQ(upload.body, ConfirmationXml("12345678", uit, "10", "2"));
    EXPECT_EQ(StoredFiles(), before + 1);
    const qint64 first = Column(id, "idconfirmare").toLongLong();
    EXPECT_EQ(Column(id, "tip_confirmare").toInt(), 10);
    EXPECT_EQ(Column(id, "versiune_confirmare").toString(), "2");
    EXPECT_EQ(Column(id, "status_confirmare").toInt(), 1);
    // raspunsconfirmare holds three parts joined by '~': a time that ends in ":00", the upload
    // index and a 36-character value.
    const QStringList answer = Column(id, "raspunsconfirmare").toString().split('~');
    ASSERT_EQ(answer.size(), 3);
    EXPECT_TRUE(answer[0].endsWith(":00"));
    EXPECT_EQ(answer[1], upload.index);
    EXPECT_EQ(answer[2].size(), 36);
    dm->qAvize.Refresh();
    EXPECT_EQ(dm->qAvize.AsString("index_confirmare"), upload.index);
    EXPECT_EQ(dm->qAvize.AsString("status_confirmare_h"), "->");

    // The same type a second time resends the stored file: the file count stays the same and the
    // body is byte for byte the first one.
    ASSERT_EQ(Send(uit, "10", "2"), "ok");
    EXPECT_EQ(StoredFiles(), before + 1);
    EXPECT_EQ(service.Uploads().back().body, upload.body);

    // A new type builds and stores a second file, and idconfirmare moves to it.
    ASSERT_EQ(Send(uit, "30", "2"), "ok");
    EXPECT_EQ(StoredFiles(), before + 2);
    EXPECT_NE(Column(id, "idconfirmare").toLongLong(), first);
    EXPECT_EQ(Column(id, "tip_confirmare").toInt(), 30);
    EXPECT_EQ(service.Uploads().back().body, ConfirmationXml("12345678", uit, "30", "2"));
}

// Values that reach the file hold only what XML allows: a strict reader reads it to its end.
TEST(ConfirmationXmlText, HoldsOnlyWhatXmlAllows)
{
    // Both values carry characters that XML does not allow; only "&" may remain, and it must be
    // escaped so that the reader still sees it as text.
    const QByteArray xml = ConfirmationXml("1234\xef\xbf\xbe"
                                           "5678",
                                           QStringLiteral("4TDB\uFFFF&\x01X"), "10", "2");
    QXmlStreamReader reader(xml);
    QString uit;
    // Reading to the end makes any illegal character show up as a reader error, which is checked
    // next.
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("confirmare"))
            uit = reader.attributes().value(QStringLiteral("uit")).toString();
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(uit, "4TDB&X");
    EXPECT_TRUE(xml.contains("codDeclarant=\"12345678\""));
}

TEST_F(ConfirmationTest, VersionChoosesNamespaceAndAddress)
{
    QString uit;
    const qint64 id = Uploaded("F1", 1, uit);
    const QString base = "/test/ETRANSPORT/ws/v1/upload/ETRANSP/12345678";

    ASSERT_EQ(Send(uit, "20", "1"), "ok");
    EXPECT_EQ(service.Uploads().back().path, base);
    EXPECT_TRUE(service.Uploads().back().body.contains("declaratie:v1\""));
    // A stored file keeps the version it was built with.
    ASSERT_EQ(Send(uit, "20", "2"), "ok");
    EXPECT_EQ(service.Uploads().back().path, base);
    EXPECT_EQ(Column(id, "versiune_confirmare").toString(), "1");

    // Another program may name version 3: the version 1 namespaces, the address of version 3.
    Send(uit, "10", "3");
    EXPECT_EQ(service.Uploads().back().path, base + "/3");
    EXPECT_TRUE(service.Uploads().back().body.contains("declaratie:v1\""));
}

TEST_F(ConfirmationTest, OnlyAnUploadedNotificationOfTheCompanyIsConfirmed)
{
    QString uit, other;
    const qint64 first = Uploaded("F1", 2, uit);
    Uploaded("F2", 2, other);
    dm->qAvize.Refresh();
    dm->qAvize.LocateId(first);
    // Uploads are counted before the refused cases so that the test can later show none of them
    // reached the service.
    const size_t sent = service.Uploads().size();

    const struct
    {
        const char* name;
        QString uit, cif, type, kind, version, result;
    } refused[] = {
        {"another kind", uit, "12345678", "10", "Corectie_eTransport", "2", "ok"},
        {"unknown UIT", "NOPE", "12345678", "10", "Notificare_eTransport", "2",
         "err:Nu am reusit sa identific codul UIT pentru C.I.F.=12345678 intre notificarile transmise!!!"},
        {"another company", uit, "RO12345678", "10", "Notificare_eTransport", "2",
         "err:Nu am reusit sa identific codul UIT pentru C.I.F.=RO12345678 intre notificarile transmise!!!"},
        {"a type that is no number", uit, "12345678", "1x", "Notificare_eTransport", "2",
         "Tip confirmare incorect: 1x"},
        {"a version that is no number", uit, "12345678", "10", "Notificare_eTransport", "v2",
         "Versiune confirmare incorecta: v2"},
    };
    const int files = StoredFiles();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(c.uit, c.type, c.version, c.kind, c.cif), c.result);
        // A refused call must not move qAvize off the row it was on.
        EXPECT_EQ(dm->qAvize.AsInt("id"), first); // the list keeps its row
    }
    EXPECT_EQ(service.Uploads().size(), sent);
    EXPECT_EQ(StoredFiles(), files);
    // No case stored a confirmation on the first row.
    EXPECT_TRUE(Column(first, "idconfirmare").isNull());

    // The UIT compares without regard to case, and the found row becomes the current one.
    ASSERT_EQ(Send(other.toLower(), "10", "2"), "ok");
    EXPECT_EQ(dm->qAvize.AsString("uit"), other);
}

TEST_F(ConfirmationTest, TwoNotificationsWithOneUitConfirmTheFirstInTheListsOrder)
{
    QString uit, other;
    const qint64 older = Uploaded("F1", 2, uit);
    const qint64 newer = Uploaded("F2", 2, other);
    // The newer row gets the same UIT and a later incarcat, so two uploaded rows match.
    dm->db.Execute("update avize set uit=:u,incarcat='2024-03-15 10:00:00' where id=:id", {{"u", uit}, {"id", newer}});
    dm->db.Execute("update avize set incarcat='2024-03-14 10:00:00' where id=:id", {{"id", older}});
    dm->qAvize.Refresh();
    dm->qAvize.LocateId(older);
    ASSERT_EQ(Send(uit, "10", "2"), "ok");
    // The newer row is confirmed even though qAvize was on the older one, so the list order puts
    // the later upload first.
    EXPECT_EQ(Column(newer, "status_confirmare").toInt(), 1);
    EXPECT_EQ(Column(older, "status_confirmare").toInt(), 0);
}

TEST_F(ConfirmationTest, ARefusedConfirmationKeepsTheStateAndTheMessage)
{
    QString uit;
    const qint64 id = Uploaded("F1", 2, uit);
    ASSERT_EQ(Send(uit, "10", "2"), "ok");
    service.RefuseNextUpload({"A", "B"});
    // Each refusal text becomes its own "Eroare:" line; the row keeps only the last text, and
    // index_confirmare is cleared.
    EXPECT_EQ(Send(uit, "10", "2"), "Eroare:A\nEroare:B");
    EXPECT_EQ(Column(id, "status_confirmare").toInt(), 1);
    EXPECT_EQ(Column(id, "raspunsconfirmare").toString(), "B");
    dm->qAvize.Refresh();
    EXPECT_EQ(dm->qAvize.AsString("index_confirmare"), "");

    service.ReplyToNextUpload(EmulatorReply::Json(R"({"ExecutionStatus":1})"));
    EXPECT_EQ(Send(uit, "10", "2"), "ok");
    // An accepted upload clears the stored refusal text.
    EXPECT_EQ(Column(id, "raspunsconfirmare").toString(), "");
}

// The state of a confirmation and its daily counter, which moves with a new state, and with a
// refusal about the caller (the daily limit, no rights), which leaves the confirmation waiting.
TEST_F(ConfirmationTest, StatusAnswersSetTheConfirmationsState)
{
    // status_confirmare_checks is the day times 100 plus the number of checks on that day, so day
    // * 100 + 1 means one check was counted.
    const qint64 day = 20240315;
    const struct
    {
        const char* name;
        QStringList states;
        QString result;
        int state;
        qint64 checks;
    } cases[] = {
        {"processed", {"OK"}, "ok", 3, day * 100 + 1},
        {"in processing", {" in prelucrare "}, "ok", 2, day * 100 + 1},
        {"a padded ok changes nothing", {" ok"}, "ok", 1, 0},
        {"refused", {"!err:A|B"}, "Eroare:A\nEroare:B", 4, day * 100 + 1},
        {"the daily limit",
         {"!err:S-au facut deja 20 descarcari de mesaj in cursul zilei"},
         "Eroare:S-au facut deja 20 descarcari de mesaj in cursul zilei",
         1,
         day * 100 + 1},
        {"no rights",
         {"!err:Nu aveti dreptul de inteorgare pentru id_incarcare= 5000"},
         "Eroare:Nu aveti dreptul de inteorgare pentru id_incarcare= 5000",
         1,
         day * 100 + 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString uit;
        // Each case confirms its own notification so that states and counters do not carry over
        // between cases.
        const qint64 id = Uploaded(QString("F%1").arg(++n), 2, uit);
        ASSERT_EQ(Send(uit, "10", "2"), "ok");
        const QString index = service.Uploads().back().index;
        // The emulator answers a status question about this index with the case's states.
        service.SetStates(index, c.states);
        dm->qAvize.LocateId(id);
        EXPECT_EQ(CheckConfirmationStatus(main, index, dm->qAvize), c.result);
        EXPECT_EQ(Column(id, "status_confirmare").toInt(), c.state);
        EXPECT_EQ(Column(id, "status_confirmare_checks").toLongLong(), c.checks);
        EXPECT_NE(Column(id, "raspunsconfirmare").toString(), "B"); // error texts stay out of the row
    }

    QString uit;
    const qint64 id = Uploaded("F9", 2, uit);
    ASSERT_EQ(Send(uit, "10", "2"), "ok");
    // The emulator answers this index with a gateway page rather than a service reply.
    service.AddUnknownIndex("424242");
    dm->qAvize.LocateId(id);
    // A gateway's page is no answer of the service: the confirmation's state stays.
    EXPECT_EQ(CheckConfirmationStatus(main, "424242", dm->qAvize), "Eroare: Not Found");
    EXPECT_EQ(Column(id, "status_confirmare").toInt(), 1);
    EXPECT_EQ(Column(id, "status_confirmare_checks").toLongLong(), 0);
    // The raw reply is still saved, under a name made of the index and the fixed time.
    EXPECT_TRUE(ReplyFiles().contains("Stare_mesaj_424242_20240315110000.json"));
    // A blank index returns "ok".
    EXPECT_EQ(CheckConfirmationStatus(main, " ", dm->qAvize), "ok");
}
