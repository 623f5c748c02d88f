// Datasets: reading, in-memory filters and order, editing by key with read-back, transactions.
#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include <QDate>
#include <QRandomGenerator>

#include "storage/dataset.h"
#include "storage/datasetmodel.h"
#include "storage/datasetvalues.h"
#include "storage/maintenance.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {
// The same filter with every "%text%" search written "%text%%": it means the same, but is no
// plain text search, so every row is matched one by one instead of through laid-out columns.
DatasetFilter RowByRow(const DatasetFilter& filter)
{
    DatasetFilter out;
    for (const FilterCondition& c : filter.Conditions()) {
        if (c.op == FilterCondition::Op::Like)
            out.Like(c.field, c.value.toString() + QLatin1Char('%'), c.upper);
        else if (c.op == FilterCondition::Op::LessEq)
            out.LessEq(c.field, c.value.toDouble());
        else
            out.Equal(c.field, c.value);
    }
    return out;
}

struct Fixture
{
    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};

    void AddSent(int id, const QString& date, const QString& number, const QString& partner, int status = 1)
    {
        dm.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,partener,status,vftva19,vtva19) "
                      "values (:id,0,100,200,:d,:n,:p,:s,100,19)",
                      {{"id", id}, {"d", date}, {"n", number}, {"p", partner}, {"s", status}});
    }
};

// The listed rows' ids, in the list's order, joined by commas.
QString ListedIds(const Dataset& list)
{
    QStringList out;
    for (int r = 0; r < list.RecordCount(); ++r)
        out << list.Value(r, "id").toString();
    return out.join(',');
}
} // namespace

TEST(Filter, LikeMatching)
{
    const struct
    {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"2024-05-01", "%2024%", true},
        {"2023-05-01", "%2024%", false},
        {"abc", "a_c", true},
        {"abc", "ABC", true},
        {"O'Brien", "%'%", true},
        {"x", "%", true},
        {"", "%", true},
        {"ab", "a", false},
        {"aXbXc", "%b%c", true},
        {"ŞTEFAN", "%ŞTE%", true},
        {"stefan", "%Ş%", false},
        {"a%b", "a%", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DatasetFilter::LikeMatch(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern)), c.match)
            << c.text << " like " << c.pattern;
}

// A pattern of wildcards alone ("_%", the printed list's dated rows) is a test of the text's
// length, read from the laid-out column: it keeps the rows the matcher keeps, whatever the value.
TEST(Filter, WildcardsAloneKeepTheRowsTheMatcherKeeps)
{
    Fixture f;
    Dataset& q = f.dm.qFacturi;
    const QVariantList dates = {QVariant(),    QString(""),           QString("2024-01-01"), QString("Ș"),
                                QString("ăî"), QString("\U0001F600"), QVariant(7),           QVariant(-2.5),
                                QString("ab"), QString("abc")};
    for (int i = 0; i < dates.size(); ++i)
        f.dm.db.Execute("insert into facturi (id,tip,data_f,numar_f,status) values (:id,0,:d,:n,1)",
                        {{"id", i + 1}, {"d", dates[i]}, {"n", QString("F%1").arg(i + 1)}});
    q.Refresh();
    for (const char* pattern : {"_%", "%", "__", "%__%", "_", "___", ""}) {
        QStringList expected;
        for (int i = 0; i < dates.size(); ++i)
            if (!dates[i].isNull() && DatasetFilter::LikeMatch(dates[i].toString(), QString::fromUtf8(pattern)))
                expected << QString::number(i + 1);
        q.ApplyFilter(DatasetFilter().Like("data_f", QString::fromUtf8(pattern)).LessEq("status", 11));
        QStringList kept = ListedIds(q).split(',', Qt::SkipEmptyParts);
        kept.sort();
        expected.sort();
        EXPECT_EQ(kept, expected) << pattern;
    }
}

TEST(Filter, TextFormAndRowsShown)
{
    Fixture f;
    f.AddSent(1, "2024-01-02", "F1", "Alfa SRL");
    f.AddSent(2, "2023-03-04", "F2", "abc d'Or");
    f.AddSent(3, "2024-07-08", "F3", "Ştefan ABC", 12);
    f.dm.qFacturi.Refresh();
    EXPECT_EQ(f.dm.qFacturi.RecordCount(), 2); // status<=11

    DatasetFilter filter;
    filter.Like("data_f", "%2024%").Like("partener", "%ABC%", true).LessEq("status", 11);
    EXPECT_EQ(filter.Text(), "data_f like '%2024%' and upper(partener) like '%ABC%' and status<=11");
    f.dm.qFacturi.SetFilter(filter);
    EXPECT_EQ(f.dm.qFacturi.RecordCount(), 0);

    f.dm.qFacturi.SetFilter(DatasetFilter().Like("partener", "%D'OR%", true));
    ASSERT_EQ(f.dm.qFacturi.RecordCount(), 1);
    EXPECT_EQ(f.dm.qFacturi.AsInt("id"), 2);

    f.dm.qFacturi.SetFilter(DatasetFilter().Like("partener", "%ŞTEF%", true));
    ASSERT_EQ(f.dm.qFacturi.RecordCount(), 1);
    EXPECT_EQ(f.dm.qFacturi.AsInt("id"), 3);

    f.dm.qFacturi.SetFiltered(false);
    EXPECT_EQ(f.dm.qFacturi.RecordCount(), 3);
}

TEST(Dataset, ComputedColumnsOrderAndSort)
{
    Fixture f;
    f.AddSent(1, "2024-01-02", "F1", "A");
    f.AddSent(2, "2024-03-04", "F2", "B");
    f.dm.db.Execute("insert into facturi (id,tip,cif,data_f,numar_f,status) values (3,0,1,'2024-02-01','F9',NULL)");
    f.dm.qFacturi.SetFiltered(false);
    f.dm.qFacturi.Refresh();
    Dataset& q = f.dm.qFacturi;
    ASSERT_EQ(q.RecordCount(), 3);
    EXPECT_EQ(q.Value(0, "id").toInt(), 2); // order by data_f desc
    EXPECT_EQ(q.Value(0, "anul").toString(), "2024");
    EXPECT_EQ(q.Value(0, "luna").toString(), "03");
    EXPECT_DOUBLE_EQ(q.Value(0, "total").toDouble(), 119);
    EXPECT_TRUE(q.Value(1, "status").isNull());

    q.SetSort({{"numar_f", false}});
    EXPECT_EQ(q.Value(0, "numar_f").toString(), "F1");
    EXPECT_EQ(q.Value(2, "numar_f").toString(), "F9");
    q.SetSort({});
    EXPECT_EQ(q.Value(0, "id").toInt(), 2);

    // Back in the select's order without reading the rows again: a row written since goes where
    // that order puts it, a change made in the database alone shows at the next refresh.
    q.SetSort({{"numar_f", false}});
    ASSERT_TRUE(q.LocateId(1));
    q.Edit();
    q.SetField("data_f", "2024-12-31");
    q.Post();
    f.dm.db.Execute("update facturi set partener='Schimbat' where id=2");
    q.SetSort({});
    EXPECT_EQ(q.Value(0, "id").toInt(), 1);
    EXPECT_EQ(q.Value(1, "id").toInt(), 2);
    EXPECT_EQ(q.Value(1, "partener").toString(), "B");
    EXPECT_EQ(q.AsInt("id"), 1); // the current row stays current
    q.Refresh();
    EXPECT_EQ(q.Value(1, "partener").toString(), "Schimbat");
}

TEST(Dataset, AppendEditDeleteWriteByKeyAndReadBack)
{
    Fixture f;
    Dataset& q = f.dm.qFacturi;
    q.Append();
    q.SetField("id", 41);
    q.SetField("cif", 100);
    q.SetField("data_f", "2024-05-06");
    q.SetField("numar_f", "X1");
    q.SetField("status", 1);
    q.SetField("vftva9", 10.5);
    q.SetField("vtva9", 0.95);
    q.Post();
    EXPECT_EQ(q.AsInt("id"), 41);
    EXPECT_EQ(q.AsInt("tip"), 0);
    EXPECT_FALSE(q.AsString("adaugat").isEmpty()); // written by the database, read back
    EXPECT_DOUBLE_EQ(q.AsFloat("total"), 11.45);

    q.Edit();
    q.SetField("status", 12); // leaves the filtered list
    q.Post();
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_EQ(f.dm.db.Scalar("select status from facturi where id=41").toInt(), 12);

    f.dm.db.Execute("update facturi set status=2 where id=41");
    q.Refresh();
    ASSERT_TRUE(q.LocateId(41));
    q.Delete();
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_EQ(f.dm.db.Scalar("select sters from facturi where id=41").toInt(), 1); // soft delete
}

TEST(Dataset, ReceivedInsertWritesStatusZeroWhateverTheRowHolds)
{
    Fixture f;
    Dataset& q = f.dm.qFactPrimite;
    q.Append();
    q.SetField("id", 7);
    q.SetField("cifcl", 100);
    q.SetField("status", 6);
    q.SetField("idfisier", 99);
    q.Post();
    EXPECT_EQ(f.dm.db.Scalar("select status||'/'||ifnull(idfisier,'-')||'/'||tip from facturi where id=7").toString(),
              "0/-/1");
}

TEST(Dataset, DeclarationComputedColumns)
{
    Fixture f;
    f.dm.db.ExecuteScript(
        "insert into avize (id,tip,versiune,raspunsconfirmare,status_confirmare) values "
        "(1,0,'mfp:anaf:dgti:eTransport:declaratie:v2','2024~5001~trace',3);"
        "insert into avize (id,tip,versiune,raspunsconfirmare,status_confirmare) values (2,0,'v1','x~y',7);");
    Dataset& q = f.dm.qAvize;
    q.Refresh();
    ASSERT_TRUE(q.LocateId(1));
    EXPECT_EQ(q.AsInt("vers"), 2);
    EXPECT_EQ(q.AsString("index_confirmare"), "5001");
    EXPECT_EQ(q.AsString("status_confirmare_h"), "OK");
    ASSERT_TRUE(q.LocateId(2));
    EXPECT_EQ(q.AsInt("vers"), 1);
    EXPECT_EQ(q.AsString("index_confirmare"), "");
    EXPECT_EQ(q.AsString("status_confirmare_h"), "");
}

TEST(Dataset, CompaniesKeyedByTaxCodeAboveTwoToThe31)
{
    Fixture f;
    Dataset& q = f.dm.qCifuri;
    q.Append();
    q.SetField("cif", Q_INT64_C(3000000000));
    q.SetField("nume", "Mare SA");
    q.Post();
    q.Edit();
    q.SetField("nume", "Mare SRL");
    q.Post();
    EXPECT_EQ(f.dm.db.Scalar("select nume||'/'||cif from cifuri").toString(), "Mare SRL/3000000000");
    EXPECT_FALSE(q.AsString("modificat").isEmpty());
}

TEST(Dataset, ModelShowsVisibleRows)
{
    Fixture f;
    f.AddSent(1, "2024-01-02", "F1", "A");
    f.AddSent(2, "2024-03-04", "F2", "B");
    f.dm.qFacturi.Refresh();
    DatasetModel model(&f.dm.qFacturi);
    model.SetColumns({{"numar_f", "Numar"}, {"total", "Total"}});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Numar");
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "F2");
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), "119");
    f.dm.qFacturi.SetFilter(DatasetFilter().Like("numar_f", "F1"));
    EXPECT_EQ(model.rowCount(), 1);
}

TEST(Transactions, InnerWorkNestsInsideTheOuterBatch)
{
    Fixture f;
    f.dm.BeginTransaction();
    f.dm.db.Execute("insert into cifuri (cif) values (1)");
    {
        Transaction inner(f.dm.db);
        f.dm.db.Execute("insert into cifuri (cif) values (2)");
        inner.Commit();
    }
    {
        Transaction failed(f.dm.db); // rolled back on scope exit: only its own row goes
        f.dm.db.Execute("insert into cifuri (cif) values (3)");
    }
    f.dm.EndTransaction();
    EXPECT_EQ(f.dm.db.Scalar("select group_concat(cif) from cifuri").toString(), "1,2");

    f.dm.BeginTransaction();
    f.dm.db.Execute("insert into cifuri (cif) values (4)");
    f.dm.RollbackTransaction();
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from cifuri").toInt(), 2);
    EXPECT_THROW(f.dm.EndTransaction(), DbError);
}

TEST(Transactions, DepthStaysTrueAfterSqliteRolledBackADiskFullTransaction)
{
    Fixture f;
    // A database that may not grow past a few pages fails like a full disk: SQLite answers
    // SQLITE_FULL and ends the whole transaction itself, savepoints included.
    const qint64 pages = f.dm.db.Scalar("PRAGMA page_count").toLongLong();
    f.dm.db.Execute(QStringLiteral("PRAGMA max_page_count=%1").arg(pages + 2));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        Transaction outer(f.dm.db);
        {
            Transaction inner(f.dm.db);
            EXPECT_THROW(f.dm.db.Execute("insert into log (acces,tip) values ('x',zeroblob(1000000))"), DbError);
            EXPECT_EQ(f.dm.db.TransactionDepth(), 0);
        }
        // The outer scope ends without touching what was begun after the loss.
        f.dm.BeginTransaction();
        f.dm.db.Execute("insert into cifuri (cif) values (:c)", {{"c", attempt}});
        f.dm.EndTransaction();
    }
    EXPECT_EQ(f.dm.db.TransactionDepth(), 0);
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from cifuri").toInt(), 3);

    f.dm.db.Execute("PRAGMA max_page_count=1073741823");
    // The maintenance compacts only outside a transaction: it must not see one still open.
    EXPECT_EQ(RunDatabaseMaintenance(f.dm, {}), QStringList());
}

TEST(Database, ValuesAreBoundNeverSpliced)
{
    Fixture f;
    const QString hostile = "x'); drop table facturi; --";
    f.dm.db.Execute("insert into cifuri (cif,nume) values (1,:n)", {{"n", hostile}});
    EXPECT_EQ(f.dm.db.Scalar("select nume from cifuri").toString(), hostile);
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from facturi").toInt(), 0);
}

// Reading back only some rows: updated in place, added at the end, gone when the row is gone, the
// current row kept, the filter applied; the rest of the list untouched.
TEST(Dataset, RefreshRecordsReadsOnlyTheRowsNamed)
{
    Fixture f;
    Dataset& list = f.dm.qFacturi; // filtered by status<=11
    f.AddSent(1, "2024-01-03", "F1", "Alfa");
    f.AddSent(2, "2024-01-02", "F2", "Beta");
    f.AddSent(3, "2024-01-01", "F3", "Gama");
    list.Refresh();
    ASSERT_TRUE(list.LocateId(2));
    QList<int> changed, inserted, removed;
    int resets = 0;
    QObject::connect(&list, &Dataset::RowChanged, [&](int row) { changed << row; });
    QObject::connect(&list, &Dataset::RowInserted, [&](int row) { inserted << row; });
    QObject::connect(&list, &Dataset::RowRemoved, [&](int row) { removed << row; });
    QObject::connect(&list, &Dataset::LayoutReset, [&] { ++resets; });

    // A row written where it stands: that row alone changes.
    f.dm.db.Execute("update facturi set partener='Alfa nou' where id=1");
    f.dm.db.Execute("update facturi set partener='nevazut' where id=3"); // not named: stays as read before
    list.RefreshRecords({1});
    EXPECT_EQ(changed, QList<int>{0});
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(list.Value(0, "partener").toString(), "Alfa nou");
    EXPECT_EQ(list.Value(2, "partener").toString(), "Gama");

    // A new row takes its place in the list's order (the newest date first), put in there without
    // the view being built again; the current row stays.
    f.AddSent(4, "2024-01-04", "F4", "Delta");
    list.RefreshRecords({4});
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, QList<int>{0});
    EXPECT_EQ(ListedIds(list), "4,1,2,3");
    EXPECT_EQ(list.AsInt("id"), 2);

    // A row that leaves the filter, and one that is gone: both taken out of the view, the current
    // row kept.
    f.dm.db.Execute("update facturi set status=12 where id=1");
    f.dm.db.Execute("delete from facturi where id=4");
    list.RefreshRecords({1, 4});
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(removed, QList<int>({0, 0}));
    EXPECT_EQ(list.RecordCount(), 2);
    EXPECT_EQ(list.AsInt("id"), 2);
    list.SetFiltered(false);
    EXPECT_EQ(list.RecordCount(), 3) << "the row outside the filter is still listed, hidden";
}

// Rows read again by key leave the list as a full read gives it, also for rows written through the
// list before (whose places were not known): new rows and rows whose date moved them go to their
// places, a row deleted or of the other list is left out. The list is not read again for that: the
// columns a search has laid out are brought up to date and serve the next search.
TEST(Dataset, RefreshRecordsLeavesTheListAsAFullReadGivesIt)
{
    Fixture f;
    Dataset& q = f.dm.qFacturi;
    const char* partners[] = {"Alfa Ștefan", "Beta", "ștefănescu alfa", "ALFA Gama", "Delta", "Alfa", "Epsilon"};
    for (int id = 1; id <= 7; ++id)
        f.AddSent(id, QStringLiteral("2024-01-%1").arg(id * 2, 2, 10, QLatin1Char('0')), QStringLiteral("F%1").arg(id),
                  partners[id - 1]);
    q.Refresh();
    const DatasetFilter search = DatasetFilter().Like("partener", "%ALFA%", true).LessEq("status", 11);
    const DatasetFilter rule = DatasetFilter().LessEq("status", 11);
    // The rows as the grid shows them (no view set after the change), then searched.
    const auto listing = [&](Dataset& list) {
        QStringList rows;
        for (int r = 0; r < list.RecordCount(); ++r)
            rows << list.Value(r, "id").toString() + ":" + list.Value(r, "data_f").toString() + ":" +
                        list.Value(r, "partener").toString();
        list.ApplyFilter(search);
        const QString searched = ListedIds(list);
        list.ApplyFilter(rule);
        return rows.join(',') + " | " + searched;
    };
    const struct
    {
        const char* change;
        std::function<QVariantList()> run;
    } cases[] = {
        {"a new row among the old ones",
         [&] {
             f.AddSent(8, "2024-01-07", "F8", "Alfa Nouă");
             return QVariantList{8};
         }},
        {"a row whose date moved it",
         [&] {
             f.dm.db.Execute("update facturi set data_f='2024-01-11',partener='Gama alfa' where id=2");
             return QVariantList{2};
         }},
        {"a row deleted, one of the received list, one left alone",
         [&] {
             f.dm.db.Execute("update facturi set sters=1 where id=3");
             f.dm.db.Execute("insert into facturi (id,tip,data_f,partener,status) values (9,1,'2024-01-09','Alfa',1)");
             return QVariantList{3, 9, 5};
         }},
        {"rows posted through the list, one read again",
         [&] {
             for (const int id : {10, 11}) {
                 q.Append();
                 q.SetField("id", id);
                 q.SetField("data_f", id == 10 ? "2024-01-05" : "2024-01-13");
                 q.SetField("partener", "Alfa Post");
                 q.SetField("status", 1);
                 q.Post();
             }
             f.dm.db.Execute("update facturi set partener='Zeta' where id=10");
             return QVariantList{10};
         }},
    };
    q.ApplyFilter(rule);
    q.RefreshRecords({1}); // the keys are laid out once, with the first rows read again
    for (const auto& c : cases) {
        q.ApplyFilter(search);
        q.ApplyFilter(rule);
        const int made = q.FilterColumnsMade();
        q.RefreshRecords(c.run());
        Dataset fresh(f.dm.db, q.Definition());
        fresh.ApplyFilter(rule);
        fresh.Open();
        EXPECT_EQ(listing(q).toStdString(), listing(fresh).toStdString()) << c.change;
        EXPECT_EQ(q.FilterColumnsMade(), made) << c.change << ": the search's columns were kept";
    }
}

// A pass's writes gathered by table: each written row once, whatever the statement, while the
// watcher lives.
TEST(Database, ChangedRowsNamesEachWrittenRowOfItsTable)
{
    Fixture f;
    f.AddSent(1, "2024-01-01", "F1", "Alfa");
    f.AddSent(2, "2024-01-02", "F2", "Beta");
    QVariantList ids;
    {
        ChangedRows written(f.dm.db, "facturi");
        EXPECT_TRUE(written.IsEmpty());
        f.dm.db.Execute("update facturi set partener='Gama' where id=2");
        f.AddSent(3, "2024-01-03", "F3", "Delta");
        f.dm.db.Execute("update facturi set status=2 where id in (2,3)");
        f.dm.db.Execute("delete from facturi where id=1");
        f.dm.db.Execute("insert into log (acces,tip,data) values ('Eroare','x','2024-01-01')");
        ids = written.Ids();
    }
    EXPECT_EQ(ids, QVariantList({2, 3, 1}));
    ChangedRows later(f.dm.db, "facturi");
    EXPECT_TRUE(later.IsEmpty()) << "writes before it lived are not its own";
}

// Keys named more than once (a message page naming one upload index twice) are one row each: a
// new row joins once, an old one is read once, and the spellings 3 and "3" are the same key.
TEST(Dataset, RefreshRecordsListsEachRowOnceWhateverRepeats)
{
    Fixture f;
    Dataset& list = f.dm.qFacturi;
    for (int id = 1; id <= 10; ++id)
        f.AddSent(id, "2024-01-01", QString("F%1").arg(id), "Alfa");
    list.Refresh();
    ASSERT_EQ(list.RecordCount(), 10);
    f.AddSent(11, "2024-01-02", "F11", "Beta");
    f.AddSent(12, "2024-01-02", "F12", "Gama");
    f.dm.db.Execute("update facturi set partener='Ștefan' where id=3");
    const struct
    {
        QVariantList keys;
        int count;
    } cases[] = {
        {{3, 3}, 10},
        {{3, QString("3"), 3}, 10},
        {{11, 11, QString("11")}, 11},
        {{12, 3, 12, 11, 3}, 12},
    };
    for (const auto& c : cases) {
        list.RefreshRecords(c.keys);
        EXPECT_EQ(list.RecordCount(), c.count);
        EXPECT_EQ(ListedIds(list).split(',').removeDuplicates(), 0) << ListedIds(list).toStdString();
    }
    EXPECT_TRUE(list.LocateId(3));
    EXPECT_EQ(list.AsString("partener"), "Ștefan");
}

// A list a pass writes into round after round, each time only the rows named read back and placed
// (new rows, rows whose date moves them, rows hidden, deleted or gone to the other list, partners
// renamed, rows written through the list in between): whatever view it shows (the sent list's
// rule, a partner searched and sorted by partner, a number searched, first looked for only after
// many rounds), it shows every column of every row as a list read afresh shows them. A long run of
// rounds brings the searched columns up to date many times over, and lays them out again now and
// then without the cells of rows long rewritten.
TEST(Dataset, RowsPlacedRoundAfterRoundEqualAFullRead)
{
    Fixture f;
    Dataset& q = f.dm.qFacturi;
    const QStringList partners = {
        "Ștefănescu Construcții și Instalații Electrice Profesionale SRL",
        "ALFA DISTRIBUȚIE SA",
        "Țesătoria Alfa Bârlad",
        "Beta Logistic",
        "Gama Împex Alfa",
        "Delta Îngrășăminte",
        "alfa-omega şi fiii",
        "Epsilon",
    };
    QRandomGenerator random(52);
    qint64 nextId = 1;
    const auto insert = [&](int status) {
        const qint64 id = nextId++;
        f.dm.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,partener,status,vftva19,vtva19) "
                        "values (:id,0,1234567890123,9876543210987,:d,:n,:p,:s,1234567890.12,234567890.11)",
                        {{"id", id},
                         {"d", QStringLiteral("2024-%1-%2")
                                   .arg(1 + random.bounded(12), 2, 10, QLatin1Char('0'))
                                   .arg(1 + random.bounded(28), 2, 10, QLatin1Char('0'))},
                         {"n", QStringLiteral("FCT-2024-%1").arg(id, 6, 10, QLatin1Char('0'))},
                         {"p", partners[random.bounded(int(partners.size()))]},
                         {"s", status}});
        return id;
    };
    {
        Transaction tx(f.dm.db);
        for (int i = 0; i < 300; ++i)
            insert(1 + random.bounded(12));
        tx.Commit();
    }

    const DatasetFilter rule = DatasetFilter().LessEq("status", 11);
    const DatasetFilter partner = DatasetFilter().Like("partener", "%ALFA%", true).LessEq("status", 11);
    const DatasetFilter number = DatasetFilter().Like("numar_f", "%0%1%").Like("numar_f", "%01%").LessEq("status", 11);
    const std::vector<SortKey> byPartner = {{"partener", false}, {"id", true}};
    struct View
    {
        const char* name;
        const DatasetFilter* filter;
        std::vector<SortKey> sort;
        int from; // the first round it is looked at
    };
    const View views[] = {{"the rule", &rule, {}, 0},
                          {"a partner searched, by partner", &partner, byPartner, 0},
                          {"a number searched", &number, {}, 25}};
    // Every column of every row shown, as shown.
    const auto shown = [](const Dataset& list) {
        QStringList rows;
        for (int r = 0; r < list.RecordCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list.FieldNames().size(); ++c) {
                const QVariant v = list.Value(r, c);
                cells << (v.isNull() ? QStringLiteral("<null>")
                                     : QString::fromLatin1(v.typeName()) + ":" + v.toString());
            }
            rows << cells.join('|');
        }
        return rows;
    };
    q.Refresh();
    for (int round = 0; round < 50; ++round) {
        const View& view = views[round % 3 == 1 || views[round % 3].from > round ? 1 : round % 3];
        q.SetView(*view.filter, true, view.sort);
        QVariantList written;
        const auto listedId = [&]() {
            const QVariant id = f.dm.db.Scalar(
                "select id from facturi where tip=0 and sters=0 order by id limit 1 offset :k",
                {{"k",
                  random.bounded(f.dm.db.Scalar("select count(*) from facturi where tip=0 and sters=0").toInt())}});
            return id.toLongLong();
        };
        // Every fifth round one partner renamed alone: a row shown where it was, but for the order
        // by partner.
        Transaction tx(f.dm.db);
        for (int k = 0; k < (round % 5 == 0 ? 1 : 8); ++k) {
            const qint64 id = listedId();
            switch (round % 5 == 0 ? 0 : random.bounded(6)) {
            case 0:
                f.dm.db.Execute("update facturi set partener=:p where id=:id",
                                {{"id", id}, {"p", partners[random.bounded(int(partners.size()))]}});
                break;
            case 1:
                f.dm.db.Execute("update facturi set status=:s where id=:id",
                                {{"id", id}, {"s", 1 + random.bounded(13)}});
                break;
            case 2:
                f.dm.db.Execute(
                    "update facturi set data_f=:d where id=:id",
                    {{"id", id},
                     {"d", QStringLiteral("2025-01-%1").arg(1 + random.bounded(28), 2, 10, QLatin1Char('0'))}});
                break;
            case 3:
                f.dm.db.Execute("update facturi set sters=1 where id=:id", {{"id", id}});
                break;
            case 4:
                f.dm.db.Execute("update facturi set tip=1 where id=:id", {{"id", id}});
                break;
            default:
                written << insert(1 + random.bounded(11));
                continue;
            }
            written << id;
        }
        tx.Commit();
        written << nextId + 100; // never stored: nothing to list
        if (round % 7 == 3 && q.LocateId(listedId())) {
            // Written through the list in between: its new place is not known until the next read.
            q.Edit();
            q.SetField("data_f", "2023-06-15");
            q.SetField("partener", "Alfa prin listă");
            q.Post();
        }
        if (round % 7 == 5) {
            // A row deleted and one added through the list, both named by the pass too.
            const qint64 deleted = listedId();
            if (q.LocateId(deleted)) {
                q.Delete();
                written << deleted;
            }
            q.Append();
            q.SetField("id", nextId);
            q.SetField("data_f", "2024-07-01");
            q.SetField("numar_f", QStringLiteral("FCT-2024-%1").arg(nextId, 6, 10, QLatin1Char('0')));
            q.SetField("partener", "Alfa adăugată");
            q.SetField("status", 1);
            q.Post();
            written << QString::number(nextId++);
        }
        q.RefreshRecords(written);
        // As the grid shows it right after the pass, then in every other view.
        Dataset fresh(f.dm.db, q.Definition());
        fresh.Open();
        fresh.SetView(*view.filter, true, view.sort);
        ASSERT_EQ(shown(q), shown(fresh)) << "round " << round << ", " << view.name;
        for (const View& other : views) {
            if (other.from > round)
                continue;
            q.SetView(*other.filter, true, other.sort);
            fresh.SetView(*other.filter, true, other.sort);
            ASSERT_EQ(ListedIds(q), ListedIds(fresh)) << "round " << round << ", then " << other.name;
        }
    }
}

// The table a list finds its rows by key in: whatever keys go in and come out, in whatever order,
// a key finds the row put under it (the first one) and nothing once taken out, the table growing
// and closing every gap a key leaves (a small table, kept nearly full, also across its end).
TEST(Dataset, RowsByNumberFindWhatWasPutAndNothingTakenOut)
{
    std::vector<PackedRow> rows(2600);
    QRandomGenerator random(7);
    const auto check = [](const RowsByNumber& table, const std::map<qint64, PackedRow*>& expected,
                          const std::vector<qint64>& keys) {
        for (const qint64 key : keys) {
            const auto it = expected.find(key);
            if (table.Find(key) != (it == expected.end() ? nullptr : it->second))
                return testing::AssertionFailure() << "key " << key;
        }
        return testing::AssertionSuccess();
    };
    {
        // A dozen keys at most, out of forty, in and out at random.
        RowsByNumber table;
        std::map<qint64, PackedRow*> expected;
        std::vector<qint64> keys;
        for (int k = 0; k < 40; ++k)
            keys.push_back(qint64(random.generate64()));
        table.Reserve(12);
        for (int step = 0; step < 5000; ++step) {
            const size_t i = random.bounded(40u);
            if (expected.count(keys[i])) {
                table.Erase(keys[i], &rows[i + 1]); // not the row under it: stays
                ASSERT_TRUE(check(table, expected, keys)) << "step " << step;
                table.Erase(keys[i], &rows[i]);
                expected.erase(keys[i]);
            } else if (expected.size() < 12) {
                ASSERT_TRUE(table.Insert(keys[i], &rows[i]));
                expected[keys[i]] = &rows[i];
            }
            ASSERT_TRUE(check(table, expected, keys)) << "step " << step;
        }
    }
    // Ids that follow each other, far apart, negative, past 2^53, many alike in their low bits, and
    // any at all, into a table that grows.
    RowsByNumber table;
    std::map<qint64, PackedRow*> expected;
    std::vector<qint64> keys;
    for (qint64 k = 1; k <= 1000; ++k)
        keys.push_back(k);
    for (qint64 k = 1; k <= 400; ++k) {
        keys.push_back(k << 20);
        keys.push_back(-k * 7919);
        keys.push_back(Q_INT64_C(9007199254740993) + k * 4096);
        keys.push_back(qint64(random.generate64()));
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(table.Insert(keys[i], &rows[i]));
        expected[keys[i]] = &rows[i];
    }
    EXPECT_FALSE(table.Insert(keys[5], &rows[2599])) << "the first row keeps its key";
    ASSERT_TRUE(check(table, expected, keys));
    for (size_t i = 0; i < keys.size(); i += 3) {
        table.Erase(keys[i], &rows[i]);
        expected.erase(keys[i]);
    }
    EXPECT_TRUE(check(table, expected, keys));
}

// Typing in a filter box lays the filtered columns out once and keeps them while the box is
// emptied and typed into again; any change of the rows in between (an edit, a row read again, a
// new row, a deletion) is seen by the next keystroke, text or none.
TEST(Dataset, FilterKeystrokesSeeRowsChangedInBetween)
{
    Fixture f;
    Dataset& q = f.dm.qFacturi;
    f.AddSent(1, "2024-01-01", "F1", "Alfa Ștefan");
    f.AddSent(2, "2024-01-02", "F2", "Beta");
    f.AddSent(3, "2024-01-03", "F3", "ștefănescu alfa");
    q.Refresh();
    const auto ids = [&q] { return ListedIds(q); };
    // The text typed, the box emptied (the sent list's own rule alone), the text typed again.
    const auto typed = [&](const char* text) {
        const DatasetFilter search =
            DatasetFilter()
                .Like("partener", QLatin1Char('%') + QString::fromUtf8(text).toUpper() + QLatin1Char('%'), true)
                .LessEq("status", 11);
        QStringList seen;
        q.ApplyFilter(search);
        seen << ids();
        q.ApplyFilter(DatasetFilter().LessEq("status", 11));
        seen << ids();
        q.ApplyFilter(search);
        seen << ids();
        return seen.join('|');
    };
    EXPECT_EQ(typed("alfa"), "3,1|3,2,1|3,1");
    EXPECT_EQ(typed("ștef"), "3,1|3,2,1|3,1");

    ASSERT_TRUE(q.LocateId(3));
    q.Edit();
    q.SetField("partener", "Gama");
    q.Post();
    EXPECT_EQ(typed("alfa"), "1|3,2,1|1");

    f.dm.db.Execute("update facturi set partener='Beta Alfa' where id=2");
    f.AddSent(4, "2024-01-04", "F4", "ALFA NOUĂ");
    q.RefreshRecords({2, 4});
    // A row read in for the first time takes its place (the newest date first).
    EXPECT_EQ(typed("alfa"), "4,2,1|4,3,2,1|4,2,1");

    f.dm.db.Execute("update facturi set status=12 where id=4");
    q.RefreshRecords({4});
    EXPECT_EQ(ids(), "2,1");
    EXPECT_EQ(typed("alfa"), "2,1|3,2,1|2,1");

    // The box emptied right after a row changed.
    ASSERT_TRUE(q.LocateId(2));
    q.Edit();
    q.SetField("status", 12);
    q.Post();
    q.ApplyFilter(DatasetFilter().LessEq("status", 11));
    EXPECT_EQ(ids(), "3,1");

    ASSERT_TRUE(q.LocateId(1));
    q.Delete();
    EXPECT_EQ(typed("alfa"), "|3|");
    EXPECT_EQ(typed("ștef"), "|3|");
}

// A filter box taking the focus lays out the columns its search reads (its own and those of the
// filter in use): the first keystroke then finds them there and shows what it shows unprepared; a
// column of the other form, of a list not open or one laid out already is not made again; a
// change of the rows drops them.
TEST(Dataset, PreparedTextFilterMatchesAndGoesWithTheRows)
{
    Fixture f;
    Dataset& q = f.dm.qFacturi;
    f.AddSent(1, "2024-01-01", "F1", "Alfa Ștefan Distribuție Materiale de Construcții SRL");
    f.AddSent(2, "2024-01-02", "F2", "Beta");
    f.AddSent(3, "2024-01-03", "F3", "ștefănescu alfa");
    f.AddSent(4, "2024-01-04", "F4", "ŞTEFAN & FIII", 12);
    q.Close();
    const int closed = q.FilterColumnsMade();
    q.PrepareTextFilter("partener", true);
    EXPECT_EQ(q.FilterColumnsMade(), closed) << "a list not open";
    q.SetFiltered(false);
    q.Open();
    const auto ids = [&q] { return ListedIds(q); };
    // The filter in use before the box is typed into, the box's field, and the filter typed.
    const struct
    {
        DatasetFilter before;
        const char* field;
        bool upper;
        DatasetFilter typed;
        const char* expected;
    } cases[] = {
        {DatasetFilter().LessEq("status", 11), "partener", true,
         DatasetFilter().Like("partener", "%ȘTEF%", true).LessEq("status", 11), "3,1"},
        {DatasetFilter().Like("numar_f", "%F%").LessEq("status", 11), "partener", false,
         DatasetFilter().Like("numar_f", "%F%").Like("partener", "%alfa%").LessEq("status", 11), "3,1"},
        {{}, "partener", true, DatasetFilter().Like("partener", "%Ş%", true), "4"},
        {{}, "partener", false, DatasetFilter().Like("partener", "%ștef%"), "3"},
        {{}, "numar_f", false, DatasetFilter().Like("numar_f", "%f2%"), "2"},
        {{}, "cifcl", false, DatasetFilter().Like("cifcl", "%20%"), "4,3,2,1"},
    };
    for (const auto& c : cases) {
        const QString what = c.typed.Text();
        q.ApplyFilter(DatasetFilter());
        q.Refresh();
        q.ApplyFilter(RowByRow(c.typed));
        EXPECT_EQ(ids(), c.expected) << qPrintable(what) << " (row by row)";
        q.ApplyFilter(DatasetFilter());
        q.Refresh();
        q.ApplyFilter(c.before);
        const int before = q.FilterColumnsMade();
        q.PrepareTextFilter(c.field, !c.upper);
        const int otherForm = q.FilterColumnsMade();
        EXPECT_GT(otherForm, before) << qPrintable(what);
        q.PrepareTextFilter(c.field, c.upper);
        EXPECT_EQ(q.FilterColumnsMade(), otherForm + 1) << qPrintable(what) << ": a column for each form";
        const int prepared = q.FilterColumnsMade();
        q.PrepareTextFilter(c.field, c.upper);
        EXPECT_EQ(q.FilterColumnsMade(), prepared) << qPrintable(what) << ": laid out already";
        q.ApplyFilter(c.typed);
        EXPECT_EQ(ids(), c.expected) << qPrintable(what);
        EXPECT_EQ(q.FilterColumnsMade(), prepared) << qPrintable(what) << ": the keystroke found them laid out";
    }

    // The rows change after the column was laid out: the next search sees them, from the column
    // brought up to date for the rows written (not laid out again); a reload drops it.
    const DatasetFilter search = DatasetFilter().Like("partener", "%ALFA%", true);
    q.ApplyFilter(DatasetFilter());
    q.PrepareTextFilter("partener", true);
    ASSERT_TRUE(q.LocateId(2));
    q.Edit();
    q.SetField("partener", "Beta Alfa Comerț");
    q.Post();
    int made = q.FilterColumnsMade();
    q.ApplyFilter(search);
    EXPECT_EQ(ids(), "3,2,1");
    EXPECT_EQ(q.FilterColumnsMade(), made);

    q.ApplyFilter(DatasetFilter());
    f.dm.db.Execute("update facturi set partener='Gama' where id=3");
    q.RefreshRecords({3});
    made = q.FilterColumnsMade();
    q.ApplyFilter(search);
    EXPECT_EQ(ids(), "2,1");
    EXPECT_EQ(q.FilterColumnsMade(), made);

    q.ApplyFilter(DatasetFilter());
    q.Refresh();
    q.ApplyFilter(search);
    EXPECT_EQ(q.FilterColumnsMade(), made + 1);
}

// However the rows change (an edit, a new row, a deletion, rows read again, a row moved to its
// place, a reload), a sorted and searched list shows them at its next view as a list read afresh
// would: nothing made from the rows before (the columns a search reads, the sorted order, the view,
// the rows' own order) outlives the change.
TEST(Dataset, EveryChangeOfTheRowsReachesTheNextView)
{
    Fixture f;
    Dataset& q = f.dm.qFacturi;
    const char* partners[] = {"Alfa Ștefan", "Beta", "ștefănescu alfa", "ALFA Gama", "Delta", "Alfa"};
    for (int id = 1; id <= 6; ++id)
        f.AddSent(id, QStringLiteral("2024-01-%1").arg(id, 2, 10, QLatin1Char('0')), QStringLiteral("F%1").arg(id),
                  partners[id - 1]);
    q.Refresh();
    const DatasetFilter search = DatasetFilter().Like("partener", "%ALFA%", true);
    const std::vector<SortKey> byPartner = {{"partener", false}, {"id", false}};
    // Searched and sorted; everything in the select's own order; searched and sorted again.
    const auto views = [&](Dataset& list) {
        QStringList out;
        for (const bool searched : {true, false, true}) {
            list.SetView(searched ? search : DatasetFilter(), searched, searched ? byPartner : std::vector<SortKey>());
            QStringList ids;
            for (int r = 0; r < list.RecordCount(); ++r)
                ids << list.Value(r, "id").toString();
            out << ids.join(',');
        }
        return out.join('|');
    };
    const auto edit = [&](int id, const char* field, const QVariant& value) {
        ASSERT_TRUE(q.LocateId(id));
        q.Edit();
        q.SetField(field, value);
        q.Post();
    };
    const struct
    {
        const char* change;
        std::function<void()> run;
    } cases[] = {
        {"an edit", [&] { edit(4, "partener", "Zeta Alfa"); }},
        {"a new row",
         [&] {
             q.Append();
             q.SetField("id", 7);
             q.SetField("data_f", "2024-01-04 12:00");
             q.SetField("partener", "Alfa Nouă");
             q.SetField("status", 1);
             q.Post();
         }},
        {"a deletion",
         [&] {
             ASSERT_TRUE(q.LocateId(1));
             q.Delete();
         }},
        {"rows read again",
         [&] {
             f.dm.db.Execute("update facturi set partener='Aalfa',data_f='2024-02-01' where id=5");
             f.AddSent(8, "2024-01-05 12:00", "F8", "Omega alfa");
             f.dm.db.Execute("delete from facturi where id=6");
             q.RefreshRecords({5, 8, 6});
         }},
        {"a row moved to its place",
         [&] {
             edit(3, "data_f", "2023-12-31");
             q.SetView(search, true, byPartner);
             q.PlaceRow(3);
         }},
        {"a reload",
         [&] {
             f.dm.db.Execute("update facturi set partener='ALFA' where id=4");
             q.Refresh();
         }},
    };
    for (const auto& c : cases) {
        views(q); // all made from the rows as they are now
        c.run();
        Dataset fresh(f.dm.db, q.Definition());
        fresh.Open();
        EXPECT_EQ(views(q), views(fresh)) << c.change;
    }
}

// A key given to a list already open and searched: the next search reads the values it opens.
TEST(Dataset, ACipherGivenToAnOpenListReachesTheNextSearch)
{
    struct Reversed : FieldCipher
    {
        QString Encrypt(const QString& plain) const override
        {
            QString out = plain;
            std::reverse(out.begin(), out.end());
            return out;
        }
        QString Decrypt(const QString& stored) const override { return Encrypt(stored); }
    } cipher;
    Fixture f;
    f.dm.db.Execute("insert into token (id,nume,librarie,pin,auth) values (1,'Cheie Ștefan','lib.so','4321',0),"
                    "(2,'Cheie Ana','lib.so','9876',0)");
    Dataset tokens(f.dm.db, f.dm.qToken.Definition());
    tokens.Open();
    const DatasetFilter search = DatasetFilter().Like("pin", "%1234%");
    tokens.ApplyFilter(search);
    EXPECT_EQ(tokens.RecordCount(), 0);
    tokens.SetCipher(&cipher);
    tokens.ApplyFilter(search);
    ASSERT_EQ(tokens.RecordCount(), 1);
    EXPECT_EQ(tokens.Value(0, "id").toInt(), 1);
}

// The columns a text search reads are made from the cells' bytes for the usual letters and
// through QString for any other text; either way a row passes exactly when matching it one by
// one (its text upper-cased as QString does it) lets it pass. Every character of one and two
// bytes in UTF-8 and a few longer ones, each looked for upper-cased and as it is.
TEST(Dataset, FilterColumnsFoldEveryLetterAsTheRowsDo)
{
    Fixture f;
    Dataset& q = f.dm.qFacturi;
    std::vector<QString> letters;
    for (char32_t c = 0x80; c < 0x800; ++c)
        letters.push_back(QString::fromUcs4(&c, 1));
    for (const char* longer : {"ﬀ", "ẞ", "Ω", "ԱԲ", "ﬁx", "€", "😀", "ᾳ", "ǅ", "ǈ"})
        letters.push_back(QString::fromUtf8(longer));
    {
        Transaction transaction(f.dm.db);
        for (size_t i = 0; i < letters.size(); ++i)
            f.AddSent(int(i) + 1, "2024-01-01", "F", QStringLiteral("a%1z").arg(letters[i]));
        // A cell that is no valid UTF-8 reads as the replacement character.
        f.dm.db.Execute("insert into facturi (id,tip,cif,data_f,numar_f,partener,status) "
                        "values (9999,0,1,'2024-01-01','F',CAST(x'61C37A' AS TEXT),1)");
        transaction.Commit();
    }
    letters.push_back(QString(QChar::ReplacementCharacter));
    q.SetFiltered(false);
    q.Refresh();
    std::vector<QString> texts;
    for (int r = 0; r < q.RecordCount(); ++r)
        texts.push_back(q.Value(r, "partener").toString());
    const auto shown = [&q] {
        std::vector<int> ids;
        for (int r = 0; r < q.RecordCount(); ++r)
            ids.push_back(q.Value(r, "id").toInt());
        return ids;
    };
    int checked = 0;
    for (const QString& letter : letters) {
        for (const bool upper : {true, false}) {
            const QString pattern = QLatin1Char('%') + (upper ? letter.toUpper() : letter) + QLatin1Char('%');
            // The rows a one-by-one match passes, in list order.
            q.ApplyFilter(DatasetFilter());
            std::vector<int> expected;
            for (int r = 0; r < q.RecordCount(); ++r)
                if (DatasetFilter::LikeMatch(upper ? texts[size_t(r)].toUpper() : texts[size_t(r)], pattern))
                    expected.push_back(q.Value(r, "id").toInt());
            ASSERT_FALSE(expected.empty()) << qPrintable(pattern);
            q.ApplyFilter(DatasetFilter().Like("partener", pattern, upper));
            ASSERT_EQ(shown(), expected) << qPrintable(pattern) << (upper ? " upper" : "");
            q.ApplyFilter(RowByRow(DatasetFilter().Like("partener", pattern, upper)));
            ASSERT_EQ(shown(), expected) << qPrintable(pattern) << (upper ? " upper" : "") << ", row by row";
            ++checked;
        }
    }
    EXPECT_EQ(checked, int(letters.size()) * 2);
}

// A row's cells read by their place (loops over many rows) give what the same row gives when it
// is current, whatever the cell holds; every visible row comes once in memory order.
TEST(Dataset, CellsByPlaceReadAsTheCurrentRowDoes)
{
    Fixture f;
    f.AddSent(1, "2024-01-01", "F1", "Ștefănescu SRL");
    f.dm.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,partener,total0,vftva19,status) values "
                    "(2,0,1,'1234567890123',NULL,' 1,000.5 ','ALFA',NULL,2.5,1),"
                    "(3,0,1,-42,'2024-01-03',7,x'4142',' 12 ','x',1),"
                    "(4,0,1,12.75,'',NULL,'',0,NULL,1)");
    Dataset& q = f.dm.qFacturi;
    q.SetFiltered(false);
    q.Refresh();
    ASSERT_TRUE(q.LocateId(3));
    q.Edit();
    q.SetField("numar_f", 1.5e300);
    q.Post(); // this row's cells now lie apart from the others
    ASSERT_EQ(q.RecordCount(), 4);
    for (int r = 0; r < q.RecordCount(); ++r) {
        for (const char* name : {"cifcl", "data_f", "numar_f", "partener", "total0", "vftva19", "id"}) {
            const int column = q.FieldIndex(name);
            const bool isNull = q.IsNull(r, column);
            const double asFloat = q.AsFloat(r, column);
            const QString asString = q.AsString(r, column);
            q.SetRecNo(r);
            EXPECT_EQ(isNull, q.IsNull(name)) << r << name;
            EXPECT_EQ(asFloat, q.AsFloat(name)) << r << name;
            EXPECT_EQ(asString, q.AsString(name)) << r << name;
        }
    }
    std::vector<int> rows = q.RowsInMemoryOrder();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3}));
    q.ApplyFilter(DatasetFilter().LessEq("id", 2));
    EXPECT_EQ(q.RowsInMemoryOrder().size(), 2u);
}

// Listed rows are kept packed: every kind of value comes back as the statement or the edit
// buffer gave it.
TEST(PackedRowTest, ValuesComeBackAsTheyWent)
{
    const std::vector<QVariant> values = {QVariant(),
                                          QVariant(qint64(-9007199254740993LL)),
                                          QVariant(19.25),
                                          QVariant(QStringLiteral("FCT-001")),
                                          QVariant(QStringLiteral("Ştefan & Fiii SRL")),
                                          QVariant(QString()),
                                          QVariant(QStringLiteral("")),
                                          QVariant(QByteArray("\0\1bytes", 7)),
                                          QVariant(QDate(2024, 5, 1)),
                                          QVariant(true),
                                          QVariant(7)};
    PackedRow row(values);
    ASSERT_EQ(row.Count(), int(values.size()));
    EXPECT_EQ(row.KindAt(3), PackedRow::Kind::Ascii);
    EXPECT_EQ(row.KindAt(4), PackedRow::Kind::Text);
    const std::vector<QVariant> back = row.Values();
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(back[i].typeId(), values[i].typeId()) << i;
        EXPECT_EQ(back[i], values[i]) << i;
    }
    row.Assign({QVariant(QStringLiteral("again"))});
    EXPECT_EQ(row.Value(0).toString(), "again");
    EXPECT_FALSE(row.Value(1).isValid());

    // From a statement: the same values Statement::Column gives.
    Database db;
    TestHome home;
    db.Open(home.Root() + "/p.db");
    Statement st(db.Handle(), "select 1, 2.5, 'a''b', 'ă', x'00ff', null, ''");
    ASSERT_TRUE(st.Step());
    RowArena arena;
    PackedRow read;
    read.AssignColumns(st.Handle(), st.ColumnCount(), arena);
    for (int c = 0; c < st.ColumnCount(); ++c) {
        EXPECT_EQ(read.Value(c).typeId(), st.Column(c).typeId()) << c;
        EXPECT_EQ(read.Value(c), st.Column(c)) << c;
    }
}

// The filter's fast paths (ASCII text matched as bytes, numbers compared in place, the filtered
// columns laid out on the next keystroke) and the order over packed cells agree with the general
// path on mixed values.
TEST(Dataset, FilterAndOrderOverMixedValues)
{
    Fixture f;
    f.AddSent(1, "2024-01-02", "f10", "alfa srl");
    f.AddSent(2, "2024-01-03", "F9", "ştefan srl", 3);
    f.AddSent(3, "2024-01-04", "10", "ALFA_X", 11);
    f.dm.db.Execute("insert into facturi (id,tip,cif,data_f,numar_f,partener,status) "
                    "values (4,0,1,'2024-01-05',5.5,NULL,'seven')");
    f.dm.db.Execute("insert into facturi (id,tip,cif,data_f,numar_f,partener,status) "
                    "values (5,0,1,'2024-01-06',x'41',' ALFA',12.5)");
    f.dm.db.Execute("insert into facturi (id,tip,cif,data_f,numar_f,partener,status) "
                    "values (6,0,1,'2024-01-07','F6','ștefănescu & fiii',NULL)");
    f.dm.db.Execute("insert into facturi (id,tip,cif,data_f,numar_f,partener,status) "
                    "values (7,0,1,'2024-01-08','F7','Țesătoria ÎNTREPRINDERE',2)");
    f.dm.db.Execute("insert into facturi (id,tip,cif,data_f,numar_f,partener,status) "
                    "values (8,0,1,'2024-01-09','F8',12345,2.5)");
    Dataset& q = f.dm.qFacturi;
    q.SetFiltered(false);
    q.Refresh();
    const auto ids = [&q] { return ListedIds(q); };
    const struct
    {
        DatasetFilter filter;
        const char* expected;
    } cases[] = {
        {DatasetFilter().Like("partener", "%ALFA%", true), "5,3,1"},
        {DatasetFilter().Like("partener", "alfa%"), "3,1"},
        {DatasetFilter().Like("partener", "%fA S%"), "1"},
        {DatasetFilter().Like("partener", "%%"), "8,7,6,5,3,2,1"},
        {DatasetFilter().Like("partener", "%SRL %"), ""},
        {DatasetFilter().Like("partener", "%ŞTEFAN%", true), "2"},
        {DatasetFilter().Like("partener", "%ȘTEFĂN%", true), "6"},
        {DatasetFilter().Like("partener", "%ștef%"), "6"},
        {DatasetFilter().Like("partener", "%ȘTEF%"), ""},
        {DatasetFilter().Like("partener", "%Ă%", true), "7,6"},
        {DatasetFilter().Like("partener", "%ÎNTRE%", true), "7"},
        {DatasetFilter().Like("partener", "%234%"), "8"},
        // Texts laid out one after the other are searched as one: a match across two rows is none.
        {DatasetFilter().Like("partener", "%III AL%", true), ""},
        {DatasetFilter().Like("partener", "%ALFAALFA%", true), ""},
        {DatasetFilter().Like("partener", "%A%", true), "7,5,3,2,1"},
        {DatasetFilter().Like("partener", "%_\u0218%"), ""},
        {DatasetFilter().Like("partener", "%\u0218_E%", true), "6"},
        {DatasetFilter().Like("cifcl", "%20%"), "3,2,1"},
        {DatasetFilter().Like("numar_f", "%1%"), "3,1"},
        {DatasetFilter().LessEq("status", 7), "8,7,2,1"},
        {DatasetFilter().LessEq("status", 11).Like("partener", "%a%"), "7,3,2,1"},
        {DatasetFilter().LessEq("status", 11).Like("partener", "%Ț%", true), "7"},
    };
    for (const auto& c : cases) {
        // Over freshly read rows: every row matched one by one, then the columns laid out for the
        // text search, then those columns read again after a filter without one (a box emptied
        // and typed into again). All give the same rows.
        q.ApplyFilter(DatasetFilter());
        q.Refresh();
        q.ApplyFilter(RowByRow(c.filter));
        EXPECT_EQ(ids(), c.expected) << qPrintable(c.filter.Text()) << " (row by row)";
        q.ApplyFilter(c.filter);
        EXPECT_EQ(ids(), c.expected) << qPrintable(c.filter.Text());
        q.ApplyFilter(DatasetFilter().LessEq("status", 100));
        q.SetFiltered(false);
        q.ApplyFilter(c.filter);
        EXPECT_EQ(ids(), c.expected) << qPrintable(c.filter.Text()) << " (columns kept)";
    }
    q.ApplyFilter(DatasetFilter());
    q.SetSort({{"numar_f", false}});
    EXPECT_EQ(ids(), "3,4,5,6,7,8,2,1"); // by code unit: "10" < "5.5" < the blob's "A" < "F6" < .. < "f10"
    q.SetSort({{"status", true}, {"id", false}});
    EXPECT_EQ(ids(), "4,5,3,2,8,7,1,6"); // the text above every number, then 12.5, 11, 3, 2.5, 2, 1, NULL
    q.SetSort({{"partener", false}});
    EXPECT_EQ(ids(), "4,5,8,3,1,2,6,7"); // NULL, then by UTF-16 unit: " ALFA" < "12345" < "ALFA_X" < "alfa" < ş < ș < Ț
    // A sorted list filters in its order, keystroke after keystroke.
    for (int keystroke = 0; keystroke < 2; ++keystroke) {
        q.ApplyFilter(DatasetFilter().Like("partener", "%A%", true));
        EXPECT_EQ(ids(), "5,3,1,2,7");
    }
    q.SetSort({{"status", false}, {"id", true}});
    EXPECT_EQ(ids(), "1,7,2,3,5"); // 1, 2, 3, 11, 12.5
}

// A user's sort orders rows as their values compare (NULL, numbers by value, then every other
// value by the UTF-16 units of its text, a blob's too), stably, whatever the cells hold: texts
// alike in their first 14 bytes, characters past U+FFFF beside U+E000..U+FFFF, a byte order mark,
// bytes that are no UTF-8, blobs, whole numbers one double cannot tell apart, more keys than are
// laid out side by side, and a value of an edit buffer kept as it is.
TEST(Dataset, UserSortOrdersAsTheValuesCompare)
{
    Fixture f;
    Database& db = f.dm.db;
    db.Execute("create table mixt (id integer primary key, a, b, c, d, e)");
    const QStringList values = {"NULL",
                                "0",
                                "-3",
                                "7",
                                "2.5",
                                "-0.0",
                                "9007199254740993",
                                "9007199254740992",
                                "''",
                                "'A'",
                                "'a'",
                                "'ALFA SRL'",
                                "'Ştefan'",
                                "'ȘTEFĂNESCU & FIII SRL'",
                                "'Ａ'",
                                "'😀'",
                                "'\ue000x'",
                                "'ȘTEFĂNESCU & FIII SA'",
                                "'FACTURA-2024-00000001'",
                                "'FACTURA-2024-00000002'",
                                "'FACTURA-2024-0000000'",
                                "'FACTURA-2024-0000000Ă'",
                                "CAST(x'EFBBBF42' AS TEXT)",
                                "CAST(x'61C37A' AS TEXT)",
                                "CAST(x'610062' AS TEXT)",
                                "x'41'",
                                "x'C3A9'",
                                "x'FF'",
                                "x'EFBBBF41'"};
    const int n = int(values.size());
    for (int i = 0; i < 3 * n; ++i)
        db.Execute(QStringLiteral("insert into mixt values (%1,%2,%3,%4,%5,%6)")
                       .arg(i + 1)
                       .arg(values[i % n], values[(i * 7) % n], values[(i / 3) % n], values[(i * 11) % n],
                            values[(i * 5) % 4]));
    DatasetDefinition mixed;
    mixed.selectSql = "select * from mixt order by id";
    mixed.insertSql = "insert into mixt (id,a) values (:id,:a)";
    Dataset list(db, mixed);
    list.Open();

    const auto compare = [](const QVariant& x, const QVariant& y) {
        if (x.isNull() || y.isNull())
            return x.isNull() == y.isNull() ? 0 : (x.isNull() ? -1 : 1);
        const auto number = [](const QVariant& v) {
            return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
        };
        if (number(x) && number(y)) {
            if (x.typeId() == QMetaType::LongLong && y.typeId() == QMetaType::LongLong)
                return x.toLongLong() < y.toLongLong() ? -1 : (x.toLongLong() > y.toLongLong() ? 1 : 0);
            return x.toDouble() < y.toDouble() ? -1 : (x.toDouble() > y.toDouble() ? 1 : 0);
        }
        if (number(x) != number(y))
            return number(x) ? -1 : 1;
        return QString::compare(x.toString(), y.toString());
    };
    const std::vector<std::vector<SortKey>> sorts = {
        {{"a", false}},
        {{"b", true}},
        {{"c", false}, {"a", true}},
        {{"e", false}, {"c", true}, {"e", true}, {"b", false}},
        {{"no_such_column", false}, {"d", false}},
    };
    const auto check = [&](const char* when) {
        // The rows in the order they lie in the list (by id), which equal rows keep.
        list.SetSort({{"id", false}});
        std::vector<std::vector<QVariant>> rows;
        for (int r = 0; r < list.RecordCount(); ++r)
            rows.push_back({list.Value(r, "id"), list.Value(r, "a"), list.Value(r, "b"), list.Value(r, "c"),
                            list.Value(r, "d"), list.Value(r, "e")});
        for (const std::vector<SortKey>& sort : sorts) {
            std::vector<std::vector<QVariant>> expected = rows;
            std::stable_sort(expected.begin(), expected.end(), [&](const auto& x, const auto& y) {
                for (const SortKey& key : sort) {
                    const int column = list.FieldIndex(key.field);
                    if (column < 0)
                        continue;
                    const int c = compare(x[size_t(column)], y[size_t(column)]);
                    if (c != 0)
                        return key.descending ? c > 0 : c < 0;
                }
                return false;
            });
            QStringList want, got;
            for (const auto& row : expected)
                want << row[0].toString();
            list.SetSort(sort);
            for (int r = 0; r < list.RecordCount(); ++r)
                got << list.Value(r, "id").toString();
            EXPECT_EQ(got, want) << when << ", by " << qPrintable(sort.front().field);
        }
    };
    check("the rows as read");
    // A row written without being read back keeps the edit buffer's date as it is.
    list.Append();
    list.SetField("id", 1000);
    list.SetField("a", QDate(2024, 1, 2));
    list.Post();
    check("with a date among the cells");
}

namespace {
// The first visible row whose cell in `column` holds `key` by looking at every row: the same value,
// or the same text (what finding a row by its key gives).
int FirstRowHolding(const Dataset& list, const QString& column, const QVariant& key)
{
    for (int r = 0; r < list.RecordCount(); ++r) {
        const QVariant v = list.Value(r, column);
        if (CompareValues(v, key) == 0 || (!v.isNull() && ValueText(v) == ValueText(key)))
            return r;
    }
    return -1;
}
} // namespace

// Rows found by their key through the laid-out keys are the rows a look at every row finds: whole
// numbers, their text, reals, texts differing in letter case only, a key two rows hold (the first
// the view shows), NULL; in the list's order, sorted and filtered, and after rows are written,
// added and taken out.
TEST(Dataset, RowsFoundByKeyAreTheRowsALookAtEveryRowFinds)
{
    Fixture f;
    f.dm.db.Execute("create table chei (k, grp, name)");
    f.dm.db.Execute("insert into chei values (1,'b','Ana'),(2,'a','Ștefan'),('3','b','Ion'),('abc','a','Țară'),"
                    "('ABC','b','y'),(4.0,'a','z'),(5.5,'b','w'),(null,'a','n'),(7,'b','Întâi'),(7,'a','Doi'),"
                    "(' 8','a','s'),(9,'b','Nouă'),(x'39','a','blob')");
    DatasetDefinition def;
    def.selectSql = "select * from chei order by grp desc";
    def.loadOrder = {{"grp", true}};
    def.keyField = "k";
    def.keySql = "select * from chei where k=:OLD_k";
    def.refreshSql = def.keySql;
    def.deleteSql = "delete from chei where k=:OLD_k";
    Dataset q(f.dm.db, def);
    q.Open();
    const QVariantList asked = {1,
                                "1",
                                1.0,
                                3,
                                "3",
                                "abc",
                                "ABC",
                                "Abc",
                                4,
                                "4",
                                "4.0",
                                5.5,
                                "5.5",
                                7,
                                "7",
                                QVariant(),
                                true,
                                "01",
                                8,
                                " 8",
                                qint64(9),
                                9u,
                                QByteArray("9"),
                                2.5,
                                1e300,
                                qint64(1e15),
                                "",
                                QString("x"),
                                -0.0,
                                "2"};
    const auto check = [&](const char* view) {
        for (const QVariant& key : asked) {
            const int want = FirstRowHolding(q, "k", key);
            EXPECT_EQ(q.LocateId(key), want >= 0) << view << " " << qPrintable(key.toString());
            if (want >= 0) {
                EXPECT_EQ(q.RecNo(), want) << view << " " << qPrintable(key.toString());
            }
        }
    };
    check("as read");
    q.SetSort({{"name", false}});
    check("sorted");
    q.ApplyFilter(DatasetFilter().Equal("grp", "b"));
    check("filtered");
    q.ApplyFilter(DatasetFilter());
    f.dm.db.Execute("update chei set grp='a', name='Zoe' where k=1");
    f.dm.db.Execute("insert into chei values (10,'b','Nou'),('abc ','a','spațiu')");
    f.dm.db.Execute("delete from chei where k=9 and typeof(k)='integer'");
    q.RefreshRecords({1, 10, "abc ", 9});
    check("rows read again");
    ASSERT_TRUE(q.LocateId(7));
    q.Delete();
    ASSERT_TRUE(q.LocateId(2));
    q.Delete();
    check("rows taken out");
    q.SetSort({});
    check("back in the list's order");
}

// A row placed among rows with equal order cells takes the place a full read gives it (equal rows
// come by id), whichever way it got there: read again, written and placed, gone and back, added.
TEST(Dataset, ARowPlacedAmongEqualRowsStandsWhereAFullReadPutsIt)
{
    Fixture f;
    for (int id = 1; id <= 6; ++id)
        f.AddSent(id, id == 5 ? "2024-03-01" : "2024-02-01", "F1", "Acelaşi partener");
    f.AddSent(8, "2024-01-01", "F1", "Acelaşi partener");
    Dataset q(f.dm.db, f.dm.qFacturi.Definition());
    q.Open();
    const std::vector<std::vector<SortKey>> sorts = {{}, {{"partener", false}}};
    const auto compare = [&](const char* change) {
        Dataset fresh(f.dm.db, q.Definition());
        fresh.Open();
        for (const auto& sort : sorts) {
            q.SetSort(sort);
            fresh.SetSort(sort);
            EXPECT_EQ(ListedIds(q), ListedIds(fresh)) << change << (sort.empty() ? "" : ", sorted");
        }
        q.SetSort({});
    };
    const auto moveOutAndBack = [&](int id) {
        f.dm.db.Execute("update facturi set data_f='2024-04-01' where id=:id", {{"id", id}});
        q.RefreshRecords({id});
        f.dm.db.Execute("update facturi set data_f='2024-02-01' where id=:id", {{"id", id}});
        q.RefreshRecords({id});
    };
    const struct
    {
        const char* change;
        std::function<void()> run;
    } cases[] = {
        {"read again", [&] { moveOutAndBack(3); }},
        {"read again in a sorted view",
         [&] {
             q.SetSort({{"partener", false}});
             moveOutAndBack(2);
         }},
        {"written and placed",
         [&] {
             ASSERT_TRUE(q.LocateId(4));
             q.Edit();
             q.SetField("data_f", "2024-04-01");
             q.Post();
             q.PlaceRow(4);
             q.Edit();
             q.SetField("data_f", "2024-02-01");
             q.Post();
             q.PlaceRow(4);
         }},
        {"gone and back",
         [&] {
             f.dm.db.Execute("update facturi set sters=1 where id=2");
             q.RefreshRecords({2});
             f.dm.db.Execute("update facturi set sters=0 where id=2");
             q.RefreshRecords({2});
         }},
        {"added with a lower id",
         [&] {
             f.AddSent(7, "2024-02-01", "F1", "Acelaşi partener");
             q.RefreshRecords({7});
         }},
        {"appended and placed",
         [&] {
             q.Append();
             q.SetField("id", 9);
             q.SetField("data_f", "2024-02-01");
             q.SetField("numar_f", "F1");
             q.SetField("partener", "Acelaşi partener");
             q.Post();
             q.PlaceRow(9);
         }},
    };
    for (const auto& c : cases) {
        c.run();
        compare(c.change);
    }
}

// A row read again whose place in a sorted view changes moves there, the view not built again: the
// grid hears of the row taken out and put in, the current row stays current, and the view is the
// one a full read with the same sort and filter gives. So too for a row the filter hides or shows
// now, one added and one gone.
TEST(Dataset, ARowReadAgainMovesInASortedViewWithoutTheViewBuiltAgain)
{
    Fixture f;
    for (int id = 1; id <= 60; ++id)
        f.AddSent(id, QString("2024-%1-01").arg(1 + id % 12, 2, 10, QChar('0')), QString("F%1").arg(id),
                  QString("Partener %1").arg(id % 7), 1 + id % 5);
    Dataset q(f.dm.db, f.dm.qFacturi.Definition());
    q.Open();
    const DatasetFilter filter = DatasetFilter().LessEq("status", 11);
    const std::vector<SortKey> byStatus = {{"status", false}, {"partener", true}};
    q.SetView(filter, true, byStatus);
    ASSERT_TRUE(q.LocateId(30));
    int resets = 0, net = 0;
    QObject::connect(&q, &Dataset::LayoutReset, [&] { ++resets; });
    QObject::connect(&q, &Dataset::RowInserted, [&](int) { ++net; });
    QObject::connect(&q, &Dataset::RowRemoved, [&](int) { --net; });
    const struct
    {
        const char* change;
        const char* sql;
        QVariantList keys;
    } cases[] = {
        {"a status answer", "update facturi set status=4 where id=12", {12}},
        {"the current row's status", "update facturi set status=5 where id=30", {30}},
        {"a partner", "update facturi set partener='Zeta' where id=13", {13}},
        {"a date (the list's order)", "update facturi set data_f='2025-01-01' where id=14", {14}},
        {"hidden by the filter", "update facturi set status=12 where id=15", {15}},
        {"shown again", "update facturi set status=2 where id=15", {15}},
        {"gone", "update facturi set sters=1 where id=16", {16}},
        {"added",
         "insert into facturi (id,tip,data_f,numar_f,partener,status) values (61,0,'2024-05-01','F61',"
         "'Partener 2',3)",
         {61}},
        {"several at once", "update facturi set status=status+1 where id in (3,4,5)", {3, 4, 5}},
    };
    for (const auto& c : cases) {
        const int before = q.RecordCount();
        net = 0;
        f.dm.db.Execute(c.sql);
        q.RefreshRecords(c.keys);
        EXPECT_EQ(resets, 0) << c.change;
        EXPECT_EQ(q.RecordCount() - before, net) << c.change;
        EXPECT_EQ(q.Field("id").toInt(), 30) << c.change;
        Dataset fresh(f.dm.db, q.Definition());
        fresh.Open();
        fresh.SetView(filter, true, byStatus);
        EXPECT_EQ(ListedIds(q), ListedIds(fresh)) << c.change;
    }
}

// A filter that hides no row is switched off and on (as an import sets it aside around every file)
// without the view being built again; a row written since that it hides is hidden again when it is
// switched on, as a full read with that filter shows the list.
TEST(Dataset, AFilterThatHidesNoRowSwitchesWithoutARebuildUntilARowFallsOutsideIt)
{
    Fixture f;
    for (int id = 1; id <= 5; ++id)
        f.AddSent(id, QString("2024-01-0%1").arg(id), QString("F%1").arg(id), "Ştefan");
    Dataset q(f.dm.db, f.dm.qFacturi.Definition());
    q.Open();
    const DatasetFilter rule = DatasetFilter().LessEq("status", 11);
    q.ApplyFilter(rule);
    int resets = 0;
    QObject::connect(&q, &Dataset::LayoutReset, [&] { ++resets; });
    const auto setAsideAndBack = [&] {
        q.SetFilter(DatasetFilter());
        q.SetFiltered(false);
        q.SetFilter(rule);
        q.SetFiltered(true);
    };
    setAsideAndBack();
    f.dm.db.Execute("update facturi set status=3 where id=2");
    q.RefreshRecords({2});
    setAsideAndBack();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(q.RecordCount(), 5);

    q.SetFiltered(false);
    f.dm.db.Execute("update facturi set status=12 where id=3");
    q.RefreshRecords({3});
    EXPECT_EQ(q.RecordCount(), 5);
    q.SetFiltered(true);
    Dataset fresh(f.dm.db, q.Definition());
    fresh.Open();
    fresh.ApplyFilter(rule);
    EXPECT_EQ(ListedIds(q), ListedIds(fresh));
    EXPECT_EQ(q.RecordCount(), 4);
}
