// Archive download against the emulator over real TLS: kept archives, full and archive-only
// downloads, the authority's error answers, malformed replies and hostile archives.
#include "efactura/archive.h"

#include <QDirIterator>

#include "efactura/invoicerows.h"
#include "efactura/roadfixture.h"
#include "emulator/streamedzip.h"
#include "storage/log.h"
#include "support/clockmover.h"
#include "support/fulldisk.h"
#include "support/stalllimit.h"

using namespace road;

namespace {

// Fixture for the download cases: each one adds a row with AddRow, scripts the emulator's answer
// with Serve, calls Download, then reads back the row, the company folders, the log and the
// request journal. Bearer credentials are set once in SetUp, so every request it makes carries an
// accepted token.
class Archive : public RoadTest
{
protected:
    void SetUp() override
    {
        // The base SetUp must run first: it creates dm and the cifuri rows for 12345678 and
        // 87654321 that UseBearer, AddRow and the company folder names rely on.
        RoadTest::SetUp();
        // Registers token T1 with the emulated service and stores it with an expiration 60 days
        // after the program's clock, so the download has a token that is not expired.
        UseBearer();
        // Rows in 13 stay visible (the sent list hides them unless invoices of other programs are shown).
        dm->qFacturi.SetFiltered(false);
    }
    // A sent (tip 0) or received (tip 1) row with its indexes, made current in its list.
    qint64 AddRow(int tip, const QString& index, const QString& idAnaf, int status, const QVariant& cifcl = {},
                  const QString& detalii = {})
    {
        // Next id is the highest plus one, or 1 on an empty table; rows are added one at a time,
        // so two calls never get the same id.
        const qint64 id = dm->db.Scalar("select coalesce(max(id),0)+1 from facturi").toLongLong();
        // Only the columns the download reads are filled; the summary columns stay null, so the
        // row counts as incomplete until an archive fills them. A sent row gets cif 12345678 and
        // the caller's cifcl; a received row gets cifcl 87654321 and a null cif. A null detalii
        // string becomes SQL null, so "not set" differs from text.
        dm->db.Execute("insert into facturi (id,tip,cif,cifcl,idincarcare,id_anaf,status,detalii,sters) "
                       "values (:id,:tip,:cif,:cifcl,:idx,:anaf,:st,:det,0)",
                       {{"id", id},
                        {"tip", tip},
                        {"cif", tip == 0 ? QVariant(kSupplier) : QVariant()},
                        {"cifcl", tip == 1 ? QVariant(kCustomer) : cifcl},
                        {"idx", index},
                        {"anaf", idAnaf},
                        {"st", status},
                        {"det", detalii.isNull() ? QVariant() : QVariant(detalii)}});
        // Refreshed first so that the inserted row is in the list that LocateId searches and that
        // DownloadInvoiceArchive is given.
        List(tip).Refresh();
        EXPECT_TRUE(List(tip).LocateId(id));
        return id;
    }
    // Tip 0 picks the sent list; any other value picks the received list.
    Dataset& List(int tip) { return tip == 0 ? dm->qFacturi : dm->qFactPrimite; }
    QString Download(qint64 id, bool archiveOnly = false)
    {
        // The ids are read back from the stored row, so a case that edits the row directly, as the
        // kept-archive part of the first case does, downloads with the edited values.
        const int tip = Field(id, "tip").toInt();
        // The row is made current again, because other calls may have moved the list since AddRow.
        EXPECT_TRUE(List(tip).LocateId(id));
        // The company code passed is cif for a sent row and cifcl for a received one; either way
        // it is the company whose folder the files go to.
        return DownloadInvoiceArchive(main, Field(id, "id_anaf"), Field(id, "idincarcare"),
                                      tip == 0 ? Field(id, "cif") : Field(id, "cifcl"), List(tip), archiveOnly);
    }
    // Scripts the answer to GET on the download path of the API host, with the "/test" environment
    // segment that P puts first.
    void Serve(const EmulatorReply& reply) { emulator.Reply("GET", kApi, P(kDownloadPath), reply); }
    // Sent files live under Transmise/12345678_Furnizor, received ones under
    // Primite/87654321_Client; kept archives sit in an Arhive subfolder of either.
    QString Sent(const QString& name) { return CompanyPath("Transmise") + "/" + name; }
    QString Received(const QString& name) { return CompanyPath("Primite", "87654321_Client") + "/" + name; }
    // Every file under the data root and the test folder, for "nothing else was written".
    QStringList AllFiles()
    {
        QStringList files;
        // System and hidden files are listed too, so that a stray temporary file cannot escape the
        // comparison.
        QDirIterator it(home.Root(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        // The database journal and the config folder change with any log or setting write, and
        // every bad id below writes a log row, so they are left out.
        files.removeIf([](const QString& f) { return f.endsWith("app_db-journal") || f.contains("/config/"); });
        // Sorted so that the comparison does not depend on the order the directory walk returns.
        files.sort();
        return files;
    }
};

TEST_F(Archive, FullDownloadKeepsTheArchiveStoresTheXmlAndFillsTheSummary)
{
    // Sent row in status 3, upload index 5001, download id 3456789.
    const qint64 id = AddRow(0, "5001", "3456789", 3);
    const QByteArray zip = AnafReply::Archive("5001", Invoice("F-77"));
    Serve(EmulatorReply::Bytes(zip, "application/zip"));
    // The summary columns are still null before the download.
    EXPECT_TRUE(IsSummaryIncomplete(dm->qFacturi));

    EXPECT_EQ(Download(id), "ok");

    const auto sent = Requests(kDownloadPath);
    ASSERT_EQ(sent.size(), 1u);
    // The download id is the only query parameter.
    EXPECT_EQ(sent[0].query, "id=3456789");
    // The archive is kept under the download id, the extracted XML under the upload index.
    EXPECT_EQ(TestHome::ReadFile(Sent("Arhive/3456789.zip")), zip);
    EXPECT_EQ(TestHome::ReadFile(Sent("5001.xml")), Invoice("F-77"));
    // A sent row moves from status 3 to 13 once its XML is stored.
    EXPECT_EQ(Field(id, "status"), "13");
    EXPECT_EQ(Field(id, "numar_f"), "F-77");
    EXPECT_EQ(Field(id, "data_f"), "2026-11-30");
    EXPECT_EQ(Field(id, "cod"), "380");
    EXPECT_EQ(Field(id, "partener"), "Client");
    EXPECT_EQ(Field(id, "cifcl"), kCustomer);
    EXPECT_EQ(Field(id, "moneda"), "RON");
    EXPECT_EQ(Field(id, "vftva19"), "100");
    // The fisiere row that idfisier points to holds the path of the extracted XML.
    EXPECT_EQ(dm->db.Scalar("select cale from fisiere where id=:i", {{"i", Field(id, "idfisier")}}).toString(),
              Sent("5001.xml"));
    EXPECT_FALSE(QFile::exists(dm->TempFolder + "/3456789.tmp"));
    EXPECT_FALSE(QFile::exists(dm->TempFolder + "/3456789.tmp.log")) << "the reply log goes with the download";
    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    EXPECT_EQ(dm->qFacturi.AsString("numar_f"), "F-77") << "the list shows the row as written";
    EXPECT_FALSE(IsSummaryIncomplete(dm->qFacturi));

    // Kept: no second request, in either mode; a row that lost its stored XML gets it from the kept archive.
    EXPECT_EQ(Download(id), "ok");
    EXPECT_EQ(Download(id, true), "ok");
    // Clears idfisier, puts status back to 3 and deletes the XML: a row that lost its stored file,
    // which the kept archive must restore.
    dm->db.Execute("update facturi set idfisier=null,status=3 where id=:id", {{"id", id}});
    QFile::remove(Sent("5001.xml"));
    dm->qFacturi.Refresh();
    EXPECT_EQ(Download(id), "ok");
    // Four downloads in total, and still one request: every call after the first used the kept
    // archive.
    EXPECT_EQ(Requests(kDownloadPath).size(), 1u);
    EXPECT_EQ(Field(id, "status"), "13");
    EXPECT_NE(Field(id, "idfisier"), "<null>");
}

// The partner follows the type code; a customer code already known stays.
TEST_F(Archive, SummaryTransferRules)
{
    // One row per case: the invoice, the cifcl the row starts with, and the partner and cifcl
    // expected afterwards.
    const struct
    {
        const char* name;
        QByteArray xml;
        QVariant cifcl;
        QString partener;
        QString expectedCifcl;
    } cases[] = {
        {"self-billing", Invoice("S1", "389"), QVariant(), "Furnizor", kCustomer},
        {"blank customer code", Invoice("S2"), QStringLiteral("   "), "Client", kCustomer},
        {"customer code kept", Invoice("S3"), QStringLiteral("123"), "Client", "123"},
    };
    // n gives each case its own index 5100+n and download id 3100+n, so no case finds the archive
    // kept by the one before.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString index = QString::number(5100 + n);
        // n is incremented only after both numbers are built, so the first case gets 5100 and
        // 3100, the second 5101 and 3101.
        const QString download = QString::number(3100 + n++);
        // cifcl starts null, blank ("   ") or "123".
        const qint64 id = AddRow(0, index, download, 3, c.cifcl);
        Serve(EmulatorReply::Bytes(AnafReply::Archive(index, c.xml), "application/zip"));
        EXPECT_EQ(Download(id), "ok");
        // Type code 389 (self-billing) makes the supplier's name the partner; 380 gives the
        // customer's. A blank cifcl is replaced by 87654321, while a non-blank "123" stays.
        EXPECT_EQ(Field(id, "partener"), c.partener);
        EXPECT_EQ(Field(id, "cifcl"), c.expectedCifcl);
    }
}

// A received invoice: stored under "Primite", summary filled, status untouched; from a kept
// archive without any request.
TEST_F(Archive, ReceivedInvoicesKeepTheirStatus)
{
    const qint64 downloaded = AddRow(1, "5201", "3201", 0);
    Serve(EmulatorReply::Bytes(AnafReply::Archive("5201", Invoice("R-1")), "application/zip"));
    EXPECT_EQ(Download(downloaded), "ok");
    // A received row keeps status 0, where a sent row would have gone from 3 to 13.
    EXPECT_EQ(Field(downloaded, "status"), "0");
    EXPECT_EQ(Field(downloaded, "numar_f"), "R-1");
    // For a received invoice the partner is the supplier.
    EXPECT_EQ(Field(downloaded, "partener"), "Furnizor");
    EXPECT_TRUE(QFile::exists(Received("5201.xml")));

    const qint64 kept = AddRow(1, "5202", "3202", 0);
    // The archive is written by hand at the path where a kept archive for download id 3202 would
    // be.
    TestHome::WriteFile(Received("Arhive/3202.zip"), AnafReply::Archive("5202", Invoice("R-2")));
    EXPECT_EQ(Download(kept), "ok");
    // The count is still the one request of the first download.
    EXPECT_EQ(Requests(kDownloadPath).size(), 1u);
    EXPECT_EQ(Field(kept, "numar_f"), "R-2");
    // A received row's null cif is filled from the archive.
    EXPECT_EQ(Field(kept, "cif"), kSupplier);
    EXPECT_EQ(Field(kept, "status"), "0");
    EXPECT_NE(Field(kept, "idfisier"), "<null>");
}

TEST_F(Archive, ACorruptKeptArchiveIsFetchedAgainInTheSameCall)
{
    const qint64 id = AddRow(0, "5301", "3301", 3);
    // A file that starts with the zip local header signature and then stops, so it cannot be read
    // as an archive.
    TestHome::WriteFile(Sent("Arhive/3301.zip"), "PK\x03\x04 cut short");
    const QByteArray zip = AnafReply::Archive("5301", Invoice("K-1"));
    Serve(EmulatorReply::Bytes(zip, "application/zip"));
    EXPECT_EQ(Download(id), "ok");
    // One request: the kept file failed and was fetched again within the same call.
    EXPECT_EQ(Requests(kDownloadPath).size(), 1u);
    // The broken file is replaced by the fetched archive.
    EXPECT_EQ(TestHome::ReadFile(Sent("Arhive/3301.zip")), zip);
    EXPECT_EQ(Field(id, "status"), "13");
    // The unreadable kept archive leaves a log row even though the call ends "ok".
    EXPECT_FALSE(LogRows(LogCategory::ErrorUnlisted).isEmpty());
}

// An archive has no overall deadline: one that keeps moving for 80 s of the program's clock is
// downloaded whole; one that stops moving half-way ends on the stall limit, which the result
// names, and leaves nothing behind.
TEST_F(Archive, ADownloadEndsOnAStallNeverWhileItKeepsMoving)
{
    // Holds the program's clock at a fixed start so that only the steps below move it.
    const ClockMover clock(QDateTime(QDate(2026, 12, 1), QTime(9, 30)));
    const qint64 slow = AddRow(0, "5351", "3351", 3);
    const QByteArray zip = AnafReply::Archive("5351", Invoice("FCT-2026-0000351"));
    EmulatorReply drip = EmulatorReply::Bytes(zip, "application/zip");
    // Chunk size of size/80+1, so the body arrives in at most 80 chunks; a zip of 8000 bytes goes
    // out in 101-byte chunks, 80 of them.
    drip.dripChunkBytes = int(zip.size() / 80) + 1;
    // Each chunk first moves the program's clock on by 1000 ms, so about 80 s pass while bytes
    // keep arriving.
    drip.beforeChunk = clock.Step(1000);
    Serve(drip);
    const qint64 start = Clock::MonotonicMSecs();
    EXPECT_EQ(Download(slow), "ok");
    // Measured on the program's clock, which the steps moved.
    EXPECT_GE(Clock::MonotonicMSecs() - start, 75000);
    EXPECT_EQ(TestHome::ReadFile(Sent("Arhive/3351.zip")), zip);
    EXPECT_EQ(Field(slow, "numar_f"), "FCT-2026-0000351");
    EXPECT_EQ(Field(slow, "status"), "13");

    const qint64 stalled = AddRow(0, "5352", "3352", 3);
    EmulatorReply stall =
        EmulatorReply::Bytes(AnafReply::Archive("5352", Invoice("FCT-2026-0000352")), "application/zip");
    // Half of the body is sent, then the reply stalls for 60 s.
    stall.dropAfterBytes = int(stall.body.size() / 2);
    stall.stallAfterBytesMs = 60000;
    Serve(stall);
    // Sets the stall limit to 2 seconds for this scope, the 2 named in the expected text.
    const StallLimit limit(2);
    // The stall reason comes first, then "Descarcare esuata!!!" on its own line.
    EXPECT_EQ(Download(stalled), "Niciun octet primit in 2 secunde\nDescarcare esuata!!!");
    EXPECT_FALSE(QFile::exists(Sent("Arhive/3352.zip")));
    EXPECT_FALSE(QFile::exists(dm->TempFolder + "/3352.tmp"));
    EXPECT_EQ(Field(stalled, "idfisier"), "<null>");
    // The row keeps status 3 and no file, ready for a later download.
    EXPECT_EQ(Field(stalled, "status"), "3");
}

// An archive that cannot be kept (a full disk) says why after "Eroare arhiva!!!", in one journal
// row; nothing half-written stays, the row is left to a later download.
TEST_F(Archive, ArchiveThatCannotBeKeptSaysWhy)
{
    const qint64 id = AddRow(0, "5061", "3456061", 3);
    Serve(EmulatorReply::Bytes(AnafReply::Archive("5061", Invoice("FCT-2026-0000061")), "application/zip"));
    const QString arhive = Sent("Arhive");
    // The folder exists before the full disk is mounted over it.
    QDir().mkpath(arhive);
    FullDisk disk(arhive);
    // Stops here when the mount is not possible.
    ASSERT_TRUE(disk.Mounted());
    disk.Fill();

    const QString result = Download(id);
    // "Eroare arhiva!!!", a newline, the archive's target path, a colon, and the system's error
    // text.
    EXPECT_TRUE(result.startsWith("Eroare arhiva!!!\n" + arhive + "/3456061.zip: ")) << qPrintable(result);
    EXPECT_TRUE(result.endsWith("No space left on device")) << qPrintable(result);
    // The log holds exactly one row: the part of the result after the first newline.
    EXPECT_EQ(LogRows(LogCategory::ErrorUnlisted), QStringList{result.mid(result.indexOf('\n') + 1)});
    // The full disk holds no partial archive.
    EXPECT_EQ(disk.Entries(), QStringList());
    EXPECT_FALSE(QFile::exists(dm->TempFolder + "/3456061.tmp"));
    EXPECT_FALSE(QFile::exists(dm->TempFolder + "/3456061.tmp.log"));
    EXPECT_EQ(Field(id, "status"), "3");
    EXPECT_EQ(Field(id, "idfisier"), "<null>");
}

// The authority's errors and malformed replies, in both modes: the texts, and nothing kept or
// stored that should not be.
TEST_F(Archive, ErrorAnswersAndMalformedRepliesLeaveTheRowAlone)
{
    // A reply that waits 60 s before its headers, meant to meet the 2-second stall limit.
    EmulatorReply stall = EmulatorReply::Bytes(AnafReply::Archive("1", "x"), "application/zip");
    stall.delayBeforeHeadersMs = 60000;
    const struct
    {
        const char* name;
        EmulatorReply reply;
        QString full;        // result of a full download ("..." ends a prefix, "*" a suffix)
        QString archiveOnly; // result of an archive-only download
        bool kept;           // the archive is kept afterwards
    } cases[] = {
        {"JSON error",
         EmulatorReply::Json(AnafReply::JsonError("Pentru id=1 nu exista inregistrata nici o factura", "Descarcare")),
         "Pentru id=1 nu exista inregistrata nici o factura", "Pentru id=1 nu exista inregistrata nici o factura",
         false},
        {"JSON without eroare", EmulatorReply::Json("{\"titlu\":\"x\"}"), "Descarcare esuata!!!",
         "Raspuns fara arhiva!!!", false},
        {"plain text", EmulatorReply::Bytes("Service Unavailable", "text/plain"), "Descarcare esuata!!!",
         "Raspuns fara arhiva!!!", false},
        {"pk and garbage", EmulatorReply::Bytes("pk not an archive", "application/zip"), "Eroare arhiva!!!",
         "Eroare arhiva!!!", false},
        {"empty", EmulatorReply::Bytes("", "application/zip"), "Eroare arhiva!!!", "Eroare arhiva!!!", false},
        {"archive without the entry",
         EmulatorReply::Bytes(AnafReply::Zip({{"alt.xml", "<x/>"}, {"semnatura_alt.xml", "<s/>"}}), "application/zip"),
         "Arhiva nu contine fisierul %1.xml!!!", "ok", true},
        {"stalled", stall, "*\nDescarcare esuata!!!", "Raspuns fara arhiva!!!", false},
    };
    // n advances once per mode, so the 14 runs (7 cases × 2 modes) each get their own index 5400+n
    // and download id 3400+n.
    int n = 0;
    for (const auto& c : cases) {
        for (const bool archiveOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (archiveOnly ? " archive-only" : " full"));
            const QString index = QString::number(5400 + n);
            const QString download = QString::number(3400 + n++);
            // Status 4 with detalii "Refuzat", so any change made by a failed or archive-only
            // download would show.
            const qint64 id = AddRow(0, index, download, 4, {}, "Refuzat");
            Serve(c.reply);
            // Taken before the call: a failing result must add at least one row to either log
            // category.
            const qsizetype logged =
                LogRows(LogCategory::ErrorUnlisted).size() + LogRows(LogCategory::AuthorityComm).size();
            // The stalled reply meets a short limit (the others the emulator's long one).
            const StallLimit limit(c.reply.delayBeforeHeadersMs > 0 ? 2 : 0);
            const QString result = Download(id, archiveOnly);
            if (result != "ok") {
                EXPECT_GT(LogRows(LogCategory::ErrorUnlisted).size() + LogRows(LogCategory::AuthorityComm).size(),
                          logged);
            }
            // %1 becomes the index: "archive without the entry" in full mode runs with n=10,
            // giving "Arhiva nu contine fisierul 5410.xml!!!".
            const QString expected = (archiveOnly ? c.archiveOnly : c.full).arg(index);
            if (expected.startsWith("*")) {
                // The "*" form: the result must end with "\nDescarcare esuata!!!" and must not be
                // that text alone, so some stall reason precedes it.
                EXPECT_TRUE(result.endsWith(expected.mid(1)) && result != expected.mid(2)) << result.toStdString();
            } else {
                EXPECT_EQ(result, expected);
            }
            // Only the archive without the invoice entry is kept, in both modes; every other reply
            // keeps nothing.
            EXPECT_EQ(QFile::exists(Sent("Arhive/" + download + ".zip")), c.kept);
            EXPECT_FALSE(QFile::exists(dm->TempFolder + "/" + download + ".tmp"));
            // In every run the row keeps its status, file and detalii, even when archive-only
            // answers "ok".
            EXPECT_EQ(Field(id, "status"), "4");
            EXPECT_EQ(Field(id, "idfisier"), "<null>");
            EXPECT_EQ(Field(id, "detalii"), "Refuzat");
        }
    }
}

// Archive-only for a refused invoice: the authority's reason is added to `detalii`, once.
TEST_F(Archive, ArchiveOnlyAddsTheRefusalTextOnce)
{
    // A refused sent row whose detalii already holds a text.
    const qint64 id = AddRow(0, "5501", "3501", 4, {}, "Factura refuzata");
    Serve(EmulatorReply::Bytes(
        AnafReply::Archive("5501", AnafReply::ErrorReport("5501", kSupplier, {"E: cod TVA gresit", "al doilea"})),
        "application/zip"));
    EXPECT_EQ(Download(id, true), "ok");
    // Only the first message is added, after CRLF.
    EXPECT_EQ(Field(id, "detalii"), "Factura refuzata\r\nE: cod TVA gresit");
    EXPECT_EQ(Field(id, "status"), "4");
    EXPECT_EQ(Field(id, "idfisier"), "<null>");
    EXPECT_TRUE(QFile::exists(Sent("Arhive/3501.zip")));
    // No XML is extracted next to the archive in archive-only mode.
    EXPECT_FALSE(QFile::exists(Sent("Arhive/5501.xml")));
    EXPECT_FALSE(QFile::exists(dm->TempFolder + "/3501.tmp"));

    // The second call reads the kept archive (still one request) and does not add the text again.
    EXPECT_EQ(Download(id, true), "ok");
    EXPECT_EQ(Requests(kDownloadPath).size(), 1u);
    EXPECT_EQ(Field(id, "detalii"), "Factura refuzata\r\nE: cod TVA gresit");
}

// Ids that are missing or not digits: a text, a log row, no request and no file touched.
TEST_F(Archive, BadIdsTouchNothing)
{
    // Snapshot of the data root before any case runs.
    const QStringList before = AllFiles();
    const struct
    {
        QString index;
        QString id;
        QString result;
    } cases[] = {
        {"", "", "Fara id de incarcare!!!"},
        {" ", "3601", "Fara id de incarcare!!!"},
        {"5601", "  ", "Fara id anaf!!!"},
        {"5601", "../../../etc/passwd", "Id descarcare invalid!!! (../../../etc/passwd)"},
        {"../5601", "3601", "Index incarcare invalid!!! (../5601)"},
        {"5601", "36&id=1", "Id descarcare invalid!!! (36&id=1)"},
    };
    // Each of the six cases must add exactly one row.
    const int logBefore = int(LogRows(LogCategory::ErrorUnlisted).size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // Called directly with the id strings, with no row behind them. A blank index is reported
        // before the id is looked at, as in the second case; a blank id gives "Fara id anaf!!!";
        // path or query characters are named in parentheses.
        EXPECT_EQ(DownloadInvoiceArchive(main, c.id, c.index, kSupplier, dm->qFacturi, false), c.result);
    }
    EXPECT_EQ(LogRows(LogCategory::ErrorUnlisted).size(), logBefore + 6);
    // No case reached the emulator.
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_EQ(AllFiles(), before);
}

// Only the entry named after the upload index is taken, to the path built here: names with
// folders, "..", absolute paths, links and oversized entries write nothing elsewhere.
TEST_F(Archive, HostileEntriesWriteNothingOutsideTheTarget)
{
    // An absolute path under the data root, used both as an entry name and as a link target.
    const QString outside = home.Path("outside.xml");
    const qint64 mixed = AddRow(0, "5701", "3701", 3);
    // Of the five entries only the one named exactly "5701.xml" matches the upload index.
    Serve(EmulatorReply::Bytes(AnafReply::Zip({{"../../../../outside.xml", "evil"},
                                               {outside, "evil"},
                                               {"sub/5701.xml", "evil"},
                                               {"5701.xml", Invoice("H-1")},
                                               {"../5701.xml", "evil"}}),
                               "application/zip"));
    EXPECT_EQ(Download(mixed), "ok");
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_EQ(TestHome::ReadFile(Sent("5701.xml")), Invoice("H-1"));
    EXPECT_FALSE(QFileInfo::exists(Sent("sub")));
    // Nothing was written beside the company folder.
    EXPECT_FALSE(QFileInfo::exists(CompanyPath("Transmise") + "/../5701.xml"));

    const qint64 nested = AddRow(0, "5702", "3702", 3);
    Serve(EmulatorReply::Bytes(AnafReply::Zip({{"sub/5702.xml", Invoice("H-2")}}), "application/zip"));
    // An entry inside a folder is not taken as the wanted one.
    EXPECT_EQ(Download(nested), "Arhiva nu contine fisierul 5702.xml!!!");
    EXPECT_EQ(Field(nested, "idfisier"), "<null>");
    EXPECT_FALSE(QFileInfo::exists(Sent("5702.xml")));

    const qint64 link = AddRow(0, "5703", "3703", 3);
    // The third field marks the entry as a link whose target is the outside path.
    Serve(EmulatorReply::Bytes(AnafReply::Zip({{"5703.xml", outside.toUtf8(), true}}), "application/zip"));
    EXPECT_EQ(Download(link), "Eroare arhiva!!!");
    EXPECT_FALSE(QFileInfo(Sent("5703.xml")).exists());
    EXPECT_FALSE(QFileInfo(Sent("5703.xml")).isSymLink());
    // A refused archive is not kept either.
    EXPECT_FALSE(QFile::exists(Sent("Arhive/3703.zip")));

    const qint64 big = AddRow(0, "5704", "3704", 3);
    // 33 MiB is 34603008 bytes, above the 33554432-byte limit named in a later case.
    Serve(EmulatorReply::Bytes(AnafReply::Zip({{"5704.xml", QByteArray(33 * 1024 * 1024, ' ')}}), "application/zip"));
    EXPECT_EQ(Download(big), "Eroare arhiva!!!");
    EXPECT_FALSE(QFileInfo::exists(Sent("5704.xml")));
    EXPECT_EQ(Field(big, "idfisier"), "<null>");
}

// The authority's archives stream their entries (a data descriptor after the data, a local header
// holding only the uncompressed size): they are read, in zip64 too, and so is libzip's own layout.
// An archive whose parts disagree or whose data is damaged is refused, and nothing is written.
TEST(ArchiveLayout, ReadAsTheAuthorityWritesAndRefusedWhenDamaged)
{
    TestHome home;
    const QByteArray invoice = Invoice("Z-1");
    const QList<QPair<QString, QByteArray>> entries{{"5001.xml", invoice}, {"semnatura_5001.xml", "<s/>"}};
    // Builds the same two entries in the streamed layout; each case changes one option.
    const auto streamed = [&](const StreamedZipOptions& options) { return StreamedZip(entries, options); };
    // The default layout, and the base of the two truncated cases.
    const QByteArray plain = streamed({});
    const struct
    {
        const char* name;
        QByteArray archive;
        bool read;
    } cases[] = {
        {"streamed, as the authority writes", plain, true},
        {"streamed zip64", streamed({.zip64 = true}), true},
        {"libzip's layout", AnafReply::Zip({{"5001.xml", invoice}, {"semnatura_5001.xml", "<s/>"}}), true},
        {"local header states another size", streamed({.localSizeDelta = 7}), false},
        {"local header states another size, zip64", streamed({.zip64 = true, .localSizeDelta = -1}), false},
        {"descriptor differs from the directory", streamed({.descriptorCrcXor = 0x10}), false},
        {"CRC of the data wrong", streamed({.crcXor = 0x4}), false},
        {"central directory outside the file", streamed({.directoryOffsetDelta = 1 << 20}), false},
        {"central directory pointing into the data", streamed({.directoryOffsetDelta = -40}), false},
        {"central directory cut short", streamed({.cutDirectoryBytes = 30}), false},
        {"zip64 directory cut short", streamed({.zip64 = true, .cutDirectoryBytes = 12}), false},
        {"file cut before its end record", plain.left(plain.size() - 10), false},
        {"file cut inside the data", plain.left(60), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Separate archive and output folder per case (a0.zip and out0, then a1.zip and out1), so
        // no case sees another's output.
        const QString archive = home.Path(QStringLiteral("a%1.zip").arg(n));
        const QString folder = home.Path(QStringLiteral("out%1").arg(n++));
        TestHome::WriteFile(archive, c.archive);
        QDir().mkpath(folder);
        QString error;
        // The outcome says whether the entry was written; on failure the reason is left in error.
        const ArchiveEntry outcome = ExtractArchiveEntry(archive, "5001.xml", folder, error);
        if (c.read) {
            EXPECT_EQ(outcome, ArchiveEntry::Extracted) << error.toStdString();
            EXPECT_EQ(TestHome::ReadFile(folder + "/5001.xml"), invoice);
        } else {
            EXPECT_EQ(outcome, ArchiveEntry::Failed);
            EXPECT_FALSE(error.isEmpty());
            // A refused archive leaves the folder empty, hidden entries included.
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
    }
}

// An archive whose every record agrees that its invoice is small, while the invoice unpacks to
// more than the limit: the unpacking stops at the limit by the bytes that really came out, and
// nothing is written.
TEST(ArchiveLayout, AnEntryUnderstatedEverywhereStopsAtTheLimitOfWhatItUnpacks)
{
    TestHome home;
    // 40 MiB of spaces, which packs small but unpacks above the limit.
    const QByteArray bomb(40 * 1024 * 1024, ' ');
    const QString archive = home.Path(QStringLiteral("bomb.zip"));
    // sizeDelta of 1000 minus the size makes every stored size read 1000 bytes, although 41943040
    // come out.
    TestHome::WriteFile(archive, StreamedZip({{"5001.xml", bomb}}, {.sizeDelta = 1000 - bomb.size()}));
    const QString folder = home.Path(QStringLiteral("out"));
    QDir().mkpath(folder);
    QString error;
    EXPECT_EQ(ExtractArchiveEntry(archive, "5001.xml", folder, error), ArchiveEntry::Failed);
    // 33554432 bytes is 32 MiB, the limit the unpacking stops at.
    EXPECT_EQ(error, QStringLiteral("Intrarea 5001.xml din arhiva depaseste 33554432 octeti"));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// What a download reply is: an archive by its first two bytes (or when blank), else the
// authority's JSON with its "eroare".
TEST(ArchiveReplyTest, ArchiveByItsFirstBytesElseTheAuthoritysError)
{
    const struct
    {
        QByteArray reply;
        bool archive;
        QString error;
    } cases[] = {
        {"PK\x03\x04rest", true, ""},
        {"pk lower case counts", true, ""},
        {"  \r\n", true, ""},
        {"", true, ""},
        {R"({"eroare":"Pentru id=1 nu exista inregistrata nici o factura","titlu":"Descarcare"})", false,
         "Pentru id=1 nu exista inregistrata nici o factura"},
        {R"({"titlu":"x"})", false, ""},
        {"<html>Service Unavailable</html>", false, ""},
        {" PK after a blank", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        // Archive when the reply starts with "PK" in either case, is empty, or holds only
        // whitespace; a blank before "PK" makes it not an archive. The error is the JSON "eroare"
        // text, empty when that field is missing or the reply is not JSON.
        const ArchiveReply read = ReadArchiveReply(c.reply);
        EXPECT_EQ(read.isArchive, c.archive);
        EXPECT_EQ(read.authorityError, c.error);
    }
}

TEST(SummaryTest, IncompleteWhenAColumnIsMissingOrTheNetIsZero)
{
    // A row with every summary column set and a net of 100.
    const QVariantMap complete{{"data_f", "2024-01-05"},
                               {"numar_f", "F1"},
                               {"cod", "380"},
                               {"partener", "P"},
                               {"moneda", "RON"},
                               {"total0", 0},
                               {"vftva19", 100},
                               {"vtva19", 19},
                               {"vftva9", 0},
                               {"vftva5", 0}};
    EXPECT_FALSE(IsSummaryIncomplete(complete));
    // Each of the five text columns is set to null in turn.
    for (const char* column : {"data_f", "numar_f", "cod", "partener", "moneda"}) {
        QVariantMap row = complete;
        row[column] = QVariant();
        EXPECT_TRUE(IsSummaryIncomplete(row)) << column;
    }
    // The net columns total0, vftva19, vftva9 and vftva5 add up to 0 while vtva19 is 19, so the
    // row counts as incomplete.
    QVariantMap vatOnly = complete;
    vatOnly["vftva19"] = 0;
    EXPECT_TRUE(IsSummaryIncomplete(vatOnly)) << "the VAT columns take no part in the net";
    QVariantMap credit = complete;
    // A net of -100 is not zero, so a credit note counts as complete.
    credit["vftva19"] = -100;
    EXPECT_FALSE(IsSummaryIncomplete(credit));
}

} // namespace
