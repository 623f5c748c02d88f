#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "anaf/batchpass.h"
#include "anaf/authoritysession.h"
#include "anaf/certstorage.h"
#include "anaf/maincontext.h"
#include "common/appstate.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/operationenv.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

// The sent list (newest number first) with five invoices of which the user's filter shows two
// (partener like 'A%'), the second of them current.
class BatchPassTest : public ::testing::Test, protected OperationEnv
{
protected:
    BatchPassTest() : OperationEnv({"test"}) {}
    void SetUp() override
    {
        for (const char* partner : {"A1", "B2", "A3", "B4", "B5"})
            dm.db.Execute("insert into facturi (tip,sters,status,cif,partener,numar_f) values (0,0,1,123,:p,:p)",
                          {{"p", partner}});
        Dataset& list = dm.qFacturi;
        list.SetFilter(DatasetFilter().Like("partener", "A%"));
        list.SetFiltered(true);
        list.Refresh();
        list.Open();
        ASSERT_EQ(list.RecordCount(), 2);
        ASSERT_TRUE(list.Locate("partener", "A1"));
        filterText = list.FilterText();
    }
    void TearDown() override { AppState::ApplicationEnding = false; }

    // The list's view is as the user left it.
    void ExpectListPutBack()
    {
        Dataset& list = dm.qFacturi;
        EXPECT_EQ(list.FilterText(), filterText);
        EXPECT_TRUE(list.Filtered());
        EXPECT_EQ(list.RecordCount(), 2);
        EXPECT_EQ(list.AsString("partener"), "A1");
        EXPECT_EQ(list.GetState(), Dataset::State::Browse);
    }

    CertStorage& storage = main.Authority().certStorage;
    QString filterText;
    QStringList walked;
};

} // namespace

TEST_F(BatchPassTest, DoesNothingWhileBusy)
{
    for (const bool callRunning : {false, true}) {
        shell.busy = !callRunning;
        main.Authority().callRunning = callRunning;
        shell.busyChanges.clear();
        {
            BatchPass pass(main, 5, "Incarca eFactura");
            EXPECT_FALSE(pass.Started());
        }
        EXPECT_TRUE(shell.busyChanges.isEmpty());
        EXPECT_FALSE(shell.statusHistory.contains("Incarca eFactura"));
    }
}

// The whole list is walked in its order, rows hidden by the user's filter included, the progress
// bar stepped and the window pumped at the given cadence; a step that changes its row so that it
// leaves the pass's condition makes no row be skipped or walked twice. Afterwards the list is as
// the user left it and the busy state and status text are gone.
TEST_F(BatchPassTest, WalksEveryChosenRowOnceAndPutsTheListBack)
{
    {
        BatchPass pass(main, dm.qFacturi.RecordCount(), "Incarca eFactura");
        ASSERT_TRUE(pass.Started());
        EXPECT_TRUE(shell.busy);
        ListWalk walk;
        walk.select = [](const Dataset& list, int row) { return list.Value(row, "status").toInt() == 1; };
        walk.cadence.pumpEvery = 2;
        const int pumpsBefore = shell.pumps;
        const bool completed = pass.WalkList(dm.qFacturi, walk, [&](Dataset& list) {
            walked << list.AsString("partener");
            list.Edit();
            list.SetField("status", 2);
            list.Post();
        });
        EXPECT_TRUE(completed);
        EXPECT_EQ(shell.position, 5);
        EXPECT_EQ(shell.pumps - pumpsBefore, 2);
    }
    EXPECT_EQ(walked, QStringList({"B5", "B4", "B2", "A3", "A1"}));
    EXPECT_EQ(dm.db.Scalar("select count(*) from facturi where status=2").toInt(), 5);
    ExpectListPutBack();
    EXPECT_EQ(shell.busyChanges, QList<int>({2, -1}));
    EXPECT_EQ(shell.status, QString());
}

// With the user's filter kept, only the rows it shows are walked, also when each step takes its
// row out of what the filter shows (walking by position would then skip every second row).
TEST_F(BatchPassTest, KeptListFilterLimitsTheWalkToTheShownRows)
{
    BatchPass pass(main, 1);
    ListWalk walk;
    walk.keepListFilter = true;
    walk.endOnFirstRow = true;
    EXPECT_TRUE(pass.WalkList(dm.qFacturi, walk, [&](Dataset& list) {
        walked << list.AsString("partener");
        list.Edit();
        list.SetField("partener", "Z" + walked.last());
        list.Post();
    }));
    EXPECT_EQ(walked, QStringList({"A3", "A1"}));
    EXPECT_EQ(dm.qFacturi.FilterText(), filterText);
    EXPECT_EQ(dm.qFacturi.RecordCount(), 0);
}

// A local request arriving during the walk stops it before the next row; the closing steps still
// run. While the mark stays set, a following walk takes no row at all.
TEST_F(BatchPassTest, StopsBeforeTheNextRowWhenALocalRequestIsPending)
{
    {
        BatchPass pass(main, 5);
        const bool completed = pass.WalkList(dm.qFacturi, {}, [&](Dataset& list) {
            walked << list.AsString("partener");
            if (walked.size() == 2)
                main.pendingRequest = 100;
        });
        EXPECT_FALSE(completed);
        EXPECT_EQ(walked, QStringList({"B5", "B4"}));
        EXPECT_FALSE(pass.WalkKeys({1, 2}, [&](const QVariant&) { walked << "key"; }, {}));
        EXPECT_EQ(walked.size(), 2);
    }
    ExpectListPutBack();
    EXPECT_FALSE(shell.busy);

    main.pendingRequest = 0;
    AppState::ApplicationEnding = true;
    BatchPass pass(main, 5);
    EXPECT_FALSE(pass.WalkList(dm.qFacturi, {}, [&](Dataset&) { walked << "ending"; }));
    EXPECT_EQ(walked.size(), 2);
}

// A failing step ends the walk: the exception reaches the caller, the list gets its filter, its
// switch and its current row back, the edit the step left open is cancelled, the busy state ends.
TEST_F(BatchPassTest, PutsTheListBackWhenAStepFails)
{
    EXPECT_THROW(
        {
            BatchPass pass(main, 5, "Verifica status eFactura automat");
            pass.WalkList(dm.qFacturi, {}, [&](Dataset& list) {
                walked << list.AsString("partener");
                list.Edit();
                list.SetField("stare", "half written");
                if (walked.size() == 3)
                    throw std::runtime_error("post failed");
                list.Post();
            });
        },
        std::runtime_error);
    EXPECT_EQ(walked.size(), 3);
    ExpectListPutBack();
    EXPECT_EQ(dm.db.Scalar("select count(*) from facturi where stare='half written'").toInt(), 2);
    EXPECT_EQ(shell.busyChanges, QList<int>({5, -1}));
    EXPECT_EQ(shell.status, QString());
}

// The token is opened once for the whole pass, however often a walk asks; bearer mode needs none.
TEST_F(BatchPassTest, OpensTheTokenOnce)
{
    dm.db.Execute("insert into token (id,nume,librarie,pin,auth) values (1,'t','/nowhere/lib.so','',0)");
    SetConfigValue(dm, "pkcs11id", "1");
    {
        BatchPass pass(main, 1);
        EXPECT_FALSE(pass.OpenToken());
        EXPECT_FALSE(pass.OpenToken());
    }
    EXPECT_EQ(shell.statusHistory.count("Deschide token"), 1);

    dm.AccessToken = "bearer-token";
    BatchPass pass(main, 1);
    EXPECT_TRUE(pass.OpenToken());
    EXPECT_EQ(shell.statusHistory.count("Deschide token"), 1);
}

// Over a list sorted by a column each step writes (a status answer moves its row), a walk takes
// the rows the list showed at its start, each once, in that order; so too over a list where two
// rows share a key (each turn takes the first the view shows, as finding a row by its key does).
TEST_F(BatchPassTest, WalksTheRowsInTheOrderTheListShowedWhateverTheStepsMove)
{
    Dataset& list = dm.qFacturi;
    list.SetFiltered(false);
    for (int i = 0; i < 40; ++i)
        dm.db.Execute("insert into facturi (tip,sters,status,cif,partener,numar_f) values (0,0,:s,123,:p,:n)",
                      {{"s", 1 + i % 3}, {"p", QString("Ţară %1").arg(i % 6)}, {"n", QString("F%1").arg(i)}});
    list.Refresh();
    const std::vector<SortKey> byStatus = {{"status", false}, {"partener", true}};
    list.SetSort(byStatus);
    QStringList expected;
    for (int row = 0; row < list.RecordCount(); ++row)
        expected << list.Value(row, "id").toString();
    {
        BatchPass pass(main, list.RecordCount());
        ListWalk walk;
        walk.keepListFilter = true;
        EXPECT_TRUE(pass.WalkList(list, walk, [&](Dataset& current) {
            const qint64 id = current.AsInt("id");
            walked << QString::number(id);
            dm.db.Execute("update facturi set status=9-status where id=:id", {{"id", id}});
            current.RefreshRecords({id});
        }));
    }
    EXPECT_EQ(walked, expected);

    // Two rows of one key (a list read from a view without a primary key walks like this).
    DatasetDefinition twice = list.Definition();
    twice.selectSql = "select * from (select * from facturi union all select * from facturi where id<=3) "
                      "where sters=0 and tip=0 order by partener desc";
    twice.loadOrder = {{"partener", true}};
    twice.partSql.clear();
    Dataset doubled(dm.db, twice);
    doubled.Open();
    QStringList firsts;
    for (int row = 0; row < doubled.RecordCount(); ++row) {
        const QVariant id = doubled.Value(row, "id");
        for (int r = 0; r < doubled.RecordCount(); ++r)
            if (doubled.Value(r, "id") == id) {
                firsts << QString("%1@%2").arg(id.toString()).arg(r);
                break;
            }
    }
    QStringList seen;
    BatchPass pass(main, doubled.RecordCount());
    EXPECT_TRUE(pass.WalkList(doubled, {}, [&](Dataset& current) {
        seen << QString("%1@%2").arg(current.Field("id").toString()).arg(current.RecNo());
    }));
    EXPECT_EQ(seen, firsts);
}
