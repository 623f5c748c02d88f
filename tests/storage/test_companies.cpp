// The companies' operations without their window: the edit's checks, the delete's question and
// position, and the tax codes read afresh.
#include <gtest/gtest.h>

#include "storage/companies.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {
// Members are built in declaration order, so home and shell exist before dm takes the shell and
// home.Root().
struct Fixture
{
    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};

    void AddRow(qint64 cif, const QString& name)
    {
        dm.db.Execute("insert into cifuri (cif,nume) values (:c,:n)", {{"c", cif}, {"n", name}});
    }
};
} // namespace

TEST(CompanyEdit, ChecksThenSavesOnTheSavedRow)
{
    Fixture f;
    f.AddRow(100, "Alfa");
    EXPECT_TRUE(BeginCompanyEdit(f.dm, false).isNull()) << "an empty list starts a new row";
    // Cancel drops the new row the call above started, and Refresh then loads the row AddRow wrote
    // straight to the table.
    f.dm.qCifuri.Cancel();
    f.dm.qCifuri.Refresh();

    const struct
    {
        bool add;
        const char* cif;
        const char* message; // "" when saved
    } cases[] = {
        {true, "", "Trebuie sa introduceti un cod fiscal!!!"},
        {true, "x12", "Trebuie sa introduceti un cod fiscal!!!"}, // no number: the new row's code stays empty
        {true, "100", "Codul fiscal introdus mai exista"},
        {false, "100", ""}, // its own code is no duplicate
        {true, "4000000000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cif);
        f.shell.messages.clear();
        // Each case starts on row 100, since a saved case leaves the row it saved current.
        ASSERT_TRUE(f.dm.qCifuri.LocateId(100));
        // Null only when adding; it goes back into PostCompanyEdit together with the new values.
        const QVariant old = BeginCompanyEdit(f.dm, c.add);
        EXPECT_EQ(old.isNull(), c.add);
        const bool saved = PostCompanyEdit(f.dm, QStringLiteral("Nume"), QString::fromLatin1(c.cif), old);
        EXPECT_EQ(saved, QString(c.message).isEmpty());
        EXPECT_EQ(f.shell.messages, saved ? QStringList() : QStringList{c.message});
        // A rejected edit is cancelled so the next case starts from the row as stored.
        if (saved)
            EXPECT_EQ(f.dm.qCifuri.AsString("cif"), c.cif) << "the saved row is current";
        else
            f.dm.qCifuri.Cancel();
    }
    // The edit of 100 rewrote its own row, and 4000000000, past a 32-bit int, is kept whole, so
    // two codes remain.
    EXPECT_EQ(CompanyTaxCodes(f.dm), QStringList({"100", "4000000000"}));
}

TEST(CompanyEdit, DeleteAsksAndKeepsThePosition)
{
    Fixture f;
    for (int i = 1; i <= 3; ++i)
        f.AddRow(i, QStringLiteral("Firma %1").arg(i));
    f.dm.qCifuri.Refresh();
    // Position 1 is the second row, cif 2; once it goes, cifs 1 and 3 remain and position 1 holds
    // 3, as checked below.
    f.dm.qCifuri.SetRecNo(1);
    // With no answer queued the shell says No, and both asks are recorded, hence two identical
    // questions below.
    EXPECT_FALSE(DeleteCurrentCompany(f.dm)) << "No is the default";
    EXPECT_EQ(f.dm.qCifuri.RecordCount(), 3);
    f.shell.yesNoAnswers = {true};
    EXPECT_TRUE(DeleteCurrentCompany(f.dm));
    EXPECT_EQ(f.shell.questions, QStringList(2, "ATENTIE!|Doriti sa stergeti CIF-ul selectat?"));
    EXPECT_EQ(f.dm.qCifuri.RecordCount(), 2);
    EXPECT_EQ(f.dm.qCifuri.RecNo(), 1);
    EXPECT_EQ(f.dm.qCifuri.AsInt("cif"), 3);
}
