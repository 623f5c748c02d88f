// The data-only spreadsheet of the report preview: its reduced package, its cells (only
// floating-point fields are numbers), the target questions, and a real reader.
#include "documents/reportods.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "documents/odspackage.h"
#include "packageread.h"
#include "storage/tdm.h"
#include "support/libreoffice.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

// Logs each progress callback as a line, so a test can check their order and count.
class RecordingProgress : public RowProgress
{
public:
    void Start(qint64 rowCount) override { events << QStringLiteral("start %1").arg(rowCount); }
    void Step() override { events << QStringLiteral("step"); }
    void Finish() override { events << QStringLiteral("finish"); }
    QStringList events;
};

class ReportOdsTest : public ::testing::Test
{
protected:
    TestHome home;
    RecordingShell shell;
    // The data module is built over the test home, with the recording shell taking its messages
    // and yes/no questions.
    Tdm dm{{}, shell, home.Root()};

    // The targets live under "out", which is created before each test.
    void SetUp() override { QDir().mkpath(home.Path(QStringLiteral("out"))); }
    QString Target(const QString& name) { return home.Path(QStringLiteral("out/") + name); }

    // Four fields: two with labels and two without, one of each kind. The second row has nulls for
    // the float and the Int32 field.
    static VectorRows Invoices()
    {
        return VectorRows({{QStringLiteral("id"), {}, FieldKind::Int64},
                           {QStringLiteral("numar_f"), QStringLiteral("Numar factura"), FieldKind::Text},
                           {QStringLiteral("total"), QStringLiteral("Total"), FieldKind::Float},
                           {QStringLiteral("status"), {}, FieldKind::Int32}},
                          {{qint64(1), QStringLiteral("0012345"), 42.5, 42},
                           {qint64(2), QStringLiteral("FV 2"), QVariant(), QVariant()}});
    }
};

TEST_F(ReportOdsTest, ReducedPackageHoldsFourPartsAndListsThree)
{
    VectorRows rows = Invoices();
    RecordingProgress progress;
    const QString target = Target(QStringLiteral("date.ods"));
    ASSERT_TRUE(ExportReportDataToOds(dm, target, QStringLiteral("FacturiPrimite"), &rows, &progress));
    EXPECT_EQ(shell.messages, QStringList{QStringLiteral("Export incheiat!!!")});
    // One start with the row count 2, one step for each row, then finish.
    EXPECT_EQ(progress.events, QStringList({"start 2", "step", "step", "finish"}));
    const QStringList entries = ZipEntries(target);
    // The archive holds four parts in this order. The manifest below lists three of them: the
    // root, content.xml and meta.xml, but not styles.xml.
    EXPECT_EQ(entries, QStringList({"meta.xml", "META-INF/manifest.xml", "styles.xml", "content.xml"}));

    auto manifest = ZipXml(target, QStringLiteral("META-INF/manifest.xml"));
    const pugi::xml_node mroot = manifest->child("manifest:manifest");
    // The manifest root carries only its own namespace declaration.
    EXPECT_EQ(AttributeNames(mroot), QStringList{"xmlns:manifest"});
    QStringList listed;
    for (const pugi::xml_node& e : mroot.children("manifest:file-entry")) {
        EXPECT_EQ(AttributeNames(e), QStringList({"manifest:media-type", "manifest:full-path"}));
        listed << Attr(e, "manifest:full-path");
    }
    EXPECT_EQ(listed, QStringList({"/", "content.xml", "meta.xml"}));

    auto meta = ZipXml(target, QStringLiteral("meta.xml"));
    const pugi::xml_node root = meta->child("office:document-meta");
    // The meta root declares the Meta11 prefixes, followed by office:version.
    EXPECT_EQ(AttributeNames(root), XmlnsNames(OdsPrefixes::Meta11) << QStringLiteral("office:version"));
    EXPECT_EQ(Attr(root, "office:version"), QStringLiteral("1.1"));
    EXPECT_EQ(ChildNames(root.child("office:meta")), QStringList({"meta:generator", "meta:editing-cycles"}));
    // The generator holds the name passed as the export's third argument.
    EXPECT_EQ(Text(root.child("office:meta").child("meta:generator")), QStringLiteral("FacturiPrimite"));

    auto content = ZipXml(target, QStringLiteral("content.xml"));
    const pugi::xml_node croot = content->child("office:document-content");
    // The count of the Report11 prefixes is pinned at 25, so a change to that list shows up here.
    EXPECT_EQ(OdsPrefixes::Report11.size(), 25);
    EXPECT_EQ(AttributeNames(croot), XmlnsNames(OdsPrefixes::Report11) << QStringLiteral("office:version"));
    EXPECT_EQ(ChildNames(croot), QStringList{"office:body"});
    const pugi::xml_node table = croot.child("office:body").child("office:spreadsheet").child("table:table");
    EXPECT_EQ(Attr(table, "table:style-name"), QStringLiteral("ta1"));
    // The table holds no column elements.
    EXPECT_FALSE(table.child("table:table-column"));

    auto styles = ZipXml(target, QStringLiteral("styles.xml"));
    const pugi::xml_node sroot = styles->child("office:document-styles");
    EXPECT_EQ(AttributeNames(sroot), XmlnsNames(OdsPrefixes::Report11) << QStringLiteral("office:version"));
    EXPECT_EQ(ChildNames(sroot), QStringList({"office:font-face-decls", "office:styles"}));
    EXPECT_EQ(ChildNames(sroot.child("office:styles")),
              QStringList({"style:default-style", "number:number-style", "style:style", "style:style"}));
    EXPECT_EQ(Attr(sroot.child("office:styles").child("style:default-style").child("style:text-properties"),
                   "style:country-complex"),
              QStringLiteral("IN"));

    // Working folder and archive are gone.
    EXPECT_TRUE(QDir(dm.TempFolder).entryList({QStringLiteral("ods-*")}, QDir::Dirs | QDir::Files).isEmpty());
}

TEST_F(ReportOdsTest, OnlyFloatingPointFieldsAreNumbersAndLabelsNameTheColumns)
{
    VectorRows rows = Invoices();
    const QString target = Target(QStringLiteral("celule.ods"));
    ASSERT_TRUE(ExportReportDataToOds(dm, target, QStringLiteral("FacturiTransmise"), &rows, nullptr));
    auto content = ZipXml(target, QStringLiteral("content.xml"));
    const std::vector<QStringList> cells = TableCells(*content);
    ASSERT_EQ(cells.size(), 3u);
    // The header row uses a field's label where it has one, else its name. Every header cell is a
    // string.
    EXPECT_EQ(cells[0], QStringList({"string|-|id", "string|-|Numar factura", "string|-|Total", "string|-|status"}));
    // Only the Float field is a number. The Int64 and Int32 values and "0012345" stay strings, so
    // the leading zeros survive.
    EXPECT_EQ(cells[1], QStringList({"string|-|1", "string|-|0012345", "float|42.5|42.5", "string|-|42"}));
    // A null float keeps the float type with an empty value; a null integer is an empty string.
    EXPECT_EQ(cells[2], QStringList({"string|-|2", "string|-|FV 2", "float||", "string|-|"}));

    QString error;
    // A real reader's CSV quotes the strings and leaves 42.5 bare, so only that cell is read as a
    // number.
    const QStringList lines = LibreOfficeCsvLines(target, &error);
    ASSERT_EQ(lines.size(), 3) << error.toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("\"1\",\"0012345\",42.5,\"42\""));
}

TEST_F(ReportOdsTest, WithoutSourceTheSheetHasNoTable)
{
    const QString target = Target(QStringLiteral("gol.ods"));
    // With no row source the export still succeeds and reports completion, but the spreadsheet is
    // empty.
    ASSERT_TRUE(ExportReportDataToOds(dm, target, QStringLiteral("FacturiPrimite"), nullptr, nullptr));
    EXPECT_EQ(shell.messages, QStringList{QStringLiteral("Export incheiat!!!")});
    auto content = ZipXml(target, QStringLiteral("content.xml"));
    EXPECT_FALSE(
        content->child("office:document-content").child("office:body").child("office:spreadsheet").first_child());
}

TEST_F(ReportOdsTest, ExistingTargetIsKeptUnlessTheAnswerIsYes)
{
    const QString target = Target(QStringLiteral("lista.ods"));
    TestHome::WriteFile(target, "old");
    VectorRows rows = Invoices();
    // The scripted "no" leaves the old file as it was, makes the export return false and shows no
    // message.
    shell.yesNoAnswers = {false};
    EXPECT_FALSE(ExportReportDataToOds(dm, target, QStringLiteral("FacturiPrimite"), &rows, nullptr));
    EXPECT_EQ(TestHome::ReadFile(target), QByteArray("old"));
    EXPECT_TRUE(shell.messages.isEmpty());

    VectorRows again = Invoices();
    shell.yesNoAnswers = {true};
    EXPECT_TRUE(ExportReportDataToOds(dm, target, QStringLiteral("FacturiPrimite"), &again, nullptr));
    EXPECT_EQ(ZipEntries(target).size(), 4);
    // After a "yes" the file is replaced, and the folder holds only the target, with no hidden or
    // temporary file beside it.
    EXPECT_EQ(QDir(home.Path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList{"lista.ods"});

    // A folder in the target's place cannot be replaced.
    const QString folder = Target(QStringLiteral("dosar.ods"));
    // A folder with content in the target's place makes removal fail, even after a "yes".
    QDir().mkpath(folder + QStringLiteral("/x"));
    shell.messages.clear();
    shell.yesNoAnswers = {true};
    VectorRows third = Invoices();
    EXPECT_FALSE(ExportReportDataToOds(dm, folder, QStringLiteral("FacturiPrimite"), &third, nullptr));
    EXPECT_EQ(shell.messages, QStringList{QStringLiteral("Nu pot sterge fisierul ") + folder});

    // A target folder that vanished: the archive cannot be put there, and the message says why;
    // nothing is left behind.
    shell.messages.clear();
    VectorRows fourth = Invoices();
    // The parent folder "disparut" is never created.
    const QString gone = Target(QStringLiteral("disparut/lista.ods"));
    EXPECT_FALSE(ExportReportDataToOds(dm, gone, QStringLiteral("FacturiPrimite"), &fourth, nullptr));
    // The message joins the error heading, the target path and the system's reason.
    EXPECT_EQ(shell.messages, QStringList{QStringLiteral("Eroare export!!!\nNu se poate scrie fisierul %1: "
                                                         "No such file or directory")
                                              .arg(gone)});
    EXPECT_FALSE(QFileInfo::exists(gone));
    // Neither a partial target nor an ods- working folder is left behind.
    EXPECT_TRUE(QDir(dm.TempFolder).entryList({QStringLiteral("ods-*")}, QDir::Dirs | QDir::Files).isEmpty());
}

} // namespace
