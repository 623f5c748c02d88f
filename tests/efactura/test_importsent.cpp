/*
 * Tests of ImportSentInvoice, which takes the path of a UBL invoice the company issued, stores the
 * file in `fisiere`, reads its summary and lists it in `facturi` as a sent row with status 1. The
 * tests expect a new version of a never-uploaded invoice to retire the earlier row (sters=1) and
 * list a new one, and a version of an uploaded invoice to be refused with kAlreadySent. Refusals,
 * unreadable files and database failures are expected to change no row, no stored file and no
 * visible list, and to leave no transaction open. The last test checks FindMatchingRow against a
 * plain scan of every row.
 */
#include "efactura/importsent.h"

#include <vector>

#include <QFile>

#include <gtest/gtest.h>

#include "common/define.h"
#include "efactura/invoiceparser.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/filereplacer.h"
#include "support/qtprint.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

// Compared whole with dm.LastError in two tests, so any change to this wording or its line break
// fails both.
const QString kAlreadySent =
    QStringLiteral("Factura cu numarul FCT-0042 din data 2026-11-30 este deja transmisa!!!\nPentru a transmite un "
                   "fisier corectat ce a primit eroare de la ANAF trebuie sa stergeti fisierul din 'Facturi trimise' "
                   "din sectiunea 'eFactura'!!!");

// Members are built in declaration order, so `dm`, which takes `shell` and `home.Root()`, must
// stay declared after them. Each test gets its own home folder, shell and Tdm.
class ImportSentTest : public ::testing::Test
{
protected:
    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};

    // Only the tax code is written; that is enough to make a code one of the companies whose
    // invoices the import accepts as issued.
    void AddCompany(qint64 cif)
    {
        dm.db.Execute(QStringLiteral("insert into cifuri (cif) values (:cif)"), {{QStringLiteral("cif"), cif}});
    }

    // A copy of a fixture under `name`, with text replacements, so that its content (and MD5) can change.
    QString Copy(const QString& fixture, const QString& name,
                 const std::vector<std::pair<QString, QString>>& edits = {})
    {
        // A failed open is recorded by EXPECT, but the copy still goes ahead with empty text.
        QFile file(FixturePath(QStringLiteral("ubl/") + fixture));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        // Each pair replaces every occurrence, in the given order, so a later edit sees the text
        // the earlier ones made.
        for (const auto& [from, to] : edits)
            text.replace(from, to);
        // Always under the home's "in/" folder. Writing an existing name again overwrites it,
        // which is how the tests give one path a new version and a new MD5.
        const QString path = home.Path(QStringLiteral("in/") + name);
        TestHome::WriteFile(path, text.toUtf8());
        return path;
    }

    std::vector<SqlRow> Rows(const QString& where = QStringLiteral("1=1"))
    {
        // `where` is pasted into the SQL as given; callers pass only fixed text. Ordering by id
        // puts the oldest row first.
        return dm.db.Select(QStringLiteral("select * from facturi where ") + where + QStringLiteral(" order by id"));
    }
    qint64 Count(const QString& table)
    {
        return dm.db.Scalar(QStringLiteral("select count(*) from ") + table).toLongLong();
    }

    // What the sent list shows: its visible ids in order, its filter and its switch.
    QString ListState()
    {
        // Example: one visible row with id 1 under the default filter gives "1|status<=11|on".
        // Equal strings before and after a call show that no row was added, dropped or moved and
        // that the filter was not changed.
        QStringList ids;
        for (int row = 0; row < dm.qFacturi.RecordCount(); ++row)
            ids << dm.qFacturi.Value(row, QStringLiteral("id")).toString();
        return ids.join(QLatin1Char(',')) + QLatin1Char('|') + dm.qFacturi.FilterText() + QLatin1Char('|') +
               (dm.qFacturi.Filtered() ? QLatin1String("on") : QLatin1String("off"));
    }
};

TEST_F(ImportSentTest, NewInvoiceIsListedOnceWithItsSummary)
{
    AddCompany(12345678);
    const QString path = Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f1.xml"));

    // The row is expected to be listed on the first import. The second import, of the unchanged
    // file, must succeed without adding anything.
    ASSERT_TRUE(ImportSentInvoice(dm, path, true)) << dm.LastError.toStdString();
    EXPECT_EQ(dm.LastError, QString());
    EXPECT_TRUE(ImportSentInvoice(dm, path));
    EXPECT_EQ(dm.LastError, QString());

    const std::vector<SqlRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    const SqlRow& row = rows[0];
    // The table starts empty, so the only row gets id 1.
    EXPECT_EQ(row.Value(QStringLiteral("id")).toLongLong(), 1);
    EXPECT_EQ(row.Value(QStringLiteral("tip")).toInt(), 0);
    EXPECT_EQ(row.Value(QStringLiteral("sters")).toInt(), 0);
    EXPECT_EQ(row.Value(QStringLiteral("status")).toInt(), 1);
    EXPECT_EQ(row.Value(QStringLiteral("cif")).toLongLong(), 12345678);
    EXPECT_EQ(row.Value(QStringLiteral("cifcl")).toLongLong(), 87654321);
    EXPECT_EQ(row.Value(QStringLiteral("data_f")).toString(), QStringLiteral("2026-11-30"));
    EXPECT_EQ(row.Value(QStringLiteral("numar_f")).toString(), QStringLiteral("FCT-0042"));
    EXPECT_EQ(row.Value(QStringLiteral("cod")).toString(), QStringLiteral("380"));
    EXPECT_EQ(row.Value(QStringLiteral("partener")).toString(), QStringLiteral("Client Test SA"));
    EXPECT_DOUBLE_EQ(row.Value(QStringLiteral("total0")).toDouble(), 50);
    EXPECT_DOUBLE_EQ(row.Value(QStringLiteral("vftva19")).toDouble(), 1010.5);
    EXPECT_DOUBLE_EQ(row.Value(QStringLiteral("vtva19")).toDouble(), 192);
    EXPECT_DOUBLE_EQ(row.Value(QStringLiteral("vftva9")).toDouble(), 100);
    EXPECT_DOUBLE_EQ(row.Value(QStringLiteral("vtva9")).toDouble(), 9);
    EXPECT_TRUE(row.Value(QStringLiteral("moneda")).isNull()); // the currency is filled in later
    EXPECT_TRUE(row.Value(QStringLiteral("idincarcare")).isNull());
    EXPECT_FALSE(row.Value(QStringLiteral("adaugat")).toString().isEmpty());

    // The row's file link points at a live stored file with the imported path. A single `fisiere`
    // row shows the second import did not store the same file again.
    const QVariant stored = dm.db.Scalar(QStringLiteral("select cale from fisiere where id=:id and sters=0"),
                                         {{QStringLiteral("id"), row.Value(QStringLiteral("idfisier"))}});
    EXPECT_EQ(stored.toString(), path);
    EXPECT_EQ(Count(QStringLiteral("fisiere")), 1);
    EXPECT_EQ(dm.qFacturi.RecordCount(), 1);
}

TEST_F(ImportSentTest, ChangedFileReplacesOnlyARowNotYetUploaded)
{
    struct Case
    {
        const char* name;
        QVariant idincarcare; // of the earlier row
        QString numberInNewFile;
        bool replaced;
    };
    // A row is replaced only while its upload index is null or blank, and numbers are matched
    // whatever their letter case. An index such as "5001" makes the import refuse.
    const std::vector<Case> cases = {
        {"never uploaded", QVariant(), QStringLiteral("FCT-0042"), true},
        {"blank upload index", QStringLiteral("  "), QStringLiteral("FCT-0042"), true},
        {"number in other letter case", QVariant(), QStringLiteral("fct-0042"), true},
        {"uploaded", QStringLiteral("5001"), QStringLiteral("FCT-0042"), false},
    };
    AddCompany(12345678);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only `facturi` is cleared between cases. `fisiere` keeps growing, which is why the file
        // count is compared with its value just before the import.
        dm.db.Execute(QStringLiteral("delete from facturi"));
        // An unrelated row with a high id: new ids continue after the largest one.
        dm.db.Execute(QStringLiteral("insert into facturi (id,tip,sters,data_f,numar_f,cod,status) "
                                     "values (41,0,0,'2020-01-01','OLD','380',3)"));
        dm.qFacturi.Refresh();

        const QString path = Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"));
        // With row 41 already there, the first import gets id 42, and a replacing import is
        // expected to get 43.
        ASSERT_TRUE(ImportSentInvoice(dm, path));
        const qint64 firstId =
            Rows(QStringLiteral("numar_f='FCT-0042'")).at(0).Value(QStringLiteral("id")).toLongLong();
        EXPECT_EQ(firstId, 42);
        dm.db.Execute(QStringLiteral("update facturi set idincarcare=:i where id=:id"),
                      {{QStringLiteral("i"), c.idincarcare}, {QStringLiteral("id"), firstId}});
        dm.qFacturi.Refresh();
        const QString listBefore = ListState();

        // The added XML comment changes the content even when the number stays, so the file counts
        // as a new version rather than the same file.
        const QString changed =
            Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"),
                 {{QStringLiteral("FCT-0042"), c.numberInNewFile},
                  {QStringLiteral("</Invoice>"), QStringLiteral("<!-- saved again --></Invoice>")}});
        const qint64 filesBefore = Count(QStringLiteral("fisiere"));
        const bool result = ImportSentInvoice(dm, changed);
        EXPECT_EQ(Count(QStringLiteral("fisiere")), filesBefore + 1); // stored before the checks, also when refused

        // Row 41 is left out. Whether the import replaced or refused, exactly one live row of this
        // invoice must remain.
        const std::vector<SqlRow> live = Rows(QStringLiteral("sters=0 and numar_f<>'OLD'"));
        ASSERT_EQ(live.size(), 1u);
        if (c.replaced) {
            EXPECT_TRUE(result) << dm.LastError.toStdString();
            EXPECT_EQ(live[0].Value(QStringLiteral("id")).toLongLong(), 43);
            EXPECT_EQ(live[0].Value(QStringLiteral("status")).toInt(), 1);
            EXPECT_EQ(live[0].Value(QStringLiteral("numar_f")).toString(), c.numberInNewFile);
            // The replaced row is kept but marked deleted. The list then shows the two live rows,
            // 41 and 43.
            EXPECT_EQ(Rows(QStringLiteral("id=42 and sters=1")).size(), 1u);
            EXPECT_EQ(dm.qFacturi.RecordCount(), 2);
        } else {
            EXPECT_FALSE(result);
            EXPECT_EQ(dm.LastError, kAlreadySent);
            EXPECT_EQ(live[0].Value(QStringLiteral("id")).toLongLong(), 42);
            EXPECT_EQ(ListState(), listBefore);
        }
    }
}

TEST_F(ImportSentTest, RowsHiddenByTheListFilterStillCount)
{
    AddCompany(12345678);
    ASSERT_TRUE(ImportSentInvoice(dm, Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"))));
    // Uploaded meanwhile by another program: status 12 is outside "status<=11".
    dm.db.Execute(QStringLiteral("update facturi set status=12, idincarcare='777'"));
    dm.qFacturi.Refresh();
    const QString before = ListState();
    // The ids part is empty because the row is now hidden by the filter; the refusal must still
    // come from that hidden row.
    ASSERT_EQ(before, QStringLiteral("|status<=11|on"));

    // Changing the partner name makes a new version of the same invoice number.
    const QString changed = Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"),
                                 {{QStringLiteral("Client Test SA"), QStringLiteral("Client Nou SA")}});
    EXPECT_FALSE(ImportSentInvoice(dm, changed));
    EXPECT_EQ(dm.LastError, kAlreadySent);
    EXPECT_EQ(ListState(), before);
}

// The refusal names the code in the file that was compared (the issuer) and the companies' codes.
TEST_F(ImportSentTest, IssuerMustBeOneOfTheCompanies)
{
    struct Case
    {
        const char* fixture;
        std::vector<qint64> companies;
        const char* eFcif; // the single code of old versions; nullptr: empty, as normally
        bool accepted;
        QString lastError;
    };
    // In the second case the companies are named in ascending order, not in the order they were
    // added, and eFcif is ignored because companies exist. eFcif is named only when there are no
    // companies; with neither, the placeholder text is named.
    const std::vector<Case> cases = {
        {"invoice_380.xml",
         {87654321},
         nullptr,
         false,
         QStringLiteral("Codul fiscal din fisier 12345678 este diferit de 87654321!!!")},
        {"invoice_380.xml",
         {87654321, 4266367},
         "RO555",
         false,
         QStringLiteral("Codul fiscal din fisier 12345678 este diferit de 4266367, 87654321!!!")},
        {"invoice_380.xml",
         {},
         "RO555",
         false,
         QStringLiteral("Codul fiscal din fisier 12345678 este diferit de RO555!!!")},
        {"invoice_380.xml",
         {},
         nullptr,
         false,
         QStringLiteral(
             "Codul fiscal din fisier 12345678 este diferit de (nicio firma in lista de coduri fiscale)!!!")},
        // A self-billed invoice is issued by its customer: that is the code compared and named.
        {"selfbilling_389.xml",
         {11111111},
         nullptr,
         false,
         QStringLiteral("Codul fiscal din fisier 22222222 este diferit de 11111111!!!")},
        {"selfbilling_389.xml", {22222222}, nullptr, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        dm.db.Execute(QStringLiteral("delete from cifuri"));
        dm.db.Execute(QStringLiteral("delete from facturi"));
        dm.db.Execute(QStringLiteral("delete from fisiere"));
        dm.qFacturi.Refresh();
        for (qint64 company : c.companies)
            AddCompany(company);
        // An empty string is the usual setting.
        SetConfigValue(dm, QStringLiteral("eFcif"), c.eFcif ? QLatin1String(c.eFcif) : QLatin1String(""));

        EXPECT_EQ(ImportSentInvoice(dm, FixturePath(QStringLiteral("ubl/") + QLatin1String(c.fixture))), c.accepted);
        EXPECT_EQ(dm.LastError, c.lastError);
        const std::vector<SqlRow> rows = Rows();
        EXPECT_EQ(rows.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(Count(QStringLiteral("fisiere")), c.accepted ? 1 : 0); // a foreign file is not stored
        // For a self-billed invoice the partner kept is the supplier named in the file.
        if (c.accepted) {
            EXPECT_EQ(rows[0].Value(QStringLiteral("partener")).toString(), QStringLiteral("Furnizor Persoana Fizica"));
        }
    }
}

TEST_F(ImportSentTest, UnreadableFilesAddNothingAndKeepTheList)
{
    AddCompany(12345678);
    ASSERT_TRUE(ImportSentInvoice(dm, Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("good.xml"))));
    const QString before = ListState();
    const qint64 files = Count(QStringLiteral("fisiere"));

    QFile fixture(FixturePath(QStringLiteral("ubl/invoice_380.xml")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray invoice = fixture.readAll();
    const QString hostile = home.Path(QStringLiteral("in/hostile.xml"));
    // The same invoice body behind a DOCTYPE that declares an entity must be refused as an XML
    // error, like text that is not XML.
    TestHome::WriteFile(hostile, "<?xml version=\"1.0\"?><!DOCTYPE Invoice [<!ENTITY a \"aaaaaaaaaa\">]>" +
                                     invoice.mid(invoice.indexOf("<Invoice")));
    const QString truncated = home.Path(QStringLiteral("in/truncated.xml"));
    // The first 700 bytes leave the document unclosed.
    TestHome::WriteFile(truncated, invoice.left(700));

    const std::vector<std::pair<QString, QString>> cases = {
        {FixturePath(QStringLiteral("ubl/not_xml.xml")), QStringLiteral("Eroare fisier xml!\n")},
        {hostile, QStringLiteral("Eroare fisier xml!\n")},
        {truncated, QStringLiteral("Eroare fisier xml!\n")},
        {FixturePath(QStringLiteral("ubl/missing_id.xml")),
         QStringLiteral("\nEroare structura fisier xml eFactura (data factura)!\n")},
        {home.Path(QStringLiteral("in/missing.xml")), QString()},
    };
    for (const auto& [path, errorStart] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(ImportSentInvoice(dm, path));
        EXPECT_TRUE(dm.LastError.startsWith(errorStart)) << dm.LastError.toStdString();
        // This ties the two together: an empty expected prefix must go with an empty error, and a
        // non-empty prefix with a non-empty error.
        EXPECT_EQ(errorStart.isEmpty(), dm.LastError.isEmpty());
        EXPECT_EQ(ListState(), before);
        // No file may be stored for any of these, and the one good row stays the only row.
        EXPECT_EQ(Count(QStringLiteral("fisiere")), files);
        EXPECT_EQ(Count(QStringLiteral("facturi")), 1);
    }
}

// Another program writes the folder by write-aside-and-rename while the files are imported: a
// file may be replaced between any two reads of it. Every row lists the number of the very XML
// stored under it.
TEST_F(ImportSentTest, AFileReplacedWhileItIsImportedIsListedAsStored)
{
    AddCompany(12345678);
    QFile fixture(FixturePath(QStringLiteral("ubl/invoice_380.xml")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray invoice = fixture.readAll();
    QStringList paths;
    // The names hold non-ASCII letters and spaces, so paths are exercised as Unicode text.
    for (int i = 0; i < 4; ++i)
        paths << Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("Factură emisă %1.xml").arg(i));

    // Every version of a file carries a number of its own.
    FileReplacer replacer(paths, [&invoice](int n) {
        QByteArray version = invoice;
        // Version n carries its own number, for example n=42 gives "FCT-2026-000042", so the
        // number found in a stored file shows which version was read.
        return version.replace("FCT-0042", QStringLiteral("FCT-2026-%1").arg(n, 6, 10, QLatin1Char('0')).toUtf8());
    });
    // On a loaded machine the writer may get little time: go on until the imports met many versions.
    const QString listed = QStringLiteral("select f.numar_f, s.fisier from facturi f "
                                          "join fisiere s on s.id = f.idfisier where f.sters = 0");
    // At least 400 imports are made. The loop then goes on until the writer has made 400
    // replacements and more than 100 live rows exist, and stops at 20000 imports. Every import
    // must succeed.
    for (int i = 0;
         i < 20000 && (i < 400 || replacer.Replaced() < 400 ||
                       dm.db.Scalar(QStringLiteral("select count(*) from facturi where sters = 0")).toInt() <= 100);
         ++i)
        ASSERT_TRUE(ImportSentInvoice(dm, paths[i % paths.size()])) << dm.LastError.toStdString();
    // Stopping the writer is expected to report at least 400 replacements.
    EXPECT_GE(replacer.Stop(), 400);

    // Each live row is joined to the content stored under its file link.
    const auto rows = dm.db.Select(listed);
    EXPECT_GT(rows.size(), 100u) << "the imports met many versions";
    int disagreeing = 0;
    for (const SqlRow& row : rows) {
        const QByteArray number = row.values[0].toString().toUtf8();
        // A row disagrees when the content stored for it does not hold its own listed number as
        // the invoice ID.
        if (!row.values[1].toByteArray().contains("<cbc:ID>" + number + "</cbc:ID>"))
            ++disagreeing;
    }
    EXPECT_EQ(disagreeing, 0) << "of " << rows.size() << " rows";
}

TEST_F(ImportSentTest, FailedInsertKeepsTheRowItWouldReplace)
{
    AddCompany(12345678);
    ASSERT_TRUE(ImportSentInvoice(dm, Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"))));
    const QString before = ListState();
    // The trigger aborts every insert into `facturi`, so the new version cannot be listed.
    dm.db.Execute(
        QStringLiteral("create trigger refuse before insert on facturi begin select raise(abort,'disk full'); end"));

    const QString changed = Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"),
                                 {{QStringLiteral("</Invoice>"), QStringLiteral("<!-- v2 --></Invoice>")}});
    // The failure surfaces as a DbError. The earlier row must stay live, the list must stay as it
    // was, and no transaction may be left open.
    EXPECT_THROW(ImportSentInvoice(dm, changed), DbError);
    EXPECT_EQ(Rows(QStringLiteral("sters=0")).size(), 1u);
    EXPECT_EQ(ListState(), before);
    EXPECT_EQ(dm.db.TransactionDepth(), 0);
}

TEST_F(ImportSentTest, FailureWhileListingKeepsNeitherTheFileNorTheRow)
{
    // A file stored without its row would be skipped as known by every later scan: lost for good.
    struct Case
    {
        const char* what;
        bool replacing; // an earlier, never uploaded version of the invoice is listed
        QString cause;  // SQL that makes the listing fail
        QString cure;   // SQL that takes the cause away
    };
    const QString refuseInsert =
        QStringLiteral("create trigger refuse before insert on facturi begin select raise(abort,'refused'); end");
    const QString refuseUpdate =
        QStringLiteral("create trigger refuse before update on facturi begin select raise(abort,'refused'); end");
    const QString dropTrigger = QStringLiteral("drop trigger refuse");
    // A real SQLITE_FULL while the row is written: the database may not grow past what it holds.
    const QString diskFull =
        QStringLiteral("create trigger refuse after insert on facturi begin insert into log (acces,tip) values "
                       "('x',zeroblob(4000000)); end");
    // The third case lets the insert pass and refuses the update that would retire the earlier
    // row.
    const std::vector<Case> cases = {
        {"new invoice, row refused", false, refuseInsert, dropTrigger},
        {"new version, row refused", true, refuseInsert, dropTrigger},
        {"new version, earlier row not retired", true, refuseUpdate, dropTrigger},
        {"new invoice, disk full", false, diskFull, dropTrigger},
        {"new version, disk full", true, diskFull, dropTrigger},
    };
    AddCompany(12345678);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dm.db.Execute(QStringLiteral("delete from facturi"));
        dm.db.Execute(QStringLiteral("delete from fisiere"));
        dm.qFacturi.Refresh();
        if (c.replacing) {
            // Replacing cases first list the original version, so the failing import is the one
            // that would replace it.
            ASSERT_TRUE(ImportSentInvoice(dm, Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"))));
        }
        const QString path = Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"),
                                  {{QStringLiteral("</Invoice>"), QStringLiteral("<!-- v2 --></Invoice>")}});
        // Captures each stored file's id, path, CRC and deleted flag, each row's file link and
        // deleted flag, and the list state. Equality afterwards means the failed import left
        // nothing behind, not even the stored file.
        const auto snapshot = [this] {
            QStringList rows;
            for (const char* sql : {"select id||'|'||cale||'|'||crc||'|'||sters from fisiere order by id",
                                    "select id||'|'||idfisier||'|'||sters from facturi order by id"}) {
                for (const SqlRow& row : dm.db.Select(QLatin1String(sql)))
                    rows << row.values[0].toString();
            }
            return rows.join(QLatin1Char(' ')) + QLatin1Char(' ') + ListState();
        };
        const QString before = snapshot();
        dm.db.Execute(c.cause);
        if (c.cause == diskFull) {
            // Allowing only 20 more pages keeps the file far below the 4,000,000-byte blob the
            // trigger writes, even at SQLite's largest page size (20 × 65536 is about 1.3 MB).
            const qint64 pages = dm.db.Scalar(QStringLiteral("PRAGMA page_count")).toLongLong();
            dm.db.Execute(QStringLiteral("PRAGMA max_page_count=%1").arg(pages + 20));
        }

        EXPECT_THROW(ImportSentInvoice(dm, path), DbError);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(dm.db.TransactionDepth(), 0);

        // Once the cause is gone the same file is taken in and listed.
        dm.db.Execute(QStringLiteral("PRAGMA max_page_count=1073741823"));
        dm.db.Execute(c.cure);
        // The retry must succeed with the same path, which shows the failed attempt did not leave
        // the file recorded as already known.
        ASSERT_TRUE(ImportSentInvoice(dm, path)) << dm.LastError.toStdString();
        // Exactly one live row with status 1 must point at a live stored file with this path.
        const QVariant listed = dm.db.Scalar(
            QStringLiteral("select f.cale from facturi r join fisiere f on f.id=r.idfisier where r.sters=0 and "
                           "f.sters=0 and r.status=1"));
        EXPECT_EQ(listed.toString(), path);
        EXPECT_EQ(Rows(QStringLiteral("sters=0")).size(), 1u);
    }
}

// The lookups a credit note lacks are logged by its parse; an import writes those rows with the
// file in one commit, and keeps them also when it refuses the file or fails while listing it.
TEST_F(ImportSentTest, ParseLogRowsAreKeptOnEveryWayOut)
{
    // The credit note lacks lookups its parse logs as errors, among them the missing
    // InvoiceTypeCode.
    const QString path = Copy(QStringLiteral("creditnote_381.xml"), QStringLiteral("cn.xml"));
    const auto logged = [this] {
        QStringList rows;
        for (const SqlRow& row :
             dm.db.Select(QStringLiteral("select tip from log where acces='Eroare ' order by rowid")))
            rows << row.values[0].toString();
        return rows;
    };
    // The parse is run alone to learn which log rows it writes; every case must end with exactly
    // these.
    ParseInvoiceXml(dm, path);
    const QStringList expected = logged();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_TRUE(expected.contains(QStringLiteral("Elementul cbc:InvoiceTypeCode lipseste")));

    struct Case
    {
        const char* what;
        qint64 company;
        const char* cause; // SQL that makes the listing fail, or nullptr
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"accepted", 123456, nullptr, true},
        {"issuer not a company", 999, nullptr, false},
        {"row refused", 123456,
         "create trigger refuse before insert on facturi begin select raise(abort,'refused'); end", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything is reset, including any trigger left by an earlier case, so each case starts
        // with an empty log.
        for (const char* sql : {"delete from log", "delete from facturi", "delete from fisiere", "delete from cifuri",
                                "drop trigger if exists refuse"})
            dm.db.Execute(QLatin1String(sql));
        dm.qFacturi.Refresh();
        // 123456 is accepted as the issuer's code, and 999 is not.
        AddCompany(c.company);
        if (c.cause)
            dm.db.Execute(QLatin1String(c.cause));
        if (c.cause) {
            EXPECT_THROW(ImportSentInvoice(dm, path), DbError);
        } else {
            EXPECT_EQ(ImportSentInvoice(dm, path), c.accepted);
        }
        // The log rows must be neither lost, when the import refuses or throws, nor written twice.
        EXPECT_EQ(logged(), expected);
        EXPECT_EQ(Count(QStringLiteral("facturi")), c.accepted ? 1 : 0);
        EXPECT_EQ(dm.db.TransactionDepth(), 0);
    }
}

TEST_F(ImportSentTest, ClosedListIsOpenedWithTheConfiguredFilter)
{
    AddCompany(12345678);
    for (const bool otherPrograms : {false, true}) {
        // A closed list makes the import open it itself.
        dm.qFacturi.Close();
        SetConfigValue(dm, QStringLiteral("descarca_facturi_alte_programe"), YesNoText(otherPrograms));
        ASSERT_TRUE(ImportSentInvoice(dm, FixturePath(QStringLiteral("ubl/invoice_380.xml"))));
        EXPECT_TRUE(dm.qFacturi.IsOpen());
        // With invoices of other programs included, the list opens unfiltered. Otherwise it opens
        // with "status<=11" turned on.
        EXPECT_EQ(dm.qFacturi.Filtered(), !otherPrograms);
        EXPECT_EQ(dm.qFacturi.FilterText(), otherPrograms ? QString() : QStringLiteral("status<=11"));
        EXPECT_EQ(dm.qFacturi.RecordCount(), 1);
    }
}

} // namespace

namespace {
// The row a match finds by looking at every row of the list: the first whose every field holds the
// wanted text, whatever the letter case (tax codes and file ids as numbers).
int FirstMatchingRow(const Dataset& list, const RowKey& key)
{
    // These fields are compared as NumberText renders them, so a code kept as a real or as text
    // can still equal its plain digits.
    static const QStringList numeric = {QStringLiteral("cif"), QStringLiteral("cifcl"), QStringLiteral("idfisier")};
    for (int row = 0; row < list.RecordCount(); ++row) {
        bool same = true;
        for (const auto& [field, wanted] : key) {
            const QVariant value = list.Value(row, field);
            const QString text = numeric.contains(field) ? NumberText(value) : value.toString();
            // A null field never matches, even when the wanted text is empty, so a key with an
            // empty number finds no row whose number is null.
            same = same && !value.isNull() && text.compare(wanted, Qt::CaseInsensitive) == 0;
        }
        if (same)
            return row;
    }
    // -1 means that no row holds every wanted field.
    return -1;
}
} // namespace

// In a long list the match finds the row a look at every row finds: the same file (its stored id
// too), a resend of the number in another letter case, another customer's or another date's
// invoice of the same number, codes stored as reals or as text, rows without a number; in the
// list's order and sorted, and after invoices are taken in and replaced.
TEST_F(ImportSentTest, MatchInALongListFindsTheRowALookAtEveryRowFinds)
{
    AddCompany(12345678);
    {
        // All 3000 rows are written in one transaction and committed together.
        Transaction tx(dm.db);
        for (int i = 1; i <= 3000; ++i) {
            // Numbers repeat every 700 rows, for example i=42 and i=742 both give "FCT-00042", and
            // every third is lowered. The same number therefore appears on many rows.
            QString number = QStringLiteral("FCT-%1").arg(i % 700, 5, 10, QLatin1Char('0'));
            if (i % 3 == 0)
                number = number.toLower();
            // The first true test wins. For example, i=77 is a multiple of both 11 and 7 and gets
            // "RO10001" (77 % 4 = 1), not a real.
            const QVariant cifcl = i % 11 == 0   ? QVariant(QStringLiteral("RO%1").arg(10000 + i % 4))
                                   : i % 7 == 0  ? QVariant(double(10000 + i % 4))
                                   : i % 13 == 0 ? QVariant(QStringLiteral("0%1").arg(10000 + i % 4))
                                                 : QVariant(10000 + i % 4);
            // Mixed on purpose: 45 rows with i % 67 == 33 are marked deleted, every fifth issuer
            // code is a real, every 97th number is null, every 17th code is 381, every fourth file
            // link is null, and dates alternate between January and February.
            dm.db.Execute(
                QStringLiteral("insert into facturi (id,tip,sters,cif,cifcl,data_f,numar_f,cod,partener,"
                               "status,idfisier) values (:id,0,:sters,:cif,:cifcl,:data,:numar,:cod,"
                               ":partener,7,:file)"),
                {{QStringLiteral("id"), i},
                 {QStringLiteral("sters"), i % 67 == 33 ? 1 : 0},
                 {QStringLiteral("cif"), i % 5 == 0 ? QVariant(12345678.0) : QVariant(12345678)},
                 {QStringLiteral("cifcl"), cifcl},
                 {QStringLiteral("data"), QStringLiteral("2026-%1-01").arg(1 + i % 2, 2, 10, QLatin1Char('0'))},
                 {QStringLiteral("numar"), i % 97 == 0 ? QVariant() : QVariant(number)},
                 {QStringLiteral("cod"), i % 17 == 0 ? QStringLiteral("381") : QStringLiteral("380")},
                 {QStringLiteral("partener"), QStringLiteral("Ţesătoria Ştefan %1").arg(i % 9)},
                 {QStringLiteral("file"), i % 4 == 0 ? QVariant() : QVariant(i)}});
        }
        tx.Commit();
    }
    Dataset& list = dm.qFacturi;
    list.Refresh();
    list.SetFiltered(false);
    ASSERT_GT(list.RecordCount(), 2900);

    // Keys made from rows of the list as a file would name them, and keys no row holds.
    std::vector<RowKey> keys;
    // Every 41st row gives three keys: the row as a file would name it (number uppercased on odd
    // rows), the same with its file id, and the same with a file id no row has.
    for (int row = 0; row < list.RecordCount(); row += 41) {
        const auto text = [&](const char* field) { return NumberText(list.Value(row, QLatin1String(field))); };
        RowKey key = {{QStringLiteral("numar_f"), row % 2 ? text("numar_f").toUpper() : text("numar_f")},
                      {QStringLiteral("data_f"), text("data_f")},
                      {QStringLiteral("cif"), QStringLiteral("12345678")},
                      {QStringLiteral("cifcl"), text("cifcl")},
                      {QStringLiteral("cod"), text("cod")}};
        keys.push_back(key);
        key.emplace_back(QStringLiteral("idfisier"), text("idfisier"));
        keys.push_back(key);
        key.back().second = QStringLiteral("999999");
        keys.push_back(key);
    }
    // Also a number no row holds, an empty number, and a field the list does not have.
    keys.push_back(
        {{QStringLiteral("numar_f"), QStringLiteral("FCT-9999")}, {QStringLiteral("cif"), QStringLiteral("12345678")}});
    keys.push_back({{QStringLiteral("numar_f"), QString()}, {QStringLiteral("cifcl"), QStringLiteral("10001")}});
    keys.push_back(
        {{QStringLiteral("numar_f"), QStringLiteral("fct-00007")}, {QStringLiteral("nu_exista"), QStringLiteral("1")}});
    const auto check = [&](const char* when) {
        for (const RowKey& key : keys)
            EXPECT_EQ(FindMatchingRow(list, key), FirstMatchingRow(list, key))
                << when << ": " << key.front().second.toStdString() << " " << key.size();
    };
    check("as read");
    // After sorting, row indexes change, and both searches must still agree on the first row in
    // the new order.
    list.SetSort({{QStringLiteral("partener"), true}, {QStringLiteral("cifcl"), false}});
    check("sorted");

    // Taken in, then replaced by a later version of the file (never uploaded).
    ASSERT_TRUE(ImportSentInvoice(dm, Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"))));
    ASSERT_TRUE(ImportSentInvoice(dm, Copy(QStringLiteral("invoice_380.xml"), QStringLiteral("f.xml"),
                                           {{QStringLiteral("</Invoice>"), QStringLiteral("<!-- v2 --></Invoice>")}})));
    // The filter is turned off again so that both searches look at every row of the list.
    list.SetFiltered(false);
    keys.push_back(
        {{QStringLiteral("numar_f"), QStringLiteral("fct-0042")}, {QStringLiteral("cif"), QStringLiteral("12345678")}});
    check("after taking in");
    // Only the latest version of FCT-0042 is left live.
    EXPECT_EQ(Rows(QStringLiteral("numar_f='FCT-0042' and sters=0")).size(), 1u);
}
