// The data module's start: environment, folders, schema creation and migration, fix-ups.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "storage/companyfolders.h"
#include "storage/log.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

// Runs sql and turns each result row into one string, with the cells joined by '|' in column order
// and SQL NULL written as NULL; a row (1, NULL, 'a') becomes "1|NULL|a". A text cell holding the
// word NULL prints the same as a real NULL, and an empty result gives an empty list.
QStringList Lines(Database& db, const QString& sql)
{
    QStringList out;
    for (const SqlRow& row : db.Select(sql)) {
        QStringList cells;
        for (const QVariant& v : row.values)
            cells << (v.isNull() ? QStringLiteral("NULL") : v.toString());
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Name, declared type (SQLite reports standard names in capitals; the spelling is checked on the
// CREATE text), not-null flag and default of every column, in order.
QStringList ColumnLayout(Database& db, const QString& table)
{
    // "notnull" is quoted because NOTNULL is an SQLite keyword. upper() folds the type so the
    // comparisons ignore its spelling. A column with no default yields NULL from dflt_value, which
    // Lines prints as "NULL", so a nullable text column reads "data_f|TEXT|0|NULL".
    return Lines(
        db, QStringLiteral("select name,upper(type),\"notnull\",dflt_value from pragma_table_info('%1')").arg(table));
}

// Every schema object with its CREATE text, one "type|name|sql" line each, sorted by name so that
// two snapshots can be compared. SQLite's own tables, such as sqlite_sequence and sqlite_stat1,
// are left out.
QStringList Schema(Database& db)
{
    return Lines(
        db, QStringLiteral("select type,name,sql from sqlite_master where name not like 'sqlite_%' order by name"));
}

// Kept in alphabetical order because it is compared with a query sorted by name; a new table's
// name must go in at its sorted place.
const QStringList kTables = {"avize",       "avize_modificari", "avize_raspuns",   "cifuri",
                             "configurari", "facturi",          "facturi_raspuns", "fisiere",
                             "log",         "pozitii_pe_act",   "token",           "versiuni"};

} // namespace

// Only an exact, lower-case "test" in the first or second argument selects the test environment.
// An upper-case "TEST", a "test" in third place and an empty argument list all fall back to
// "prod".
TEST(Environment, TestAsFirstOrSecondArgumentOnly)
{
    const struct
    {
        QStringList args;
        const char* expected;
    } cases[] = {
        {{}, "prod"}, {{"test"}, "test"}, {{"x", "test"}, "test"}, {{"TEST"}, "prod"}, {{"a", "b", "test"}, "prod"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tdm::EnvironmentFromArgs(c.args), QLatin1String(c.expected)) << c.args.join(' ').toStdString();
}

// A start in an empty home folder creates the whole schema, seeds the version row, makes the data
// folders and opens the main queries.
TEST(Schema, FreshDatabaseHasTheTwelveTablesColumnsAndIndexes)
{
    TestHome home;
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    ASSERT_TRUE(dm.IsConnected());

    // The sqlite_ internal tables are excluded so that the list matches kTables exactly.
    QStringList tables = Lines(dm.db, "select name from sqlite_master where type='table' and name not like 'sqlite_%' "
                                      "order by name");
    EXPECT_EQ(tables, kTables);

    // Each entry is "name|type|notnull|default" in declaration order, so a new column must be
    // inserted at its own position. Here id is the only NOT NULL column, and numeric defaults show
    // as 0.
    EXPECT_EQ(ColumnLayout(dm.db, "facturi"),
              QStringList({"id|INTEGER|1|NULL",    "tip|INTEGER|0|0",         "idfisier|INTEGER|0|NULL",
                           "cif|NUMERIC|0|NULL",   "cifcl|NUMERIC|0|NULL",    "data_f|TEXT|0|NULL",
                           "numar_f|TEXT|0|NULL",  "idincarcare|TEXT|0|NULL", "adaugat|TEXT|0|NULL",
                           "incarcat|TEXT|0|NULL", "sters|INTEGER|0|0",       "detalii|TEXT|0|NULL",
                           "id_anaf|TEXT|0|NULL",  "status|INTEGER|0|0",      "status_checks|NUMERIC|0|0",
                           "stare|TEXT|0|NULL",    "cod|TEXT|0|NULL",         "partener|TEXT|0|NULL",
                           "total0|NUMERIC|0|0",   "vftva19|NUMERIC|0|0",     "vtva19|NUMERIC|0|0",
                           "vftva9|NUMERIC|0|0",   "vtva9|NUMERIC|0|0",       "vftva5|NUMERIC|0|0",
                           "vtva5|NUMERIC|0|0",    "moneda|TEXT|0|NULL"}));
    EXPECT_EQ(ColumnLayout(dm.db, "avize"), QStringList({"id|INTEGER|1|NULL",
                                                         "idfisier|INTEGER|0|NULL",
                                                         "idincarcare|TEXT|0|NULL",
                                                         "adaugat|TEXT|0|NULL",
                                                         "incarcat|TEXT|0|NULL",
                                                         "sters|INTEGER|0|0",
                                                         "detalii|TEXT|0|NULL",
                                                         "id_anaf|TEXT|0|NULL",
                                                         "status|INTEGER|0|0",
                                                         "status_checks|NUMERIC|0|0",
                                                         "stare|TEXT|0|NULL",
                                                         "cif|NUMERIC|0|NULL",
                                                         "data_a|TEXT|0|NULL",
                                                         "numar_a|TEXT|0|NULL",
                                                         "cifcl|TEXT|0|NULL",
                                                         "uit|TEXT|0|NULL",
                                                         "versiune|TEXT|0|NULL",
                                                         "tip|INTEGER|0|0",
                                                         "idconfirmare|INTEGER|0|NULL",
                                                         "versiune_confirmare|TEXT|0|NULL",
                                                         "raspunsconfirmare|TEXT|0|NULL",
                                                         "tip_confirmare|INTEGER|0|NULL",
                                                         "status_confirmare|INTEGER|0|0",
                                                         "status_confirmare_checks|NUMERIC|0|0"}));
    EXPECT_EQ(ColumnLayout(dm.db, "token"),
              QStringList({"id|INTEGER|1|NULL", "nume|TEXT|1|NULL", "librarie|TEXT|0|NULL", "pin|TEXT|0|NULL",
                           "auth|INTEGER|0|0"}));
    EXPECT_EQ(ColumnLayout(dm.db, "configurari"),
              QStringList({"nume|CHARACTER VARYING|1|NULL", "valoare|CHARACTER VARYING|0|NULL"}));
    EXPECT_EQ(ColumnLayout(dm.db, "fisiere"),
              QStringList({"id|INTEGER|1|NULL", "fisier|BLOB|0|NULL", "crc|CHARACTER VARYING|0|NULL",
                           "cale|CHARACTER VARYING|0|NULL", "incarcat|TEXT|0|NULL", "sters|INTEGER|0|0"}));
    EXPECT_EQ(ColumnLayout(dm.db, "cifuri"),
              QStringList({"cif|NUMERIC|0|NULL", "adaugat|TEXT|0|NULL", "modificat|TEXT|0|NULL", "nume|TEXT|0|NULL"}));
    EXPECT_EQ(ColumnLayout(dm.db, "log"),
              QStringList({"acces|TEXT|0|NULL", "tip|TEXT|0|NULL", "data|TEXT|0|NULL", "sters|INTEGER|0|0"}));
    // Only the number of this table's columns is pinned, not their names or types.
    EXPECT_EQ(ColumnLayout(dm.db, "pozitii_pe_act").size(), 25);
    // Declared spellings as the statements wrote them (they decide each column's affinity).
    const QString avize = dm.db.Scalar("select sql from sqlite_master where name='avize'").toString();
    const QString facturi = dm.db.Scalar("select sql from sqlite_master where name='facturi'").toString();
    // ColumnLayout folds types to capitals, so the literal spellings are read from sqlite_master
    // instead. The two tables declare cifcl differently (text in avize, NUMERIC in facturi), which
    // gives the two columns different affinities.
    EXPECT_TRUE(avize.contains("cif numeric") && avize.contains("cifcl text") &&
                avize.contains("tip integer DEFAULT 0"));
    EXPECT_TRUE(facturi.contains("cif NUMERIC") && facturi.contains("cifcl NUMERIC") &&
                facturi.contains("status_checks numeric default 0"));
    EXPECT_EQ(ColumnLayout(dm.db, "versiuni"), QStringList({"vers|CHARACTER VARYING|1|NULL"}));
    // A fresh database holds exactly one version row, "1.0".
    EXPECT_EQ(Lines(dm.db, "select vers from versiuni"), QStringList({"1.0"}));
    // Only idx_-prefixed names are compared, so the automatic index SQLite makes for configurari's
    // primary key (sqlite_autoindex_...) stays out of the list.
    EXPECT_EQ(Lines(dm.db, "select name from sqlite_master where type='index' and name like 'idx_%' order by name"),
              QStringList({"idx_facturi_de_incarcat", "idx_facturi_fara_cif", "idx_facturi_idincarcare",
                           "idx_facturi_in_asteptare", "idx_facturi_sters_tip", "idx_facturi_sume_de_refacut",
                           "idx_fisiere_cale_sters", "idx_fisiere_crc", "idx_fisiere_crc_sters_cale",
                           "idx_log_acces_sters", "idx_log_erori_data", "idx_log_erori_tip"}));

    // The parents data/eFactura and data/eTransport are not listed, but they must exist for these
    // paths to be folders.
    for (const char* folder :
         {"data", "data/Temp", "data/eFactura/Raspuns", "data/eFactura/Primite", "data/eFactura/Transmise",
          "data/eTransport/Raspuns", "data/eTransport/Primite", "data/eTransport/Transmise"})
        EXPECT_TRUE(QFileInfo(home.Path(folder)).isDir()) << folder;
    // The start makes only the data tree; no Rapoarte folder appears.
    EXPECT_FALSE(QFileInfo::exists(home.Path("Rapoarte")));
    EXPECT_TRUE(dm.qFacturi.IsOpen());
    EXPECT_TRUE(dm.qAvizeMod.IsOpen());
    // A fresh database, with no settings stored, opens the invoice list with exactly this filter
    // text.
    EXPECT_EQ(dm.qFacturi.FilterText(), "status<=11");
}

// A second start on the database the first one built must change no schema object and add no
// second version row.
TEST(Schema, SecondStartLeavesTheSchemaUnchanged)
{
    TestHome home;
    RecordingShell shell;
    QStringList first;
    {
        Tdm dm({}, shell, home.Root());
        first = Schema(dm.db);
    }
    Tdm dm({}, shell, home.Root());
    EXPECT_EQ(Schema(dm.db), first);
    // The version row is not inserted again on a later start.
    EXPECT_EQ(Lines(dm.db, "select count(*) from versiuni"), QStringList({"1"}));
}

// An existing data/eFactura/Raspuns folder stops the start from adding Primite beside it. The
// eTransport tree, which is absent, is still created in full.
TEST(Schema, ExistingWorkflowFolderIsNotFilledIn)
{
    TestHome home;
    QDir().mkpath(home.Path("data/eFactura/Raspuns"));
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    EXPECT_FALSE(QFileInfo::exists(home.Path("data/eFactura/Primite")));
    EXPECT_TRUE(QFileInfo(home.Path("data/eTransport/Primite")).isDir());
}

// A database of an earlier layout in which facturi has only its first eleven columns. In it, avize
// lacks both confirmation-status columns, token has NOT NULL librarie and pin and no auth column,
// cifuri lacks nume, log lacks sters and versiuni is missing.
TEST(Schema, OlderLayoutIsBroughtUpToDate)
{
    TestHome home;
    {
        // The hand-made Database goes out of scope, closing its connection before Tdm opens the
        // file.
        Database old;
        old.Open(home.DbPath());
        old.ExecuteScript(R"(
            CREATE TABLE configurari (nume character varying NOT NULL, valoare character varying,
                                      CONSTRAINT pk_configurari PRIMARY KEY (nume));
            CREATE TABLE facturi (id INTEGER NOT NULL, tip integer default 0, idfisier INTEGER, cif NUMERIC,
                                  cifcl NUMERIC, data_f text, numar_f text, idincarcare text, adaugat text,
                                  incarcat text, sters integer default 0, PRIMARY KEY(id AUTOINCREMENT));
            CREATE TABLE avize (id INTEGER NOT NULL, idfisier INTEGER, idincarcare text, adaugat text,
                                incarcat text, sters integer default 0, detalii text, id_anaf text,
                                status integer default 0, status_checks numeric default 0, stare text, cif numeric,
                                data_a text, numar_a text, cifcl text, uit text, versiune text, tip integer DEFAULT 0,
                                idconfirmare integer, versiune_confirmare text, raspunsconfirmare text,
                                tip_confirmare integer, PRIMARY KEY(id AUTOINCREMENT));
            CREATE TABLE token (id INTEGER NOT NULL, nume text NOT NULL, librarie text NOT NULL, pin text NOT NULL,
                                PRIMARY KEY(id AUTOINCREMENT));
            CREATE TABLE cifuri (cif NUMERIC, adaugat TEXT, modificat TEXT);
            CREATE TABLE log (acces TEXT, tip TEXT, data TEXT);
            insert into facturi (id,cif,cifcl,data_f,numar_f) values (1,123,456,'2024-01-02','F1');
            insert into facturi (id,cif,cifcl,data_f,numar_f) values (2,NULL,NULL,'2024-01-03','F2');
            insert into avize (id,idconfirmare) values (1,77);
            insert into avize (id,idconfirmare) values (2,NULL);
            insert into token (id,nume,librarie,pin) values (5,'Token 1','/lib/p11.so','enc1:secret');
            insert into token (id,nume,librarie,pin) values (9,'Token 2','/lib/other.so','enc1:other');
            insert into configurari (nume,valoare) values ('eFcif','RO 123');
            insert into log (acces,tip,data) values ('Eroare','old','2024-01-01 00:00:00');
        )");
    }
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());

    // Row 2 has both cif and cifcl NULL and is deleted. Row 1 gains the amount and status columns
    // with their default 0.
    EXPECT_EQ(Lines(dm.db, "select id,cif,total0,vftva19,vtva5,status from facturi"),
              QStringList({"1|123|0|0|0|0"})); // the row with neither tax code is gone
    // All 26 columns of the fresh layout are now present.
    EXPECT_EQ(ColumnLayout(dm.db, "facturi").size(), 26);
    // status_confirmare becomes 1 where idconfirmare is set (row 1, 77) and stays 0 where it is
    // NULL (row 2). The matching _checks column starts at 0 in both rows.
    EXPECT_EQ(Lines(dm.db, "select id,status_confirmare,status_confirmare_checks from avize order by id"),
              QStringList({"1|1|0", "2|0|0"}));
    // Token ids and PIN text survive as stored, and each row gets auth 0.
    EXPECT_EQ(Lines(dm.db, "select id,nume,librarie,pin,auth from token order by id"),
              QStringList({"5|Token 1|/lib/p11.so|enc1:secret|0", "9|Token 2|/lib/other.so|enc1:other|0"}));
    // librarie no longer carries the NOT NULL the old table declared.
    EXPECT_EQ(ColumnLayout(dm.db, "token")[2], "librarie|TEXT|0|NULL");
    // The eFcif value "RO 123" becomes company 123 in cifuri. The setting then reads back empty,
    // not as the fallback "x".
    EXPECT_EQ(Lines(dm.db, "select cif from cifuri"), QStringList({"123"}));
    EXPECT_EQ(GetConfigValue(dm, "eFcif", "x"), "");
    // The old log row is kept and marked visible with sters 0.
    EXPECT_EQ(Lines(dm.db, "select acces,sters from log where tip='old'"), QStringList({"Eroare|0"}));
    // The missing version table is created.
    EXPECT_EQ(Lines(dm.db, "select count(*) from sqlite_master where name='versiuni'"), QStringList({"1"}));
    // No key opens the PINs of the old rows: the start says so, once.
    ASSERT_EQ(shell.messages.size(), 1);
    EXPECT_TRUE(shell.messages[0].endsWith("- <Configuratii Token>: Pin (token \"Token 1\"), Pin (token \"Token 2\")"))
        << shell.messages[0].toStdString();
}

// The file store's path and fingerprint indexes join a database of the previous layout (every
// table and index but these two) at its next start; its rows stay as they were, and the lookups
// of storing a file and of the folder scan are then served from the indexes alone.
TEST(Schema, FileStoreIndexesJoinTheEarlierLayout)
{
    TestHome home;
    // hex() turns the stored bytes into text, so the rows' content can be compared as strings
    // before and after the start.
    const QString schemaOfRows = "select id,hex(fisier),crc,cale,incarcat,sters from fisiere order by id";
    QStringList before;
    {
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        // Dropping the two indexes from a freshly built database reproduces the earlier layout and
        // leaves only idx_fisiere_crc, as the count below checks.
        dm.db.ExecuteScript(R"(
            DROP INDEX idx_fisiere_crc_sters_cale;
            DROP INDEX idx_fisiere_cale_sters;
            insert into fisiere (id,fisier,crc,cale,incarcat,sters)
                values (1,x'3C613E',  'AAA','/f/a.xml','2024-01-01 10:00:00',0),
                       (2,NULL,       'AAA','/g/a.xml','2024-01-02 10:00:00',1),
                       (3,x'3C623E',  'BBB','/f/b.xml','2024-01-03 10:00:00',0);
        )");
        before = Lines(dm.db, schemaOfRows);
        EXPECT_EQ(Lines(dm.db, "select count(*) from sqlite_master where name like 'idx_fisiere_%'"),
                  QStringList({"1"}));
    }
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    EXPECT_EQ(Lines(dm.db, "select name from sqlite_master where name like 'idx_fisiere_%' order by name"),
              QStringList({"idx_fisiere_cale_sters", "idx_fisiere_crc", "idx_fisiere_crc_sters_cale"}));
    EXPECT_EQ(Lines(dm.db, schemaOfRows), before);
    // integrity_check returns a single "ok" row only when the rebuilt indexes agree with the
    // table.
    EXPECT_EQ(Lines(dm.db, "PRAGMA integrity_check"), QStringList({"ok"}));

    // Each plan names an index that covers the query: the table's rows (the stored bytes) are not read.
    for (const char* query : {"select id,cale from fisiere where sters=0 and crc='AAA'",
                              "select id from fisiere where crc='AAA' and cale like '%' || 'a.xml'",
                              "select id from fisiere where cale='/f/a.xml' and sters=0"}) {
        const QStringList plan = Lines(dm.db, QStringLiteral("EXPLAIN QUERY PLAN ") + query);
        ASSERT_EQ(plan.size(), 1) << query;
        EXPECT_TRUE(plan.front().contains("USING COVERING INDEX idx_fisiere_"))
            << query << " " << plan.front().toStdString();
    }
}

// A confirmation status already set is kept on later starts. Row 1 has idconfirmare 5, which the
// older-layout migration would turn into status 1, yet it stays 3.
TEST(Schema, ExistingConfirmationStateIsNotTouched)
{
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        dm.db.Execute("insert into avize (id,idconfirmare,status_confirmare) values (1,5,3)");
    }
    Tdm dm({}, shell, home.Root());
    EXPECT_EQ(Lines(dm.db, "select status_confirmare from avize"), QStringList({"3"}));
}

TEST(Schema, AmountFixUpsRunOnEveryStart)
{
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        dm.db.ExecuteScript(R"(
            insert into facturi (id,cif,cod,total0,vftva19,vtva19,sters) values (1,1,'381',10,100,19,0);
            insert into facturi (id,cif,cod,total0,vftva19,vtva19,sters) values (2,1,'381',10,100,19,1);
            insert into facturi (id,cif,cod,total0,vftva19,vtva19,sters) values (3,1,'381',-10,-100,-19,0);
            insert into facturi (id,cif,cod,vftva19,vtva19) values (4,1,'380',100,0);
            insert into facturi (id,cif,cod,vftva9,vtva9) values (5,1,'380',100,0);
            insert into facturi (id,cif,cod,vftva5,vtva5) values (6,1,'380',100,0);
            insert into facturi (id,cif,cod,vftva19,vtva19) values (7,1,'380',100,19);
            insert into facturi (id,cif,cifcl,cod) values (8,NULL,NULL,'380');
            insert into facturi (id,cif,cifcl,cod) values (9,NULL,5,'380');
            -- a database of the earlier layout: the fix-ups' partial indexes come with the next start
            DROP INDEX idx_facturi_fara_cif;
            DROP INDEX idx_facturi_sume_de_refacut;
        )");
    }
    Tdm dm({}, shell, home.Root());
    // Row 1 is a 381 whose amounts sum to 10+100+19=129 > 0, so it is zeroed. Row 2 is the same
    // but hidden (sters 1) and keeps 129. Row 3 sums to -129, which is not > 0, so it stays. Rows
    // 4 to 6 each have a base without its tax and are zeroed. Row 7 has both and keeps 119. Row 8
    // has neither cif nor cifcl and is deleted. Row 9 keeps cifcl 5, and its default amounts sum
    // to 0.
    EXPECT_EQ(Lines(dm.db, "select id,total0+vftva19+vtva19+vftva9+vtva9+vftva5+vtva5 from facturi order by id"),
              QStringList({"1|0", "2|129", "3|-129", "4|0", "5|0", "6|0", "7|119", "9|0"}));

    // Each start's fix-ups read only the rows they change (through the partial indexes), also once
    // the statistics that "PRAGMA optimize" gathers exist.
    for (const char* prepare : {"select 1", "ANALYZE"}) {
        dm.db.Execute(QString::fromLatin1(prepare));
        // The delete of rows without any tax code and the one-pass zeroing of amounts, whose four
        // conditions are joined by OR. Each plan must be a single line naming the matching partial
        // index.
        for (const auto& [query, index] :
             {std::pair{"delete from facturi where cif is null and cifcl is null", "idx_facturi_fara_cif"},
              std::pair{"update facturi set total0=0,vftva19=0,vtva19=0,vftva9=0,vtva9=0,vftva5=0,vtva5=0 "
                        "where sters=0 and ((cod='381' and (total0+vftva19+vtva19+vftva9+vtva9+vftva5+vtva5)>0) "
                        "or (vftva19<>0 and vtva19=0) or (vftva9<>0 and vtva9=0) or (vftva5<>0 and vtva5=0))",
                        "idx_facturi_sume_de_refacut"}}) {
            const QStringList plan = Lines(dm.db, QStringLiteral("EXPLAIN QUERY PLAN ") + query);
            ASSERT_EQ(plan.size(), 1) << query;
            EXPECT_TRUE(plan.front().contains(index)) << prepare << ": " << plan.front().toStdString();
        }
    }
}

// "PRAGMA optimize" at every start analyses the invoice table only when it has grown, not again
// because the fix-up indexes (empty in a sound database) have no statistics of their own.
TEST(Schema, StartsDoNotAnalyseTheInvoicesAgain)
{
    TestHome home;
    RecordingShell shell;
    // The sqlite_stat1 rows as "rowid|tbl|idx|stat"; if two starts leave them unchanged, neither
    // start analysed again.
    const QString statistics = QStringLiteral("select rowid,tbl,idx,stat from sqlite_stat1 order by rowid");
    QStringList before;
    // Three starts on one home folder. The first seeds data and statistics, the second records the
    // statistics, and the third compares its statistics with the second's.
    for (int start = 1; start <= 3; ++start) {
        Tdm dm({}, shell, home.Root());
        if (start == 1) {
            // Forty visible invoices with cif set and amounts left at 0, so none of them matches
            // either fix-up index's condition.
            for (int i = 1; i <= 40; ++i)
                dm.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,idincarcare,sters) "
                              "values (:id,0,1,2,'2024-01-01',:n,:u,0)",
                              {{"id", i}, {"n", QStringLiteral("F%1").arg(i)}, {"u", QString::number(5000 + i)}});
            // ANALYZE writes statistics for the invoice table and its indexes, the fix-up indexes
            // included.
            dm.db.Execute("ANALYZE");
            // The first start has nothing to compare yet.
            continue;
        }
        const QStringList rows = Lines(dm.db, statistics);
        // Both fix-up indexes must still have their stat row ending in "1 1".
        EXPECT_EQ(rows.filter(QRegularExpression("\\|idx_facturi_(fara_cif|sume_de_refacut)\\|1 1$")).size(), 2)
            << rows.join(' ').toStdString();
        if (start == 3) {
            // The third start's statistics must equal the second's exactly.
            EXPECT_EQ(rows, before) << "the statistics were made again";
            // The fix-ups still read through their indexes.
            const QStringList plan =
                Lines(dm.db, "EXPLAIN QUERY PLAN delete from facturi where cif is null and cifcl is null");
            ASSERT_EQ(plan.size(), 1);
            EXPECT_TRUE(plan.front().contains("idx_facturi_fara_cif")) << plan.front().toStdString();
        }
        // Keeps this start's statistics for the next iteration.
        before = rows;
    }
}

// The error journal's indexes join a database of the earlier layout at its next start; the journal's
// list then reads its newest rows from the first without sorting the log, and hiding them empties it.
TEST(Schema, JournalIndexesJoinTheEarlierLayout)
{
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        // Drops the two error indexes, then seeds two visible errors, one hidden error and one
        // Status row; these rows decide the counts below.
        dm.db.ExecuteScript(R"(
            DROP INDEX idx_log_erori_data;
            DROP INDEX idx_log_erori_tip;
            insert into log (acces,tip,data,sters) values ('Eroare','prima','2024-06-01 10:00:00',0),
                ('Eroare','ascunsa','2024-06-02 10:00:00',1),('Status','stare','2024-06-03 10:00:00',0),
                ('Eroare','a doua','2024-06-04 10:00:00',0);
        )");
    }
    Tdm dm({}, shell, home.Root());
    EXPECT_EQ(Lines(dm.db, "select name from sqlite_master where name like 'idx_log_%' order by name"),
              QStringList({"idx_log_acces_sters", "idx_log_erori_data", "idx_log_erori_tip"}));
    // The error list's own select. Its shown parameter is bound to 1 below, and the last column of
    // each plan row is the detail text.
    const QString select = dm.qLogError.Definition().selectSql;
    QStringList plan;
    for (const SqlRow& row : dm.db.Select("EXPLAIN QUERY PLAN " + select, {{"shown", 1}}))
        plan << row.values.back().toString();
    // A single plan line with no sort step: the log is walked in idx_log_erori_data order.
    EXPECT_EQ(plan, QStringList({"SCAN log USING INDEX idx_log_erori_data"}));
    dm.qLogError.Open();
    // The two visible Eroare rows; the hidden error and the Status row are left out.
    EXPECT_EQ(dm.qLogError.RecordCount(), 2) << "every listed row by default";
    // The current record after opening is the newest error, dated 2024-06-04.
    EXPECT_EQ(dm.qLogError.AsString("tip"), "a doua");
    HideListedErrors(dm);
    // "indexed by" makes the statement fail if the index is missing, so this count also proves the
    // index is there.
    EXPECT_EQ(Lines(dm.db, "select count(*) from log indexed by idx_log_erori_data where acces='Eroare' and sters=0"),
              QStringList({"0"}));
    EXPECT_EQ(Lines(dm.db, "PRAGMA integrity_check"), QStringList({"ok"}));
}

// The counts that open the upload and status passes after every folder scan read only the rows
// waiting (through partial indexes), not the whole table, also once statistics exist; a database of
// the earlier layout gets the indexes at its next start.
TEST(Schema, WaitingInvoicesAreCountedFromTheirOwnIndexes)
{
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        dm.db.ExecuteScript(R"(
            insert into facturi (id,tip,cif,sters,status,idincarcare) values (1,0,1,0,1,NULL),(2,0,1,0,2,'5001'),
                (3,0,1,0,7,'5002'),(4,0,1,1,1,''),(5,1,1,0,0,NULL);
            DROP INDEX idx_facturi_de_incarcat;
            DROP INDEX idx_facturi_in_asteptare;
        )");
    }
    Tdm dm({}, shell, home.Root());
    // Row 1 (visible, tip 0, no upload id) is the only one waiting for upload. Row 2 (upload id
    // 5001, status 2) is the only one waiting for a status. Row 3 has status 7, row 4 is hidden
    // and row 5 has tip 1, so none of those three is counted.
    const struct
    {
        const char* query;
        const char* index;
        const char* count;
    } cases[] = {
        {"select count(id) as ct from facturi where sters=0 and tip=0 and "
         "(length(trim(idincarcare))=0 or idincarcare is null)",
         "idx_facturi_de_incarcat", "1"},
        {"select count(id) from facturi where sters=0 and length(trim(idincarcare))>0 and (status=2 or status=5) "
         "and tip=0",
         "idx_facturi_in_asteptare", "1"},
    };
    // Counts and plans are checked before and after ANALYZE, because statistics can lead the
    // planner away from a partial index.
    for (const char* prepare : {"select 1", "ANALYZE"}) {
        dm.db.Execute(QString::fromLatin1(prepare));
        for (const auto& c : cases) {
            EXPECT_EQ(Lines(dm.db, QString::fromLatin1(c.query)), QStringList({c.count})) << c.query;
            const QStringList plan = Lines(dm.db, QStringLiteral("EXPLAIN QUERY PLAN ") + c.query);
            ASSERT_EQ(plan.size(), 1) << c.query;
            EXPECT_TRUE(plan.front().contains(c.index)) << prepare << ": " << plan.front().toStdString();
        }
    }
}

// The start-up zeroes doubtful amounts in one statement; it must leave exactly what the four
// separate statements it replaces left, NULL amounts and codes included.
TEST(Schema, AmountFixUpInOnePassMatchesTheFourStatements)
{
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        // Each amount is drawn from NULL, 0, 5, -5 and 19, and each code from NULL, 380 and 381.
        // So NULL comparisons, negative sums and every code occur.
        const QVariant values[] = {QVariant(), 0, 5, -5, 19};
        const QVariant codes[] = {QVariant(), QStringLiteral("380"), QStringLiteral("381")};
        const QStringList amounts = {"total0", "vftva19", "vtva19", "vftva9", "vtva9", "vftva5", "vtva5"};
        quint32 seed = 12345;
        // A linear congruential generator with a fixed seed, so every run inserts the same 3000
        // rows. next(n) returns a value in 0..n-1 taken from bit 16 upward of the new state.
        const auto next = [&seed](int n) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 16) % quint32(n));
        };
        // One transaction holds the 3000 inserts and the script. cif is 1 in every row, so the
        // start's delete of rows without any tax code removes none, and ids line up with expected.
        Transaction tx(dm.db);
        for (int id = 1; id <= 3000; ++id) {
            // About one row in four is hidden (sters 1), and the zeroing must skip those rows.
            SqlParams p{{"id", id}, {"cod", codes[next(3)]}, {"sters", next(4) == 0 ? 1 : 0}};
            for (const QString& a : amounts)
                p.insert(a, values[next(5)]);
            dm.db.Execute("insert into facturi (id,cif,cod,sters,total0,vftva19,vtva19,vftva9,vtva9,vftva5,vtva5) "
                          "values (:id,1,:cod,:sters,:total0,:vftva19,:vtva19,:vftva9,:vtva9,:vftva5,:vtva5)",
                          p);
        }
        // Copies the rows to original, applies the four separate updates in turn and saves the
        // outcome as expected. It then puts the original rows back, so the next start sees them
        // unfixed.
        dm.db.ExecuteScript(R"(
            create table original as select * from facturi;
            update facturi set total0=0,vftva19=0,vtva19=0,vftva9=0,vtva9=0,vftva5=0,vtva5=0 where cod='381' and
                (total0+vftva19+vtva19+vftva9+vtva9+vftva5+vtva5)>0 and sters=0;
            update facturi set total0=0,vftva19=0,vtva19=0,vftva9=0,vtva9=0,vftva5=0,vtva5=0 where vftva19<>0 and
                vtva19=0 and sters=0;
            update facturi set total0=0,vftva19=0,vtva19=0,vftva9=0,vtva9=0,vftva5=0,vtva5=0 where vftva9<>0 and
                vtva9=0 and sters=0;
            update facturi set total0=0,vftva19=0,vtva19=0,vftva9=0,vtva9=0,vftva5=0,vtva5=0 where vftva5<>0 and
                vtva5=0 and sters=0;
            create table expected as select * from facturi;
            delete from facturi;
            insert into facturi select * from original;
        )");
        tx.Commit();
        // The sample reaches every condition and also rows that none zeroes.
        const int changed =
            dm.db
                .Scalar("select count(*) from original o join expected e on o.id=e.id where "
                        "o.total0 is not e.total0 or o.vftva19 is not e.vftva19 or o.vtva5 is not e.vtva5")
                .toInt();
        // Over 100 changed rows show the conditions were reached; fewer than 2900 show that many
        // rows were left alone.
        ASSERT_GT(changed, 100);
        ASSERT_LT(changed, 2900);
    }
    // The next start runs its one-pass fix-up on the restored rows, and the result must match
    // expected row by row in all ten columns.
    Tdm dm({}, shell, home.Root());
    const QString columns = QStringLiteral("id,cod,sters,total0,vftva19,vtva19,vftva9,vtva9,vftva5,vtva5");
    EXPECT_EQ(Lines(dm.db, "select " + columns + " from facturi order by id"),
              Lines(dm.db, "select " + columns + " from expected order by id"));
}

TEST(Schema, LegacyCompanyMove)
{
    // Each case builds a database holding only configurari with eFcif. "RO 123" gives 123 and
    // empties the setting. "-1a2" keeps the minus and the digits, giving -12. "abc" has no digit
    // and gives 0. A blank value makes no company and is kept, and so is a number too large.
    const struct
    {
        const char* value;
        const char* cif;   // expected company row, "" for none
        const char* after; // eFcif afterwards
    } cases[] = {
        {"RO 123", "123", ""},
        {"-1a2", "-12", ""},
        {"abc", "0", ""},
        {"   ", "", "   "},
        {"99999999999999999999999", "", "99999999999999999999999"}, // overflow: kept for the next start
    };
    for (const auto& c : cases) {
        // A fresh home per case, so no case sees another's company row.
        TestHome home;
        RecordingShell shell;
        {
            Database db;
            db.Open(home.DbPath());
            db.ExecuteScript("CREATE TABLE configurari (nume character varying NOT NULL, valoare character varying, "
                             "CONSTRAINT pk_configurari PRIMARY KEY (nume));");
            db.Execute("insert into configurari values ('eFcif',:v)", {{"v", QString::fromUtf8(c.value)}});
        }
        Tdm dm({}, shell, home.Root());
        // An empty cif means no company row is expected.
        const QStringList expected = *c.cif ? QStringList{QString::fromUtf8(c.cif)} : QStringList{};
        EXPECT_EQ(Lines(dm.db, "select cif from cifuri"), expected) << c.value;
        EXPECT_EQ(GetConfigValue(dm, "eFcif", "?"), QString::fromUtf8(c.after)) << c.value;
    }
}

// With a company already in cifuri, the start neither adds the eFcif company nor clears the
// setting.
TEST(Schema, LegacyCompanyIgnoredWhenCompaniesExist)
{
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        dm.db.Execute("insert into cifuri (cif,nume) values (5,'A')");
        SetConfigValue(dm, "eFcif", "RO 777");
    }
    Tdm dm({}, shell, home.Root());
    EXPECT_EQ(Lines(dm.db, "select cif from cifuri"), QStringList({"5"}));
    EXPECT_EQ(GetConfigValue(dm, "eFcif", "?"), "RO 777");
}

// The invoices have statuses 3, 12 and 13. With the setting True all three are listed; with False
// only the status 3 invoice is. The setting is read by the next start.
TEST(Schema, SentListShowsOtherProgramsInvoicesOnlyWhenAsked)
{
    for (const char* setting : {"True", "False"}) {
        TestHome home;
        RecordingShell shell;
        {
            Tdm dm({}, shell, home.Root());
            dm.db.ExecuteScript("insert into facturi (id,cif,status) values (1,1,3);"
                                "insert into facturi (id,cif,status) values (2,1,12);"
                                "insert into facturi (id,cif,status) values (3,1,13);");
            SetConfigValue(dm, "descarca_facturi_alte_programe", setting);
        }
        Tdm dm({}, shell, home.Root());
        EXPECT_EQ(dm.qFacturi.RecordCount(), QLatin1String(setting) == "True" ? 3 : 1) << setting;
    }
}

TEST(Schema, ForeignFileIsRefusedAndLeftUntouched)
{
    TestHome home;
    // 200 copies of a 40-byte text line, 8000 bytes that SQLite rejects as not a database.
    const QByteArray garbage = QByteArray("this is not a database, just some bytes\n").repeated(200);
    TestHome::WriteFile(home.DbPath(), garbage);
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    // ConnectFailed and IsConnected both report the failed open.
    EXPECT_TRUE(dm.ConnectFailed());
    EXPECT_FALSE(dm.IsConnected());
    ASSERT_EQ(shell.messages.size(), 1);
    // The message starts with the fixed heading and a newline, and it carries SQLite's error text.
    EXPECT_TRUE(shell.messages[0].startsWith("Eroare interna!!!\n")) << shell.messages[0].toStdString();
    EXPECT_TRUE(shell.messages[0].contains("not a database"));
    // The start leaves the foreign file exactly as it found it, byte for byte.
    EXPECT_EQ(TestHome::ReadFile(home.DbPath()), garbage);
}

TEST(Schema, UnopenableDatabaseIsReported)
{
    TestHome home;
    // A folder at the database path makes the open fail.
    QDir().mkpath(home.DbPath()); // a folder where the file should be
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    EXPECT_TRUE(dm.ConnectFailed());
    ASSERT_EQ(shell.messages.size(), 1);
    EXPECT_TRUE(shell.messages[0].startsWith("Eroare interna!!!\n"));
    // Besides the heading, the message holds the error's text.
    EXPECT_GT(shell.messages[0].size(), QString("Eroare interna!!!\n").size());
}

TEST(Schema, DatabaseAndItsJournalAreReadableByTheOwnerOnly)
{
    // Every stored invoice and the log live in app_db (and, during a write, in its journal).
    const mode_t oldMask = umask(022);
    // The permission bits, including setuid, setgid and sticky, or -1 when stat fails, so a
    // missing path never matches a mode.
    const auto modeOf = [](const QString& path) {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    {
        TestHome home;
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        EXPECT_EQ(modeOf(home.DbPath()), 0600);
        // A write inside an open transaction makes SQLite create the -journal file beside the
        // database, and its mode is checked before EndTransaction.
        dm.BeginTransaction();
        dm.db.Execute("insert into log (acces,tip) values ('x','y')");
        EXPECT_EQ(modeOf(home.DbPath() + "-journal"), 0600);
        dm.EndTransaction();
    }
    {
        // One made readable by all (an earlier version) is closed to others at the next start.
        TestHome home;
        RecordingShell shell;
        {
            Tdm first({}, shell, home.Root());
        }
        // A file made readable by all; the next start must still connect and close the file again
        // to 0600.
        ASSERT_EQ(::chmod(QFile::encodeName(home.DbPath()).constData(), 0644), 0);
        Tdm dm({}, shell, home.Root());
        EXPECT_TRUE(dm.IsConnected());
        EXPECT_EQ(modeOf(home.DbPath()), 0600);
    }
    umask(oldMask);
}

// The data folders hold every invoice and reply: made for their owner only, and those an earlier
// version made open to others are closed at the next start.
TEST(Schema, DataFoldersAreTheOwnersOnly)
{
    const mode_t oldMask = umask(022);
    const auto modeOf = [](const QString& path) {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    // The intermediate eFactura and eTransport folders are checked as well as the leaves.
    const char* const folders[] = {"data",
                                   "data/Temp",
                                   "data/eFactura",
                                   "data/eFactura/Raspuns",
                                   "data/eFactura/Primite",
                                   "data/eFactura/Transmise",
                                   "data/eTransport",
                                   "data/eTransport/Raspuns",
                                   "data/eTransport/Primite",
                                   "data/eTransport/Transmise"};
    {
        TestHome home;
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        for (const char* folder : folders)
            EXPECT_EQ(modeOf(home.Path(folder)), 0700) << folder;
        // A company folder made through CompanyFolder gets the same owner-only mode.
        const QString company = CompanyFolder(dm, true, QStringLiteral("Primite"), QStringLiteral("1234567890123"));
        EXPECT_EQ(modeOf(company), 0700) << company.toStdString();
    }
    {
        TestHome home;
        // Folders made beforehand and opened to 0755; data, which mkpath made as their parent, is
        // opened as well.
        for (const char* folder : {"data/Temp", "data/eFactura", "data/eTransport"}) {
            ASSERT_TRUE(QDir().mkpath(home.Path(folder)));
            ASSERT_EQ(::chmod(QFile::encodeName(home.Path(folder)).constData(), 0755), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(home.Path("data")).constData(), 0755), 0);
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        // The start must close each existing folder to 0700, not only create the missing ones.
        for (const char* folder : {"data", "data/Temp", "data/eFactura", "data/eTransport"})
            EXPECT_EQ(modeOf(home.Path(folder)), 0700) << folder;
    }
    umask(oldMask);
}
