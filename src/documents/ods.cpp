/*
 * Builds an OpenDocument spreadsheet from a set of rows. meta.xml, styles.xml and manifest.rdf are
 * written as files into a working folder. content.xml is streamed into the zip archive row by row,
 * and the pictures of blob fields are saved as PNG files under the folder's Pictures while the
 * content is written. ExportRowsToOds fixes the order: the small parts go into the archive first,
 * then the content, then the saved pictures, and the manifest last, because it lists the pictures
 * found in the folder. Each data cell is first tried from the bytes its source holds
 * (WriteHeldCell), and WriteValueCell writes it from its QVariant when that path declines.
 */
#include "documents/ods.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "common/define.h"
#include "common/shell.h"
#include "documents/odspackage.h"
#include "storage/tdm.h"

namespace {

// The table's name, used both for the table element and in each picture frame's end-cell address,
// so the two agree.
const QString kTableName = QStringLiteral("Export");

// True only for a QVariant holding one of these six integer or floating types; a string of digits
// or a bool is not one.
bool IsNumberVariant(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::Double || t == QMetaType::Float || t == QMetaType::Int || t == QMetaType::UInt ||
           t == QMetaType::LongLong || t == QMetaType::ULongLong;
}

// A picture cell: the field's bytes saved as Pictures/<name>.png. False for empty or unreadable
// content (the cell is then a plain one).
bool SavePicture(const QString& folder, const QByteArray& bytes, const QString& cellName)
{
    if (bytes.isEmpty())
        return false;
    // The Pictures folder is made before the bytes are decoded, so it may exist even when no
    // picture was saved in it.
    QDir(folder).mkpath(QStringLiteral("Pictures"));
    QImage image;
    // Any format QImage can read is accepted and saved again as PNG; bytes it cannot decode leave
    // a plain empty cell.
    if (!image.loadFromData(bytes))
        return false;
    // The file the frame and the manifest name, e.g. Pictures/Picture005002.png for record 5 in
    // field 2; a failed save also gives false.
    return image.save(QDir(folder).filePath(QStringLiteral("Pictures/") + cellName + QStringLiteral(".png")), "PNG");
}

// The PNG files of the working folder's Pictures, sorted by name. The manifest and the archive
// both take their picture list from here, so they name the same files.
QStringList PictureFiles(const QString& folder)
{
    const QDir pictures(QDir(folder).filePath(QStringLiteral("Pictures")));
    // No Pictures folder (no blob field, or no picture saved) gives an empty list.
    if (!pictures.exists())
        return {};
    return pictures.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

// The fixed styles.xml: the default cell and graphic styles, the number and cell styles of a new
// spreadsheet and its three page styles.
const QStringList& StylesLines()
{
    // Built once, on the first call, and kept for the life of the program; the root element's
    // namespace declarations come from the Styles12 prefixes.
    static const QStringList lines = [] {
        QString root = QStringLiteral("<office:document-styles");
        for (const QString& prefix : OdsPrefixes::Styles12)
            root += QStringLiteral(" xmlns:%1=\"%2\"").arg(prefix, OdsNamespace(prefix));
        root += QStringLiteral(" office:version=\"1.2\">");
        return QStringList{
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
            root,
            QStringLiteral(
                "<office:font-face-decls>"
                "<style:font-face style:name=\"Arial\" svg:font-family=\"Arial\" style:font-family-generic=\"swiss\" "
                "style:font-pitch=\"variable\"/>"
                "<style:font-face style:name=\"Arial Unicode MS\" svg:font-family=\"&apos;Arial Unicode MS&apos;\" "
                "style:font-family-generic=\"system\" style:font-pitch=\"variable\"/>"
                "<style:font-face style:name=\"Tahoma\" svg:font-family=\"Tahoma\" "
                "style:font-family-generic=\"system\" "
                "style:font-pitch=\"variable\"/>"
                "</office:font-face-decls>"),
            QStringLiteral(
                "<office:styles>"
                "<style:default-style style:family=\"table-cell\">"
                "<style:paragraph-properties style:tab-stop-distance=\"0.4921in\"/>"
                "<style:text-properties style:font-name=\"Arial\" fo:language=\"en\" fo:country=\"US\" "
                "style:font-name-asian=\"Arial Unicode MS\" style:language-asian=\"en\" style:country-asian=\"none\" "
                "style:font-name-complex=\"Tahoma\" style:language-complex=\"en\" style:country-complex=\"none\"/>"
                "</style:default-style>"
                "<style:default-style style:family=\"graphic\">"
                "<style:graphic-properties style:wrap-option=\"no-wrap\" draw:shadow-offset-x=\"0.1181in\" "
                "draw:shadow-offset-y=\"0.1181in\"/>"
                "<style:paragraph-properties style:text-autospace=\"ideograph-alpha\" "
                "style:punctuation-wrap=\"simple\" "
                "style:line-break=\"strict\" style:writing-mode=\"page\" "
                "style:font-independent-line-spacing=\"false\"><style:tab-stops/></style:paragraph-properties>"
                "<style:text-properties style:use-window-font-color=\"true\" "
                "fo:font-family=\"&apos;Times New Roman&apos;\" style:font-family-generic=\"roman\" "
                "style:font-pitch=\"variable\" fo:font-size=\"12pt\" fo:language=\"en\" fo:country=\"US\" "
                "style:letter-kerning=\"true\" style:font-size-asian=\"12pt\" style:language-asian=\"en\" "
                "style:country-asian=\"none\" style:font-size-complex=\"24pt\" style:language-complex=\"en\" "
                "style:country-complex=\"none\"/>"
                "</style:default-style>"),
            QStringLiteral(
                "<number:number-style style:name=\"N0\"><number:number number:min-integer-digits=\"1\"/>"
                "</number:number-style>"
                "<number:currency-style style:name=\"N104P0\" style:volatile=\"true\">"
                "<number:currency-symbol number:language=\"en\" number:country=\"US\">$</number:currency-symbol>"
                "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
                "</number:currency-style>"
                "<number:currency-style style:name=\"N104\"><style:text-properties fo:color=\"#ff0000\"/>"
                "<number:text>-</number:text>"
                "<number:currency-symbol number:language=\"en\" number:country=\"US\">$</number:currency-symbol>"
                "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
                "<style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"N104P0\"/>"
                "</number:currency-style>"),
            QStringLiteral(
                "<style:style style:name=\"Default\" style:family=\"table-cell\"/>"
                "<style:style style:name=\"Result\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
                "<style:text-properties fo:font-style=\"italic\" style:text-underline-style=\"solid\" "
                "style:text-underline-width=\"auto\" style:text-underline-color=\"font-color\" "
                "fo:font-weight=\"bold\"/></style:style>"
                "<style:style style:name=\"Result2\" style:family=\"table-cell\" style:parent-style-name=\"Result\" "
                "style:data-style-name=\"N104\"/>"
                "<style:style style:name=\"Heading\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
                "<style:table-cell-properties style:text-align-source=\"fix\" style:repeat-content=\"false\"/>"
                "<style:paragraph-properties fo:text-align=\"center\"/>"
                "<style:text-properties fo:font-size=\"16pt\" fo:font-style=\"italic\" fo:font-weight=\"bold\"/>"
                "</style:style>"
                "<style:style style:name=\"Heading1\" style:family=\"table-cell\" style:parent-style-name=\"Heading\">"
                "<style:table-cell-properties style:rotation-angle=\"90\"/></style:style>"
                "</office:styles>"),
            QStringLiteral(
                "<office:automatic-styles>"
                "<style:page-layout style:name=\"Mpm1\"><style:page-layout-properties style:writing-mode=\"lr-tb\"/>"
                "<style:header-style><style:header-footer-properties fo:min-height=\"0.2957in\" fo:margin-left=\"0in\" "
                "fo:margin-right=\"0in\" fo:margin-bottom=\"0.0984in\"/></style:header-style>"
                "<style:footer-style><style:header-footer-properties fo:min-height=\"0.2957in\" fo:margin-left=\"0in\" "
                "fo:margin-right=\"0in\" fo:margin-top=\"0.0984in\"/></style:footer-style></style:page-layout>"
                "<style:page-layout style:name=\"Mpm2\"><style:page-layout-properties style:writing-mode=\"lr-tb\"/>"
                "<style:header-style><style:header-footer-properties fo:min-height=\"0.2957in\" fo:margin-left=\"0in\" "
                "fo:margin-right=\"0in\" fo:margin-bottom=\"0.0984in\" fo:border=\"0.0346in solid #000000\" "
                "fo:padding=\"0.0071in\" fo:background-color=\"#c0c0c0\"><style:background-image/>"
                "</style:header-footer-properties></style:header-style>"
                "<style:footer-style><style:header-footer-properties fo:min-height=\"0.2957in\" fo:margin-left=\"0in\" "
                "fo:margin-right=\"0in\" fo:margin-top=\"0.0984in\" fo:border=\"0.0346in solid #000000\" "
                "fo:padding=\"0.0071in\" fo:background-color=\"#c0c0c0\"><style:background-image/>"
                "</style:header-footer-properties></style:footer-style></style:page-layout>"),
            QStringLiteral(
                "<style:page-layout style:name=\"Mpm3\"><style:page-layout-properties fo:page-width=\"8.2681in\" "
                "fo:page-height=\"11.6929in\" fo:margin-top=\"0.3937in\" fo:margin-bottom=\"0.3937in\" "
                "fo:margin-left=\"0.3937in\" fo:margin-right=\"0.1965in\"/>"
                "<style:header-style/><style:footer-style/></style:page-layout>"
                "</office:automatic-styles>"),
            QStringLiteral("<office:master-styles>"
                           "<style:master-page style:name=\"Default\" style:page-layout-name=\"Mpm1\">"
                           "<style:header><text:p><text:sheet-name>?\?\?</text:sheet-name></text:p></style:header>"
                           "<style:header-left style:display=\"false\"/>"
                           "<style:footer><text:p>Page <text:page-number>1</text:page-number></text:p></style:footer>"
                           "<style:footer-left style:display=\"false\"/></style:master-page>"),
            QStringLiteral(
                "<style:master-page style:name=\"Report\" style:page-layout-name=\"Mpm2\">"
                "<style:header><style:region-left><text:p><text:sheet-name>?\?\?</text:sheet-name> "
                "(<text:title>?\?\?</text:title>)</text:p></style:region-left>"
                "<style:region-right><text:p><text:date style:data-style-name=\"N2\" "
                "text:date-value=\"2022-01-04\">01/04/2022</text:date>, <text:time>14:44:22</text:time></text:p>"
                "</style:region-right></style:header>"
                "<style:header-left style:display=\"false\"/>"
                "<style:footer><text:p>Page <text:page-number>1</text:page-number> / "
                "<text:page-count>99</text:page-count></text:p></style:footer>"
                "<style:footer-left style:display=\"false\"/></style:master-page>"
                "<style:master-page style:name=\"PageDef\" style:page-layout-name=\"Mpm3\">"
                "<style:header/><style:header-left style:display=\"false\"/>"
                "<style:footer/><style:footer-left style:display=\"false\"/></style:master-page>"
                "</office:master-styles></office:document-styles>"),
        };
    }();
    return lines;
}

// The package's RDF metadata as one line. styles.xml and content.xml are each typed and declared
// parts of the package, and the package itself is typed as a document.
QString ManifestRdfLine()
{
    const QString odf = QStringLiteral("http://docs.oasis-open.org/ns/office/1.2/meta/odf#");
    const QString pkg = QStringLiteral("http://docs.oasis-open.org/ns/office/1.2/meta/pkg#");
    // An rdf:Description about `about`; the empty `about` of three of them stands for the package
    // root.
    const auto description = [](const QString& about, const QString& inner) {
        return QStringLiteral("  <rdf:Description rdf:about=\"%1\">    %2  </rdf:Description>").arg(about, inner);
    };
    const auto type = [](const QString& resource) {
        return QStringLiteral("<rdf:type rdf:resource=\"%1\"/>").arg(resource);
    };
    const auto hasPart = [&pkg](const QString& part) {
        return QStringLiteral("<ns0:hasPart xmlns:ns0=\"%1\" rdf:resource=\"%2\"/>").arg(pkg, part);
    };
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">") +
           description(QStringLiteral("styles.xml"), type(odf + QStringLiteral("StylesFile"))) +
           description(QString(), hasPart(QStringLiteral("styles.xml"))) +
           description(QStringLiteral("content.xml"), type(odf + QStringLiteral("ContentFile"))) +
           description(QString(), hasPart(QStringLiteral("content.xml"))) +
           description(QString(), type(pkg + QStringLiteral("Document"))) + QStringLiteral("</rdf:RDF>");
}

} // namespace

// The file name without its folder and without its last four characters, which suits a ".ods"
// ending: "/tmp/report.ods" gives "report", and a name of four characters or fewer gives "".
QString OdsBaseName(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    return name.size() > 4 ? name.left(name.size() - 4) : QString();
}

// meta.xml in the working folder, with the output's base name as meta:generator. False when the
// part could not be opened or Finish reports a failure.
bool WriteOdsMeta(const QString& folder, const QString& fileName)
{
    OdsXmlPart part(QDir(folder).filePath(QStringLiteral("meta.xml")));
    if (!part.IsOpen())
        return false;
    QXmlStreamWriter& x = part.Xml();
    part.StartRoot(QStringLiteral("office:document-meta"), OdsPrefixes::Meta12);
    x.writeAttribute(QStringLiteral("office:version"), QStringLiteral("1.2"));
    x.writeStartElement(QStringLiteral("office:meta"));
    x.writeTextElement(QStringLiteral("meta:generator"), XmlSafeText(OdsBaseName(fileName)));
    x.writeTextElement(QStringLiteral("meta:initial-creator"), QStringLiteral("Norvalis"));
    x.writeTextElement(QStringLiteral("meta:editing-cycles"), QStringLiteral("0"));
    return part.Finish();
}

// styles.xml, then manifest.rdf; false if either could not be written. When styles.xml fails,
// manifest.rdf is not attempted.
bool WriteOdsStylesAndRdf(const QString& folder)
{
    if (!WriteFixedText(QDir(folder).filePath(QStringLiteral("styles.xml")), StylesLines()))
        return false;
    return WriteFixedText(QDir(folder).filePath(QStringLiteral("manifest.rdf")), {ManifestRdfLine()});
}

namespace {

// One automatic style element: name, family, an optional master page, then a single empty
// properties element carrying `attributes`. Every argument is written as markup without escaping,
// so `attributes` must begin with a space and all of them must already be valid XML.
void AutomaticStyle(OdsXmlOut& out, const char* name, const char* family, const char* properties,
                    const char* attributes, const char* masterPage = nullptr)
{
    out.Markup("<style:style style:name=\"");
    out.Markup(name);
    out.Markup("\" style:family=\"");
    out.Markup(family);
    out.Markup("\"");
    // Of the calls here, only the table style ta1 passes a master page.
    if (masterPage) {
        out.Markup(" style:master-page-name=\"");
        out.Markup(masterPage);
        out.Markup("\"");
    }
    out.Markup("><");
    out.Markup(properties);
    out.Markup(attributes);
    out.Markup("/></style:style>");
}

// The frame that anchors a saved picture in its cell, named after it and linked to
// Pictures/<cellName>.png.
void PictureFrame(OdsXmlOut& out, const QString& cellName, qint64 record, int position, int fieldCount)
{
    out.Markup("<draw:frame");
    // The end cell is written as one letter and a row number, so only for fewer than 26 fields,
    // where 'A' + position stays within A..Z. With record 1 in field 0 it reads Export.A3; the
    // header is row 1 and record 1 sits on row 2.
    if (fieldCount < 26) {
        out.Markup(" table:end-cell-address=\"");
        out.Escaped(kTableName + QLatin1Char('.') + QChar(char16_t(u'A' + position)) + QString::number(record + 2),
                    true);
        out.Markup("\"");
    }
    // All the pictures of one record share a z-index equal to the record number.
    out.Markup(" draw:z-index=\"");
    out.Markup(QByteArray::number(record));
    out.Markup("\" draw:name=\"");
    out.Escaped(cellName, true);
    // The frame is as wide as a co2 column (2.1299in) and as high as an ro2 row (0.55in), so it
    // fills its cell.
    out.Markup("\" draw:style-name=\"gr1\" svg:width=\"2.1299in\" svg:height=\"0.55in\" svg:x=\"0in\" "
               "svg:y=\"0in\"><draw:image xlink:href=\"Pictures/");
    out.Escaped(cellName, true);
    out.Markup(".png\" xlink:type=\"simple\" xlink:show=\"embed\" text:anchor-type=\"frame\" "
               "xlink:actuate=\"onLoad\"/></draw:frame>");
}

// The decimal text of an integer, as FieldText writes it; its length.
size_t IntegerText(qint64 value, char* buffer)
{
    // 32 bytes hold any qint64 in decimal (at most 20 characters with the sign), so the result is
    // not checked.
    return size_t(std::to_chars(buffer, buffer + 32, value).ptr - buffer);
}

// The text FieldText gives a real value of a field of `kind`: whole numbers of integer fields in
// decimals, others with 15 significant digits ("%.15g", as QString::number(d, 'g', 15) writes
// them). False for a value it does not write so (not finite, or -0).
bool RealText(double d, FieldKind kind, char* buffer, size_t* size)
{
    if (!std::isfinite(d) || (d == 0 && std::signbit(d)))
        return false;
    std::to_chars_result r{};
    // The bound stays under 2^63 (about 9.223e18), so the cast to qint64 cannot overflow. 3.0 in
    // an Int32 field gives "3". 3.5, or any Float value, takes the general form: 0.1 gives "0.1"
    // and 1e20 gives "1e+20".
    if ((kind == FieldKind::Int32 || kind == FieldKind::Int64) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
        r = std::to_chars(buffer, buffer + 32, qint64(d));
    else
        r = std::to_chars(buffer, buffer + 32, d, std::chars_format::general, 15);
    // to_chars reports a buffer that is too small through ec; the length is taken only after it
    // succeeded.
    if (r.ec != std::errc())
        return false;
    *size = size_t(r.ptr - buffer);
    return true;
}

// The text FieldText gives a number value, written without a QString. False for a value that is
// not a number (or not one written so).
bool NumberText(const QVariant& value, FieldKind kind, char* buffer, size_t* size)
{
    // Bool, strings and every other type give false, so WriteValueCell takes its text path for
    // them.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return RealText(value.toDouble(), kind, buffer, size);
    // Signed integers are written whole, whatever the field's kind.
    case QMetaType::LongLong:
    case QMetaType::Int:
        *size = IntegerText(value.toLongLong(), buffer);
        return true;
    // The largest unsigned value, 18446744073709551615, is 20 characters, well inside the buffer,
    // so ec is not checked.
    case QMetaType::ULongLong:
    case QMetaType::UInt: {
        const std::to_chars_result r = std::to_chars(buffer, buffer + 32, value.toULongLong());
        *size = size_t(r.ptr - buffer);
        return true;
    }
    default:
        return false;
    }
}

// Float and both integer kinds; ColumnElement uses it to widen General columns.
bool IsNumberKind(FieldKind kind)
{
    return kind == FieldKind::Float || kind == FieldKind::Int32 || kind == FieldKind::Int64;
}

// Copies a string literal without its terminating null and returns the end, so writes chain:
// Put(o, "&lt;") copies four bytes and returns o + 4.
template <size_t N> char* Put(char* out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// What each byte of UTF-8 text needs in an element's text: copied, escaped, refused (a control
// character XML cannot hold) or the start of a longer character.
enum ByteClass : unsigned char
{
    kCopy,
    kEscape,
    kRefuse,
    kLong,
};

// Built at compile time. Bytes from 0x80 up belong to multibyte characters. Control bytes other
// than tab, line feed and carriage return are refused. The four markup characters are escaped, and
// every other byte, 0x7F included, is copied.
constexpr std::array<unsigned char, 256> kByteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int b = 0; b < 256; ++b)
        classes[size_t(b)] = b >= 0x80 ? kLong : (b < 0x20 && b != '\t' && b != '\n' && b != '\r' ? kRefuse : kCopy);
    for (const char c : {'&', '<', '>', '"'})
        classes[size_t(c)] = kEscape;
    return classes;
}();

// `size` bytes of UTF-8 text written at `out` as an element's text, escaped as OdsXmlOut::Escaped
// escapes its QString (up to six bytes for each one); the end of what was written. Null for a text
// that is not the UTF-8 of its QString or holds what XmlSafeText drops (control characters,
// U+FFFE, U+FFFF): such a cell is written from its QString.
char* EscapeUtf8(char* out, const char* text, qsizetype size)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = in + size;
    const auto continuation = [](unsigned char b) { return (b & 0xc0) == 0x80; };
    // Each pass takes one whole character. ASCII bytes are settled by the table, and longer
    // characters are checked below before they are copied.
    while (in < end) {
        const unsigned char b = *in;
        switch (kByteClasses[b]) {
        case kCopy:
            *out++ = char(b);
            ++in;
            continue;
        case kEscape:
            // '"' becomes "&quot;", the six bytes that bound the output at six bytes for each
            // input byte.
            out = b == '&' ? Put(out, "&amp;")
                           : (b == '<' ? Put(out, "&lt;") : (b == '>' ? Put(out, "&gt;") : Put(out, "&quot;")));
            ++in;
            continue;
        case kRefuse:
            return nullptr;
        default:
            break;
        }
        // The shortest form of a character other than a surrogate, U+FFFE and U+FFFF.
        qsizetype length = 0;
        // C0 and C1 would only start overlong two-byte forms, and F5 and above lie past U+10FFFF.
        // These, and a stray continuation byte as a lead, leave length 0 and are refused.
        if (b >= 0xc2 && b <= 0xdf)
            length = 2;
        else if (b >= 0xe0 && b <= 0xef)
            length = 3;
        else if (b >= 0xf0 && b <= 0xf4)
            length = 4;
        // A character cut off by the end of the text is refused like any other broken one.
        if (length == 0 || end - in < length)
            return nullptr;
        for (qsizetype i = 1; i < length; ++i)
            if (!continuation(in[i]))
                return nullptr;
        // The second byte rules out what the lead alone cannot. E0 below A0 and F0 below 90 are
        // overlong, ED from A0 is a surrogate (U+D800..U+DFFF), and F4 from 90 is above U+10FFFF.
        // EF BF BE and EF BF BF are U+FFFE and U+FFFF.
        if ((b == 0xe0 && in[1] < 0xa0) || (b == 0xed && in[1] >= 0xa0) || (b == 0xf0 && in[1] < 0x90) ||
            (b == 0xf4 && in[1] >= 0x90) || (b == 0xef && in[1] == 0xbf && in[2] >= 0xbe))
            return nullptr;
        // A valid multibyte character needs no escape and is copied as it stands.
        std::memcpy(out, in, size_t(length));
        out += length;
        in += length;
    }
    return out;
}

// A data cell of a field of `kind` in a column of `format` from the cell as its source holds it,
// written exactly as the cell rule writes the value (type, value and paragraph; the column gives
// the style). False when it must be written from the value instead.
bool WriteHeldCell(OdsXmlOut& out, const SheetCell& cell, FieldKind kind, OdsNumberFormat format)
{
    const bool text = format == OdsNumberFormat::Text;
    // Only Float and Int32 fields count as numbers by their kind. An Int64 cell, or any other,
    // becomes a number only when ConvertsToNumber accepts its text.
    const bool numericKind = !text && (kind == FieldKind::Float || kind == FieldKind::Int32);
    char number[32];
    const char* bytes = number;
    size_t size = 0;
    bool numeric = false;
    switch (cell.kind) {
    // A cell its source holds only as a QVariant is left to WriteValueCell.
    case SheetCell::Kind::Value:
        return false;
    // A null cell is an empty float cell in a number column and an empty string cell otherwise.
    case SheetCell::Kind::Null:
        out.Markup(numericKind ? "<table:table-cell office:value-type=\"float\" office:value=\"\"><text:p></text:p>"
                                 "</table:table-cell>"
                               : "<table:table-cell office:value-type=\"string\"><text:p></text:p>"
                                 "</table:table-cell>");
        return true;
    case SheetCell::Kind::Int:
        size = IntegerText(cell.integer, number);
        numeric = !text && (numericKind || ConvertsToNumber(number, qsizetype(size)));
        break;
    case SheetCell::Kind::Real:
        // NaN, the infinities and -0 are left to WriteValueCell.
        if (!RealText(cell.real, kind, number, &size))
            return false;
        numeric = !text && (numericKind || ConvertsToNumber(number, qsizetype(size)));
        break;
    case SheetCell::Kind::Ascii:
        bytes = cell.bytes;
        size = size_t(cell.size);
        // Whether ASCII text shows as a number is left to ShowsAsWritten and the column's format,
        // as WriteValueCell does for a text value.
        numeric = ShowsAsWritten(bytes, cell.size, format);
        break;
    case SheetCell::Kind::Utf8:
        // Never a number: a character beyond ASCII stays in the text.
        bytes = cell.bytes;
        size = size_t(cell.size);
        break;
    }
    // The fixed tags take 96 bytes in the number form and 81 in the string form, so 128 covers
    // either beside the value.
    static constexpr size_t kMarkup = 128;
    if (numeric) {
        // Digits, signs, a point, an exponent and blanks: nothing to escape.
        char* o = out.Room(qsizetype(2 * size + kMarkup));
        o = Put(o, "<table:table-cell office:value-type=\"float\" office:value=\"");
        std::memcpy(o, bytes, size);
        o = Put(o + size, "\"><text:p>");
        std::memcpy(o, bytes, size);
        o = Put(o + size, "</text:p></table:table-cell>");
        out.Commit(o);
        return true;
    }
    // Six bytes for each input byte covers the longest escape, "&quot;".
    char* const start = out.Room(qsizetype(6 * size + kMarkup));
    char* o = Put(start, "<table:table-cell office:value-type=\"string\"><text:p>");
    o = EscapeUtf8(o, bytes, qsizetype(size));
    // Committing at the start keeps nothing of the half-written cell; the caller then writes the
    // cell whole from its value.
    if (!o) {
        out.Commit(start);
        return false;
    }
    o = Put(o, "</text:p></table:table-cell>");
    out.Commit(o);
    return true;
}

// A data cell written from its value.
void WriteValueCell(OdsXmlOut& out, const QVariant& value, FieldKind kind, OdsNumberFormat format)
{
    // A Text column writes every value as a string, numbers included, so leading zeros and exact
    // digits stay.
    const bool identifier = format == OdsNumberFormat::Text;
    const bool numericKind = !identifier && (kind == FieldKind::Float || kind == FieldKind::Int32);
    char number[32];
    size_t size = 0;
    // A number held by a number field takes the same digits WriteHeldCell gives it, e.g. 3.0 in an
    // Int32 field as office:value="3".
    if (numericKind && NumberText(value, kind, number, &size)) {
        const QByteArray text = QByteArray::fromRawData(number, qsizetype(size));
        out.FloatCellStart(nullptr);
        out.Markup(text);
        out.Markup("\"><text:p>");
        out.Markup(text);
        out.Markup("</text:p></table:table-cell>");
        return;
    }
    const QString text = XmlSafeText(FieldText(value, kind));
    // A NUMERIC column may still hold a text; such a value is not a number. A text is a number
    // only when its column shows that number as the text is written, or "1.50" would show as 1.5
    // and an identifier such as "0001234" as 1234.
    const bool held = IsNumberVariant(value);
    // A null value in a Float or Int32 column is an empty float cell. A held number in a field of
    // another kind is a number only when ConvertsToNumber accepts its text. A value holding no
    // number depends on ShowsAsWritten and the column's format.
    const bool numeric =
        !identifier && ((numericKind && value.isNull()) || (held && (numericKind || ConvertsToNumber(text))) ||
                        (!held && ShowsAsWritten(text, format)));
    if (numeric)
        out.FloatCell(nullptr, text);
    else
        out.StringCell(text);
}

// The column element of a field: its width and the default style of its cells.
const char* ColumnElement(FieldKind kind, OdsNumberFormat format)
{
    // A picture column is as wide as the frame it holds (co2), whatever format was asked for it.
    if (kind == FieldKind::Blob)
        return "<table:table-column table:style-name=\"co2\" table:default-cell-style-name=\"Default\"/>";
    // Whole and Amount columns take the wider co3, with ce1 (N20, no decimals) or ce2 (N21, two
    // decimals) for their cells; Text columns are co1 with the default style.
    switch (format) {
    case OdsNumberFormat::Whole:
        return "<table:table-column table:style-name=\"co3\" table:default-cell-style-name=\"ce1\"/>";
    case OdsNumberFormat::Amount:
        return "<table:table-column table:style-name=\"co3\" table:default-cell-style-name=\"ce2\"/>";
    case OdsNumberFormat::Text:
        return "<table:table-column table:style-name=\"co1\" table:default-cell-style-name=\"Default\"/>";
    case OdsNumberFormat::General:
        break;
    }
    // A General column is widened only for the number kinds; its cells keep the default style.
    return IsNumberKind(kind)
               ? "<table:table-column table:style-name=\"co3\" table:default-cell-style-name=\"Default\"/>"
               : "<table:table-column table:style-name=\"co1\" table:default-cell-style-name=\"Default\"/>";
}

OdsNumberFormat FormatOf(const SheetField& field, size_t position, const OdsNumberFormats& formats)
{
    // Formats are matched to fields by position. A field past the end of the list is Whole if it
    // is an integer field and General otherwise, so with an empty list integers still show whole.
    if (position < formats.size())
        return formats[position];
    return field.kind == FieldKind::Int32 || field.kind == FieldKind::Int64 ? OdsNumberFormat::Whole
                                                                            : OdsNumberFormat::General;
}

} // namespace

// NumberText as a QString, for tests; the characters are ASCII, so Latin-1 reads them as they are.
bool OdsNumberTextForTesting(const QVariant& value, FieldKind kind, QString* text)
{
    char buffer[32];
    size_t size = 0;
    if (!NumberText(value, kind, buffer, &size))
        return false;
    *text = QString::fromLatin1(buffer, qsizetype(size));
    return true;
}

void WriteOdsContent(ZipStreamWriter& zip, const QString& folder, SheetRows* rows, const QStringList& captions,
                     RowProgress* progress, const OdsNumberFormats& formats)
{
    OdsXmlOut out(zip);
    out.Markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out.StartRoot("office:document-content", OdsPrefixes::Content12);
    out.Markup(" office:version=\"1.2\"><office:scripts/><office:font-face-decls><style:font-face "
               "style:name=\"Arial\" svg:font-family=\"'Arial'\" style:font-pitch=\"variable\"/>"
               "</office:font-face-decls><office:automatic-styles>");
    // Column widths co1, co2 and co3, row heights ro1 and ro2, the table style and the frame
    // style, each referred to by name in the body below.
    AutomaticStyle(out, "co1", "table-column", "style:table-column-properties",
                   " fo:break-before=\"auto\" style:column-width=\"0.8925in\"");
    AutomaticStyle(out, "co2", "table-column", "style:table-column-properties",
                   " fo:break-before=\"auto\" style:column-width=\"2.1299in\"");
    AutomaticStyle(out, "ro1", "table-row", "style:table-row-properties",
                   " style:row-height=\"0.1783in\" fo:break-before=\"auto\" style:use-optimal-row-height=\"true\"");
    AutomaticStyle(out, "ro2", "table-row", "style:table-row-properties",
                   " style:row-height=\"0.55in\" fo:break-before=\"auto\" style:use-optimal-row-height=\"false\"");
    AutomaticStyle(out, "ta1", "table", "style:table-properties",
                   " table:display=\"true\" style:writing-mode=\"lr-tb\"", "Default");
    AutomaticStyle(out, "gr1", "graphic", "style:graphic-properties",
                   " draw:stroke=\"none\" draw:fill=\"none\" style:mirror=\"none\"");
    // What shows numbers whole in a reader, column by column: codes and counts without an exponent,
    // amounts with two decimals, in columns wide enough for -9999999999.99; the values stay as they are.
    AutomaticStyle(out, "co3", "table-column", "style:table-column-properties",
                   " fo:break-before=\"auto\" style:column-width=\"1.2in\"");
    out.Markup("<number:number-style style:name=\"N20\"><number:number number:decimal-places=\"0\" "
               "number:min-integer-digits=\"1\"/></number:number-style>"
               "<number:number-style style:name=\"N21\"><number:number number:decimal-places=\"2\" "
               "number:min-integer-digits=\"1\"/></number:number-style>"
               "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
               "style:data-style-name=\"N20\"/>"
               "<style:style style:name=\"ce2\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
               "style:data-style-name=\"N21\"/>");
    out.Markup("</office:automatic-styles><office:body><office:spreadsheet>");

    // Without rows the spreadsheet body is written empty, with no table.
    if (rows) {
        const std::vector<SheetField>& fields = rows->Fields();
        const int fieldCount = int(fields.size());
        bool anyBlob = false;
        for (const SheetField& f : fields)
            anyBlob = anyBlob || f.kind == FieldKind::Blob;

        out.Markup("<table:table table:name=\"");
        out.Escaped(kTableName, true);
        out.Markup("\" table:style-name=\"ta1\">");
        // Each column's format is fixed once here and used for its column element and for every
        // row.
        std::vector<OdsNumberFormat> columnFormats;
        for (size_t p = 0; p < fields.size(); ++p) {
            columnFormats.push_back(FormatOf(fields[p], p, formats));
            out.Markup(ColumnElement(fields[p].kind, columnFormats.back()));
        }

        // Captions, when given, replace the field names in the header row; the header's cells are
        // always strings.
        QStringList header = captions;
        if (header.isEmpty())
            for (const SheetField& f : fields)
                header << f.name;
        out.Markup("<table:table-row table:style-name=\"ro1\">");
        for (const QString& title : header)
            out.StringCell(XmlSafeText(title));
        out.Markup("</table:table-row>");

        if (progress)
            progress->Start(rows->RowCount());
        // A row that holds a picture is as high as the picture.
        const char* rowStart =
            anyBlob ? "<table:table-row table:style-name=\"ro2\">" : "<table:table-row table:style-name=\"ro1\">";
        // Counts data rows from 1; the count gives the picture names, the frame rows and the
        // z-indexes.
        qint64 record = 0;
        while (rows->NextRow()) {
            ++record;
            out.Markup(rowStart);
            for (int p = 0; p < fieldCount; ++p) {
                const FieldKind kind = fields[size_t(p)].kind;
                const OdsNumberFormat format = columnFormats[size_t(p)];
                if (kind == FieldKind::Blob) {
                    // Record 5 in field 2 gives "Picture005002"; each number is padded to at least
                    // three digits, not cut to them.
                    const QString cellName = QStringLiteral("Picture%1%2")
                                                 .arg(record, 3, 10, QLatin1Char('0'))
                                                 .arg(p, 3, 10, QLatin1Char('0'));
                    // A picture that is not saved leaves an empty string cell, and PictureFiles
                    // never finds it, so the manifest does not list it.
                    const bool picture = SavePicture(folder, rows->Value(p).toByteArray(), cellName);
                    out.Markup("<table:table-cell office:value-type=\"string\">");
                    if (picture)
                        PictureFrame(out, cellName, record, p, fieldCount);
                    else
                        out.Markup("<text:p></text:p>");
                    out.Markup("</table:table-cell>");
                    continue;
                }
                // The held bytes are tried first; only a cell that path declines is read as a
                // QVariant.
                if (!WriteHeldCell(out, rows->Cell(p), kind, format))
                    WriteValueCell(out, rows->Value(p), kind, format);
            }
            out.Markup("</table:table-row>");
            out.Pass();
            if (progress)
                progress->Step();
        }
        if (progress)
            progress->Finish();
        out.Markup("</table:table>");
    }
    out.Markup("</office:spreadsheet></office:body></office:document-content>\n");
    out.Finish();
}

// META-INF/manifest.xml through NewManifestPart. It lists the pictures in the folder, so it is
// complete only after WriteOdsContent has saved them.
bool WriteOdsManifest(const QString& folder)
{
    const std::unique_ptr<OdsXmlPart> made = NewManifestPart(folder);
    if (!made)
        return false;
    OdsXmlPart& part = *made;
    QXmlStreamWriter& x = part.Xml();
    part.StartRoot(QStringLiteral("manifest:manifest"), {QStringLiteral("manifest")});
    x.writeAttribute(QStringLiteral("manifest:version"), QStringLiteral("1.2"));
    const auto entry = [&x](const QString& type, const QString& path, bool version = false) {
        x.writeEmptyElement(QStringLiteral("manifest:file-entry"));
        x.writeAttribute(QStringLiteral("manifest:media-type"), type);
        if (version)
            x.writeAttribute(QStringLiteral("manifest:version"), QStringLiteral("1.2"));
        x.writeAttribute(QStringLiteral("manifest:full-path"), path);
    };
    // Only the root entry carries the spreadsheet media type and the version.
    entry(QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"), QStringLiteral("/"), true);
    entry(QStringLiteral("text/xml"), QStringLiteral("content.xml"));
    entry(QStringLiteral("text/xml"), QStringLiteral("styles.xml"));
    for (const QString& picture : PictureFiles(folder))
        entry(QStringLiteral("image/png"), QStringLiteral("Pictures/") + picture);
    entry(QStringLiteral("application/rdf+xml"), QStringLiteral("manifest.rdf"));
    entry(QStringLiteral("text/xml"), QStringLiteral("meta.xml"));
    return part.Finish();
}

bool ExportRowsToOds(Tdm& dm, const QString& fileName, SheetRows* rows, const QStringList& captions,
                     RowProgress* progress, const OdsNumberFormats& formats)
{
    Shell& shell = dm.shell;
    const std::unique_ptr<QTemporaryDir> work = StartOdsExport(shell, dm.TempFolder, fileName);
    // StartOdsExport failed: nothing more is written here.
    if (!work)
        return false;
    const QString folder = work->path();
    // Without meta.xml the export stops before the archive is made.
    if (!WriteOdsMeta(folder, fileName)) {
        shell.ShowMessage(OdsText::NoMeta);
        return false;
    }
    // A failure of styles.xml or manifest.rdf is told, but the export goes on.
    if (!WriteOdsStylesAndRdf(folder))
        shell.ShowMessage(OdsText::NoStyles);

    // The small parts come from the working folder; the content goes into the archive as it is
    // written, and the pictures it saves follow it.
    ZipStreamWriter zip(fileName);
    for (const char* part : {"meta.xml", "styles.xml", "manifest.rdf"})
        zip.AddFile(QLatin1String(part), QDir(folder).filePath(QLatin1String(part)));
    // The content is written straight into this entry as the rows are read; it is never a file in
    // the working folder.
    zip.BeginEntry(QStringLiteral("content.xml"));
    WriteOdsContent(zip, folder, rows, captions, progress, formats);
    zip.EndEntry();
    // Added only after the content, since SavePicture made these files while the content was
    // written.
    for (const QString& picture : PictureFiles(folder))
        zip.AddFile(QStringLiteral("Pictures/") + picture,
                    QDir(folder).filePath(QStringLiteral("Pictures/") + picture));
    // The manifest needs the pictures' names, so it comes after them; a failure here stops the
    // export before Finish.
    if (!WriteOdsManifest(folder)) {
        shell.ShowMessage(OdsText::NoManifest);
        return false;
    }
    zip.AddFile(QStringLiteral("META-INF/manifest.xml"),
                QDir(folder).filePath(QStringLiteral("META-INF/manifest.xml")));
    zip.Finish();
    shell.ShowMessage(OdsText::Done);
    return true;
}

bool ExportDatasetToOds(Tdm& dm, const QString& fileName, Dataset* dataset, const QStringList& fieldNames,
                        const QStringList& captions, RowProgress* progress, const OdsNumberFormats& formats)
{
    // A null dataset still gives a file, whose spreadsheet body holds no table.
    if (!dataset)
        return ExportRowsToOds(dm, fileName, nullptr, captions, progress, formats);
    // Only the named fields of the dataset are exported, read row by row through DatasetRows.
    DatasetRows rows(dm.db, *dataset, fieldNames);
    return ExportRowsToOds(dm, fileName, &rows, captions, progress, formats);
}
