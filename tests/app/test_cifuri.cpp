// Companies window: add, modify and delete with their messages, refused duplicates, wide tax
// codes, the keyboard table and the edit lock.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QApplication>
#include <QKeyEvent>

#include "app/grid.h"
#include "app/tfcifuri.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/keys.h"
#include "support/testenv.h"

namespace {
struct Fixture
{
    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};
    TfCifuri window{dm};

    Fixture() { window.show(); }
    void AddRow(qint64 cif, const QString& name)
    {
        dm.db.Execute("insert into cifuri (cif,nume) values (:c,:n)", {{"c", cif}, {"n", name}});
    }
    // Types a company through the edit panel and saves it.
    void Save(const QString& name, const QString& cif)
    {
        window.NameEdit()->setText(name);
        window.CifEdit()->setText(cif);
        window.Button13Click();
    }
    QStringList Codes()
    {
        QStringList codes;
        for (const SqlRow& r : dm.db.Select("select cif from cifuri order by cif"))
            codes << r.Value("cif").toString();
        return codes;
    }
};
} // namespace

TEST(Companies, AddModifyDeleteWithMessages)
{
    Fixture f;
    f.window.adaugaClick();
    f.Save("Alfa SRL", "");
    EXPECT_EQ(f.shell.messages, QStringList{"Trebuie sa introduceti un cod fiscal!!!"});
    EXPECT_TRUE(f.window.Editing());

    f.Save("Alfa SRL", "123");
    EXPECT_FALSE(f.window.Editing());
    EXPECT_EQ(f.Codes(), QStringList{"123"});
    EXPECT_EQ(f.dm.qCifuri.AsString("nume"), "Alfa SRL");
    EXPECT_FALSE(f.dm.qCifuri.AsString("adaugat").isEmpty());

    f.window.modificaClick();
    EXPECT_EQ(f.window.CifEdit()->text(), "123");
    f.Save("Alfa Group", "124");
    EXPECT_FALSE(f.window.Editing());
    EXPECT_EQ(f.Codes(), QStringList{"124"});
    EXPECT_EQ(f.dm.db.Scalar("select nume from cifuri").toString(), "Alfa Group");

    f.shell.messages.clear();
    f.window.stergeClick(); // No is the default
    EXPECT_EQ(f.shell.questions, QStringList{"ATENTIE!|Doriti sa stergeti CIF-ul selectat?"});
    EXPECT_EQ(f.Codes(), QStringList{"124"});
    f.shell.yesNoAnswers = {true};
    f.window.stergeClick();
    EXPECT_TRUE(f.Codes().isEmpty());
    EXPECT_TRUE(f.shell.messages.isEmpty());

    // "Modifica" on an empty list starts a new row.
    f.window.modificaClick();
    f.Save("Beta", "77");
    EXPECT_EQ(f.Codes(), QStringList{"77"});
}

TEST(Companies, DuplicateCodesRefused)
{
    Fixture f;
    f.AddRow(100, "Alfa");
    f.AddRow(200, "Beta");
    f.dm.qCifuri.Refresh();

    f.window.adaugaClick();
    f.Save("Gama", "200");
    EXPECT_EQ(f.shell.messages, QStringList{"Codul fiscal introdus mai exista"});
    EXPECT_TRUE(f.window.Editing());
    f.window.Button12Click();
    EXPECT_FALSE(f.window.Editing());

    // A modification to another company's code would make both rows change and go together.
    f.shell.messages.clear();
    ASSERT_TRUE(f.dm.qCifuri.LocateId(100));
    f.window.modificaClick();
    f.Save("Alfa", "200");
    EXPECT_EQ(f.shell.messages, QStringList{"Codul fiscal introdus mai exista"});
    f.window.Button12Click();
    EXPECT_EQ(f.Codes(), QStringList({"100", "200"}));

    // Keeping its own code is no duplicate.
    f.shell.messages.clear();
    ASSERT_TRUE(f.dm.qCifuri.LocateId(100));
    f.window.modificaClick();
    f.Save("Alfa renamed", "100");
    EXPECT_TRUE(f.shell.messages.isEmpty());
    EXPECT_EQ(f.dm.db.Scalar("select nume from cifuri where cif=100").toString(), "Alfa renamed");
}

TEST(Companies, CodesWiderThan32Bits)
{
    Fixture f;
    f.window.adaugaClick();
    f.Save("Mare", "4000000000");
    EXPECT_TRUE(f.shell.messages.isEmpty());
    EXPECT_EQ(f.dm.db.Scalar("select cif from cifuri").toLongLong(), 4000000000LL);
    EXPECT_EQ(f.dm.qCifuri.AsString("cif"), "4000000000");
    f.window.adaugaClick();
    f.Save("Alt", "2147483648");
    EXPECT_EQ(f.Codes(), QStringList({"2147483648", "4000000000"}));
    // A text that is no number leaves the code as it was: empty for a new row.
    f.window.adaugaClick();
    f.Save("Prea mare", "99999999999999999999999");
    EXPECT_EQ(f.shell.messages, QStringList{"Trebuie sa introduceti un cod fiscal!!!"});
}

TEST(Companies, FailedSaveStaysInEdit)
{
    Fixture f;
    f.dm.db.Execute("create trigger no_companies before insert on cifuri begin select raise(abort,'refuzat'); end");
    f.window.adaugaClick();
    f.Save("Alfa", "5");
    ASSERT_EQ(f.shell.messages.size(), 1);
    EXPECT_TRUE(f.shell.messages.front().startsWith("Eroare adaugare C.I.F.!!!\n"));
    EXPECT_TRUE(f.shell.messages.front().contains("refuzat"));
    EXPECT_TRUE(f.window.Editing());
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from log where acces='Eroare ' and tip like '%refuzat%'").toInt(), 1);
}

TEST(Companies, PositionKeptAfterDelete)
{
    Fixture f;
    for (int i = 1; i <= 5; ++i)
        f.AddRow(i, QStringLiteral("Firma %1").arg(i));
    f.dm.qCifuri.Refresh();
    QStringList numbers;
    for (int r = 0; r < 5; ++r)
        numbers << f.window.Grid()->model()->index(r, 0).data().toString();
    EXPECT_EQ(numbers, QStringList({"1", "2", "3", "4", "5"}));
    f.dm.qCifuri.SetRecNo(2);
    f.shell.yesNoAnswers = {true};
    f.window.stergeClick();
    EXPECT_EQ(f.dm.qCifuri.RecordCount(), 4);
    EXPECT_EQ(f.dm.qCifuri.RecNo(), 2);
    EXPECT_EQ(f.dm.qCifuri.AsInt("cif"), 4);
}

TEST(Companies, KeyboardAndEditLock)
{
    Fixture f;
    f.AddRow(10, "Alfa");
    f.dm.qCifuri.Refresh();

    Key(f.window.Grid(), Qt::Key_Return); // "Modifica"
    ASSERT_TRUE(f.window.Editing());
    f.window.CifEdit()->clear();
    Type(f.window.CifEdit(), "1a2-b3");
    EXPECT_EQ(f.window.CifEdit()->text(), "123");
    f.window.NameEdit()->clear();
    Type(f.window.NameEdit(), "Beta SA");
    EXPECT_EQ(f.window.NameEdit()->text(), "Beta SA");

    EXPECT_FALSE(f.window.close()) << "no closing while a row is edited";
    Key(f.window.CifEdit(), Qt::Key_Escape); // back to the name box, still editing
    EXPECT_TRUE(f.window.Editing());
    Key(f.window.CifEdit(), Qt::Key_Return); // "De acord"
    EXPECT_FALSE(f.window.Editing());
    EXPECT_EQ(f.Codes(), QStringList{"123"});

    Key(f.window.Grid(), Qt::Key_Return);
    Key(f.window.NameEdit(), Qt::Key_Escape); // "Renunta"
    EXPECT_FALSE(f.window.Editing());

    f.shell.yesNoAnswers = {true};
    Key(f.window.Grid(), Qt::Key_Delete);
    EXPECT_TRUE(f.Codes().isEmpty());
    Key(f.window.Grid(), Qt::Key_Escape); // "Inchide"
    EXPECT_FALSE(f.window.isVisible());
}
