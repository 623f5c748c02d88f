/*
 * Exercises ParseInvoiceXml and DigitsToNumber with fixture files and with invoices built on the
 * fly. Each parse is checked on three outputs: the summary record it returns, the text left in
 * dm.LastError, and the rows it adds to the log table. The InvoiceParserTest fixture builds a test
 * home, a recording shell and a Tdm over both. WriteInvoice, Subtotal and Percent assemble a
 * complete invoice whose only variable parts are its type code and its first TaxTotal, and Write
 * stores arbitrary bytes under the home's in directory. ErrorRows reads back the unlisted-error
 * log rows, so a test can count what one parse logged by comparing the counts before and after.
 */
#include "efactura/invoiceparser.h"

#include <limits>
#include <vector>

#include <QFile>
#include <QRegularExpression>
#include <QStringConverter>

#include <gtest/gtest.h>

#include "common/ublnamespaces.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "support/qtprint.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "support/ublfixture.h"

namespace {

// Expected start of every file-level error. Tests compare exact texts built as this prefix plus a
// reason, and the trailing newline separates the two.
const QString kFileError = QStringLiteral("Eroare fisier xml!\n");
// Namespace URIs as QStrings, used to write xmlns declarations and to rebind prefixes. The
// namespace tests expect components to be recognised by these URIs whatever prefix carries them.
const QString kCac = QString::fromLatin1(kUblAggregateNs);
const QString kCbc = QString::fromLatin1(kUblBasicNs);

// The fixture members below are used by every parser test. Log rows and files written through dm
// and home stay for the whole test, so counts taken inside loops are differences, not totals.
class InvoiceParserTest : public ::testing::Test
{
protected:
    TestHome home;
    RecordingShell shell;
    // Declared after home and shell because members are initialised in declaration order and this
    // initialiser reads both of them. Moving it above them would pass Tdm a shell and a root path
    // that are not yet constructed.
    Tdm dm{{}, shell, home.Root()};

    // Returns the tip column of every log row filed under LogCategory::ErrorUnlisted, ordered by
    // rowid so the texts come back in the order they were written. FallbacksLogEveryMissedPath
    // relies on that order.
    QStringList ErrorRows()
    {
        QStringList texts;
        for (const SqlRow& row : dm.db.Select(QStringLiteral("select tip from log where acces=:acces order by rowid"),
                                              {{QStringLiteral("acces"), LogCategory::ErrorUnlisted}}))
            texts << row.Value(QStringLiteral("tip")).toString();
        return texts;
    }

    // Stores the bytes under in/ in the test home and returns the full path. Tests reuse names
    // such as ns.xml and bad.xml from one loop iteration to the next.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.Path(QStringLiteral("in/") + name);
        TestHome::WriteFile(path, bytes);
        return path;
    }

    // A complete invoice whose first TaxTotal holds `subtotals`.
    QString WriteInvoice(const QString& subtotals, const QString& typeCode = QStringLiteral("380"))
    {
        // The placeholders are filled by number, not position: %1 and %2 the cac and cbc URIs, %3
        // the type code, %4 the subtotals. The TaxTotal's own TaxAmount is fixed at 0 RON, and
        // only subtotals add to the sums.
        const QString xml = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns=")" TIVRA_UBL_NS("Invoice-2") R"(" xmlns:cac="%1" xmlns:cbc="%2">
  <cbc:ID>T-1</cbc:ID><cbc:IssueDate>2026-12-01</cbc:IssueDate><cbc:InvoiceTypeCode>%3</cbc:InvoiceTypeCode>
  <cac:AccountingSupplierParty><cac:Party><cac:PartyTaxScheme><cbc:CompanyID>RO1</cbc:CompanyID></cac:PartyTaxScheme><cac:PartyLegalEntity><cbc:RegistrationName>F</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingSupplierParty>
  <cac:AccountingCustomerParty><cac:Party><cac:PartyTaxScheme><cbc:CompanyID>2</cbc:CompanyID></cac:PartyTaxScheme><cac:PartyLegalEntity><cbc:RegistrationName>C</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingCustomerParty>
  <cac:TaxTotal><cbc:TaxAmount currencyID="RON">0</cbc:TaxAmount>%4</cac:TaxTotal>
</Invoice>)")
                                .arg(kCac, kCbc, typeCode, subtotals);
        return Write(QStringLiteral("generated.xml"), xml.toUtf8());
    }
};

// Builds one TaxSubtotal in category S. %4 is the currency attribute, placed inside the
// TaxableAmount tag and written with its leading space. Passing an empty string drops the
// attribute, and TaxAmount never carries one. Passing an empty percentElement leaves the category
// without a Percent.
QString Subtotal(const QString& taxable, const QString& tax, const QString& percentElement,
                 const QString& currency = QStringLiteral(R"( currencyID="RON")"))
{
    return QStringLiteral(
               "<cac:TaxSubtotal><cbc:TaxableAmount%4>%1</cbc:TaxableAmount><cbc:TaxAmount>%2</cbc:TaxAmount>"
               "<cac:TaxCategory><cbc:ID>S</cbc:ID>%3</cac:TaxCategory></cac:TaxSubtotal>")
        .arg(taxable, tax, percentElement, currency);
}

QString Percent(const QString& text)
{
    return QStringLiteral("<cbc:Percent>%1</cbc:Percent>").arg(text);
}

// The seven money fields in one fixed order, which the brace initialisers in every case table
// follow: total0, vftva19, vtva19, vftva9, vtva9, vftva5, vtva5.
struct Amounts
{
    double total0, vftva19, vtva19, vftva9, vtva9, vftva5, vtva5;
};

// Uses EXPECT rather than ASSERT so that every mismatching field of a case is reported. The where
// label tells which case failed.
void ExpectAmounts(const _ret_fact& r, const Amounts& a, const std::string& where)
{
    EXPECT_DOUBLE_EQ(r.total0, a.total0) << where;
    EXPECT_DOUBLE_EQ(r.vftva19, a.vftva19) << where;
    EXPECT_DOUBLE_EQ(r.vtva19, a.vtva19) << where;
    EXPECT_DOUBLE_EQ(r.vftva9, a.vftva9) << where;
    EXPECT_DOUBLE_EQ(r.vtva9, a.vtva9) << where;
    EXPECT_DOUBLE_EQ(r.vftva5, a.vftva5) << where;
    EXPECT_DOUBLE_EQ(r.vtva5, a.vtva5) << where;
}

// ---------------------------------------------------------------- well-formed documents

TEST_F(InvoiceParserTest, FixturesGiveTheirSummaries)
{
    // One fixture file and the full summary it must yield. The two tax codes are compared as
    // numbers, and the rest are UTF-8 literals converted before comparison.
    struct Case
    {
        const char* file;
        qint64 cif, cifcl;
        const char *data_f, *numar_f, *cod, *furnizor, *client, *moneda;
        Amounts amounts;
        int errorRows; // lookups that failed on the way, also when a fallback succeeded
    };
    // The same invoice saved in a single-byte encoding: the names keep their letters.
    const auto singleByte = [](const char* file) {
        return Case{file,
                    12345678,
                    87654321,
                    "2026-11-30",
                    "FCT-CE",
                    "380",
                    "Ţesătoria Şcoala Łódź Šikić",
                    "Client Test SA",
                    "RON",
                    {0, 100, 19, 0, 0, 0, 0},
                    0};
    };
    // Amounts for invoice_380.xml: 50 at 0 %, 100 taxable with 9 tax at 9 %, and two 19 %
    // subtotals summing to 1010.5 and 192. For creditnote_381.xml, every positive amount comes out
    // negated.
    const std::vector<Case> cases = {
        // 19, 9 and 0 %, then a second 19 % subtotal added to the same pair.
        {"invoice_380.xml",
         12345678,
         87654321,
         "2026-11-30",
         "FCT-0042",
         "380",
         "Furnizor Test SRL",
         "Client Test SA",
         "RON",
         {50, 1010.5, 192, 100, 9, 0, 0},
         0},
        // No InvoiceTypeCode; the supplier's code only as "RO 123 456" in PartyIdentification; positive
        // amounts of a credit note are negated.
        {"creditnote_381.xml",
         123456,
         87654321,
         "2026-12-01",
         "CN-7",
         "381",
         "Furnizor Credit SRL",
         "Client Test SA",
         "EUR",
         {0, -200, -38, 0, 0, -20, -1},
         3},
        {"selfbilling_389.xml",
         11111111,
         22222222,
         "2026-10-15",
         "AUTO-5",
         "389",
         "Furnizor Persoana Fizica",
         "Beneficiar Emitent SRL",
         "RON",
         {300, 0, 0, 0, 0, 0, 0},
         1},
        // Only the first TaxTotal (document currency) counts.
        {"two_taxtotals.xml",
         12345678,
         87654321,
         "2026-09-01",
         "EXP-1",
         "380",
         "Furnizor Test SRL",
         "Client Test SA",
         "EUR",
         {0, 100, 19, 0, 0, 0, 0},
         0},
        {"cdata.xml",
         12345678,
         87654321,
         "2026-11-30",
         "F&1<2>",
         "380",
         "Firma <Test> & Fiii",
         "Client & Asociatii",
         "RON",
         {0, 100, 19, 0, 0, 0, 0},
         0},
        // Prefixes other than cac/cbc bound to the same namespaces; IDs of other namespaces are skipped.
        {"other_prefixes.xml",
         12345678,
         87654321,
         "2026-11-30",
         "P-1",
         "380",
         "Furnizor Test SRL",
         "Client Test SA",
         "RON",
         {0, 0, 0, 100, 9, 0, 0},
         0},
        singleByte("windows-1250.xml"),
        singleByte("iso-8859-2.xml"),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The log keeps growing across iterations on the same dm, so each file's rows are counted
        // as the increase over this snapshot.
        const int rowsBefore = int(ErrorRows().size());
        const _ret_fact r = ParseInvoiceXml(dm, FixturePath(QStringLiteral("ubl/") + QLatin1String(c.file)));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(dm.LastError, QString());
        EXPECT_EQ(r.tip, 0);
        EXPECT_EQ(r.cif, c.cif);
        EXPECT_EQ(r.cifcl, c.cifcl);
        EXPECT_EQ(r.data_f, QString::fromUtf8(c.data_f));
        EXPECT_EQ(r.numar_f, QString::fromUtf8(c.numar_f));
        EXPECT_EQ(r.cod, QString::fromUtf8(c.cod));
        EXPECT_EQ(r.nume_furnizor, QString::fromUtf8(c.furnizor));
        EXPECT_EQ(r.nume_client, QString::fromUtf8(c.client));
        EXPECT_EQ(r.moneda, QString::fromUtf8(c.moneda));
        // These fields are expected to stay empty after a parse of a local file.
        EXPECT_TRUE(r.versiune.isEmpty() && r.uit.isEmpty());
        ExpectAmounts(r, c.amounts, c.file);
        // On failure the message prints every logged text joined by '|', so a wrong count shows
        // which lookups failed.
        EXPECT_EQ(ErrorRows().size() - rowsBefore, c.errorRows) << ErrorRows().join(QLatin1Char('|')).toStdString();
    }
}

// Each variant rewrites the same generated invoice so that only namespace syntax differs. Every
// variant must then give the same summary.
TEST_F(InvoiceParserTest, ComponentsAreFoundByNamespaceWhateverTheirPrefix)
{
    // The same invoice written the ways XML tools write namespaces.
    const QString standard = QString::fromUtf8(InvoiceXml(QStringLiteral("NS-1")));
    // The cac and cbc declarations exactly as InvoiceXml writes them on the root. The ASSERT below
    // guards every replace and remove that searches for this text.
    const QString rootDeclarations = QStringLiteral(R"( xmlns:cac="%1" xmlns:cbc="%2")").arg(kCac, kCbc);
    ASSERT_TRUE(standard.contains(rootDeclarations));
    // Rewrites both opening and closing tags. An empty prefix strips cac: or cbc: entirely,
    // leaving bare names that then fall into the default namespace.
    const auto prefixed = [&](QString text, const QString& aggregate, const QString& basic) {
        text.replace(QStringLiteral("<cac:"), QLatin1Char('<') + aggregate);
        text.replace(QStringLiteral("</cac:"), QStringLiteral("</") + aggregate);
        text.replace(QStringLiteral("<cbc:"), QLatin1Char('<') + basic);
        text.replace(QStringLiteral("</cbc:"), QStringLiteral("</") + basic);
        return text;
    };
    QString ns2ns3 = prefixed(standard, QStringLiteral("ns2:"), QStringLiteral("ns3:"));
    ns2ns3.replace(rootDeclarations, QStringLiteral(R"( xmlns:ns2="%1" xmlns:ns3="%2")").arg(kCac, kCbc));
    // Basic components in the default namespace, as JAXB writes them.
    QString defaultBasic = prefixed(standard, QStringLiteral("ns2:"), QString());
    // Makes the basic-components URI the default namespace and moves the aggregates to ns2. The
    // unprefixed Invoice root then also falls in that default namespace, and the case is still
    // expected to parse.
    defaultBasic.replace(QStringLiteral(R"(xmlns=")" TIVRA_UBL_NS("Invoice-2") R"(")") + rootDeclarations,
                         QStringLiteral(R"(xmlns="%1" xmlns:ns2="%2")").arg(kCbc, kCac));
    // Every element declares its own default namespace.
    QString ownDefault = standard;
    ownDefault.remove(rootDeclarations);
    // "<cac:" cannot match inside "</cac:", because there '<' is followed by '/'. That is why the
    // closing tags are stripped separately on the line after the cbc replacement.
    ownDefault.replace(QRegularExpression(QStringLiteral("<cac:(\\w+)")),
                       QStringLiteral(R"(<\1 xmlns="%1")").arg(kCac));
    ownDefault.replace(QRegularExpression(QStringLiteral("<cbc:(\\w+)")),
                       QStringLiteral(R"(<\1 xmlns="%1")").arg(kCbc));
    ownDefault.replace(QRegularExpression(QStringLiteral("</c[ab]c:")), QStringLiteral("</"));
    // The prefixes declared on the elements that use them, not on the root.
    QString inner = standard;
    inner.remove(rootDeclarations);
    // Gives every prefixed opening tag both declarations, so each element declares the namespaces
    // it uses.
    inner.replace(QRegularExpression(QStringLiteral("<(c[ab]c:\\w+)")), QStringLiteral("<\\1") + rootDeclarations);
    // Only the URI counts: a "cbc" element bound elsewhere is not the number.
    QString foreignFirst = ns2ns3;
    // Inserts, ahead of the real number, an ID whose cbc prefix is bound to another URI. The
    // expected number NS-1 shows that only the URI decides which ID is read.
    foreignFirst.replace(QStringLiteral("<ns3:ID>NS-1"),
                         QStringLiteral(R"(<cbc:ID xmlns:cbc="urn:other">WRONG</cbc:ID><ns3:ID>NS-1)"));

    const struct
    {
        const char* what;
        QString xml;
    } cases[] = {
        {"ns2/ns3 on the root", ns2ns3},
        {"basic components in the default namespace", defaultBasic},
        {"default namespace on every element", ownDefault},
        {"declarations on inner elements", inner},
        {"an element of another namespace first", foreignFirst},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards against a rewrite that silently matched nothing and would test the standard form
        // twice.
        ASSERT_NE(c.xml, standard);
        const _ret_fact r = ParseInvoiceXml(dm, Write(QStringLiteral("ns.xml"), c.xml.toUtf8()));
        EXPECT_TRUE(r.ok) << dm.LastError.toStdString();
        EXPECT_EQ(r.numar_f, QStringLiteral("NS-1"));
        EXPECT_EQ(r.data_f, QStringLiteral("2026-11-30"));
        EXPECT_EQ(r.cod, QStringLiteral("380"));
        EXPECT_EQ(r.cif, 12345678);
        EXPECT_EQ(r.cifcl, 87654321);
        EXPECT_EQ(r.nume_furnizor, QStringLiteral("Furnizor"));
        EXPECT_EQ(r.nume_client, QStringLiteral("Client"));
        EXPECT_EQ(r.moneda, QStringLiteral("RON"));
        ExpectAmounts(r, {0, 100, 19, 0, 0, 0, 0}, c.what);
    }

    // The texts keep naming the usual prefixes.
    QString noTaxTotal = ns2ns3;
    // Greedy with DotMatchesEverythingOption, so it removes everything from the first opening
    // TaxTotal to the last closing one.
    noTaxTotal.replace(QRegularExpression(QStringLiteral("<ns2:TaxTotal>.*</ns2:TaxTotal>"),
                                          QRegularExpression::DotMatchesEverythingOption),
                       QString());
    const _ret_fact r = ParseInvoiceXml(dm, Write(QStringLiteral("ns.xml"), noTaxTotal.toUtf8()));
    EXPECT_FALSE(r.ok);
    // Although the file uses ns2, the error still names cac:TaxTotal.
    EXPECT_EQ(dm.LastError, kFileError + QStringLiteral("Elementul cac:TaxTotal lipseste"));
}

TEST_F(InvoiceParserTest, FallbacksLogEveryMissedPath)
{
    // The credit note has no InvoiceTypeCode and gives the supplier's code only in
    // PartyIdentification. It logs three failed lookups even though each fallback succeeds, and
    // they must appear in this order.
    ParseInvoiceXml(dm, FixturePath(QStringLiteral("ubl/creditnote_381.xml")));
    const QStringList rows = ErrorRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].contains(QLatin1String("InvoiceTypeCode")));
    EXPECT_TRUE(rows[1].contains(QLatin1String("PartyTaxScheme")));
    EXPECT_TRUE(rows[2].contains(QLatin1String("PartyLegalEntity")));
}

TEST_F(InvoiceParserTest, Utf16FileIsRead)
{
    QFile fixture(FixturePath(QStringLiteral("ubl/invoice_380.xml")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(fixture.readAll());
    // The declaration and the actual bytes must agree. The BOM written by the encoder marks the
    // little-endian byte order.
    text.replace(QLatin1String("encoding=\"UTF-8\""), QLatin1String("encoding=\"UTF-16\""));
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QString path = Write(QStringLiteral("utf16.xml"), encoder.encode(text));

    const _ret_fact r = ParseInvoiceXml(dm, path);
    EXPECT_TRUE(r.ok) << dm.LastError.toStdString();
    EXPECT_EQ(r.numar_f, QStringLiteral("FCT-0042"));
    EXPECT_DOUBLE_EQ(r.vftva19, 1010.5);
}

// ---------------------------------------------------------------- amounts and rates

TEST_F(InvoiceParserTest, DeclaredEncodingIsFoundHoweverTheDeclarationIsWritten)
{
    QFile fixture(FixturePath(QStringLiteral("ubl/windows-1250.xml")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray original = fixture.readAll();
    // The fixture must begin with exactly this declaration, so that the body after it can be given
    // each alternative declaration below.
    const QByteArray declaration = R"(<?xml version="1.0" encoding="windows-1250"?>)";
    ASSERT_TRUE(original.startsWith(declaration));
    const QByteArray body = original.mid(declaration.size());

    struct Case
    {
        const char* declaration;
        const char* refusedAs; // nullptr: read as windows-1250
    };
    // Accepted cases cover single quotes, whitespace including CR, LF and tab around '=', the
    // aliases CP1250 and X-Cp1250, and an encodingX attribute ahead of the real one. A refused
    // name appears lower-cased in the error.
    const std::vector<Case> cases = {
        {"<?xml version='1.0' encoding='windows-1250'?>", nullptr},
        {"<?xml version=\"1.0\"\n\tencoding \t=\r\n \"CP1250\" standalone=\"yes\"?>", nullptr},
        {"<?xml version=\"1.0\" encodingX=\"1\" encoding=\"X-Cp1250\"?>", nullptr},
        {"<?xml version=\"1.0\" encoding = 'EBCDIC-XYZ' ?>", "ebcdic-xyz"},
        {"<?xml version=\"1.0\" encoding=\"Latin-9\"?>", "latin-9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        const _ret_fact r = ParseInvoiceXml(dm, Write(QStringLiteral("declared.xml"), c.declaration + body));
        if (c.refusedAs) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(dm.LastError,
                      kFileError + QStringLiteral("Codificare necunoscuta: ") + QLatin1String(c.refusedAs));
        } else {
            EXPECT_TRUE(r.ok) << dm.LastError.toStdString();
            EXPECT_EQ(r.nume_furnizor, QStringLiteral("Ţesătoria Şcoala Łódź Šikić"));
        }
    }

    // Only the declaration names the encoding: the same words after it change nothing.
    QFile utf8(FixturePath(QStringLiteral("ubl/invoice_380.xml")));
    ASSERT_TRUE(utf8.open(QIODevice::ReadOnly));
    QByteArray commented = utf8.readAll();
    // Puts an encoding= text in a comment right after the declaration. The parse must still read
    // the file as UTF-8.
    commented.replace("?>", "?><!-- encoding=\"EBCDIC-XYZ\" -->");
    const _ret_fact r = ParseInvoiceXml(dm, Write(QStringLiteral("comment.xml"), commented));
    EXPECT_TRUE(r.ok) << dm.LastError.toStdString();
    EXPECT_EQ(r.nume_furnizor, QStringLiteral("Furnizor Test SRL"));
}

TEST_F(InvoiceParserTest, RatesLandInTheirColumns)
{
    struct Case
    {
        const char* percent; // nullptr: no Percent element
        Amounts amounts;     // for a taxable amount of 100 and a tax amount of 7
    };
    // With taxable 100 and tax 7, 8.5 lands with 9 and 4.5 with 5, while 0.4 lands in total0 but
    // 0.5 lands with 19. So the columns follow the nearest whole rate with halves going up, and
    // any other nonzero rate, -5 included, lands with 19. " 9 " is trimmed. "19,00", "abc", the
    // overflowing "1e400" and a missing Percent all count as zero.
    const std::vector<Case> cases = {
        {"19.00", {0, 100, 7, 0, 0, 0, 0}}, {"19", {0, 100, 7, 0, 0, 0, 0}},    {"21", {0, 100, 7, 0, 0, 0, 0}},
        {"11", {0, 100, 7, 0, 0, 0, 0}},    {"9", {0, 0, 0, 100, 7, 0, 0}},     {"8.5", {0, 0, 0, 100, 7, 0, 0}},
        {"5", {0, 0, 0, 0, 0, 100, 7}},     {"4.5", {0, 0, 0, 0, 0, 100, 7}},   {"0.4", {100, 0, 0, 0, 0, 0, 0}},
        {"0.5", {0, 100, 7, 0, 0, 0, 0}},   {"0", {100, 0, 0, 0, 0, 0, 0}},     {"-5", {0, 100, 7, 0, 0, 0, 0}},
        {" 9 ", {0, 0, 0, 100, 7, 0, 0}},   {"19,00", {100, 0, 0, 0, 0, 0, 0}}, {"abc", {100, 0, 0, 0, 0, 0, 0}},
        {"1e400", {100, 0, 0, 0, 0, 0, 0}}, {nullptr, {100, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const QString percent = c.percent ? Percent(QLatin1String(c.percent)) : QString();
        const _ret_fact r =
            ParseInvoiceXml(dm, WriteInvoice(Subtotal(QStringLiteral("100"), QStringLiteral("7"), percent)));
        EXPECT_TRUE(r.ok) << c.percent;
        ExpectAmounts(r, c.amounts, c.percent ? c.percent : "no Percent");
    }
}

// Worked through: "1,5" stops the first subtotal before anything is added, so its 7 is lost too.
// The second subtotal adds its 40 to vftva9 before "n/a" stops it. The third adds 60 and 3 in
// full.
TEST_F(InvoiceParserTest, UnreadableAmountsStopTheirSubtotalOnly)
{
    const QString subtotals = Subtotal(QStringLiteral("1,5"), QStringLiteral("7"), Percent(QStringLiteral("19"))) +
                              Subtotal(QStringLiteral("40"), QStringLiteral("n/a"), Percent(QStringLiteral("9"))) +
                              Subtotal(QStringLiteral("60"), QStringLiteral("3"), Percent(QStringLiteral("5")));
    const _ret_fact r = ParseInvoiceXml(dm, WriteInvoice(subtotals));
    EXPECT_TRUE(r.ok);
    ExpectAmounts(r, {0, 0, 0, 40, 0, 60, 3}, "mixed");
    EXPECT_TRUE(ErrorRows().isEmpty()); // the amount loop logs nothing
}

// The expected currency is the one from the last subtotal. A subtotal without currencyID here
// yields RON, the currency of the TaxTotal amount that WriteInvoice writes, while no subtotal at
// all leaves moneda empty.
TEST_F(InvoiceParserTest, CurrencyIsThatOfTheLastSubtotal)
{
    struct Case
    {
        QString subtotals;
        const char* moneda;
    };
    const std::vector<Case> cases = {
        {Subtotal(QStringLiteral("1"), QStringLiteral("0"), Percent(QStringLiteral("0")),
                  QStringLiteral(R"( currencyID="EUR")")) +
             Subtotal(QStringLiteral("1"), QStringLiteral("0"), Percent(QStringLiteral("0")),
                      QStringLiteral(R"( currencyID="USD")")),
         "USD"},
        {Subtotal(QStringLiteral("1"), QStringLiteral("0"), Percent(QStringLiteral("0")),
                  QStringLiteral(R"( currencyID="EUR")")) +
             Subtotal(QStringLiteral("1"), QStringLiteral("0"), Percent(QStringLiteral("0")), QString()),
         "RON"},
        {QString(), ""},
    };
    for (const Case& c : cases) {
        const _ret_fact r = ParseInvoiceXml(dm, WriteInvoice(c.subtotals));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.moneda, QLatin1String(c.moneda));
    }
}

// Each case replaces the whole TaxTotal of a generated invoice. Only the first TaxTotal that has
// subtotals supplies the amounts and currency; a later one, even with subtotals, is ignored.
TEST_F(InvoiceParserTest, AmountsComeFromTheFirstTaxTotalWithSubtotals)
{
    // An EUR invoice also states its tax in the accounting currency, as a TaxTotal without
    // subtotals, before or after the document-currency one.
    const QString accounting =
        QStringLiteral(R"(<cac:TaxTotal><cbc:TaxAmount currencyID="RON">94.50</cbc:TaxAmount></cac:TaxTotal>)");
    const QString document = QStringLiteral(R"(<cac:TaxTotal><cbc:TaxAmount currencyID="EUR">19</cbc:TaxAmount>)") +
                             Subtotal(QStringLiteral("100"), QStringLiteral("19"), Percent(QStringLiteral("19")),
                                      QStringLiteral(R"( currencyID="EUR")")) +
                             QStringLiteral("</cac:TaxTotal>");
    const QString other = QStringLiteral(R"(<cac:TaxTotal><cbc:TaxAmount currencyID="RON">9</cbc:TaxAmount>)") +
                          Subtotal(QStringLiteral("100"), QStringLiteral("9"), Percent(QStringLiteral("9"))) +
                          QStringLiteral("</cac:TaxTotal>");
    const struct
    {
        const char* what;
        QString taxTotals;
        const char* moneda;
        Amounts amounts;
    } cases[] = {
        {"accounting currency first", accounting + document, "EUR", {0, 100, 19, 0, 0, 0, 0}},
        {"accounting currency last", document + accounting, "EUR", {0, 100, 19, 0, 0, 0, 0}},
        {"two with subtotals: the first", document + other, "EUR", {0, 100, 19, 0, 0, 0, 0}},
        {"none with subtotals", accounting + accounting, "", {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from an invoice with an empty TaxTotal and replaces that single block. Because
        // the template has only one TaxTotal, the greedy match removes just it.
        QString xml = QString::fromUtf8(TestHome::ReadFile(WriteInvoice(QString())));
        xml.replace(QRegularExpression(QStringLiteral("<cac:TaxTotal>.*</cac:TaxTotal>"),
                                       QRegularExpression::DotMatchesEverythingOption),
                    c.taxTotals);
        const _ret_fact r = ParseInvoiceXml(dm, Write(QStringLiteral("totals.xml"), xml.toUtf8()));
        EXPECT_TRUE(r.ok) << dm.LastError.toStdString();
        EXPECT_EQ(r.moneda, QLatin1String(c.moneda));
        ExpectAmounts(r, c.amounts, c.what);
    }
}

TEST_F(InvoiceParserTest, CreditNoteTypeNegatesOnlyPositiveAmounts)
{
    // In a 381 document, -100 and -19 stay as they are, while 50 and 4.5 become -50 and -4.5. An
    // amount is negated only when positive, so a credit note already written with minus signs is
    // not flipped back.
    const QString subtotals = Subtotal(QStringLiteral("-100"), QStringLiteral("-19"), Percent(QStringLiteral("19"))) +
                              Subtotal(QStringLiteral("50"), QStringLiteral("4.5"), Percent(QStringLiteral("9")));
    const _ret_fact r = ParseInvoiceXml(dm, WriteInvoice(subtotals, QStringLiteral("381")));
    ExpectAmounts(r, {0, -100, -19, -50, -4.5, 0, 0}, "381");

    // Only the exact code negates.
    const _ret_fact other = ParseInvoiceXml(dm, WriteInvoice(subtotals, QStringLiteral(" 381")));
    ExpectAmounts(other, {0, -100, -19, 50, 4.5, 0, 0}, "' 381'");
}

// ---------------------------------------------------------------- structure and file errors

TEST_F(InvoiceParserTest, MissingPartsGiveTheirTexts)
{
    struct Case
    {
        QString path;
        QString lastErrorStart;
        const char* mustNotContain;
    };
    // Only the start of LastError is compared, because more text may follow the first reason.
    const std::vector<Case> cases = {
        // The number missing reports the date's text although the date was read.
        {FixturePath(QStringLiteral("ubl/missing_id.xml")),
         QStringLiteral("\nEroare structura fisier xml eFactura (data factura)!\nElementul cbc:ID lipseste"), nullptr},
        // The file error replaces the customer's text gathered before it.
        {FixturePath(QStringLiteral("ubl/no_taxtotal_no_customer.xml")),
         kFileError + QStringLiteral("Elementul cac:TaxTotal lipseste"), "CIF client"},
        {FixturePath(QStringLiteral("ubl/not_xml.xml")), kFileError, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const _ret_fact r = ParseInvoiceXml(dm, c.path);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(dm.LastError.startsWith(c.lastErrorStart)) << dm.LastError.toStdString();
        if (c.mustNotContain) {
            EXPECT_FALSE(dm.LastError.contains(QLatin1String(c.mustNotContain)));
        }
    }
    // Fields read before the missing TaxTotal keep their values.
    const _ret_fact r = ParseInvoiceXml(dm, FixturePath(QStringLiteral("ubl/no_taxtotal_no_customer.xml")));
    EXPECT_EQ(r.numar_f, QStringLiteral("FCT-9"));
    EXPECT_EQ(r.cif, 12345678);
}

TEST_F(InvoiceParserTest, StructureErrorsAreGatheredInOrder)
{
    // Has no type code, parties, date, number or TaxTotal amount. The one subtotal has an empty
    // category and therefore no Percent, so its 10 goes to total0 even though ok is false.
    const QString xml = QStringLiteral(R"(<Invoice xmlns:cac="%1" xmlns:cbc="%2">
<cac:TaxTotal><cac:TaxSubtotal><cbc:TaxableAmount>10</cbc:TaxableAmount><cac:TaxCategory/></cac:TaxSubtotal></cac:TaxTotal>
</Invoice>)")
                            .arg(kCac, kCbc);
    const _ret_fact r = ParseInvoiceXml(dm, Write(QStringLiteral("bare.xml"), xml.toUtf8()));
    EXPECT_FALSE(r.ok);
    const QStringList texts = {
        QStringLiteral("\nEroare structura fisier xml eFactura (InvoiceTypeCode)!\n"),
        QStringLiteral("Eroare structura fisier xml eFactura (CIF furnizor)!\n"),
        QStringLiteral("\nEroare structura fisier xml eFactura (CIF client)!\n"),
        QStringLiteral("\nEroare structura fisier xml eFactura (data factura)!\n"),
        QStringLiteral("\nEroare structura fisier xml eFactura (data factura)!\n"),
    };
    // Each text is searched for from the end of the previous match. The repeated date text must
    // therefore occur twice, in that order, without overlapping.
    qsizetype at = 0;
    for (const QString& text : texts) {
        const qsizetype found = dm.LastError.indexOf(text, at);
        ASSERT_GE(found, at) << text.toStdString();
        at = found + text.size();
    }
    EXPECT_DOUBLE_EQ(r.total0, 10);
    // Type code 2 + supplier 3 + supplier name + customer 3 + customer name + date + number.
    EXPECT_EQ(ErrorRows().size(), 12);
}

TEST_F(InvoiceParserTest, SubtotalWithoutCategoryIsAFileErrorKeepingEarlierSums)
{
    const QString subtotals =
        Subtotal(QStringLiteral("100"), QStringLiteral("19"), Percent(QStringLiteral("19"))) +
        QStringLiteral("<cac:TaxSubtotal><cbc:TaxableAmount>5</cbc:TaxableAmount></cac:TaxSubtotal>");
    // With code 381 the first subtotal is negated before the second, which lacks TaxCategory,
    // raises the file error. Sums already made are kept, and exactly one log row is written.
    const _ret_fact r = ParseInvoiceXml(dm, WriteInvoice(subtotals, QStringLiteral("381")));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(dm.LastError, kFileError + QStringLiteral("Elementul cac:TaxCategory lipseste"));
    ExpectAmounts(r, {0, -100, -19, 0, 0, 0, 0}, "negated although not ok");
    EXPECT_EQ(ErrorRows().size(), 1);
}

TEST_F(InvoiceParserTest, MissingFileGivesAnEmptyRecordSilently)
{
    // Seeded so the test can show that every parse clears LastError, even when the path is
    // missing, is a directory or is empty.
    dm.LastError = QStringLiteral("left over");
    for (const QString& path : {home.Path(QStringLiteral("nope.xml")), home.Root(), QString()}) {
        const _ret_fact r = ParseInvoiceXml(dm, path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(dm.LastError, QString());
        EXPECT_EQ(r.cif, 0);
        EXPECT_TRUE(r.cod.isEmpty());
    }
    EXPECT_TRUE(ErrorRows().isEmpty());
}

// ---------------------------------------------------------------- hostile and broken files

TEST_F(InvoiceParserTest, BrokenAndHostileFilesAreRefusedWithAReason)
{
    QFile fixture(FixturePath(QStringLiteral("ubl/invoice_380.xml")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray invoice = fixture.readAll();

    // A readable file the external entity below points at. The checks ensure its text never
    // reaches the error or the supplier name.
    const QString secretPath = Write(QStringLiteral("secret.txt"), "TOP-SECRET-4711");
    QByteArray binary;
    // 37 is odd, so (i * 37) & 0xFF runs through all 256 byte values, each 16 times in 4096 bytes.
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 37) & 0xFF));
    QByteArray huge = invoice;
    // Inserts 11 MiB of spaces before the first cbc:ID, pushing the file past the 10 MB limit
    // named in the expected reason while keeping the XML well-formed.
    huge.insert(huge.indexOf("<cbc:ID>"), QByteArray(int(11 * 1024 * 1024), ' '));
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE Invoice [\n<!ENTITY lol \"lol\">\n";
    // Each of the nine levels references the previous one ten times, so a full expansion of &lol9;
    // would be 10^9 copies of "lol".
    for (int level = 1; level <= 9; ++level) {
        bomb += "<!ENTITY lol" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += "&lol" + (level > 1 ? QByteArray::number(level - 1) : QByteArray()) + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n" + invoice.mid(invoice.indexOf("<Invoice")).replace("FCT-0042", "&lol9;");
    QByteArray external = "<?xml version=\"1.0\"?>\n<!DOCTYPE Invoice [<!ENTITY xxe SYSTEM \"file://" +
                          secretPath.toUtf8() + "\">]>\n" +
                          invoice.mid(invoice.indexOf("<Invoice")).replace("Furnizor Test SRL", "&xxe;");

    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* reasonPart;
    };
    // The empty reasonPart makes the contains check pass trivially. Those cases are then judged
    // only by the prefix and by the requirement that some reason follows it.
    const std::vector<Case> cases = {
        {"empty", QByteArray(), ""},
        {"truncated", invoice.left(invoice.size() / 2), ""},
        {"binary", binary, ""},
        {"huge", huge, "10 MB"},
        {"entity bomb", bomb, "DOCTYPE"},
        {"external entity", external, "DOCTYPE"},
        {"unknown encoding", QByteArray(invoice).replace("UTF-8", "EBCDIC-XYZ"), "ebcdic-xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rowsBefore = int(ErrorRows().size());
        const _ret_fact r = ParseInvoiceXml(dm, Write(QStringLiteral("bad.xml"), c.bytes));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(dm.LastError.startsWith(kFileError)) << dm.LastError.toStdString();
        EXPECT_GT(dm.LastError.size(), kFileError.size()); // a reason follows
        EXPECT_TRUE(dm.LastError.contains(QLatin1String(c.reasonPart))) << dm.LastError.toStdString();
        EXPECT_FALSE(dm.LastError.contains(QLatin1String("TOP-SECRET")));
        EXPECT_FALSE(r.nume_furnizor.contains(QLatin1String("TOP-SECRET")));
        // Every refusal logs exactly one row.
        EXPECT_EQ(ErrorRows().size() - rowsBefore, 1);
    }
}

TEST_F(InvoiceParserTest, DeeplyNestedContentIsReadWithoutRecursion)
{
    QFile fixture(FixturePath(QStringLiteral("ubl/invoice_380.xml")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QByteArray invoice = fixture.readAll();
    // One million levels of unnamespaced elements inside the number. Each level takes 3 bytes to
    // open and 4 to close, hence the reserve of depth * 7.
    const int depth = 1'000'000;
    QByteArray nested;
    nested.reserve(depth * 7);
    for (int i = 0; i < depth; ++i)
        nested += "<a>";
    for (int i = 0; i < depth; ++i)
        nested += "</a>";
    invoice.replace("<cbc:ID>FCT-0042</cbc:ID>", "<cbc:ID>" + nested + "</cbc:ID>");

    const _ret_fact r = ParseInvoiceXml(dm, Write(QStringLiteral("nested.xml"), invoice));
    EXPECT_TRUE(r.ok) << dm.LastError.toStdString();
    // The ID has element children, so the number comes back empty, yet the parse continues and the
    // amounts after it are read.
    EXPECT_EQ(r.numar_f, QString()); // neither a lone text nor a CDATA section
    EXPECT_DOUBLE_EQ(r.vftva19, 1010.5);
}

// ---------------------------------------------------------------- tax codes

TEST(DigitsToNumber, KeepsDigitsAndALeadingMinus)
{
    // Only ASCII digits count, and '-' is honoured only as the first character, so " -5" and
    // "RO-5" give 5 and "1.5" gives 15. A value that does not fit in qint64 gives 0, except that
    // exactly the minimum negative is accepted. Leading zeros do not count toward the overflow
    // check, so the 26-character string gives 42.
    const std::vector<std::pair<QString, qint64>> cases = {
        {QStringLiteral("RO12345678"), 12345678},
        {QStringLiteral("-123"), -123},
        {QStringLiteral("RO"), 0},
        {QStringLiteral("1.5"), 15},
        {QStringLiteral(""), 0},
        {QStringLiteral("   "), 0},
        {QStringLiteral(" -5"), 5},
        {QStringLiteral("RO-5"), 5},
        {QStringLiteral("RO 123 456"), 123456},
        {QStringLiteral("0040123"), 40123},
        {QStringLiteral("9223372036854775807"), 9223372036854775807LL},
        {QStringLiteral("9223372036854775808"), 0},
        {QStringLiteral("-9223372036854775808"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("-9223372036854775809"), 0},
        {QStringLiteral("00000000000000000000000042"), 42},
        {QStringLiteral("12345678901234567890"), 0}, // too long for 64 bits
        {QStringLiteral("RO \u0661\u0662-3"), 3},    // other scripts' digits are not digits here
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(DigitsToNumber(text), expected) << text.toStdString();
        // The UTF-8 byte overload must agree with the QString one, including on non-ASCII input.
        EXPECT_EQ(DigitsToNumber(QByteArrayView(text.toUtf8())), expected) << text.toStdString();
    }
}

} // namespace
