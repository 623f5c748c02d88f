// Lists read side by side (in parts, on read connections of their own): the same rows in the same
// order as one plain read, a read still running when the list is wanted, and the plain read
// whenever the parts cannot be used.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include "common/usablecpus.h"
#include "storage/dataset.h"
#include "storage/listload.h"
#include "storage/readrows.h"
#include "storage/tdm.h"
#include "support/pump.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

// The keys of the sent list's order, row by row, and the ids of each run of equal keys (the
// order within such a run is not fixed by the select).
struct Listing
{
    QStringList keys;
    QStringList idsByKeys;
};

Listing ListOf(const Dataset& list)
{
    Listing out;
    QMap<QString, QStringList> ids;
    for (int r = 0; r < list.RecordCount(); ++r) {
        QStringList key;
        for (const char* field : {"data_f", "numar_f", "cod"}) {
            const QVariant v = list.Value(r, field);
            key << (v.isNull() ? QStringLiteral("<null>") : QString::fromLatin1(v.typeName()) + ":" + v.toString());
        }
        out.keys << key.join('|');
        ids[key.join('|')] << list.Value(r, "id").toString();
    }
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        it->sort();
        out.idsByKeys << it.key() + "=" + it->join(',');
    }
    return out;
}

// Sent invoices with values of every kind in the ordered columns (NULLs, whole and real numbers,
// texts with and without diacritics, a blob, ties), ids spread with gaps over the range.
void AddMixedInvoices(Database& db, int count)
{
    QRandomGenerator random(7);
    const QVariantList dates = {QVariant(),
                                QVariant(20240101),
                                QVariant(2024.5),
                                QStringLiteral("2024-01-02"),
                                QStringLiteral("2024-01-10"),
                                QStringLiteral("2023-12-31"),
                                QByteArray("\x01\x02", 2),
                                QStringLiteral("Ştefan"),
                                QStringLiteral("2024-01-02")};
    // Texts alike in their first 15 bytes and beyond, negative numbers, whole numbers past 2^53
    // that one double cannot tell apart.
    const QVariantList numbers = {QVariant(),
                                  QStringLiteral("F1"),
                                  QStringLiteral("F10"),
                                  QStringLiteral("f2"),
                                  QVariant(7),
                                  QStringLiteral("Ăla"),
                                  QStringLiteral("\U0001F600"),
                                  QStringLiteral("FACTURA-2024-00000001"),
                                  QStringLiteral("FACTURA-2024-00000002"),
                                  QStringLiteral("FACTURA-2024-0000000"),
                                  QVariant(-3),
                                  QVariant(-2.5),
                                  QVariant(0.0),
                                  QVariant(Q_INT64_C(9007199254740993)),
                                  QVariant(Q_INT64_C(9007199254740992))};
    Transaction tx(db);
    qint64 id = 1;
    for (int i = 0; i < count; ++i) {
        id += 1 + random.bounded(3);
        db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,cod,status,sters) "
                   "values (:id,:tip,100,200,:d,:n,:c,1,:s)",
                   {{"id", id},
                    {"tip", random.bounded(6) == 0 ? 1 : 0},
                    {"d", dates[random.bounded(int(dates.size()))]},
                    {"n", numbers[random.bounded(int(numbers.size()))]},
                    {"c", random.bounded(2) ? QVariant(QStringLiteral("380")) : QVariant(381)},
                    {"s", random.bounded(10) == 0 ? 1 : 0}});
    }
    tx.Commit();
}

} // namespace

TEST(ListLoad, PartsGiveTheRowsAndOrderOfOnePlainRead)
{
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        AddMixedInvoices(dm.db, 3000);
    }
    for (const auto opening : {Tdm::ListOpening::Now, Tdm::ListOpening::InBackground}) {
        Tdm dm({}, shell, home.Root(), opening);
        dm.FinishOpeningLists();
        for (Dataset* list : {&dm.qFacturi, &dm.qFactPrimite}) {
            list->SetFiltered(false);
            const Listing parallel = ListOf(*list);
            // The same list read through its one select (SQLite's own ORDER BY).
            Dataset plain(dm.db, list->Definition());
            plain.Open();
            const Listing single = ListOf(plain);
            ASSERT_EQ(list->RecordCount(), plain.RecordCount());
            EXPECT_GT(list->RecordCount(), 300);
            EXPECT_EQ(parallel.keys, single.keys);
            EXPECT_EQ(parallel.idsByKeys, single.idsByKeys);
        }
    }
    // An order of more keys than are laid out side by side: equal rows are told apart by the rest.
    Tdm dm({}, shell, home.Root());
    DatasetDefinition fourKeys = dm.qFacturi.Definition();
    fourKeys.loadOrder = {{"cod", true}, {"numar_f", false}, {"data_f", true}, {"id", true}};
    fourKeys.selectSql = fourKeys.selectSql.left(fourKeys.selectSql.indexOf(" order by")) +
                         " order by cod desc,numar_f,data_f desc,id desc";
    Dataset parallel(dm.db, fourKeys);
    OpenDatasets({&parallel});
    Dataset plain(dm.db, fourKeys);
    plain.Open();
    ASSERT_EQ(parallel.RecordCount(), plain.RecordCount());
    for (int r = 0; r < plain.RecordCount(); ++r)
        ASSERT_EQ(parallel.Value(r, "id"), plain.Value(r, "id")) << "row " << r;
}

// However many parts a list is read in (a machine's cores decide it), merging them gives what one
// read sorted in memory gives: the same rows in the same order, equal rows in the order read.
TEST(ListLoad, PartsMergeAsOneReadWhateverTheirNumber)
{
    TestHome home;
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    AddMixedInvoices(dm.db, 1500);
    const DatasetDefinition& definition = dm.qFacturi.Definition();
    const qint64 low = dm.db.Scalar("select min(id) from facturi").toLongLong();
    const qint64 high = dm.db.Scalar("select max(id) from facturi").toLongLong();
    ReadConnection connection(dm.db);
    const auto read = [&](qint64 first, qint64 last, LoadedRows& into) {
        SqlParams params;
        params.insert("part_first", first);
        params.insert("part_last", last);
        ReadRows(connection.Handle(), definition.partSql, params, definition.loadOrder, into, 0, {"status"});
    };
    const auto ids = [](const LoadedRows& rows, int idColumn) {
        std::vector<qint64> out;
        for (const auto& row : rows.rows)
            out.push_back(row->Value(idColumn).toLongLong());
        return out;
    };
    LoadedRows whole;
    read(low, high, whole);
    const int idColumn = int(whole.columns->indexOf("id"));
    ASSERT_GE(idColumn, 0);
    ASSERT_GT(whole.rows.size(), 300u);
    for (const qint64 count : {2, 3, 5, 7, 8, 11}) {
        std::vector<LoadedRows> parts(static_cast<size_t>(count));
        const qint64 width = (high - low) / count + 1;
        for (qint64 p = 0; p < count; ++p)
            read(low + p * width, std::min(high, low + (p + 1) * width - 1), parts[size_t(p)]);
        ASSERT_TRUE(MergeParts(parts, definition.loadOrder)) << count << " parts";
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(ids(parts.front(), idColumn), ids(whole, idColumn)) << count << " parts";
        // The status numbers laid out while reading follow their rows.
        ASSERT_EQ(parts.front().filterColumns.size(), 1u);
        const FilterColumn& status = parts.front().filterColumns.front();
        ASSERT_EQ(status.numbers.size(), parts.front().rows.size());
        const int statusColumn = int(whole.columns->indexOf("status"));
        for (size_t r = 0; r < parts.front().rows.size(); r += 37)
            EXPECT_EQ(status.numbers[r], parts.front().rows[r]->Value(statusColumn).toDouble()) << "row " << r;
    }
}

// The sent list's rule (status<=11) is read through the numbers the reading threads laid out with
// the rows: statuses of every kind (none, whole, real, text, negative, past 2^53) keep the rows a
// plain read keeps, in its order; so does a search that joins the rule later.
TEST(ListLoad, AListReadInPartsIsFilteredAsAPlainRead)
{
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        AddMixedInvoices(dm.db, 3000);
        const QVariantList statuses = {QVariant(),          QVariant(0),
                                       QVariant(11),        QVariant(12),
                                       QVariant(11.5),      QVariant(-3),
                                       QVariant(2.0),       QStringLiteral("5"),
                                       QStringLiteral("x"), QVariant(Q_INT64_C(9007199254740993))};
        Transaction tx(dm.db);
        dm.db.Execute("update facturi set status=:s0 where id%10=0", {{"s0", statuses[0]}});
        for (int k = 1; k < statuses.size(); ++k)
            dm.db.Execute(QStringLiteral("update facturi set status=:s where id%10=%1").arg(k), {{"s", statuses[k]}});
        dm.db.Execute("update facturi set partener='Ştefănescu Alfa SRL' where id%7=0");
        tx.Commit();
    }
    Tdm dm({}, shell, home.Root(), Tdm::ListOpening::InBackground);
    dm.FinishOpeningLists();
    Dataset plain(dm.db, dm.qFacturi.Definition());
    for (const DatasetFilter& filter :
         {dm.qFacturi.Filter(), DatasetFilter(dm.qFacturi.Filter()).Like("partener", "%ALFA%", true)}) {
        plain.ApplyFilter(filter);
        plain.Open();
        dm.qFacturi.ApplyFilter(filter);
        EXPECT_GT(plain.RecordCount(), 100) << qPrintable(filter.Text());
        ASSERT_EQ(dm.qFacturi.RecordCount(), plain.RecordCount()) << qPrintable(filter.Text());
        for (int r = 0; r < plain.RecordCount(); ++r)
            ASSERT_EQ(dm.qFacturi.Value(r, "id"), plain.Value(r, "id")) << qPrintable(filter.Text()) << " row " << r;
        plain.Close();
    }
}

TEST(ListLoad, AListWantedBeforeTheReadEndsWaitsForIt)
{
    if (UsableCpuCount() < 2)
        GTEST_SKIP() << "one CPU: the lists open one by one, nothing is read in the background";
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        AddMixedInvoices(dm.db, 2000);
    }
    Tdm dm({}, shell, home.Root(), Tdm::ListOpening::InBackground);
    const int expected = dm.db.Scalar("select count(*) from facturi where sters=0 and tip=0 and status<=11").toInt();
    // Opening it (as a window's show does) takes the rows of the background read.
    dm.qFacturi.Open();
    EXPECT_TRUE(dm.qFacturi.IsOpen());
    EXPECT_EQ(dm.qFacturi.RecordCount(), expected);
    EXPECT_TRUE(dm.qFactPrimite.IsOpen());
    EXPECT_TRUE(dm.qAvizeMod.IsOpen());
    dm.FinishOpeningLists(); // nothing left to do
    EXPECT_EQ(dm.qFacturi.RecordCount(), expected);

    // Ended before anyone asked: the reads are waited for and dropped.
    Tdm unused({}, shell, home.Root(), Tdm::ListOpening::InBackground);
}

// A window about to paint asks for the sent list without waiting: nothing while it is still being
// read or held back, and once read, the rows of a plain read, what waited for it following.
TEST(ListLoad, AListAskedForWithoutWaitingOpensOnceReadWithThePlainReadsRows)
{
    if (UsableCpuCount() < 2)
        GTEST_SKIP() << "one CPU: the lists open one by one, nothing is read in the background";
    TestHome home;
    RecordingShell shell;
    Listing plain;
    {
        Tdm dm({}, shell, home.Root());
        AddMixedInvoices(dm.db, 2000);
        dm.qFacturi.Close();
        dm.qFacturi.Open();
        plain = ListOf(dm.qFacturi);
    }
    Tdm dm({}, shell, home.Root(), Tdm::ListOpening::InBackground);
    QObject context;
    bool waited = false;
    dm.WhenListOpen(dm.qFacturi, &context, [&]() { waited = true; });
    // Held back until released: not read, so not opened, and not waited for either.
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(dm.OpenListIfRead(dm.qFactPrimite));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(dm.qFactPrimite.Loading());
    // The sent list: asked for again and again, as each paint does, with no event handled between.
    while (!dm.OpenListIfRead(dm.qFacturi) && clock.elapsed() < 60000)
        QThread::msleep(1);
    ASSERT_TRUE(dm.qFacturi.IsOpen());
    EXPECT_FALSE(dm.qFacturi.Loading());
    const Listing early = ListOf(dm.qFacturi);
    EXPECT_EQ(early.keys, plain.keys);
    EXPECT_EQ(early.idsByKeys, plain.idsByKeys);
    EXPECT_FALSE(dm.OpenListIfRead(dm.qFacturi)) << "opened once";
    // The opening the read itself queued finds the list open and leaves it as it is.
    EXPECT_TRUE(Pump(60000, [&]() { return waited; }));
    EXPECT_EQ(ListOf(dm.qFacturi).keys, plain.keys);
    EXPECT_TRUE(dm.qFactPrimite.Loading());
    dm.FinishOpeningLists();
    EXPECT_TRUE(dm.qFactPrimite.IsOpen());
    EXPECT_EQ(ListOf(dm.qFacturi).idsByKeys, plain.idsByKeys);
}

TEST(ListLoad, TheSentListOpensAloneAndTheOthersFollow)
{
    if (UsableCpuCount() < 2)
        GTEST_SKIP() << "one CPU: the lists open one by one, nothing is read in the background";
    TestHome home;
    RecordingShell shell;
    {
        Tdm dm({}, shell, home.Root());
        AddMixedInvoices(dm.db, 2000);
    }
    const auto count = [&](Tdm& dm, int tip) {
        return dm.db
            .Scalar(QStringLiteral("select count(*) from facturi where sters=0 and tip=%1%2")
                        .arg(tip)
                        .arg(tip == 0 ? QStringLiteral(" and status<=11") : QString()))
            .toInt();
    };
    {
        // The window's start: the sent list alone, the others held back until asked for.
        Tdm dm({}, shell, home.Root(), Tdm::ListOpening::InBackground);
        dm.FinishOpeningList(dm.qFacturi);
        EXPECT_TRUE(dm.qFacturi.IsOpen());
        EXPECT_EQ(dm.qFacturi.RecordCount(), count(dm, 0));
        EXPECT_FALSE(dm.qFactPrimite.IsOpen());
        EXPECT_FALSE(dm.qAvize.IsOpen());
        // Held back means not read yet: a received invoice stored now is in the list when it opens.
        dm.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,cod,status,sters) "
                      "values (999999,1,100,200,'2026-12-14','PRIMITA-NOUĂ','380',1,0)");
        // A held list wanted by itself takes the rest with it.
        dm.qFactPrimite.Open();
        EXPECT_TRUE(dm.qFactPrimite.LocateId(999999));
        EXPECT_EQ(dm.qFactPrimite.RecordCount(), count(dm, 1));
        EXPECT_TRUE(dm.qAvizeMod.IsOpen());
        dm.FinishOpeningLists();
        EXPECT_EQ(dm.qFacturi.RecordCount(), count(dm, 0));
    }
    {
        // A held list asked for first does not wait for a release that never comes.
        Tdm dm({}, shell, home.Root(), Tdm::ListOpening::InBackground);
        dm.FinishOpeningList(dm.qFactPrimite);
        EXPECT_EQ(dm.qFactPrimite.RecordCount(), count(dm, 1));
        dm.FinishOpeningLists();
        EXPECT_EQ(dm.qFacturi.RecordCount(), count(dm, 0));
        EXPECT_TRUE(dm.qAvize.IsOpen());
    }
    // Ended with the other lists still held: the threads are let go and joined.
    Tdm ended({}, shell, home.Root(), Tdm::ListOpening::InBackground);
    ended.FinishOpeningList(ended.qFacturi);
}

// The first list is read before the release by early readers at a lower priority than the thread
// that builds the window; the held lists afterwards at the process's own.
TEST(ListLoad, EarlyReadersYieldToTheWindowsThread)
{
    TestHome home;
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    AddMixedInvoices(dm.db, 3000);
    if (UsableCpuCount() < 2)
        GTEST_SKIP() << "one CPU: the lists open one by one";
    const auto niceOfThisThread = [] {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
        return errno == 0 ? nice : -100;
    };
    const int own = niceOfThisThread();
    Dataset sent(dm.db, dm.qFacturi.Definition());
    Dataset received(dm.db, dm.qFactPrimite.Definition());
    std::mutex mutex;
    std::map<const Dataset*, std::vector<int>> readAt; // the nice value of the thread that read it
    std::condition_variable read;
    ListLoad load({&sent, &received}, 1, [&](Dataset& list) {
        std::lock_guard<std::mutex> lock(mutex);
        readAt[&list].push_back(niceOfThisThread());
        read.notify_all();
    });
    EXPECT_EQ(niceOfThisThread(), own) << "this thread keeps its priority";
    {
        // Not FinishList: a list waited for is read by every thread.
        std::unique_lock<std::mutex> lock(mutex);
        read.wait(lock, [&] { return readAt.count(&sent) > 0; });
    }
    EXPECT_TRUE(load.OpenIfRead(sent));
    EXPECT_TRUE(sent.IsOpen());
    EXPECT_FALSE(received.IsOpen());
    load.Release();
    load.Finish();
    Dataset plain(dm.db, dm.qFacturi.Definition());
    plain.Open();
    EXPECT_EQ(ListOf(sent).idsByKeys, ListOf(plain).idsByKeys);
    EXPECT_EQ(received.RecordCount(), dm.db.Scalar("select count(*) from facturi where sters=0 and tip=1").toInt());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(readAt[&received].size(), 1u);
    EXPECT_EQ(readAt[&received].front(), own);
    ASSERT_EQ(readAt[&sent].size(), 1u);
    EXPECT_EQ(readAt[&sent].front(), std::min(own + 5, 19)) << "the sent list's last part, merged early";
}

TEST(ListLoad, WherePartsCannotBeUsedTheListIsReadWhole)
{
    TestHome home;
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    AddMixedInvoices(dm.db, 500);
    const DatasetDefinition good = dm.qFacturi.Definition();
    Dataset reference(dm.db, good);
    reference.Open();
    const Listing expected = ListOf(reference);

    DatasetDefinition badPart = good;
    badPart.partSql = "select * from facturi where no_such_column between :part_first and :part_last";
    DatasetDefinition badOrder = good;
    badOrder.loadOrder = {{"no_such_column", true}};
    DatasetDefinition noRange = good;
    noRange.rangeSql = "select min(id),max(id) from facturi where 0";
    for (const DatasetDefinition& definition : {badPart, badOrder, noRange}) {
        Dataset list(dm.db, definition);
        OpenDatasets({&list});
        ASSERT_TRUE(list.IsOpen());
        const Listing got = ListOf(list);
        EXPECT_EQ(got.keys, expected.keys);
        EXPECT_EQ(got.idsByKeys, expected.idsByKeys);
    }

    // Inside a transaction other connections would not see its rows: the list is read whole.
    Transaction tx(dm.db);
    dm.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,cod,status,sters) "
                  "values (999999,0,1,2,'2030-01-01','NEW','380',1,0)");
    Dataset list(dm.db, good);
    OpenDatasets({&list});
    EXPECT_EQ(list.RecordCount(), reference.RecordCount() + 1);
    EXPECT_TRUE(list.LocateId(999999));
}

// A list the load has no read for (open already, or being read by another load) is never waited
// for: asking for it gives it at once (or through the load that reads it), and the list the load
// does read still comes.
TEST(ListLoad, AListWithoutAReadIsNotWaitedFor)
{
    TestHome home;
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    AddMixedInvoices(dm.db, 300);
    const DatasetDefinition definition = dm.qFacturi.Definition();
    Dataset open(dm.db, definition);
    open.Open();
    Dataset elsewhere(dm.db, definition);
    Dataset closed(dm.db, definition);
    ListLoad other({&elsewhere});
    ListLoad load({&open, &elsewhere, &closed});
    load.FinishList(open);
    load.FinishList(elsewhere);
    load.FinishList(closed);
    for (const Dataset* list : {&open, &elsewhere, &closed}) {
        EXPECT_TRUE(list->IsOpen());
        EXPECT_EQ(list->RecordCount(), open.RecordCount());
    }
}
