/*
 * Brings an outside XML file's bytes to UTF-8, parses them with pugixml, and answers namespace
 * questions over the parsed tree. Each load goes through StartLoad, which empties the document,
 * refuses oversized bytes and picks the encoding through ToUtf8. It then runs load_buffer or
 * load_buffer_inplace with kParseOptions, and then CheckLoaded, which refuses a parse error or a
 * DOCTYPE node. ToUtf8 looks first for a byte-order mark or UTF-16 zero bytes, and only then for
 * the encoding named in the XML declaration; 8-bit Central European text is converted byte by byte
 * through the two tables. The namespace lookups resolve a prefix by walking xmlns attributes up
 * the element's ancestors, comparing C strings so that nothing is allocated.
 */
#include "common/xmlns.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include "common/define.h"

namespace {

// Characters 0x80..0xFF of the two Central European 8-bit code pages. 0xFFFD marks a byte
// that windows-1250 leaves unassigned.
constexpr std::array<char16_t, 128> kWindows1250 = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
// Indexed the same way as kWindows1250, by the byte minus 0x80.
constexpr std::array<char16_t, 128> kIso8859_2 = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A,
    0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142,
    0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Maps each byte on its own: below 0x80 as ASCII, otherwise through `upper` at the byte minus
// 0x80, so byte 0xA0 reads entry 0x20. The declaration passes through unchanged, so the result
// still names the code page; pugixml ignores that name because it is told the buffer is UTF-8.
QByteArray DecodeCodePage(const QByteArray& bytes, const std::array<char16_t, 128>& upper)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b < 0x80 ? QChar(b) : QChar(upper[b - 0x80]));
    }
    return text.toUtf8();
}

// The encoding named by the XML declaration at the start of 8-bit text, lower-cased; "" when none.
// Read from the first 512 bytes: the first `encoding = "name"` (either quote, ASCII blanks around
// the "=") inside the declaration. Scanned by hand: every file read passes here.
QByteArray DeclaredEncoding(const QByteArray& bytes)
{
    // Only the first 512 bytes are looked at, so a declaration whose "?>" lies past them gives "".
    const QByteArrayView head(bytes.constData(), std::min<qsizetype>(bytes.size(), 512));
    if (!head.startsWith("<?xml"))
        return {};
    const qsizetype end = head.indexOf("?>");
    if (end < 0)
        return {};
    // `last` points at the "?>", so every scan below stops inside the declaration.
    const char* const last = head.data() + end;
    const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto isQuote = [](char c) { return c == '"' || c == '\''; };
    const auto isNameChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == ':' || c == '-';
    };
    static constexpr char kKey[] = "encoding";
    constexpr qsizetype kKeyLength = sizeof(kKey) - 1;
    // Runs while the key's eight bytes still fit before `last`; a candidate that fails any later
    // check lets the scan go on from the next byte. Example: <?xml version="1.0" encoding =
    // 'Windows-1250'?> gives "windows-1250".
    for (const char* at = head.data(); last - at >= kKeyLength; ++at) {
        if (std::memcmp(at, kKey, kKeyLength) != 0)
            continue;
        const char* c = at + kKeyLength;
        while (c < last && isBlank(*c))
            ++c;
        if (c == last || *c != '=')
            continue;
        ++c;
        while (c < last && isBlank(*c))
            ++c;
        if (c == last || !isQuote(*c))
            continue;
        const char* const name = ++c;
        while (c < last && isNameChar(*c))
            ++c;
        // An empty name, or a name that runs to `last` or to anything but a quote, lets the scan
        // go on.
        if (c == name || c == last || !isQuote(*c))
            continue;
        return QByteArray(name, c - name).toLower();
    }
    return {};
}

// The whole input is decoded in one call. Any invalid sequence sets hasError and the file is
// refused; `utf8` is written only on success.
bool ToUtf16Text(const QByteArray& bytes, QStringConverter::Encoding encoding, QByteArray& utf8)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    utf8 = text.toUtf8();
    return true;
}

// With AsIs the caller parses its own bytes past `skip`; with Converted it must parse `converted`
// instead.
enum class Utf8Form
{
    AsIs,      // UTF-8 already: the bytes after `skip` (a byte-order mark)
    Converted, // converted into `converted`
    Refused,   // neither an encoding we read nor recognisable; the reason in `error`
};

// How the file's bytes come to UTF-8 without a byte-order mark.
Utf8Form ToUtf8(const QByteArray& bytes, qsizetype& skip, QByteArray& converted, QString& error)
{
    skip = 0;
    // A UTF-8 mark is kept out of the parse by `skip` alone; the declared encoding is then not
    // looked at.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
        return Utf8Form::AsIs;
    }
    // UTF-16, with its mark or recognised by the zero bytes around the first "<".
    const bool le = bytes.startsWith("\xFF\xFE") || bytes.startsWith(QByteArrayView("<\0?\0", 4));
    const bool be = bytes.startsWith("\xFE\xFF") || bytes.startsWith(QByteArrayView("\0<\0?", 4));
    if (le || be) {
        if (ToUtf16Text(bytes, le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, converted)) {
            // Should the decoded text still begin with a mark, its three UTF-8 bytes are removed
            // so that the parse starts at the text.
            if (converted.startsWith("\xEF\xBB\xBF"))
                converted.remove(0, 3);
            return Utf8Form::Converted;
        }
        error = QStringLiteral("Continut UTF-16 invalid");
        return Utf8Form::Refused;
    }

    // No declaration, or none naming an encoding, counts as UTF-8, and the bytes are parsed as
    // they are.
    const QByteArray encoding = DeclaredEncoding(bytes);
    if (encoding.isEmpty() || encoding == "utf-8" || encoding == "utf8" || encoding == "us-ascii" ||
        encoding == "ascii")
        return Utf8Form::AsIs;
    if (encoding == "windows-1250" || encoding == "cp1250" || encoding == "x-cp1250") {
        converted = DecodeCodePage(bytes, kWindows1250);
        return Utf8Form::Converted;
    }
    if (encoding == "iso-8859-2" || encoding == "iso8859-2" || encoding == "iso_8859-2" || encoding == "latin2" ||
        encoding == "l2") {
        converted = DecodeCodePage(bytes, kIso8859_2);
        return Utf8Form::Converted;
    }
    // ISO-8859-1 needs no table: fromLatin1 reads each byte as the character of the same number.
    if (encoding == "iso-8859-1" || encoding == "iso8859-1" || encoding == "latin1") {
        converted = QString::fromLatin1(bytes).toUtf8();
        return Utf8Form::Converted;
    }
    // Any other name is refused with that name in the reason, including "utf-16" declared in text
    // that was not detected as UTF-16.
    error = QStringLiteral("Codificare necunoscuta: ") + QString::fromLatin1(encoding);
    return Utf8Form::Refused;
}

// What every load does before parsing: the document emptied, a file over the size limit refused,
// the bytes brought to UTF-8 (as ToUtf8).
Utf8Form StartLoad(pugi::xml_document& document, const QByteArray& bytes, qsizetype& skip, QByteArray& converted,
                   QString& error)
{
    // The document is emptied first, so a refused load leaves it empty. The size check runs on the
    // bytes as given, before any conversion.
    document.reset();
    if (bytes.size() > kMaxXmlFileBytes) {
        error = FileTooLargeReason();
        return Utf8Form::Refused;
    }
    return ToUtf8(bytes, skip, converted, error);
}

// pugixml never expands entities beyond the predefined ones, nor fetches anything; a document
// type declaration is still refused, so that a file relying on one (entity expansion, external
// entities) fails plainly instead of being read with its references left unexpanded.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_doctype;

bool CheckLoaded(pugi::xml_document& document, const pugi::xml_parse_result& result, QString& error)
{
    // The offset counts bytes in the UTF-8 buffer that was parsed, past any mark, so for a
    // converted file it need not match a position in the file.
    if (!result) {
        error = QStringLiteral("%1 (la pozitia %2)").arg(QString::fromLatin1(result.description())).arg(result.offset);
        document.reset();
        return false;
    }
    // parse_doctype in kParseOptions keeps a DOCTYPE as a node; only the document's top-level
    // children are searched for one.
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype) {
            error = QStringLiteral("Declaratiile DOCTYPE si entitatile nu sunt permise");
            document.reset();
            return false;
        }
    }
    // A document holding only comments or processing instructions parses without error but has no
    // element.
    if (!document.document_element()) {
        error = QStringLiteral("No document element found");
        return false;
    }
    return true;
}

} // namespace

QString FileTooLargeReason()
{
    return TooLargeReason(kMaxXmlFileBytes);
}

bool LoadXmlBytes(pugi::xml_document& document, const QByteArray& bytes, QString& error)
{
    qsizetype skip = 0;
    QByteArray converted;
    const Utf8Form form = StartLoad(document, bytes, skip, converted, error);
    if (form == Utf8Form::Refused)
        return false;
    // `utf8` refers either to the caller's bytes or to the local conversion, and both outlive the
    // load_buffer call, which copies them.
    const QByteArray& utf8 = form == Utf8Form::AsIs ? bytes : converted;
    return CheckLoaded(
        document,
        document.load_buffer(utf8.constData() + skip, size_t(utf8.size() - skip), kParseOptions, pugi::encoding_utf8),
        error);
}

bool LoadXmlBytesInPlace(pugi::xml_document& document, QByteArray& bytes, QString& error)
{
    qsizetype skip = 0;
    QByteArray converted;
    const Utf8Form form = StartLoad(document, bytes, skip, converted, error);
    if (form == Utf8Form::Refused)
        return false;
    // For a converted file the caller's bytes are replaced by the UTF-8 text. For UTF-8 with a
    // mark, the mark stays in `bytes` and the parse starts after it.
    if (form == Utf8Form::Converted)
        bytes = std::move(converted);
    return CheckLoaded(document,
                       document.load_buffer_inplace(bytes.data() + skip, size_t(bytes.size() - skip), kParseOptions,
                                                    pugi::encoding_utf8),
                       error);
}

bool ReadLimitedFile(const QString& path, QByteArray& bytes, QString& error)
{
    return ReadRegularFile(path, kMaxXmlFileBytes, bytes, error);
}

bool LoadXmlFile(pugi::xml_document& document, const QString& path, QString& error)
{
    // Emptied here too, so a file that cannot be read also leaves the document empty.
    document.reset();
    QByteArray bytes;
    return ReadLimitedFile(path, bytes, error) && LoadXmlBytes(document, bytes, error);
}

QString DeclaredNamespace(const pugi::xml_node& root, const QString& prefix)
{
    // Looked up on `root` alone, not on its ancestors or children, unlike NamespaceUriUtf8.
    const QByteArray name = prefix.isEmpty() ? QByteArray("xmlns") : "xmlns:" + prefix.toUtf8();
    return QString::fromUtf8(root.attribute(name.constData()).value());
}

QString LocalName(const pugi::xml_node& element)
{
    // Everything after the first colon; a name without one is returned whole.
    const char* name = element.name();
    const char* colon = std::strchr(name, ':');
    return QString::fromUtf8(colon ? colon + 1 : name);
}

// Walks from the element up through its element ancestors, so the nearest declaration of the
// prefix wins. For "cbc:ID", prefixLength is 3 and only an attribute named exactly "xmlns:cbc"
// matches; "xmlns:cbcx" fails the test of the byte after the prefix. The value returned points
// into the document and lives only as long as it does.
const char* NamespaceUriUtf8(const pugi::xml_node& element)
{
    const char* name = element.name();
    const char* colon = std::strchr(name, ':');
    const size_t prefixLength = colon ? size_t(colon - name) : 0;
    // The walk stops at the document node, whose type is not node_element.
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
             attribute = attribute.next_attribute()) {
            // "xmlns:<prefix>" for a prefixed name, "xmlns" for the default namespace.
            const char* declared = attribute.name();
            if (std::strncmp(declared, "xmlns", 5) != 0)
                continue;
            const bool same = colon ? declared[5] == ':' && std::strncmp(declared + 6, name, prefixLength) == 0 &&
                                          declared[6 + prefixLength] == '\0'
                                    : declared[5] == '\0';
            if (same)
                return attribute.value();
        }
    }
    // "" rather than null, so callers can strcmp the result directly, and "" stands for no
    // namespace.
    return "";
}

QString NamespaceUri(const pugi::xml_node& element)
{
    return QString::fromUtf8(NamespaceUriUtf8(element));
}

bool InNamespaces(const pugi::xml_node& element, const QByteArrayList& namespaceUris)
{
    // An exact byte comparison: "urn:x" and "urn:x/" differ, and a list holding "" matches
    // elements in no namespace.
    const char* uri = NamespaceUriUtf8(element);
    return std::any_of(namespaceUris.begin(), namespaceUris.end(),
                       [uri](const QByteArray& wanted) { return std::strcmp(uri, wanted.constData()) == 0; });
}

pugi::xml_node ChildNs(const pugi::xml_node& parent, const QString& localName, const QString& namespaceUri)
{
    // The single URI becomes a one-entry list; the temporary UTF-8 local name lives until
    // ChildNsUtf8 returns.
    return ChildNsUtf8(parent, localName.toUtf8().constData(), {namespaceUri.toUtf8()});
}

pugi::xml_node ChildNs(const pugi::xml_node& parent, const QString& localName, const QStringList& namespaceUris)
{
    QByteArrayList uris;
    for (const QString& uri : namespaceUris)
        uris << uri.toUtf8();
    return ChildNsUtf8(parent, localName.toUtf8().constData(), uris);
}

pugi::xml_node ChildNsUtf8(const pugi::xml_node& parent, const char* localName, const QByteArrayList& namespaceUris)
{
    // Only direct children are searched, in document order. The local name is compared first, so
    // the ancestor walk in InNamespaces runs only for elements with the right name.
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const char* name = child.name();
        const char* colon = std::strchr(name, ':');
        if (std::strcmp(colon ? colon + 1 : name, localName) != 0)
            continue;
        if (InNamespaces(child, namespaceUris))
            return child;
    }
    return {};
}

char16_t Windows1250High(int i)
{
    // `i` must be from 0 to 127, since it indexes the table directly.
    return kWindows1250[size_t(i)];
}
