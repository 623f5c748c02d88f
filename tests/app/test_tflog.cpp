// Error journal and database maintenance: what is listed, the soft clear, each maintenance step
// on pinned dates, and a failing step named in the final message.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>

#include "app/grid.h"
#include "app/tflog.h"
#include "common/clock.h"
#include "storage/log.h"
#include "storage/maintenance.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {
// Runs a probe at every pump, to look at the window while the maintenance runs.
class ProbeShell : public RecordingShell
{
public:
    // Probe run after every pump; left empty, the shell behaves exactly like the plain recording
    // shell.
    std::function<void()> onPump;
    void ProcessMessages() override
    {
        // The base pump runs first, so the probe sees the window as the pumped events left it.
        RecordingShell::ProcessMessages();
        if (onPump)
            onPump();
    }
};

// Pins the clock to 2024-06-30 12:00 for the fixture's whole life and resets it in the destructor.
// Members are built in declaration order, and dm takes shell and home.Root(), so both must stay
// declared above it.
struct Fixture
{
    Fixture() { Clock::SetNowForTesting(QDateTime(QDate(2024, 6, 30), QTime(12, 0))); }
    ~Fixture() { Clock::ResetForTesting(); }

    TestHome home;
    ProbeShell shell;
    Tdm dm{{}, shell, home.Root()};

    // Counts back from the same fixed date the constructor pins, not from the clock. Example:
    // DaysAgo(90, "23:59:59") gives 30 + 31 + 29 days back from June 30, which is "2024-04-01
    // 23:59:59".
    static QString DaysAgo(int days, const QString& time = "08:00:00")
    {
        return QDate(2024, 6, 30).addDays(-days).toString("yyyy-MM-dd") + " " + time;
    }
    // hidden fills the sters column: 0 is a visible row, 1 a row already hidden by a soft clear.
    void Log(const QString& category, const QString& text, const QString& date, int hidden = 0)
    {
        dm.db.Execute("insert into log (acces,tip,data,sters) values (:a,:t,:d,:s)",
                      {{"a", category}, {"t", text}, {"d", date}, {"s", hidden}});
    }
    // Leaves out 'Afiseaza mesaj' rows, the final message itself, and sorts by text so results do
    // not depend on insertion order.
    QStringList LogTexts()
    {
        QStringList texts;
        for (const SqlRow& r : dm.db.Select("select tip from log where acces<>'Afiseaza mesaj' order by tip"))
            texts << r.Value("tip").toString();
        return texts;
    }
};
} // namespace

TEST(ErrorJournal, ListsOnlyErrorsAndClearsThem)
{
    Fixture f;
    f.Log("Eroare", "prima", "2024-06-01 10:00:00");
    f.Log("Eroare", "a doua\nlinia 2", "2024-06-02 10:00:00");
    // The category ends in a space, so it is not the exact "Eroare" the journal lists.
    f.Log("Eroare ", "fara listare", "2024-06-03 10:00:00");
    f.Log("Status", "stare", "2024-06-04 10:00:00");
    f.Log("Eroare", "ascunsa", "2024-06-05 10:00:00", 1);
    TfLog window(f.dm, f.shell);
    window.show();
    ASSERT_EQ(f.dm.qLogError.RecordCount(), 2);
    // The 06-02 row comes before 06-01; the hidden 06-05 row and the other categories are absent.
    EXPECT_EQ(window.Grid()->model()->index(0, 0).data().toString(), "a doua\nlinia 2"); // newest first
    EXPECT_EQ(window.Memo()->toPlainText(), "a doua\nlinia 2");

    window.ClearErrors();
    EXPECT_EQ(f.dm.qLogError.RecordCount(), 0);
    EXPECT_EQ(window.Memo()->toPlainText(), "");
    // All five rows remain: clearing only marks the listed ones hidden.
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from log").toInt(), 5) << "hidden, not deleted";
    // A second clear on an empty list still leaves zero rows listed.
    window.ClearErrors();
    EXPECT_EQ(f.dm.qLogError.RecordCount(), 0);
    window.close();
    // Closing the window also closes the journal's query.
    EXPECT_FALSE(f.dm.qLogError.IsOpen());
}

// A long journal: the window reads its newest rows first and more as the list is scrolled to its
// end, in the order a whole read gives (rows of one time newest first), the current row and the
// place scrolled to kept; a sort by a title orders every row, not only those read.
TEST(ErrorJournal, LongJournalReadAPageAtATime)
{
    Fixture f;
    // The window reads kFirstRows, then twice, then four times as many. With 2*kFirstRows + 300
    // rows, the third read takes the rest, and the list ends short of 4*kFirstRows.
    const int listed = TfLog::kFirstRows * 2 + 300;
    // One transaction around the thousands of inserts.
    f.dm.db.BeginTransaction();
    for (int i = 0; i < listed; ++i) {
        // Three rows share each time; other categories and hidden rows lie between them.
        const QString time = QDateTime(QDate(2024, 1, 1), QTime(8, 0)).addSecs(i / 3).toString("yyyy-MM-dd hh:mm:ss");
        // Non-ASCII letters and quotes, so the paged reads are checked on such text too.
        f.Log("Eroare", QString("Eroare la conversia facturii %1 a Școlii Generale „Ion Creangă” Bârlad").arg(i), time);
        // Every seventh time also gets a hidden error and a Status row, which the listing must
        // skip.
        if (i % 7 == 0) {
            f.Log("Eroare", QString("ascunsa %1").arg(i), time, 1);
            f.Log("Status", QString("stare %1").arg(i), time);
        }
    }
    f.dm.db.EndTransaction();
    QStringList whole;
    // The reference order: rowid descending, so among three rows of one time the last inserted
    // comes first.
    for (const SqlRow& r : f.dm.db.Select("select tip from log where acces='Eroare' and sters=0 order by rowid desc"))
        whole << r.Value("tip").toString();
    ASSERT_EQ(whole.size(), listed);
    auto shown = [&] {
        QStringList texts;
        for (int r = 0; r < f.dm.qLogError.RecordCount(); ++r)
            texts << f.dm.qLogError.AsString(r, 0);
        return texts;
    };

    TfLog window(f.dm, f.shell);
    window.show();
    EXPECT_EQ(shown(), whole.mid(0, TfLog::kFirstRows));
    EXPECT_EQ(window.Memo()->toPlainText(), whole.front());
    QScrollBar* bar = window.Grid()->verticalScrollBar();
    // Halfway down reads nothing; only reaching the last row does.
    bar->setValue(bar->maximum() / 2);
    EXPECT_EQ(f.dm.qLogError.RecordCount(), TfLog::kFirstRows) << "read only at the last row";
    // Current row set before the next read, to check that the read keeps it.
    f.dm.qLogError.SetRecNo(3);
    bar->setValue(bar->maximum());
    EXPECT_EQ(shown(), whole.mid(0, 2 * TfLog::kFirstRows));
    EXPECT_EQ(f.dm.qLogError.RecNo(), 3);
    EXPECT_EQ(window.Memo()->toPlainText(), whole.at(3));
    EXPECT_LT(bar->value(), bar->maximum()) << "stays where it was scrolled to";
    EXPECT_GT(bar->value(), 0);
    // The third read brings every remaining row.
    bar->setValue(bar->maximum());
    EXPECT_EQ(shown(), whole);
    // Nothing is left to read, so RowsShown stays at 4*kFirstRows.
    bar->setValue(bar->maximum());
    EXPECT_EQ(window.RowsShown(), 4 * TfLog::kFirstRows) << "nothing more to read";

    // Shown again: the first page; a title click sorts every row.
    window.hide();
    window.show();
    EXPECT_EQ(shown(), whole.mid(0, TfLog::kFirstRows));
    const int timeColumn = window.Grid()->ColumnOf("data");
    // Emitting the header signal directly stands for a click on the time column's title.
    window.Grid()->horizontalHeader()->sectionClicked(timeColumn); // ascending
    ASSERT_EQ(f.dm.qLogError.RecordCount(), listed);
    // The earliest time, the one shared by rows 0 to 2, now comes first.
    EXPECT_EQ(f.dm.qLogError.AsString(0, 1), "2024-01-01 08:00:00");
    window.hide();
    window.show();
    EXPECT_EQ(f.dm.qLogError.RecordCount(), listed) << "a sorted list is read whole";
    // -1: a sorted list is read whole, with no paging.
    EXPECT_EQ(window.RowsShown(), -1);
    // Clears the sort so the clear below works on the usual order.
    f.dm.qLogError.SetSort({});

    window.ClearErrors();
    EXPECT_EQ(f.dm.qLogError.RecordCount(), 0);
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from log where acces='Eroare' and sters=0").toInt(), 0);
}

// The journal's operations without the window: only listed rows are hidden; the summary names
// the failed steps.
TEST(ErrorJournal, OperationsWithoutTheWindow)
{
    Fixture f;
    f.Log("Eroare", "listata", "2024-06-01 10:00:00");
    f.Log("Eroare ", "nelistata", "2024-06-02 10:00:00");
    f.dm.qLogError.Open();
    // Only the exact "Eroare" row is hidden; the one with a trailing space stays visible.
    HideListedErrors(f.dm);
    EXPECT_EQ(f.dm.qLogError.RecordCount(), 0);
    EXPECT_EQ(f.dm.db.Scalar("select group_concat(tip) from log where sters=0").toString(), "nelistata");
    EXPECT_EQ(DatabaseMaintenanceSummary({}), "Mentenanta incheiata!");
    // Failed steps are listed after a second line, joined with ", ".
    EXPECT_EQ(DatabaseMaintenanceSummary({"1 (Golesc log.)", "12 (Curatare.)"}),
              "Mentenanta incheiata cu erori!\nPasi esuati: 1 (Golesc log.), 12 (Curatare.)");
}

TEST(Maintenance, EachStepOnPinnedDates)
{
    Fixture f;
    // The 90-day row goes even at 23:59:59, while the 89-day row at 00:00:00 stays: the cutoff
    // falls between them.
    f.Log("Status", "90 zile", Fixture::DaysAgo(90, "23:59:59"));
    f.Log("Status", "89 zile", Fixture::DaysAgo(89, "00:00:00"));
    // The old error is removed although its category carries a trailing space.
    f.Log("Eroare ", "eroare veche", Fixture::DaysAgo(120));
    f.Log("Status", "Validez factura f1.xml", Fixture::DaysAgo(1));
    f.Log("Status", "ascuns", Fixture::DaysAgo(1), 1);
    // Dashes in the time part are rewritten to colons by the date steps.
    f.Log("Status", "cu liniute", "2024-06-29 10-20-30");
    f.Log("Status", "normal", "2024-06-29 10:20:30");
    const struct
    {
        int id;
        int days;
        const char* content;
    } files[] = {{1, 65, "x"}, {2, 64, "y"}, {3, 70, nullptr}};
    for (const auto& file : files)
        f.dm.db.Execute("insert into fisiere (id,fisier,crc,cale,incarcat,sters) values (:id,:f,'c','/p',:d,0)",
                        {{"id", file.id},
                         {"f", file.content ? QVariant(QByteArray(file.content)) : QVariant()},
                         {"d", Fixture::DaysAgo(file.days)}});
    f.dm.db.Execute("insert into cifuri (cif,adaugat) values (1,'2024-01-02 03-04-05')");
    f.dm.db.Execute("insert into facturi (id,tip,sters,adaugat,incarcat) values (1,0,0,'2024-01-02 03-04-05',"
                    "'2024-01-02 06-07-08')");

    QStringList texts;
    // Collects each progress text the steps report, in order.
    const QStringList failed = RunDatabaseMaintenance(f.dm, [&](const QString& text) { texts << text; });
    EXPECT_TRUE(failed.isEmpty()) << qPrintable(failed.join(", "));
    EXPECT_EQ(texts, QStringList({"Golesc log.", "Golesc log..", "Golesc log...", "Actualizez data log.",
                                  "Actualizez data fisiere.", "Actualizez data facturi.", "Actualizez data facturi..",
                                  "Actualizez data facturi...", "Actualizez data avize.", "Actualizez data avize..",
                                  "Golesc fisiere vechi.", "Curatare.", "Curatare..", "Curatare...", "Curatare."}));
    // The validation status row and the hidden row are gone too, along with both old rows.
    EXPECT_EQ(f.LogTexts(), QStringList({"89 zile", "cu liniute", "normal"}));
    EXPECT_EQ(f.dm.db.Scalar("select data from log where tip='cu liniute'").toString(), "2024-06-29 10:20:30");
    EXPECT_TRUE(f.dm.db.Scalar("select fisier from fisiere where id=1").isNull());
    EXPECT_EQ(f.dm.db.Scalar("select fisier from fisiere where id=2").toByteArray(), "y");
    // Old files lose their content, but no file row is deleted.
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from fisiere").toInt(), 3);
    EXPECT_EQ(f.dm.db.Scalar("select adaugat from cifuri").toString(), "2024-01-02 03:04:05");
    EXPECT_EQ(f.dm.db.Scalar("select adaugat||'|'||incarcat from facturi").toString(),
              "2024-01-02 03:04:05|2024-01-02 06:07:08");
}

TEST(Maintenance, FailingStepIsNamedAndTheRestRuns)
{
    Fixture f;
    f.Log("Status", "ascuns", Fixture::DaysAgo(1), 1);
    f.dm.db.Execute("insert into cifuri (cif,adaugat) values (1,'2024-01-02 03-04-05')");
    // The trigger aborts every delete on log, so step 1, emptying the log, fails.
    f.dm.db.Execute("create trigger keep_log before delete on log begin select raise(abort,'log protejat'); end");
    TfLog window(f.dm, f.shell);
    window.show();
    int pumps = 0;
    bool buttonsEnabledDuringRun = false;
    // Checks on every pump that neither button can be pressed while maintenance runs.
    f.shell.onPump = [&] {
        ++pumps;
        buttonsEnabledDuringRun |= window.MaintenanceButton()->isEnabled() || window.ClearButton()->isEnabled();
    };
    window.RunMaintenance();
    // Fifteen pumps, as many as the progress texts in EachStepOnPinnedDates: the failed step does
    // not stop the others.
    EXPECT_EQ(pumps, 15);
    EXPECT_FALSE(buttonsEnabledDuringRun);
    EXPECT_TRUE(window.MaintenanceButton()->isEnabled());
    ASSERT_EQ(f.shell.messages.size(), 1);
    EXPECT_TRUE(f.shell.messages.front().contains("1 (Golesc log.)")) << qPrintable(f.shell.messages.front());
    // Step 4 is not named: the steps after the failed one ran and succeeded.
    EXPECT_FALSE(f.shell.messages.front().contains("4 (")) << "the steps after it ran";
    EXPECT_NE(f.shell.messages.front(), "Mentenanta incheiata!");
    // A later date step still rewrote cifuri despite the failure in step 1.
    EXPECT_EQ(f.dm.db.Scalar("select adaugat from cifuri").toString(), "2024-01-02 03:04:05");
    // The failure is logged as an error carrying the trigger's message.
    EXPECT_GE(f.dm.db.Scalar("select count(*) from log where acces='Eroare' and tip like '%log protejat%'").toInt(), 1);
    // The final message is logged once as 'Afiseaza mesaj'.
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from log where acces='Afiseaza mesaj'").toInt(), 1);

    // Clean: the plain message.
    f.dm.db.Execute("drop trigger keep_log");
    f.shell.messages.clear();
    window.RunMaintenance();
    EXPECT_EQ(f.shell.messages, QStringList{"Mentenanta incheiata!"});
}

TEST(Maintenance, NoCompactingInsideATransaction)
{
    Fixture f;
    f.dm.db.BeginTransaction();
    // With a transaction open, only step 12, the compacting, fails; every other step runs.
    const QStringList failed = RunDatabaseMaintenance(f.dm, {});
    // Rolled back only after maintenance has returned.
    f.dm.db.RollbackTransaction();
    EXPECT_EQ(failed, QStringList{"12 (Curatare.)"});
}
