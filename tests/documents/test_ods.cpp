// The spreadsheet package of the list exports: its parts and entries, the cell rule, the
// questions and failures around the target, and what a real reader makes of it.
#include "documents/ods.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/ziplayout.h"
#include "documents/listexports.h"
#include "documents/odspackage.h"
#include "packageread.h"
#include "storage/tdm.h"
#include "support/libreoffice.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

// Stands in for a row progress: it logs Start with its row count and Finish as text, in call
// order, and counts Step calls, so a test can check for one start, one step per row, then one
// finish.
class RecordingProgress : public RowProgress
{
public:
    void Start(qint64 rowCount) override { events << QStringLiteral("start %1").arg(rowCount); }
    void Step() override { ++steps; }
    void Finish() override { events << QStringLiteral("finish"); }
    // Holds "start N" and "finish" in the order they were called. Step calls are not logged here.
    QStringList events;
    // Counts Step calls. The tests expect one per data row, and none for the header.
    int steps = 0;
};

// Each test gets a fresh TestHome, a RecordingShell and a Tdm built on both. The shell answers
// yes/no questions from yesNoAnswers and keeps the questions and messages it was shown, which the
// tests compare word for word.
class OdsTest : public ::testing::Test
{
protected:
    TestHome home;
    RecordingShell shell;
    // Members are initialised in declaration order, so home and shell already exist when dm takes
    // home.Root() and the shell.
    Tdm dm{{}, shell, home.Root()};

    // Every export target sits in the "out" folder, so a test can list that folder to prove no
    // temporary file was left beside the target.
    QString Target(const QString& name) { return home.Path(QStringLiteral("out/") + name); }
    // The "out" folder must exist before any export. A subfolder under it that is never made is
    // how one test gets a target folder that has vanished.
    void SetUp() override { QDir().mkpath(home.Path(QStringLiteral("out"))); }

    // Exports rows given as (kind, value) columns of one data row.
    QString ExportOneRow(const std::vector<SheetField>& fields, const std::vector<QVariant>& values,
                         const OdsNumberFormats& formats = {})
    {
        // Builds a list of one data row, so the written table holds a header row and that row.
        // Each field becomes one column.
        VectorRows rows(fields, {values});
        const QString target = Target(QStringLiteral("cells.ods"));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE(ExportRowsToOds(dm, target, &rows, {}, nullptr, formats));
        return target;
    }
};

// Checks the package's layout down to the order of entries and attributes, since both are part of
// the written bytes.
TEST_F(OdsTest, PackageHoldsItsFivePartsWithoutMimetype)
{
    // A single text column with one row and the caption "A" is enough to produce every part.
    VectorRows rows({{QStringLiteral("a"), {}, FieldKind::Text}}, {{QStringLiteral("x")}});
    const QString target = Target(QStringLiteral("Primite.ods"));
    ASSERT_TRUE(ExportRowsToOds(dm, target, &rows, {QStringLiteral("A")}, nullptr));
    // A successful export shows exactly one message through the shell and asks nothing.
    EXPECT_EQ(shell.messages, QStringList{QStringLiteral("Export incheiat!!!")});
    // The zip entries appear in this order, and there is no mimetype entry.
    EXPECT_EQ(ZipEntries(target),
              QStringList({"meta.xml", "styles.xml", "manifest.rdf", "content.xml", "META-INF/manifest.xml"}));

    // The manifest: version 1.2 on the root and on "/", the five listed parts in their order.
    auto manifest = ZipXml(target, QStringLiteral("META-INF/manifest.xml"));
    // The manifest root must carry its namespace first and its version second.
    const pugi::xml_node mroot = manifest->child("manifest:manifest");
    EXPECT_EQ(AttributeNames(mroot), QStringList({"xmlns:manifest", "manifest:version"}));
    QStringList entries;
    // Joins each file entry's media type and path into one string, so the whole list and its order
    // are checked in one comparison.
    for (const pugi::xml_node& e : mroot.children("manifest:file-entry"))
        entries << Attr(e, "manifest:media-type") + QLatin1Char(' ') + Attr(e, "manifest:full-path");
    EXPECT_EQ(entries, QStringList({"application/vnd.oasis.opendocument.spreadsheet /", "text/xml content.xml",
                                    "text/xml styles.xml", "application/rdf+xml manifest.rdf", "text/xml meta.xml"}));
    // The first entry, the one for "/", carries a version between its media type and its path.
    EXPECT_EQ(AttributeNames(mroot.first_child()),
              QStringList({"manifest:media-type", "manifest:version", "manifest:full-path"}));

    // meta.xml: six namespaces, then the version; the generator is the target's base name.
    auto meta = ZipXml(target, QStringLiteral("meta.xml"));
    const pugi::xml_node root = meta->child("office:document-meta");
    // XmlnsNames turns the prefix list into "xmlns:prefix" attribute names in the list's order.
    // office:version must come after all of them.
    EXPECT_EQ(AttributeNames(root), XmlnsNames(OdsPrefixes::Meta12) << QStringLiteral("office:version"));
    EXPECT_EQ(Attr(root, "office:version"), QStringLiteral("1.2"));
    EXPECT_EQ(ChildNames(root.child("office:meta")),
              QStringList({"meta:generator", "meta:initial-creator", "meta:editing-cycles"}));
    // The generator is the target's file name without folder or ".ods": "out/Primite.ods" gives
    // "Primite".
    EXPECT_EQ(Text(root.child("office:meta").child("meta:generator")), QStringLiteral("Primite"));
    EXPECT_EQ(Text(root.child("office:meta").child("meta:initial-creator")), QStringLiteral("Norvalis"));
    // The XML declaration is not visible through the parsed tree, so it is checked on the raw
    // bytes.
    EXPECT_TRUE(ZipPart(target, QStringLiteral("meta.xml")).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    // content.xml: thirty namespaces ending in "field", the parts before the body, six styles.
    auto content = ZipXml(target, QStringLiteral("content.xml"));
    const pugi::xml_node croot = content->child("office:document-content");
    EXPECT_EQ(AttributeNames(croot), XmlnsNames(OdsPrefixes::Content12) << QStringLiteral("office:version"));
    // Counts the prefix list itself, so a changed list fails here and not only in the attribute
    // comparison.
    EXPECT_EQ(OdsPrefixes::Content12.size(), 30);
    EXPECT_EQ(Attr(croot, "xmlns:field"),
              QStringLiteral("urn:openoffice:names:experimental:ooxml-odf-interop:xmlns:field:1.0"));
    EXPECT_EQ(ChildNames(croot),
              QStringList({"office:scripts", "office:font-face-decls", "office:automatic-styles", "office:body"}));
    EXPECT_EQ(Attr(croot.child("office:font-face-decls").child("style:font-face"), "svg:font-family"),
              QStringLiteral("'Arial'"));
    // Number styles carry no style:family, which is why "N20" and "N21" show with nothing after
    // the slash.
    QStringList styles;
    for (const pugi::xml_node& s : croot.child("office:automatic-styles").children())
        styles << Attr(s, "style:name") + QLatin1Char('/') + Attr(s, "style:family");
    // The six of the package, then what shows numbers whole: a wider column, a whole-number and a
    // two-decimal number style and their cell styles.
    EXPECT_EQ(styles,
              QStringList({"co1/table-column", "co2/table-column", "ro1/table-row", "ro2/table-row", "ta1/table",
                           "gr1/graphic", "co3/table-column", "N20/", "N21/", "ce1/table-cell", "ce2/table-cell"}));
    // Looks up ta1 by name, because the order check above only covers names and families and not
    // the other attributes.
    const pugi::xml_node ta1 = croot.child("office:automatic-styles").find_child_by_attribute("style:name", "ta1");
    EXPECT_EQ(AttributeNames(ta1), QStringList({"style:name", "style:family", "style:master-page-name"}));
    EXPECT_EQ(AttributeNames(ta1.child("style:table-properties")),
              QStringList({"table:display", "style:writing-mode"}));

    // styles.xml: ten CR LF lines of one document with twenty-six namespaces.
    const QByteArray stylesBytes = ZipPart(target, QStringLiteral("styles.xml"));
    // styles.xml is written with CR LF line ends. There are exactly ten of them, and the file ends
    // with one.
    EXPECT_EQ(stylesBytes.count("\r\n"), 10);
    EXPECT_TRUE(stylesBytes.endsWith("\r\n"));
    EXPECT_TRUE(stylesBytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<office:document-styles "));
    auto stylesXml = ZipXml(target, QStringLiteral("styles.xml"));
    // After the raw checks, the same part must still parse, and its root namespaces must follow
    // the styles prefix list.
    const pugi::xml_node sroot = stylesXml->child("office:document-styles");
    EXPECT_EQ(AttributeNames(sroot), XmlnsNames(OdsPrefixes::Styles12) << QStringLiteral("office:version"));
    QStringList masters;
    for (const pugi::xml_node& m : sroot.child("office:master-styles").children())
        masters << Attr(m, "style:name") + QLatin1Char('/') + Attr(m, "style:page-layout-name");
    // Each master page is paired with its own page layout, in this order.
    EXPECT_EQ(masters, QStringList({"Default/Mpm1", "Report/Mpm2", "PageDef/Mpm3"}));

    // manifest.rdf: one line, five descriptions.
    const QByteArray rdf = ZipPart(target, QStringLiteral("manifest.rdf"));
    // manifest.rdf has one CR LF, at its very end. Everything before it, indentation included, is
    // on a single line.
    EXPECT_EQ(rdf.count("\r\n"), 1);
    EXPECT_TRUE(rdf.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?><rdf:RDF "));
    EXPECT_TRUE(rdf.endsWith("  </rdf:Description></rdf:RDF>\r\n"));
    // There are five descriptions, each indented by two spaces, and five elements indented by four
    // spaces inside them.
    EXPECT_EQ(rdf.count("  <rdf:Description "), 5);
    EXPECT_EQ(rdf.count("    <"), 5);
    pugi::xml_document rdfDoc;
    // Despite its unusual layout, the RDF part must still be well-formed XML.
    EXPECT_TRUE(rdfDoc.load_buffer(rdf.constData(), size_t(rdf.size())));
}

// Puts every case into one row, one column per case, so a single export covers the whole cell
// rule.
TEST_F(OdsTest, CellsFollowTheFieldKindAndTheTextOfTheValue)
{
    using F = OdsNumberFormat;
    // One column of one row: the field kind, the stored value, the expected cell as TableCells
    // renders it, and the column's number format.
    struct Case
    {
        FieldKind kind;
        QVariant value;
        // The three parts joined by '|', as TableCells gives them. A number cell with no value is
        // expected as "float||".
        const char* cell; // type|value|paragraph
        OdsNumberFormat format = F::General;
    };
    // Under General a text becomes a number only when it is written exactly as its number would be
    // shown. Whole and Amount change which texts qualify, for example "1.50" under Amount, and
    // Text forces every cell to be a string.
    const Case cases[] = {
        {FieldKind::Float, 12.5, "float|12.5|12.5"},
        {FieldKind::Float, 1000.0, "float|1000|1000"},
        {FieldKind::Int32, 42, "float|42|42"},
        // A text is a number only when its column shows that number as the text is written: an
        // identifier with leading zeros or an exponent, a blank, a sign or a zero too many keeps
        // its text.
        {FieldKind::Text, QStringLiteral("0012345"), "string|-|0012345"},
        {FieldKind::Text, QStringLiteral("-007"), "string|-|-007"},
        {FieldKind::Text, QStringLiteral("1E3"), "string|-|1E3"},
        {FieldKind::Text, QStringLiteral("2.5e-3"), "string|-|2.5e-3"},
        {FieldKind::Text, QStringLiteral(" 3.5 "), "string|-| 3.5 "},
        {FieldKind::Text, QStringLiteral("0.50"), "string|-|0.50"},
        {FieldKind::Text, QStringLiteral("0"), "float|0|0"},
        {FieldKind::Text, QStringLiteral("-12.5"), "float|-12.5|-12.5"},
        {FieldKind::Text, QStringLiteral("5012345601"), "float|5012345601|5012345601"},
        {FieldKind::Text, QStringLiteral("1.50"), "float|1.50|1.50", F::Amount},
        {FieldKind::Text, QStringLiteral("1.5"), "string|-|1.5", F::Amount},
        {FieldKind::Text, QStringLiteral("1.50"), "string|-|1.50", F::Whole},
        {FieldKind::Text, QStringLiteral("12345"), "float|12345|12345", F::Whole},
        // An identifier column's cells are texts, whatever they hold.
        {FieldKind::Text, QStringLiteral("5012345601"), "string|-|5012345601", F::Text},
        {FieldKind::Int32, 42, "string|-|42", F::Text},
        {FieldKind::Float, QVariant(), "string|-|", F::Text},
        // A number the database holds stays one, whatever its text.
        {FieldKind::Text, 1e300, "float|1e+300|1e+300"},
        {FieldKind::Int64, qint64(5012345601), "float|5012345601|5012345601"},
        {FieldKind::Text, QStringLiteral("12,50"), "string|-|12,50"},
        {FieldKind::Text, QStringLiteral("2024-05-01"), "string|-|2024-05-01"},
        {FieldKind::Text, QStringLiteral(""), "string|-|"},
        {FieldKind::Text, QVariant(), "string|-|"},
        {FieldKind::Float, QVariant(), "float||"},
        {FieldKind::Int32, QVariant(), "float||"},
        // A NUMERIC column may hold a text that is no number.
        {FieldKind::Float, QStringLiteral("RO123"), "string|-|RO123"},
        // More digits than a spreadsheet number keeps: the text stays whole.
        {FieldKind::Text, QStringLiteral("12345678901234567890"), "string|-|12345678901234567890"},
        {FieldKind::Text, QStringLiteral("1e400"), "string|-|1e400"},
        {FieldKind::Text, QStringLiteral("inf"), "string|-|inf"},
        {FieldKind::Text, QStringLiteral("A\x01<&>\"B"), "string|-|A<&>\"B"},
        {FieldKind::Text, QStringLiteral("\u0218tefan"), "string|-|\u0218tefan"},
    };
    // Fields, values, formats and expected cells are built in step, so index i of each list
    // belongs to case i.
    std::vector<SheetField> fields;
    std::vector<QVariant> values;
    OdsNumberFormats formats;
    QStringList expected;
    for (const Case& c : cases) {
        // Names the column before pushing it, so case 0 is "f0", case 1 is "f1", and so on.
        fields.push_back({QStringLiteral("f%1").arg(fields.size()), {}, c.kind});
        values.push_back(c.value);
        // An Int32 case left at General gets Whole, so {Int32, 42} is written under a whole-number
        // column. An Int32 case marked Text keeps Text and gives "string|-|42".
        formats.push_back(c.kind == FieldKind::Int32 && c.format == F::General ? F::Whole : c.format);
        expected << QString::fromUtf8(c.cell);
    }
    const QString target = ExportOneRow(fields, values, formats);
    auto content = ZipXml(target, QStringLiteral("content.xml"));
    ASSERT_FALSE(content->empty());
    // The first row is the header built from the field names, and the second is the data row.
    const std::vector<QStringList> cells = TableCells(*content);
    // Exactly two rows, which also proves that no empty rows were added after the data.
    ASSERT_EQ(cells.size(), 2u);
    // value(i) gives an empty string when a cell is missing, so a short row fails the comparison
    // instead of going out of range.
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(cells[1].value(i), expected[i]) << "case " << i;
}

// Number cells are written without a QString; their text is the one FieldText gives.
TEST(OdsCells, NumberCellTextIsTheFieldText)
{
    // Values at the edges of what a double or a 64-bit integer can hold exactly, plus unsigned and
    // plain int variants. Each one must take the quick number path.
    const QVariant values[] = {0.0,
                               1.0,
                               100.5,
                               19.1,
                               119.6,
                               0.1,
                               1.0 / 3,
                               -7.25,
                               1e15,
                               1e16,
                               123456789012345678.0,
                               1e-5,
                               2.5e-300,
                               1e300,
                               9.2e18,
                               -9.3e18,
                               12345678.0,
                               qint64(-5),
                               qint64(9007199254740993LL),
                               std::numeric_limits<qint64>::min(),
                               7,
                               7u,
                               std::numeric_limits<quint64>::max()};
    // Runs the same values once as a Float column and once as an Int32 column.
    for (const FieldKind kind : {FieldKind::Float, FieldKind::Int32}) {
        int fast = 0;
        for (const QVariant& value : values) {
            QString text;
            // The helper returns false when it does not write the value as a number itself. Such
            // values are skipped here and counted below.
            if (!OdsNumberTextForTesting(value, kind, &text))
                continue;
            ++fast;
            // The quick text must match FieldText exactly, so a number cell shows the same text
            // whichever way it was written.
            EXPECT_EQ(text, FieldText(value, kind)) << value.toString().toStdString() << " kind " << int(kind);
        }
        // Every value must have taken the quick path. The skip above only serves to make a refused
        // value fail this count.
        EXPECT_EQ(fast, int(std::size(values)));
    }
    QString text;
    // NaN and a QVariant holding a string are refused by the helper, as the checks below require.
    EXPECT_FALSE(OdsNumberTextForTesting(std::numeric_limits<double>::quiet_NaN(), FieldKind::Float, &text));
    EXPECT_FALSE(OdsNumberTextForTesting(QStringLiteral("12"), FieldKind::Float, &text));
}

namespace {
// Keeps a list's texts reversed in the database.
class ReversingCipher : public FieldCipher
{
public:
    // Encrypt and Decrypt both reverse the text, so decrypting what was encrypted gives back the
    // plain text, while the stored text differs from what is shown.
    QString Encrypt(const QString& plain) const override { return Reversed(plain); }
    QString Decrypt(const QString& stored) const override { return Reversed(stored); }

private:
    static QString Reversed(QString text)
    {
        // Reverses the QChar units in place on a copy. The caller's string is left as it was.
        std::reverse(text.begin(), text.end());
        return text;
    }
};
} // namespace

// A list's cells are written straight from its rows in memory, without a QVariant each; what
// that writes must be byte for byte what the cell rule writes from the values, for every kind of
// column, in columns of every format, and every value SQLite may hold: numbers at their edges,
// numeric texts, texts XML cannot hold as they are, bytes that are not UTF-8, blobs, and an
// encrypted column.
TEST_F(OdsTest, ListCellsAreWrittenAsTheirValuesAre)
{
    // The numeric, int, bigint and text columns apply SQLite's type affinities, so one literal is
    // stored as different storage classes across the four columns.
    dm.db.Execute(QStringLiteral("create table celule (id integer primary key, f numeric, i int, b bigint, t text)"));
    // SQL expressions, not values. Texts are quoted, control characters and invalid UTF-8 are
    // built with char() and cast(x'..' as text), and the last one is a blob.
    const char* values[] = {"NULL",
                            "0",
                            "1500",
                            "0.5",
                            "-0.0",
                            "-7.25",
                            "1e300",
                            "123456789012345678",
                            "9007199254740993",
                            "'RO123'",
                            "'0012345'",
                            "' 3.5 '",
                            "'1E3'",
                            "'+5'",
                            "'1.50'",
                            "'-0'",
                            "'12,50'",
                            "'2024-05-01'",
                            "''",
                            "'1234567890123456'",
                            "'1e400'",
                            "'A' || char(1) || '<&>\"B'",
                            "'12' || char(0) || '3'",
                            "'tab' || char(9) || 'nl' || char(10) || 'cr' || char(13)",
                            "'\u0218tefan & Fiii <SRL> \"Nord\" \U0001F600'",
                            "'12' || char(65534) || '3'",
                            "cast(x'41ff42' as text)",
                            "cast(x'c0af' as text)",
                            "cast(x'eda080' as text)",
                            "cast(x'e282' as text)",
                            "cast(x'efbfbf' as text)",
                            "x'4142'"};
    int id = 0;
    // Each expression fills all four columns of its row, because QString::arg replaces every "%2".
    // Ids start at 1.
    for (const char* v : values)
        dm.db.Execute(
            QStringLiteral("insert into celule values (%1, %2, %2, %2, %2)").arg(++id).arg(QString::fromUtf8(v)));

    ReversingCipher cipher;
    using F = OdsNumberFormat;
    // The columns' formats as the writer picks them, and each column shown another way.
    const OdsNumberFormats formatSets[] = {{}, {F::Text, F::Amount, F::Text, F::Whole, F::Amount}};
    // Four combinations: plain or encrypted "t", crossed with chosen or given formats.
    for (const bool encrypted : {false, true})
        for (const OdsNumberFormats& formats : formatSets) {
            SCOPED_TRACE(encrypted ? "encrypted" : "plain");
            SCOPED_TRACE(formats.empty() ? "picked" : "other");
            DatasetDefinition definition;
            definition.selectSql = QStringLiteral("select id, f, i, b, t from celule order by id");
            // Only "t" is encrypted. Its values go through the cipher, so the text held by the
            // list differs from the text shown.
            if (encrypted)
                definition.encryptedFields = {QStringLiteral("t")};
            Dataset list(dm.db, definition);
            // The cipher is set in every pass, so the plain passes differ from the encrypted ones
            // only in encryptedFields.
            list.SetCipher(&cipher);
            list.Open();
            ASSERT_EQ(list.RecordCount(), int(std::size(values)));

            // DatasetRows writes straight from the list's rows. Below, the same values are copied
            // as QVariants into a VectorRows, which goes through the per-value cell rule.
            DatasetRows held(dm.db, list);
            std::vector<std::vector<QVariant>> data;
            // The copy uses list.Value, so it holds decrypted texts, just as a user sees them.
            for (int r = 0; r < list.RecordCount(); ++r) {
                data.emplace_back();
                for (int c = 0; c < 5; ++c)
                    data.back().push_back(list.Value(r, c));
            }
            VectorRows plain(held.Fields(), data);
            const QString heldTarget = Target(QStringLiteral("held.ods"));
            const QString plainTarget = Target(QStringLiteral("plain.ods"));
            // Removes the files from the previous pass, so neither export finds an existing
            // target.
            QFile::remove(heldTarget);
            QFile::remove(plainTarget);
            ASSERT_TRUE(ExportRowsToOds(dm, heldTarget, &held, {}, nullptr, formats));
            ASSERT_TRUE(ExportRowsToOds(dm, plainTarget, &plain, {}, nullptr, formats));
            const QByteArray heldContent = ZipPart(heldTarget, QStringLiteral("content.xml"));
            ASSERT_GT(heldContent.size(), 0);
            // Both ways of writing the same list must give content.xml byte for byte.
            EXPECT_EQ(heldContent, ZipPart(plainTarget, QStringLiteral("content.xml")));
            auto content = ZipXml(heldTarget, QStringLiteral("content.xml"));
            // Checks that the equal bytes also parse, so two equally broken parts cannot pass.
            EXPECT_FALSE(content->empty());

            // The rows in memory are read as they lie, unless they hold what is not shown so.
            DatasetRows rows(dm.db, list);
            // Moves to the second record, whose value is 0: an integer in "f", a text "0" in "t".
            ASSERT_TRUE(rows.NextRow() && rows.NextRow());
            // When the list has an encrypted field, even the unencrypted column "f" is read as a
            // general value and not as an Int.
            EXPECT_EQ(rows.Cell(1).kind, encrypted ? SheetCell::Kind::Value : SheetCell::Kind::Int);
            EXPECT_EQ(rows.Cell(4).kind, encrypted ? SheetCell::Kind::Value : SheetCell::Kind::Ascii);
        }
}

// A list of thousands of rows is deflated into the archive as it is written: the archive is
// whole (every entry's checksum and size right) and holds every row, with no file left aside.
TEST_F(OdsTest, LargeContentIsStreamedIntoAWholeArchive)
{
    // 6000 rows make content.xml larger than 1 MiB (checked below), so the part is written and
    // deflated in many pieces.
    std::vector<std::vector<QVariant>> data;
    for (int i = 0; i < 6000; ++i)
        data.push_back({QStringLiteral("FV %1").arg(i),
                        QStringLiteral("\u0218tef\u0103nescu & Fiii <%1> \"SRL\" %2")
                            .arg(i)
                            .arg(QString(i % 50, QLatin1Char('x'))),
                        1000.25 + i, qint64(4000000000LL + i)});
    VectorRows rows({{"numar_f", {}, FieldKind::Text},
                     {"partener", {}, FieldKind::Text},
                     {"total", {}, FieldKind::Float},
                     {"idincarcare", {}, FieldKind::Int64}},
                    data);
    const QString target = Target(QStringLiteral("mare.ods"));
    RecordingProgress progress;
    ASSERT_TRUE(ExportRowsToOds(dm, target, &rows, {}, &progress));
    // One Step per data row, none for the header.
    EXPECT_EQ(progress.steps, 6000);

    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the central directory with the local headers, so a wrong
    // size or offset makes the open fail.
    zip_t* archive = zip_open(QFile::encodeName(target).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << error;
    zip_close(archive);
    // Checks the size after inflating, to prove the large path was really taken.
    EXPECT_GT(ZipPart(target, QStringLiteral("content.xml")).size(), 1 << 20);
    auto content = ZipXml(target, QStringLiteral("content.xml"));
    const std::vector<QStringList> cells = TableCells(*content);
    // 6000 data rows plus the header row.
    ASSERT_EQ(cells.size(), 6001u);
    // cells[5000] is data row i = 4999: total 1000.25 + 4999 = 5999.25, id 4000000000 + 4999 =
    // 4000004999, and 4999 % 50 = 49 copies of 'x'.
    EXPECT_EQ(cells[5000], (QStringList{"string|-|FV 4999",
                                        QStringLiteral("string|-|\u0218tef\u0103nescu & Fiii <4999> \"SRL\" ") +
                                            QString(49, QLatin1Char('x')),
                                        "float|5999.25|5999.25", "float|4000004999|4000004999"}));
    // Only the target is in the out folder; hidden files are listed too, so a leftover temporary
    // file would show.
    EXPECT_EQ(QDir(home.Path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList{"mare.ods"});
}

TEST_F(OdsTest, HeaderAndTableShapes)
{
    struct Case
    {
        // Each case: its trace name, whether a list is passed, how many rows, the captions, the
        // expected header texts and the expected data row count.
        const char* name;
        bool withRows;
        int rowCount;
        QStringList captions;
        QStringList header; // empty with no table
        int dataRows;
    };
    // Captions replace field names, and extra captions do not add columns. With zero rows the
    // header is still written, and with no list no table is written at all.
    const Case cases[] = {
        {"captions", true, 2, {"Data", "Suma"}, {"Data", "Suma"}, 2},
        {"names when no captions", true, 1, {}, {"data_f", "total"}, 1},
        {"one cell per caption", true, 1, {"Data", "Suma", "In plus"}, {"Data", "Suma", "In plus"}, 1},
        {"empty list: columns and header", true, 0, {"Data"}, {"Data"}, 0},
        {"no list: no table", false, 0, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row holds the date text and 1.5. With rowCount 0 the list is empty but still given.
        std::vector<std::vector<QVariant>> data(size_t(c.rowCount),
                                                std::vector<QVariant>{QStringLiteral("2024-01-01"), 1.5});
        VectorRows rows({{"data_f", {}, FieldKind::Text}, {"total", {}, FieldKind::Float}}, data);
        RecordingProgress progress;
        const QString target = Target(QString::fromLatin1(c.name) + QStringLiteral(".ods"));
        // With withRows false a null list is passed. The export must still succeed.
        ASSERT_TRUE(ExportRowsToOds(dm, target, c.withRows ? &rows : nullptr, c.captions, &progress));
        auto content = ZipXml(target, QStringLiteral("content.xml"));
        const pugi::xml_node table = content->child("office:document-content")
                                         .child("office:body")
                                         .child("office:spreadsheet")
                                         .child("table:table");
        // Without a list there is no table and no progress calls at all, not even Start.
        if (!c.withRows) {
            EXPECT_FALSE(table);
            EXPECT_TRUE(progress.events.isEmpty());
            continue;
        }
        EXPECT_EQ(Attr(table, "table:name"), QStringLiteral("Export"));
        // Two columns even when three captions are given: columns follow the fields.
        EXPECT_EQ(ChildNames(table).count(QStringLiteral("table:table-column")), 2);
        const std::vector<QStringList> cells = TableCells(*content);
        ASSERT_EQ(int(cells.size()), 1 + c.dataRows);
        QStringList header;
        // Keeps the text after the second '|', which is the header cell's paragraph.
        for (const QString& cell : cells[0])
            header << cell.section(QLatin1Char('|'), 2);
        EXPECT_EQ(header, c.header);
        // Start gets the row count, even when it is 0, and Finish follows.
        EXPECT_EQ(progress.events, QStringList({QStringLiteral("start %1").arg(c.rowCount), "finish"}));
        EXPECT_EQ(progress.steps, c.rowCount);
    }
}

// The target already holds the bytes "old", so the export must ask before writing over it.
TEST_F(OdsTest, ExistingTargetIsAskedForAndReplacedOnlyWhenComplete)
{
    VectorRows rows({{QStringLiteral("a"), {}, FieldKind::Text}}, {{QStringLiteral("x")}});
    const QString target = Target(QStringLiteral("lista.ods"));
    TestHome::WriteFile(target, "old");

    // No: nothing written, nothing said.
    shell.yesNoAnswers = {false};
    // A no answer makes the export return false, and the file keeps "old".
    EXPECT_FALSE(ExportRowsToOds(dm, target, &rows, {}, nullptr));
    EXPECT_EQ(TestHome::ReadFile(target), QByteArray("old"));
    // The question is recorded as title and text joined by '|', with the full target path in the
    // text.
    EXPECT_EQ(shell.questions, QStringList{QStringLiteral("ATENTIE!|Fisierul ") + target +
                                           QStringLiteral(" exista!\nDoriti sa-l suprascrieti?")});
    // A refusal shows no message.
    EXPECT_TRUE(shell.messages.isEmpty());

    // Yes: replaced, and no temporary file left beside it.
    shell.yesNoAnswers = {true};
    VectorRows again({{QStringLiteral("a"), {}, FieldKind::Text}}, {{QStringLiteral("y")}});
    // A second list, with the shell now answering yes, replaces the file.
    EXPECT_TRUE(ExportRowsToOds(dm, target, &again, {}, nullptr));
    EXPECT_TRUE(ZipEntries(target).contains(QStringLiteral("content.xml")));
    // After replacing, the out folder holds only lista.ods, so the export's temporary file is
    // gone.
    EXPECT_EQ(QDir(home.Path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList{"lista.ods"});
    // The working folders are gone.
    EXPECT_TRUE(QDir(dm.TempFolder).entryList({QStringLiteral("ods-*")}, QDir::Dirs).isEmpty());
}

TEST_F(OdsTest, TargetThatCannotBeReplacedOrWrittenLeavesNothingBehind)
{
    VectorRows rows({{QStringLiteral("a"), {}, FieldKind::Text}}, {{QStringLiteral("x")}});

    // A folder where the file should be: it cannot be replaced.
    const QString folder = Target(QStringLiteral("dosar.ods"));
    // A non-empty folder stands at the target path, so the old target cannot be removed.
    QDir().mkpath(folder + QStringLiteral("/inside"));
    shell.yesNoAnswers = {true};
    // After a yes answer the export fails, shows a message naming the path, and leaves the folder
    // and its content as they were.
    EXPECT_FALSE(ExportRowsToOds(dm, folder, &rows, {}, nullptr));
    EXPECT_EQ(shell.messages, QStringList{QStringLiteral("Nu pot sterge fisierul ") + folder});
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/inside")).isDir());

    // A target folder that vanished: a clear error, no file, no working folder left.
    shell.messages.clear();
    // The "disparut" folder is never created, so the target cannot be written.
    const QString gone = Target(QStringLiteral("disparut/lista.ods"));
    // This failure is thrown as OdsExportError, not returned as false.
    try {
        ExportRowsToOds(dm, gone, &rows, {}, nullptr);
        // Reached only when the call returns normally.
        ADD_FAILURE() << "expected an error";
    } catch (const OdsExportError& e) {
        const QString message = QString::fromUtf8(e.what());
        // Only the start of the message is fixed. The writer may add the cause after the path.
        EXPECT_TRUE(message.startsWith(QStringLiteral("Eroare export!!!\nNu se poate scrie fisierul ") + gone))
            << message.toStdString();
    }
    // The thrown error leaves no file, shows no message through the shell, and leaves no working
    // folder.
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_TRUE(QDir(dm.TempFolder).entryList({QStringLiteral("ods-*")}, QDir::Dirs).isEmpty());
}

TEST_F(OdsTest, DatasetFieldsTakeTheirKindFromTheColumnsAndAMissingFieldWritesNothing)
{
    // Inserts a single invoice. Columns not named here, such as "total" and "anul", still exist in
    // the list.
    dm.db.Execute(QStringLiteral(
        "insert into facturi (id, tip, idfisier, cif, cifcl, data_f, numar_f, sters, partener, total0, vftva19, "
        "vtva19, status) values (1, 0, 7, 12345678, 87654321, '2024-03-15', 'FV 1', 0, 'Alfa', 0, 100, 19.5, 1)"));
    dm.qFacturi.Refresh();
    // Field kinds come from the list's columns and not from the inserted values. "total" and
    // "anul" also get a kind.
    DatasetRows rows(dm.db, dm.qFacturi, {"idfisier", "cif", "data_f", "vftva19", "total", "anul", "status"});
    QStringList kinds;
    // Kinds are written as the enum's integer values, so this check also pins the enum's
    // numbering.
    for (const SheetField& f : rows.Fields())
        kinds << f.name + QLatin1Char('=') + QString::number(int(f.kind));
    EXPECT_EQ(kinds, QStringList({"idfisier=1", "cif=0", "data_f=3", "vftva19=0", "total=0", "anul=3", "status=1"}));

    const QString target = Target(QStringLiteral("lipsa.ods"));
    // A field the list does not have throws DbError, and the target is never created.
    EXPECT_THROW(ExportDatasetToOds(dm, target, &dm.qFacturi, {"data_f", "nu_exista"}, {}, nullptr), DbError);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(OdsTest, PicturesOfBlobFieldsAreEmbeddedAndListed)
{
    // An 8x4 red PNG made in memory, so its size can be checked after it is read back from the
    // package.
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    // One row with picture bytes and one with an empty QByteArray, in a Blob column.
    VectorRows rows({{QStringLiteral("nume"), {}, FieldKind::Text}, {QStringLiteral("sigla"), {}, FieldKind::Blob}},
                    {{QStringLiteral("cu sigla"), png}, {QStringLiteral("fara"), QByteArray()}});
    const QString target = Target(QStringLiteral("sigle.ods"));
    ASSERT_TRUE(ExportRowsToOds(dm, target, &rows, {}, nullptr));
    // The picture entry comes after content.xml and before the manifest, which lists it.
    EXPECT_EQ(ZipEntries(target), QStringList({"meta.xml", "styles.xml", "manifest.rdf", "content.xml",
                                               "Pictures/Picture001001.png", "META-INF/manifest.xml"}));
    auto manifest = ZipXml(target, QStringLiteral("META-INF/manifest.xml"));
    EXPECT_TRUE(manifest->child("manifest:manifest")
                    .find_child_by_attribute("manifest:full-path", "Pictures/Picture001001.png"));
    auto content = ZipXml(target, QStringLiteral("content.xml"));
    const pugi::xml_node table =
        content->child("office:document-content").child("office:body").child("office:spreadsheet").child("table:table");
    const pugi::xml_node first = table.child("table:table-row").next_sibling("table:table-row");
    // The row with a picture uses row style ro2 instead of the other rows' style.
    EXPECT_EQ(Attr(first, "table:style-name"), QStringLiteral("ro2"));
    // The picture is a frame in the row's last cell. The attribute order is fixed.
    const pugi::xml_node frame = first.last_child().child("draw:frame");
    EXPECT_EQ(AttributeNames(frame), QStringList({"table:end-cell-address", "draw:z-index", "draw:name",
                                                  "draw:style-name", "svg:width", "svg:height", "svg:x", "svg:y"}));
    EXPECT_EQ(Attr(frame, "draw:name"), QStringLiteral("Picture001001"));
    EXPECT_EQ(Attr(frame.child("draw:image"), "xlink:href"), QStringLiteral("Pictures/Picture001001.png"));
    // A cell holding a picture has no paragraph.
    EXPECT_FALSE(first.last_child().child("text:p"));
    // An empty picture field is a plain cell.
    EXPECT_EQ(TableCells(*content)[2].value(1), QStringLiteral("string|-|"));
    // The embedded bytes decode back to an 8x4 image.
    EXPECT_EQ(QImage::fromData(ZipPart(target, QStringLiteral("Pictures/Picture001001.png"))).size(), QSize(8, 4));

    QString error;
    // LibreOffice reads the package as a header and two rows. The error text is printed if it
    // fails.
    EXPECT_EQ(LibreOfficeCsvLines(target, &error).size(), 3) << error.toStdString();
}

TEST_F(OdsTest, RealReaderSeesNumbersAsNumbersAndTextsAsTexts)
{
    // The second invoice has a NULL cifcl and a NULL idincarcare, an invoice number "1E3", and a
    // partner whose name holds a comma and quotes, all to exercise CSV quoting.
    dm.db.Execute(QStringLiteral(
        "insert into facturi (id, tip, cif, cifcl, data_f, numar_f, idincarcare, sters, partener, total0, vftva19, "
        "vtva19, moneda, status) values "
        "(1, 0, 12345678, 87654321, '2024-03-15', '0001234', '5012345601', 0, '\u0218tefan & Fiii <SRL>', 0, 1000, "
        "190.5, 'RON', 1),"
        "(2, 0, 12345678, NULL, '2024-03-16', '1E3', NULL, 0, 'Beta, \"Gama\"', 0, 12.25, 2.33, 'EUR', 1)"));
    dm.qFacturi.Refresh();
    const QString target = Target(QStringLiteral("Transmise.ods"));
    // Eight fields with captions. Amounts get Amount, tax codes and the upload index get Whole,
    // and the rest get General.
    ASSERT_TRUE(ExportDatasetToOds(
        dm, target, &dm.qFacturi, {"data_f", "numar_f", "cif", "cifcl", "idincarcare", "partener", "vftva19", "total"},
        {"Data factura", "Numar factura", "C.I.F. furnizor", "C.I.F. client", "Numar incarcare", "Partener",
         "Total baza 19%", "Total"},
        nullptr,
        {OdsNumberFormat::General, OdsNumberFormat::General, OdsNumberFormat::Whole, OdsNumberFormat::Whole,
         OdsNumberFormat::Whole, OdsNumberFormat::General, OdsNumberFormat::Amount, OdsNumberFormat::Amount}));
    QString error;
    const QStringList lines = LibreOfficeCsvLines(target, &error);
    // A header line plus one line per invoice.
    ASSERT_EQ(lines.size(), 3) << error.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("\"Data factura\",\"Numar factura\",\"C.I.F. furnizor\",\"C.I.F. client\","
                                       "\"Numar incarcare\",\"Partener\",\"Total baza 19%\",\"Total\""));
    // The list shows the newest invoice first. A missing tax code is a number cell without a
    // value, which the reader shows as 0; a missing text is an empty text. Amounts show two
    // decimals, whole numbers none. Invoice numbers show as written, a text of digits alone as
    // the number it is.
    EXPECT_EQ(lines[1], QStringLiteral("\"2024-03-16\",\"1E3\",12345678,0,\"\",\"Beta, \"\"Gama\"\"\",12.25,14.58"));
    EXPECT_EQ(lines[2], QStringLiteral("\"2024-03-15\",\"0001234\",12345678,87654321,5012345601,"
                                       "\"\u0218tefan & Fiii <SRL>\",1000.00,1190.50"));
}

// A reader shows a text that reads as a number as the text itself: a number cell only where its
// column shows that number exactly as the text is written, a text cell otherwise. One column per
// case, read back through LibreOffice: a number comes back bare, a text in quotes.
TEST_F(OdsTest, ReaderShowsNumericTextsExactlyAsWritten)
{
    using F = OdsNumberFormat;
    // Each case: a numeric-looking text, its column's format, and whether LibreOffice must read it
    // back as a number.
    struct Case
    {
        const char* text;
        OdsNumberFormat format;
        bool number;
    };
    // Under General, trailing zeros, signs, blanks, exponents, leading zeros, more than fifteen
    // digits and fractions too small to show stay texts. Whole and Amount accept only texts
    // written in their own shape.
    const Case cases[] = {
        {"12345", F::General, true},
        {"-12.5", F::General, true},
        {"0.5", F::General, true},
        {"0", F::General, true},
        {"0.00001", F::General, true},
        {"123456789012345", F::General, true},
        {"1.50", F::General, false},
        {"+5", F::General, false},
        {" 7", F::General, false},
        {"7 ", F::General, false},
        {"-0", F::General, false},
        {".5", F::General, false},
        {"1.", F::General, false},
        {"1.0", F::General, false},
        {"0.10", F::General, false},
        {"0012", F::General, false},
        {"1E3", F::General, false},
        {"2.5e-3", F::General, false},
        {"0.0000000001", F::General, false},
        {"1234567890123456", F::General, false},
        // Codes shown whole: a fraction would be rounded away.
        {"1850101123456", F::Whole, true},
        {"-7", F::Whole, true},
        {"1.50", F::Whole, false},
        {"0.10", F::Whole, false},
        // Amounts shown with two decimals.
        {"1.50", F::Amount, true},
        {"-9999999999.99", F::Amount, true},
        {"1.5", F::Amount, false},
        {"-0.00", F::Amount, false},
        // Identifiers.
        {"5012345601", F::Text, false},
        {"1.50", F::Text, false},
    };
    std::vector<SheetField> fields;
    std::vector<QVariant> values;
    OdsNumberFormats formats;
    QStringList expected;
    // One Text column per case, all in the same single row.
    for (const Case& c : cases) {
        fields.push_back({QStringLiteral("f%1").arg(fields.size()), {}, FieldKind::Text});
        const QString text = QString::fromLatin1(c.text);
        values.push_back(text);
        formats.push_back(c.format);
        // A number comes back bare in the CSV, and a text in double quotes.
        expected << (c.number ? text : QLatin1Char('"') + text + QLatin1Char('"'));
    }
    const QString target = ExportOneRow(fields, values, formats);
    QString error;
    const QStringList lines = LibreOfficeCsvLines(target, &error);
    ASSERT_EQ(lines.size(), 2) << error.toStdString();
    // Splitting on ',' is enough here, because no case text contains a comma.
    const QStringList shown = lines[1].split(QLatin1Char(','));
    // The column count is checked first, so a merged or dropped column fails before any case is
    // compared.
    ASSERT_EQ(shown.size(), expected.size()) << lines[1].toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(shown[i], expected[i]) << "case " << i << " \"" << cases[i].text << "\" format "
                                         << int(cases[i].format);
}

// The list's columns style their numbers, each column one way for all its cells: amounts always
// with two decimals, tax codes whole, texts as they are; the upload and download indexes are
// identifiers and stay texts, whatever they read as. No cell carries a style of its own, and the
// values stay as they are.
TEST_F(OdsTest, ListColumnsShowAmountsWithTwoDecimalsAndCodesWhole)
{
    // Three invoices. Their upload and download indexes are digit texts, "1.50" and "0.10", or
    // NULL, and their totals are 0, 1500 and 0.5.
    dm.db.Execute(QStringLiteral(
        "insert into facturi (id, tip, cif, cifcl, data_f, numar_f, idincarcare, id_anaf, sters, partener, total0, "
        "status) values (1, 0, 1234567890123, 87654321, '2024-03-17', 'FCT-ȘTEFĂNEȘTI-0000000012', '5012345601', "
        "'3000000001', 0, 'Ștefănescu SRL', 0, 1), (2, 0, 1234567890123, 12, '2024-03-16', '0012345', '5012345602', "
        "NULL, 0, 'Beta', 1500, 1), (3, 0, 1234567890123, 12, '2024-03-15', 'FV 3', '1.50', '0.10', 0, 'Gama', 0.5, "
        "1)"));
    dm.qFacturi.Refresh();
    const QString target = Target(QStringLiteral("Lista.ods"));
    // Uses the list's own field, title and format choices, so the check follows them.
    ASSERT_TRUE(ExportDatasetToOds(dm, target, &dm.qFacturi, OdsExportFields(), OdsExportTitles(InvoiceListKind::Sent),
                                   nullptr, OdsExportFormats()));

    auto content = ZipXml(target, QStringLiteral("content.xml"));
    const pugi::xml_node table =
        content->child("office:document-content").child("office:body").child("office:spreadsheet").child("table:table");
    QStringList columns;
    // Each column's default cell style: "ce1" for columns 2 and 3, "ce2" for columns 9 to 18,
    // "Default" for the rest.
    for (const pugi::xml_node& column : table.children("table:table-column"))
        columns << Attr(column, "table:default-cell-style-name");
    EXPECT_EQ(columns, QStringList({"Default", "Default", "ce1", "ce1", "Default", "Default", "Default", "Default",
                                    "Default", "ce2", "ce2", "ce2", "ce2", "ce2", "ce2", "ce2", "ce2", "ce2", "ce2"}));
    // No cell carries a style of its own. The look comes only from the columns.
    EXPECT_EQ(ZipPart(target, QStringLiteral("content.xml")).count("<table:table-cell table:style-name"), 0);
    const std::vector<QStringList> cells = TableCells(*content);
    ASSERT_EQ(cells.size(), 4u);
    // Column 12 keeps the raw values 0, 1500 and 0.5. The CSV lines below show them as 0.00,
    // 1500.00 and 0.50 through the ce2 column style.
    EXPECT_EQ(cells[1].value(12), QStringLiteral("float|0|0"));
    EXPECT_EQ(cells[2].value(12), QStringLiteral("float|1500|1500"));
    EXPECT_EQ(cells[3].value(12), QStringLiteral("float|0.5|0.5"));

    QString error;
    const QStringList lines = LibreOfficeCsvLines(target, &error);
    // A header and three invoice lines.
    ASSERT_EQ(lines.size(), 4) << error.toStdString();
    EXPECT_EQ(lines[1],
              QStringLiteral("\"2024-03-17\",\"FCT-ȘTEFĂNEȘTI-0000000012\",1234567890123,87654321,\"\",\"\","
                             "\"5012345601\",\"3000000001\",\"Ștefănescu SRL\",0.00,0.00,0.00,0.00,0.00,0.00,0.00,"
                             "0.00,0.00,0.00"));
    EXPECT_EQ(lines[2],
              QStringLiteral("\"2024-03-16\",\"0012345\",1234567890123,12,\"\",\"\",\"5012345602\",\"\",\"Beta\","
                             "1500.00,1500.00,0.00,1500.00,0.00,0.00,0.00,0.00,0.00,0.00"));
    // "1.50" and "0.10" stay quoted texts in the index columns, while 0.5 shows as 0.50 in the ce2
    // columns.
    EXPECT_EQ(lines[3],
              QStringLiteral("\"2024-03-15\",\"FV 3\",1234567890123,12,\"\",\"\",\"1.50\",\"0.10\",\"Gama\",0.50,0.50,"
                             "0.00,0.50,0.00,0.00,0.00,0.00,0.00,0.00"));
}

// The largest values a user has (13-digit tax codes, totals of 9,999,999,999.99 and their
// negatives) read and print whole: never in exponent form, never rounded, never "###" in their
// columns. The stored values and their types stay as they were.
TEST_F(OdsTest, LargestValuesReadAndPrintWhole)
{
    // Thirteen-digit tax codes, a ten-digit index, and totals of 9999999999.99 and its negative.
    // The third invoice holds small values as a contrast.
    dm.db.Execute(QStringLiteral(
        "insert into facturi (id, tip, cif, cifcl, data_f, numar_f, idincarcare, sters, partener, total0, status) "
        "values (1, 0, 1234567890123, 9999999999999, '2026-12-31', 'FCT-1', '9999999999', 0, 'Alfa SRL', "
        "9999999999.99, 1), (2, 0, 1234567890123, 4000000000001, '2026-12-30', 'FCT-2', '5012345623', 0, 'Beta SRL', "
        "-9999999999.99, 1), (3, 0, 1234567890123, 12, '2026-12-29', 'FCT-3', '5', 0, 'Gama SRL', 0.5, 1)"));
    dm.qFacturi.Refresh();
    const QString target = Target(QStringLiteral("Mari.ods"));
    const QStringList fields = {"cif", "cifcl", "idincarcare", "total0", "total"};
    using F = OdsNumberFormat;
    // Whole for the three codes, Amount for both totals.
    ASSERT_TRUE(ExportDatasetToOds(dm, target, &dm.qFacturi, fields, {}, nullptr,
                                   {F::Whole, F::Whole, F::Whole, F::Amount, F::Amount}));

    // What is stored: float cells with the values as the list has them.
    auto content = ZipXml(target, QStringLiteral("content.xml"));
    const std::vector<QStringList> cells = TableCells(*content);
    ASSERT_EQ(cells.size(), 4u);
    // Every cell is a float, with the value and text as the list holds them and no rounding.
    EXPECT_EQ(cells[1], QStringList({"float|1234567890123|1234567890123", "float|9999999999999|9999999999999",
                                     "float|9999999999|9999999999", "float|9999999999.99|9999999999.99",
                                     "float|9999999999.99|9999999999.99"}));
    EXPECT_EQ(cells[2].value(3), QStringLiteral("float|-9999999999.99|-9999999999.99"));

    // What a reader shows.
    QString error;
    const QStringList lines = LibreOfficeCsvLines(target, &error);
    ASSERT_EQ(lines.size(), 4) << error.toStdString();
    // Read back, no value is in exponent form, and amounts keep two decimals.
    EXPECT_EQ(lines[1], QStringLiteral("1234567890123,9999999999999,9999999999,9999999999.99,9999999999.99"));
    EXPECT_EQ(lines[2], QStringLiteral("1234567890123,4000000000001,5012345623,-9999999999.99,-9999999999.99"));
    EXPECT_EQ(lines[3], QStringLiteral("1234567890123,12,5,0.50,0.50"));

    // What it prints: every value whole in its column.
    const QString work = home.Path(QStringLiteral("office"));
    ConvertWithOffice({target}, QStringLiteral("pdf"), work);
    const QString pdf = work + QStringLiteral("/out/Mari.pdf");
    ASSERT_TRUE(QFileInfo::exists(pdf));
    QProcess text;
    // pdftotext -layout writes the page text to standard output, in the layout it is printed with.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // Waits up to 120 s for the conversion tool.
    ASSERT_TRUE(text.waitForFinished(120000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    // '#' would mean a value too wide for its column, and "E+" a value shown in exponent form.
    EXPECT_FALSE(printed.contains(QLatin1Char('#'))) << qPrintable(printed);
    EXPECT_FALSE(printed.contains(QStringLiteral("E+"))) << qPrintable(printed);
    for (const char* value :
         {"1234567890123", "9999999999999", "4000000000001", "9999999999", "-9999999999.99", "0.50"})
        EXPECT_TRUE(printed.contains(QString::fromLatin1(value))) << value << "\n" << qPrintable(printed);
    // "9999999999.99" appears four times: twice in row 1, and twice inside "-9999999999.99" in row
    // 2.
    EXPECT_EQ(printed.count(QStringLiteral("9999999999.99")), 4) << qPrintable(printed);
}

// Every package goes through the one zip writer, in the form of its package: the list's quick form
// or the small form of the preview's packages. Each entry reads back whole, stored or deflated,
// and carries its form's stamps (flags, time, mode), which are part of the file's bytes.
TEST(ZipWriter, EntriesReadBackWholeWithTheStampsOfTheirForm)
{
    // A fixed clock makes the time stamped on entries that are not files predictable.
    Clock::SetNowForTesting(QDateTime(QDate(2024, 5, 1), QTime(10, 0, 7)));
    TestHome home;
    // A meta part of 5000 lines, large enough to deflate, written to disk so AddFile can take it
    // from a file.
    const QString part = home.Path(QStringLiteral("meta.xml"));
    QByteArray meta;
    for (int i = 0; i < 5000; ++i)
        meta += QStringLiteral("<meta:generator>\u0218tef\u0103nescu %1</meta:generator>").arg(i).toUtf8();
    TestHome::WriteFile(part, meta);
    {
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime(QDate(2023, 7, 4), QTime(13, 14, 17)), QFileDevice::FileModificationTime));
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QByteArray mimetype = "application/vnd.oasis.opendocument.spreadsheet";
    // A picture with long runs of 'x' and NUL bytes, written in two pieces below to test streamed
    // writing.
    const QByteArray picture = QByteArray(300000, 'x') + QByteArray(1000, '\0');
    // A name that is not ASCII, so the UTF-8 name flag is exercised.
    const QString pictureName = QStringLiteral("Pictures/\u0218tampil\u0103.png");

    // Each form's expected stamps per entry: flags in hex, method (8 deflate, 0 stored),
    // modification time, and Unix mode in octal.
    const struct
    {
        const char* name;
        ZipStreamWriter::Form form;
        QStringList stamps; // per entry: flags, method, time, mode
    } cases[] = {
        {"quick",
         ZipStreamWriter::kFast,
         {"0800 8 2024-05-01 10:00:06 100644", "0800 0 2024-05-01 10:00:06 100644",
          "0800 8 2024-05-01 10:00:06 100644"}},
        // A file's entry takes the file's time and mode.
        {"small",
         ZipStreamWriter::kSmall,
         {"0002 8 2023-07-04 13:14:16 100600", "0000 0 2024-05-01 10:00:06 100666",
          "0802 8 2024-05-01 10:00:06 100666"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = home.Path(QString::fromLatin1(c.name) + QStringLiteral(".zip"));
        ZipStreamWriter zip(target, c.form);
        zip.AddFile(QStringLiteral("meta.xml"), part);
        // The third argument stores mimetype without compression, which is why its method is 0.
        zip.AddBytes(QStringLiteral("mimetype"), mimetype, true);
        zip.BeginEntry(pictureName);
        // Writes the picture in two pieces of 1000 and 300000 bytes. They must join into one entry
        // with the right size and checksum.
        zip.Write(picture.left(1000));
        zip.Write(picture.mid(1000));
        zip.EndEntry();
        // A file that does not exist adds no entry and throws nothing. Three entries remain.
        zip.AddFile(QStringLiteral("absent.xml"), home.Path(QStringLiteral("absent.xml")));
        zip.Finish();

        QString error;
        // ZipLayout reads the raw headers, so flags and method are checked as they lie in the
        // file.
        const std::optional<ZipLayout> layout = ZipLayout::Read(target, error);
        ASSERT_TRUE(layout) << error.toStdString();
        ASSERT_EQ(layout->Entries().size(), 3u);
        int code = 0;
        zip_t* archive = zip_open(QFile::encodeName(target).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        ASSERT_NE(archive, nullptr) << code;
        QStringList stamps;
        for (size_t i = 0; i < layout->Entries().size(); ++i) {
            // An empty string from CheckEntry means the entry's data matched its headers.
            EXPECT_EQ(layout->CheckEntry(i), QString());
            const ZipLayout::Entry& entry = layout->Entries()[i];
            zip_stat_t stat;
            zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            // For Unix, the upper 16 bits of the external attributes hold the file mode, which is
            // printed in octal.
            zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes);
            EXPECT_EQ(system, ZIP_OPSYS_UNIX);
            stamps << QStringLiteral("%1 %2 %3 %4")
                          .arg(entry.flags, 4, 16, QLatin1Char('0'))
                          .arg(entry.method)
                          .arg(
                              QDateTime::fromSecsSinceEpoch(stat.mtime).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                          .arg(attributes >> 16, 0, 8);
        }
        zip_close(archive);
        EXPECT_EQ(stamps, c.stamps);
        // Entry names come back in the order they were added, the non-ASCII name included.
        EXPECT_EQ(ZipEntries(target), QStringList({"meta.xml", "mimetype", pictureName}));
        EXPECT_EQ(ZipPart(target, QStringLiteral("meta.xml")), meta);
        EXPECT_EQ(ZipPart(target, QStringLiteral("mimetype")), mimetype);
        EXPECT_EQ(ZipPart(target, pictureName), picture);
        // Stored means as it is, right after its header.
        EXPECT_TRUE(TestHome::ReadFile(target).contains("mimetype" + mimetype));
    }

    // A failure names the archive, and gives its cause alone to a caller that words it itself.
    const QString gone = home.Path(QStringLiteral("disparut/a.zip"));
    try {
        // The constructor already throws when the archive's folder does not exist.
        ZipStreamWriter zip(gone, ZipStreamWriter::kSmall);
        ADD_FAILURE() << "expected an error";
    } catch (const OdsExportError& e) {
        EXPECT_FALSE(e.Reason().isEmpty());
        // what() gives the fixed text, the path, ": " and the cause. Reason() alone gives the
        // cause to a caller that words the message itself.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Eroare export!!!\nNu se poate scrie fisierul ") + gone +
                                                   QStringLiteral(": ") + e.Reason());
    }
    // Restores the real clock for the tests that follow.
    Clock::ResetForTesting();
}

} // namespace
