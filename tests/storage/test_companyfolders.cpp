/*
 * Tests for the code that picks and creates a company's folder under the data folder, and for
 * three text and key helpers. CompanyFolder builds a path from eFactura or eTransport, a kind and
 * a tax code plus the company name from cifuri, and creates the folder. A plain folder named only
 * by the tax code is renamed to the named one, and the matching fisiere paths are rewritten inside
 * any open transaction. CompanyFolders lists a tax code's folders without creating or moving
 * anything. The last tests cover SqlSafeText, QuoteSqlText and NumericKeyPress.
 */
#include "storage/companyfolders.h"

#include <map>
#include <vector>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "storage/tdm.h"
#include "support/qtprint.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

// The data root holds "_" and "%", which a LIKE pattern would read as wildcards.
class CompanyFolderTest : public ::testing::Test
{
protected:
    // Members initialize in declaration order, so the root is created on disk before dm is built
    // on it.
    TestHome home;
    RecordingShell shell;
    QString appFolder = MakeRoot(home.Path(QStringLiteral("my_app%root/")));
    Tdm dm{{}, shell, appFolder};

    // Returns its argument so that a member initializer can create the folder and keep the path in
    // one step.
    static QString MakeRoot(const QString& path)
    {
        QDir().mkpath(path);
        return path;
    }

    // Taking a QVariant lets a company be stored with a null name, as with 333 below.
    void AddCompany(qint64 cif, const QVariant& nume)
    {
        dm.db.Execute(QStringLiteral("insert into cifuri (cif,nume) values (:cif,:nume)"),
                      {{QStringLiteral("cif"), cif}, {QStringLiteral("nume"), nume}});
    }

    // sters marks a row as deleted; the rename tests show that such rows are still rewritten.
    void AddStored(qint64 id, const QString& cale, int sters = 0)
    {
        dm.db.Execute(QStringLiteral("insert into fisiere (id,crc,cale,sters) values (:id,'',:cale,:sters)"),
                      {{QStringLiteral("id"), id}, {QStringLiteral("cale"), cale}, {QStringLiteral("sters"), sters}});
    }

    // The whole table is keyed by id, so comparing two maps shows any row that changed, not only
    // the expected ones.
    std::map<qint64, QString> StoredPaths()
    {
        std::map<qint64, QString> paths;
        for (const SqlRow& row : dm.db.Select(QStringLiteral("select id,cale from fisiere")))
            paths[row.Value(QStringLiteral("id")).toLongLong()] = row.Value(QStringLiteral("cale")).toString();
        return paths;
    }

    // Relative to dm.DataFolder, so the expected paths below read as "eFactura/...".
    QString Relative(const QString& path) const { return QDir(dm.DataFolder).relativeFilePath(path); }
};

TEST_F(CompanyFolderTest, NamesAndCreatesTheFolder)
{
    AddCompany(12345678, QStringLiteral("Firma Exemplu S.R.L."));
    AddCompany(222, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"));
    AddCompany(333, QVariant());
    AddCompany(555, QStringLiteral("Ștefan & Co"));
    AddCompany(3000000000LL, QStringLiteral("Peste 32 de biti"));
    // The personal code of a sole trader: 13 digits.
    AddCompany(1850312123456LL, QStringLiteral("Popescu Ion PFA"));

    struct Case
    {
        bool efactura;
        QString kind;
        QString taxCode;
        QString expected; // below the data folder
    };
    // Worked cases: "Firma Exemplu S.R.L." becomes "Firma_Exemplu_S_R_L_", because each space and
    // dot turns into "_". " 12345678 " is trimmed. The 40-letter name of 222 is cut so the folder
    // name is 29 characters. A null name or an unknown code (444) gives the code alone. "Ștefan &
    // Co" gives "_tefan___Co". A blank kind or tax code drops that level. "../.." gives "_____".
    const std::vector<Case> cases = {
        {true, "Primite", "12345678", "eFactura/Primite/12345678_Firma_Exemplu_S_R_L_"},
        {false, "Raspuns", " 12345678 ", "eTransport/Raspuns/12345678_Firma_Exemplu_S_R_L_"},
        {true, "Transmise", "222", "eFactura/Transmise/222_ABCDEFGHIJKLMNOPQRSTUVWXY"},
        {true, "Primite", "333", "eFactura/Primite/333"},
        {true, "Primite", "444", "eFactura/Primite/444"},
        {true, "Primite", "555", "eFactura/Primite/555__tefan___Co"},
        {true, "Primite", "3000000000", "eFactura/Primite/3000000000_Peste_32_de_biti"},
        {true, "Transmise", "1850312123456", "eFactura/Transmise/1850312123456_Popescu_Ion_PFA"},
        {false, "Transmise", "1850312123456", "eTransport/Transmise/1850312123456_Popescu_Ion_PFA"},
        {true, "Primite", "", "eFactura/Primite"},
        {true, "", "  ", "eFactura"},
        {false, " ", "", "eTransport"},
        {true, "", "12345678", "eFactura/12345678_Firma_Exemplu_S_R_L_"},
        {true, "Arhive", "", "eFactura/Arhive"},
        // A tax code that is not a number never becomes a path part as it is.
        {true, "Primite", "../x", "eFactura/Primite/___x"},
        {true, "Primite", "..", "eFactura/Primite/__"},
        {true, "Primite", "RO 123", "eFactura/Primite/RO_123"},
        {true, "../..", "123", "eFactura/_____/123"},
    };
    for (const Case& c : cases) {
        const QString folder = CompanyFolder(dm, c.efactura, c.kind, c.taxCode);
        EXPECT_EQ(Relative(folder), c.expected) << c.kind.toStdString() << "|" << c.taxCode.toStdString();
        // The folder must exist on disk after every call, even when it is only the eFactura or
        // eTransport root.
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_FALSE(folder.endsWith(QLatin1Char('/')));
    }
}

TEST_F(CompanyFolderTest, PlainLeavesTheNameOut)
{
    AddCompany(12345678, QStringLiteral("Firma"));
    // The fifth argument true asks for the plain folder, which is named by the tax code alone.
    EXPECT_EQ(Relative(CompanyFolder(dm, true, QStringLiteral("Primite"), QStringLiteral("12345678"), true)),
              QStringLiteral("eFactura/Primite/12345678"));
    // A later named call moves it.
    EXPECT_EQ(Relative(CompanyFolder(dm, true, QStringLiteral("Primite"), QStringLiteral("12345678"))),
              QStringLiteral("eFactura/Primite/12345678_Firma"));
    // The named call renamed the plain folder rather than creating a second one beside it.
    EXPECT_FALSE(QFileInfo::exists(dm.EFacturaFolder + QStringLiteral("/Primite/12345678")));
}

// A plain folder 123 with stored files, beside folders of other companies whose paths begin the same.
class CompanyRenameTest : public CompanyFolderTest
{
protected:
    // Rows 1 and 2 lie under the plain folder; row 2 is marked deleted. Rows 3 to 7 must stay as
    // they are. 1234 shares the digits, and 123_Veche is an earlier name. Rows 5 and 6 differ from
    // the plain folder only by wildcard letters or by case. Row 7 is the file "123.xml", whose
    // path starts like the folder's but has no slash after it.
    void SetUp() override
    {
        base = dm.EFacturaFolder + QStringLiteral("/Primite");
        plainFolder = base + QStringLiteral("/123");
        namedFolder = base + QStringLiteral("/123_Firma_Noua");
        TestHome::WriteFile(plainFolder + QStringLiteral("/f1.xml"), "1");
        TestHome::WriteFile(plainFolder + QStringLiteral("/sub/f2.xml"), "2");
        AddCompany(123, QStringLiteral("Firma Noua"));
        AddCompany(1234, QStringLiteral("Alta"));

        AddStored(1, plainFolder + QStringLiteral("/f1.xml"));
        AddStored(2, plainFolder + QStringLiteral("/sub/f2.xml"), 1);
        AddStored(3, base + QStringLiteral("/1234/f3.xml"));
        AddStored(4, base + QStringLiteral("/123_Veche/f4.xml"));
        QString wildcardTwin = plainFolder;
        // "my_app%root" becomes "myXappYYroot": "_" stands in for the one X and "%" for the two
        // Ys, so only a LIKE match would catch row 5.
        wildcardTwin.replace(QStringLiteral("my_app%root"), QStringLiteral("myXappYYroot"));
        AddStored(5, wildcardTwin + QStringLiteral("/f5.xml"));
        QString otherCase = plainFolder;
        otherCase.replace(QStringLiteral("/Primite/"), QStringLiteral("/primite/"));
        AddStored(6, otherCase + QStringLiteral("/f6.xml"));
        AddStored(7, plainFolder + QStringLiteral(".xml"));
        before = StoredPaths();
    }

    // Only rows 1 and 2 change, including the deleted one.
    std::map<qint64, QString> Expected() const
    {
        std::map<qint64, QString> paths = before;
        paths[1] = namedFolder + QStringLiteral("/f1.xml");
        paths[2] = namedFolder + QStringLiteral("/sub/f2.xml");
        return paths;
    }

    QString Call() { return CompanyFolder(dm, true, QStringLiteral("Primite"), QStringLiteral("123")); }

    QString base;
    QString plainFolder;
    QString namedFolder;
    std::map<qint64, QString> before;
};

TEST_F(CompanyRenameTest, MovesThePlainFolderAndOnlyItsStoredPaths)
{
    EXPECT_EQ(Call(), namedFolder);
    EXPECT_FALSE(QFileInfo::exists(plainFolder));
    EXPECT_EQ(TestHome::ReadFile(namedFolder + QStringLiteral("/f1.xml")), QByteArray("1"));
    EXPECT_EQ(TestHome::ReadFile(namedFolder + QStringLiteral("/sub/f2.xml")), QByteArray("2"));
    EXPECT_EQ(StoredPaths(), Expected());
    // The rewrite leaves no transaction open.
    EXPECT_EQ(dm.db.TransactionDepth(), 0);

    // Once named, nothing moves again.
    EXPECT_EQ(Call(), namedFolder);
    EXPECT_EQ(StoredPaths(), Expected());
    EXPECT_FALSE(QFileInfo::exists(plainFolder));
}

TEST_F(CompanyRenameTest, InsideABatchTheRewriteFollowsTheBatch)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "batch committed" : "batch rolled back");
        dm.BeginTransaction();
        AddStored(100, QStringLiteral("/batch/work.xml"));
        EXPECT_EQ(Call(), namedFolder);
        // Inside the caller's batch the rewrite opens no transaction of its own and commits none,
        // so the depth stays 1.
        EXPECT_EQ(dm.db.TransactionDepth(), 1);
        if (commit)
            dm.EndTransaction();
        else
            dm.RollbackTransaction();

        // After a rollback, row 100 and the rewritten paths are both gone, so the table matches
        // its state before the batch.
        std::map<qint64, QString> expected = commit ? Expected() : before;
        if (commit)
            expected[100] = QStringLiteral("/batch/work.xml");
        EXPECT_EQ(StoredPaths(), expected);

        // Start the second round from the plain folder again.
        dm.db.Execute(QStringLiteral("delete from fisiere where id=100"));
        for (const auto& [id, cale] : before)
            dm.db.Execute(QStringLiteral("update fisiere set cale=:c where id=:id"),
                          {{QStringLiteral("c"), cale}, {QStringLiteral("id"), id}});
        // The folder rename on disk is not undone by the rollback, so both rounds move the folder
        // back by hand.
        ASSERT_TRUE(QDir().rename(namedFolder, plainFolder));
    }
}

TEST_F(CompanyRenameTest, WhenBothFoldersExistNothingMoves)
{
    // With the named folder already present, the call returns it, leaves the plain one as it is,
    // and rewrites no rows.
    TestHome::WriteFile(namedFolder + QStringLiteral("/n.xml"), "n");

    EXPECT_EQ(Call(), namedFolder);
    EXPECT_TRUE(QFileInfo::exists(plainFolder + QStringLiteral("/f1.xml")));
    EXPECT_FALSE(QFileInfo::exists(namedFolder + QStringLiteral("/f1.xml")));
    EXPECT_TRUE(QFileInfo::exists(namedFolder + QStringLiteral("/n.xml")));
    EXPECT_EQ(StoredPaths(), before);
}

// A company keeps the folders of its earlier names: they are all found by its tax code, the one of
// its current name first; those of other tax codes that begin with the same digits are not.
TEST_F(CompanyRenameTest, EveryFolderOfTheTaxCodeIsFound)
{
    // This call renames 123 to 123_Firma_Noua. Writing late.xml then creates a plain 123 again
    // next to it.
    const QString current = Call();
    TestHome::WriteFile(base + QStringLiteral("/123_Veche/f4.xml"), "4");
    TestHome::WriteFile(base + QStringLiteral("/123/late.xml"), "plain again");
    TestHome::WriteFile(base + QStringLiteral("/1234_Alta/f3.xml"), "3");
    TestHome::WriteFile(base + QStringLiteral("/1234/f3.xml"), "3");
    TestHome::WriteFile(base + QStringLiteral("/123.xml"), "a file, not a folder");

    // The tax code is trimmed. The current named folder comes first. 1234, 1234_Alta and the file
    // 123.xml are left out.
    EXPECT_EQ(CompanyFolders(dm, true, QStringLiteral("Primite"), QStringLiteral(" 123 ")),
              QStringList({current, base + QStringLiteral("/123"), base + QStringLiteral("/123_Veche")}));
    // A kind folder with no folder for the tax code gives an empty list and creates none.
    EXPECT_EQ(CompanyFolders(dm, true, QStringLiteral("Transmise"), QStringLiteral("123")), QStringList());
    EXPECT_EQ(CompanyFolders(dm, true, QStringLiteral("Primite"), QString()), QStringList());
    // Nothing is made or moved by the lookup.
    EXPECT_FALSE(QFileInfo::exists(dm.EFacturaFolder + QStringLiteral("/Transmise/123_Firma_Noua")));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/123/late.xml")));
}

TEST_F(CompanyRenameTest, AFailedRewriteLeavesTheFilesWhereTheirPathsSay)
{
    // With the table renamed, the path rewrite fails. The files stay in the plain folder that
    // their rows still name, only an empty named folder is created, and no transaction is left
    // open.
    dm.db.Execute(QStringLiteral("alter table fisiere rename to fisiere_aside"));

    EXPECT_EQ(Call(), namedFolder);
    EXPECT_TRUE(QFileInfo::exists(plainFolder + QStringLiteral("/f1.xml")));
    EXPECT_TRUE(QFileInfo(namedFolder).isDir());
    EXPECT_TRUE(QDir(namedFolder).isEmpty());
    EXPECT_EQ(dm.db.TransactionDepth(), 0);
}

// ---------------------------------------------------------------- SqlSafeText, QuoteSqlText

TEST(SqlSafeText, KeepsPrintableAsciiWithoutSlashAndQuotes)
{
    // "/" and control characters are dropped, as are non-ASCII characters and DEL. A quote is
    // doubled and a backslash is doubled. Other printable ASCII, including "~" and the double
    // quote, is kept.
    const std::vector<std::pair<QString, QString>> cases = {
        {"2024-03-05", "2024-03-05"}, {"2024/03/05 10:11", "20240305 10:11"},
        {"a\tb\r\nc", "abc"},         {QString::fromUtf8("Ștefan~\x7f\u00e9"), "tefan~"},
        {"O'Brien", "O''Brien"},      {"a\\b", "a\\\\b"},
        {" !\"#", " !\"#"},           {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(SqlSafeText(input), expected) << input.toStdString();
}

TEST(QuoteSqlText, DoublesQuotesAndBackslashesOnly)
{
    // Unlike SqlSafeText, this keeps "/", tab and the double quote and only doubles "'" and "\".
    EXPECT_EQ(QuoteSqlText(QStringLiteral("'\\/\t\"")), QStringLiteral("''\\\\/\t\""));
}

// ---------------------------------------------------------------- NumericKeyPress

// Plays a key on an edit as a line edit would: the filter first, then the insertion at the caret
// over any selection.
NumericEditState Type(NumericEditState edit, QChar key, bool& passed)
{
    // NumericKeyPress may change the edit itself. When it returns false the key is not inserted,
    // and the expected text shows only what the filter did.
    passed = NumericKeyPress(edit, key);
    // A passed backspace (QChar 8) leaves the text and caret to the filter, with no insertion
    // here.
    if (passed && key != QChar(8)) {
        // A selection is replaced starting at its start, otherwise the key goes in at the caret.
        const int at = edit.selectionLength > 0 ? edit.selectionStart : edit.cursor;
        edit.text = edit.text.left(at) + key + edit.text.mid(at + edit.selectionLength);
        edit.cursor = at + 1;
        edit.selectionStart = edit.cursor;
        edit.selectionLength = 0;
    }
    return edit;
}

TEST(NumericKeyPress, FiltersAndPlacesKeys)
{
    struct Case
    {
        NumericEditState edit;
        QChar key;
        bool passed;
        QString text;
        int cursor;
    };
    // Each case is checked after both steps. For example, "12" with a selection over both
    // characters and '5' gives "5" with caret 1 and no pass. Letters, space, "+" and a non-Latin
    // digit leave "12" unchanged.
    const std::vector<Case> cases = {
        {{"12", 0, 0, 0}, '5', true, "125", 3},
        {{"12", 1, 1, 0}, '5', true, "125", 3},
        {{"12", 1, 0, 1}, '5', true, "125", 3},
        {{"12", 2, 0, 2}, '5', false, "5", 1},
        {{"", 0, 0, 0}, '7', false, "7", 1},
        {{"", 0, 0, 0}, '-', false, "-", 1},
        {{"12", 2, 0, 2}, '-', false, "-", 1},
        {{"12", 1, 1, 0}, '-', true, "1-2", 2},
        {{"12", 0, 0, 0}, '-', true, "-12", 1},
        {{"12", 1, 1, 0}, 'a', false, "12", 1},
        {{"12", 1, 1, 0}, ' ', false, "12", 1},
        {{"12", 1, 1, 0}, '+', false, "12", 1},
        {{"12", 1, 1, 0}, QChar(0x0663), false, "12", 1}, // a digit of another script
        {{"12", 2, 0, 2}, QChar(8), true, "12", 2},
        {{"12", 1, 1, 0}, QChar(8), true, "12", 1},
    };
    for (const Case& c : cases) {
        bool passed = false;
        const NumericEditState after = Type(c.edit, c.key, passed);
        const std::string label = c.edit.text.toStdString() + " + " + QString(c.key).toStdString();
        EXPECT_EQ(passed, c.passed) << label;
        EXPECT_EQ(after.text, c.text) << label;
        EXPECT_EQ(after.cursor, c.cursor) << label;
    }
}

} // namespace
