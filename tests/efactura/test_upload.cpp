// Invoice upload against the emulator over real TLS: the reply handling, the copy that is sent,
// the credentials, and the upload pass.
#include "efactura/upload.h"

#include <QCryptographicHash>

#include "efactura/invoicerows.h"
#include "efactura/roadfixture.h"
#include "storage/log.h"
#include "support/fulldisk.h"
#include "support/stalllimit.h"

using namespace road;

namespace {

const QString kUploadPath = QStringLiteral("/FCTEL/rest/upload");

class Upload : public RoadTest
{
protected:
    QString UploadCurrent() { return UploadCurrentInvoice(main); }
};

TEST_F(Upload, AcceptedInvoiceGetsItsIndexAndTheReplyIsKept)
{
    Clock::SetNowForTesting(QDateTime(QDate(2024, 1, 5), QTime(14, 30, 7)));
    UseBearer();
    const qint64 id = AddSent(QStringLiteral("F0123.xml"), Invoice(QStringLiteral("F0123")));

    EXPECT_EQ(UploadCurrent(), "ok");

    const auto uploads = service.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(Field(id, "status"), "2");
    EXPECT_EQ(Field(id, "idincarcare"), uploads[0].index);
    EXPECT_EQ(Field(id, "incarcat"), "2024-01-05 14:30:00");
    EXPECT_EQ(Field(id, "detalii"), "202401051430");

    // The request: bearer to the API host, the query, a deliberate content type, the stored bytes.
    const auto sent = Requests(kUploadPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].host, kApi);
    EXPECT_EQ(sent[0].path, P(kUploadPath));
    EXPECT_EQ(sent[0].query, "standard=UBL&cif=12345678");
    EXPECT_EQ(sent[0].Header("Authorization"), "Bearer T1");
    EXPECT_EQ(sent[0].Header("Content-Type"), "text/plain");
    EXPECT_FALSE(sent[0].HasHeader("Expect"));
    const QString crc =
        dm->db.Scalar("select crc from fisiere where id=:id", {{"id", Field(id, "idfisier")}}).toString();
    EXPECT_EQ(QCryptographicHash::hash(sent[0].body, QCryptographicHash::Md5).toHex().toUpper(), crc.toLatin1());

    // The copy sent lies in "Transmise"; the reply is kept as received, with a line end.
    EXPECT_EQ(FilesIn("Transmise"), QStringList{"F0123.xml"});
    EXPECT_EQ(FilesIn("Raspuns"), QStringList{"Raspuns_F0123.xml_20240105143007.xml"});
    EXPECT_EQ(TestHome::ReadFile(CompanyPath("Raspuns") + "/Raspuns_F0123.xml_20240105143007.xml"),
              AnafReply::UploadAccepted(uploads[0].index, "202401051430") + "\r\n");
    // The sent list shows the new state without being reloaded by hand.
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    EXPECT_EQ(dm->qFacturi.AsInt("status"), 2);
}

// Scripted replies in the authority's format, and the malformed ones.
TEST_F(Upload, EveryReplyLeavesTheRowAsItsMeaningSays)
{
    UseBearer();
    const struct
    {
        const char* name;
        EmulatorReply reply;
        QString result; // "ok", an exact text, or a prefix followed by "..."
        QString status;
        QString index;
        QString detalii;
        QString incarcat;
        QString logCategory; // a row expected under this category ("" none)
    } cases[] = {
        {"short dateResponse", EmulatorReply::Xml(AnafReply::UploadAccepted("5001", "202401")), "ok", "2", "5001",
         "202401", "2024-01-00 00:00:00", ""},
        {"not numeric dateResponse", EmulatorReply::Xml(AnafReply::UploadAccepted("5002", "2024ab0515xx")), "ok", "2",
         "5002", "2024ab0515xx", "2024-00-05 15:00:00", ""},
        {"accepted without index", EmulatorReply::Xml(AnafReply::UploadAccepted("", "202401051430")), "ok", "2", "",
         "202401051430", "2024-01-05 14:30:00", ""},
        {"refused, the first Errors counts",
         EmulatorReply::Xml(AnafReply::UploadRefused({"Fisierul nu este valid", "Al doilea"}, "202401051430")),
         "Fisierul nu este valid", "4", "<null>", "Fisierul nu este valid", "<null>", ""},
        {"refused without Errors",
         EmulatorReply::Xml("<header xmlns=\"mfp:anaf:dgti:spv:respUploadFisier:v1\" ExecutionStatus=\"1\"/>"),
         "Eroare fisier xml raspuns!\n...", "1", "<null>", "<null>", "<null>", "Eroare fisier xml raspuns"},
        {"Errors without a message", EmulatorReply::Xml("<header ExecutionStatus=\"1\"><Errors code=\"x\"/></header>"),
         "Eroare fisier xml raspuns!\nElementul Errors nu contine errorMessage", "1", "<null>", "<null>", "<null>",
         "Eroare fisier xml raspuns"},
        {"no ExecutionStatus", EmulatorReply::Xml("<header index_incarcare=\"9\"/>"),
         "Eroare fisier xml raspuns!\nRaspunsul nu contine ExecutionStatus", "1", "<null>", "<null>", "<null>",
         "Eroare fisier xml raspuns"},
        {"not XML", EmulatorReply::Bytes("garbage", "text/plain"), "Eroare fisier xml raspuns!\n...", "1", "<null>",
         "<null>", "<null>", "Eroare fisier xml raspuns"},
        {"a document type", EmulatorReply::Xml("<!DOCTYPE h [<!ENTITY e \"x\">]><h ExecutionStatus=\"0\"/>"),
         "Eroare fisier xml raspuns!\n...", "1", "<null>", "<null>", "<null>", "Eroare fisier xml raspuns"},
        {"empty body", EmulatorReply::Xml(""), "Eroare server ANAF!\n", "1", "<null>", "<null>", "<null>", "Eroare"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 id = AddSent(QStringLiteral("R%1.xml").arg(n), Invoice(QStringLiteral("R%1").arg(n)));
        ++n;
        emulator.Reply("POST", kApi, P(kUploadPath), c.reply);
        const int logBefore = c.logCategory.isEmpty() ? 0 : int(LogRows(c.logCategory).size());
        const QString result = UploadCurrent();
        if (c.result.endsWith("...")) {
            EXPECT_TRUE(result.startsWith(c.result.chopped(3))) << result.toStdString();
        } else {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(Field(id, "status"), c.status);
        EXPECT_EQ(Field(id, "idincarcare"), c.index);
        EXPECT_EQ(Field(id, "detalii"), c.detalii);
        EXPECT_EQ(Field(id, "incarcat"), c.incarcat);
        if (!c.logCategory.isEmpty()) {
            EXPECT_EQ(LogRows(c.logCategory).size(), logBefore + 1);
        }
    }
    EXPECT_EQ(LogRows(LogCategory::Error).last(),
              "Eroare server ANAF!\nEroare server ANAF!\n\n" + CompanyPath("Transmise") + "/R9.xml");
}

// A stalled or cut reply: the client's message and "Eroare server ANAF!", an empty reply file,
// an "Eroare" row, and the row left waiting for the next pass.
TEST_F(Upload, ATimedOutUploadStaysWithoutIndexAndIsLogged)
{
    UseBearer();
    const qint64 id = AddSent(QStringLiteral("T1.xml"), Invoice(QStringLiteral("T1")));
    EmulatorReply stall = EmulatorReply::Xml(AnafReply::UploadAccepted("77", "202401051430"));
    // Long enough for the stall limit to fire once the sent body's speed has left curl's window.
    stall.delayBeforeHeadersMs = 60000;
    emulator.Reply("POST", kApi, P(kUploadPath), stall);

    const QString result = [&]() {
        const StallLimit limit(2);
        return UploadCurrent();
    }();
    EXPECT_TRUE(result.endsWith("\nEroare server ANAF!\n")) << result.toStdString();
    EXPECT_FALSE(result.startsWith("Eroare server ANAF!")) << "the client's own message comes first";
    EXPECT_EQ(Field(id, "status"), "1");
    EXPECT_EQ(Field(id, "idincarcare"), "<null>");
    const QStringList replies = FilesIn("Raspuns");
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(QFileInfo(CompanyPath("Raspuns") + "/" + replies[0]).size(), 0);
    EXPECT_TRUE(LogRows(LogCategory::Error).last().startsWith("Eroare server ANAF!\n" + result));
    EXPECT_FALSE(LogRows(LogCategory::AuthorityComm).isEmpty());
}

TEST_F(Upload, SelfBillingAsksForAutofactura)
{
    UseBearer();
    const struct
    {
        const char* name;
        QByteArray xml;
        QString query;
    } cases[] = {
        {"389", Invoice("A1", "389"), "standard=UBL&cif=12345678&autofactura=DA"},
        {"381", Invoice("A2", "381"), "standard=UBL&cif=12345678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.ClearJournal();
        AddSent(QString::fromLatin1(c.name) + ".xml", c.xml);
        EXPECT_EQ(UploadCurrent(), "ok");
        ASSERT_EQ(Requests(kUploadPath).size(), 1u);
        EXPECT_EQ(Requests(kUploadPath)[0].query, c.query);
    }
    // A file whose summary cannot be read goes without the parameter.
    emulator.ClearJournal();
    AddSent("A3.xml", Invoice("A3", "389"));
    TestHome::WriteFile(home.Path("in/A3.xml"), "<not an invoice");
    dm->db.Execute(
        "update fisiere set fisier=:b, crc=:c where cale like '%A3.xml'",
        {{"b", QByteArray("<not an invoice")},
         {"c", QString::fromLatin1(
                   QCryptographicHash::hash("<not an invoice", QCryptographicHash::Md5).toHex().toUpper())}});
    UploadCurrent();
    ASSERT_EQ(Requests(kUploadPath).size(), 1u);
    EXPECT_EQ(Requests(kUploadPath)[0].query, "standard=UBL&cif=12345678");
}

// The file sent is the stored file: its own copy while unchanged, else the stored bytes; bytes
// that do not match their checksum are never sent, and the row says why.
TEST_F(Upload, TheCopySentMatchesTheStoredFile)
{
    UseBearer();
    const QByteArray original = Invoice("C1");
    AddSent("C1.xml", original);
    TestHome::WriteFile(home.Path("in/C1.xml"), Invoice("C1-edited"));
    EXPECT_EQ(UploadCurrent(), "ok");
    ASSERT_EQ(Requests(kUploadPath).size(), 1u);
    EXPECT_EQ(Requests(kUploadPath)[0].body, original);

    emulator.ClearJournal();
    const qint64 broken = AddSent("C2.xml", Invoice("C2"));
    dm->db.Execute("update fisiere set crc='00000000000000000000000000000000' where cale like '%C2.xml'");
    const QString result = UploadCurrent();
    EXPECT_TRUE(result.startsWith("Copia fisierului pentru incarcare nu corespunde")) << result.toStdString();
    EXPECT_EQ(Requests(kUploadPath).size(), 0u);
    EXPECT_EQ(Field(broken, "status"), "1");
}

// A copy that cannot be written (a full disk) is not sent; the text names the cause after the
// usual one and the journal keeps one row of it.
TEST_F(Upload, CopyOnAFullDiskSaysWhyAndSendsNothing)
{
    UseBearer();
    const qint64 id = AddSent(QStringLiteral("Factură-Ștefănești-0000000123.xml"), Invoice("FD-1"));
    const QString transmise = CompanyPath("Transmise");
    QDir().mkpath(transmise);
    FullDisk disk(transmise);
    ASSERT_TRUE(disk.Mounted());
    disk.Fill();
    const QString result = UploadCurrent();
    EXPECT_TRUE(result.startsWith("Copia fisierului pentru incarcare nu corespunde fisierului salvat!!!\n" + transmise +
                                  "/Factură-Ștefănești-0000000123.xml\n"))
        << qPrintable(result);
    EXPECT_TRUE(result.endsWith("No space left on device")) << qPrintable(result);
    EXPECT_EQ(LogRows(LogCategory::Error), QStringList{result});
    EXPECT_EQ(Requests(kUploadPath).size(), 0u);
    EXPECT_EQ(Field(id, "status"), "1");
    EXPECT_EQ(disk.Entries(), QStringList());
}

TEST_F(Upload, NothingIsSentWithoutUsableCredentialsOrTaxCode)
{
    const qint64 id = AddSent("N1.xml", Invoice("N1"));
    EXPECT_EQ(UploadCurrent(), "Nu a fost adaugat token!!!");
    dm->db.Execute("update facturi set cif='12a' where id=:id", {{"id", id}});
    dm->qFacturi.Refresh();
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    EXPECT_TRUE(UploadCurrent().startsWith("C.I.F. invalid!!!"));
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_TRUE(FilesIn("Raspuns").isEmpty());
    EXPECT_EQ(Field(id, "status"), "1");
}

TEST_F(Upload, RowsWithoutTaxCodeOrAlreadyUploadedAreLeftAlone)
{
    UseBearer();
    const qint64 uploaded = AddUploaded("5009", 2);
    EXPECT_EQ(UploadCurrent(), "ok");
    const qint64 noCif = AddUploaded("", 1, 0, "  ");
    dm->db.Execute("update facturi set idincarcare=null where id=:id", {{"id", noCif}});
    dm->qFacturi.Refresh();
    dm->qFacturi.LocateId(noCif);
    EXPECT_EQ(UploadCurrent(), "ok");
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_EQ(Field(uploaded, "idincarcare"), "5009");
}

// "Incarca acum": a refusal is shown and kept in `stare`; a later success leaves `stare` alone.
TEST_F(Upload, UploadNowShowsAndKeepsTheRefusal)
{
    UseBearer();
    const qint64 id = AddSent("U1.xml", Invoice("U1"));
    service.SetUploadRefusal({"CIF emitent invalid"});
    UploadNowCommand(main);
    EXPECT_EQ(shell.messages, QStringList{"CIF emitent invalid"});
    EXPECT_EQ(Field(id, "stare"), "CIF emitent invalid");
    EXPECT_EQ(Field(id, "status"), "4");
    EXPECT_EQ(Field(id, "idincarcare"), "<null>");

    service.SetUploadRefusal({});
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    UploadNowCommand(main);
    EXPECT_EQ(shell.messages.size(), 1);
    EXPECT_EQ(Field(id, "status"), "2");
    EXPECT_EQ(Field(id, "stare"), "CIF emitent invalid");

    shell.busy = true;
    emulator.ClearJournal();
    UploadNowCommand(main);
    EXPECT_TRUE(emulator.Journal().empty());
}

// The pass uploads every pending row, also those the user's filter hides, puts the filter back,
// writes each failure into its row, and then runs the status pass.
TEST_F(Upload, ThePassUploadsEveryPendingRowAndRestoresTheList)
{
    UseBearer();
    const qint64 a = AddSent("P1.xml", Invoice("P1"));
    const qint64 b = AddSent("P2.xml", Invoice("P2"));
    const qint64 c = AddSent("P3.xml", Invoice("P3"));
    const DatasetFilter filter = DatasetFilter().Like("numar_f", "%P2%").LessEq("status", 11);
    dm->qFacturi.SetFilter(filter);
    dm->qFacturi.SetFiltered(true);
    ASSERT_EQ(dm->qFacturi.RecordCount(), 1);
    emulator.Reply("POST", kApi, P(kUploadPath),
                   EmulatorReply::Xml(AnafReply::UploadRefused({"Refuzata"}, "202401051430")));

    UploadPendingInvoices(main);

    EXPECT_EQ(service.Uploads().size(), 2u);
    int refused = 0;
    for (const qint64 id : {a, b, c}) {
        if (Field(id, "status") == "4") {
            ++refused;
            EXPECT_EQ(Field(id, "stare"), "Refuzata");
        } else {
            // The status pass that follows found it being processed.
            EXPECT_EQ(Field(id, "status"), "5");
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(dm->qFacturi.FilterText(), filter.Text());
    EXPECT_TRUE(dm->qFacturi.Filtered());
    EXPECT_EQ(dm->qFacturi.RecordCount(), 1);
    EXPECT_EQ(Requests("/FCTEL/rest/stareMesaj").size(), 2u);
    EXPECT_FALSE(shell.busy);
    EXPECT_EQ(timerEvents, QStringList{"start"});
}

TEST_F(Upload, ThePassStopsForALocalRequestAndWhenTheTokenDoesNotOpen)
{
    UseBearer();
    const qint64 id = AddSent("S1.xml", Invoice("S1"));
    main.pendingRequest = 1;
    UploadPendingInvoices(main);
    main.pendingRequest = 0;
    EXPECT_EQ(Field(id, "status"), "1");
    EXPECT_TRUE(Requests(kUploadPath).empty());

    // Certificate mode with a token row whose library is missing: silent, no status pass.
    dm->AccessToken.clear();
    dm->db.Execute("insert into token (id,nume,librarie,pin,auth) values (1,'t','/nowhere.so','',0)");
    SetConfigValue(*dm, "pkcs11id", "1");
    timerEvents.clear();
    UploadPendingInvoices(main);
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_TRUE(timerEvents.isEmpty());
    EXPECT_FALSE(shell.busy);

    // Nothing pending: no status pass either.
    dm->db.Execute("delete from facturi");
    dm->qFacturi.Refresh();
    UploadPendingInvoices(main);
    EXPECT_TRUE(timerEvents.isEmpty());
}

} // namespace
