#pragma once

// PDFs of a few hundred bytes to a few megabytes that would cost a reader gigabytes, minutes or a
// walk without end, written here with zlib (compressed blocks repeated, LZW codes, page trees):
// placing beside an invoice and merging must refuse each within the whole-PDF rule's caps, naming
// the cap. And whole PDFs whose pages go through every lossless filter, which must pass.

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <algorithm>
#include <map>
#include <utility>

#include <QByteArray>
#include <QList>

#include "support/pdfbytes.h"

// zlib data that inflates to `prefix` and then `size` bytes of `pattern` repeated (`size` a
// multiple of its length, which divides a megabyte): one compressed megabyte, complete in itself,
// written as often as it fits. About a kilobyte a megabyte.
inline QByteArray InflatesTo(uint64_t size, const QByteArray& pattern = QByteArray(1, '\0'),
                             const QByteArray& prefix = {})
{
    // Raw deflate blocks ending on a byte boundary with nothing remembered (a full flush).
    const auto blocks = [](const QByteArray& data) {
        z_stream z = {};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        QByteArray out(qsizetype(deflateBound(&z, uLong(data.size())) + 64), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.resize(out.size() - qsizetype(z.avail_out));
        deflateEnd(&z);
        return out;
    };
    const auto check = [](const QByteArray& data) {
        return adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
    };
    constexpr uint64_t kPiece = uint64_t(1) << 20;
    const QByteArray piece = pattern.repeated(qsizetype(kPiece) / pattern.size());
    const QByteArray block = blocks(piece);
    const uLong pieceCheck = check(piece);
    QByteArray data = "\x78\xda" + blocks(prefix);
    data.reserve(data.size() + qsizetype(size / kPiece + 1) * block.size() + 64);
    uLong sum = check(prefix);
    uint64_t left = size;
    for (; left >= kPiece; left -= kPiece) {
        data += block;
        sum = adler32_combine(sum, pieceCheck, z_off_t(kPiece));
    }
    if (left > 0) {
        const QByteArray rest = piece.left(qsizetype(left));
        data += blocks(rest);
        sum = adler32_combine(sum, check(rest), z_off_t(left));
    }
    data += QByteArray("\x01\x00\x00\xff\xff", 5); // the last block: stored, empty
    for (int shift = 24; shift >= 0; shift -= 8)
        data += char((sum >> shift) & 0xff);
    return data;
}

// LZW codes as PDF reads them (early change): each written as wide as the reader expects it then.
class LzwCodes
{
public:
    void Put(unsigned code)
    {
        m_bits = m_bits << m_width | code;
        m_count += m_width;
        for (; m_count >= 8; m_count -= 8)
            m_bytes += char((m_bits >> (m_count - 8)) & 0xff);
        m_bits &= (1u << m_count) - 1;
        if (code == 256) {
            m_width = 9;
            m_next = 258;
            m_first = true;
        } else if (code != 257) {
            // The reader makes an entry for every code but the first after a clear.
            if (!std::exchange(m_first, false)) {
                const unsigned made = m_next++;
                if (made + 1 == 511 || made + 1 == 1023 || made + 1 == 2047)
                    ++m_width;
            }
        }
    }
    QByteArray Bytes() const { return m_count == 0 ? m_bytes : m_bytes + char((m_bits << (8 - m_count)) & 0xff); }

private:
    QByteArray m_bytes;
    uint32_t m_bits = 0;
    unsigned m_count = 0;
    unsigned m_width = 9;
    unsigned m_next = 258;
    bool m_first = true;
};

inline QByteArray LzwEncoded(const QByteArray& data)
{
    LzwCodes codes;
    codes.Put(256);
    std::map<QByteArray, unsigned> table;
    const auto code = [&table](const QByteArray& word) {
        return word.size() == 1 ? unsigned(static_cast<unsigned char>(word[0])) : table.at(word);
    };
    unsigned next = 258;
    QByteArray word;
    for (const char c : data) {
        const QByteArray longer = word + c;
        if (longer.size() == 1 || table.count(longer)) {
            word = longer;
            continue;
        }
        codes.Put(code(word));
        table.emplace(longer, next++);
        word = QByteArray(1, c);
    }
    if (!word.isEmpty())
        codes.Put(code(word));
    codes.Put(257);
    return codes.Bytes();
}

// LZW whose every code is the entry being made, one byte longer than the one before: about 7 MB a
// cycle of 3,742 codes (5 KB), the table cleared between cycles.
inline QByteArray LzwBomb(int cycles)
{
    LzwCodes codes;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        codes.Put(256);
        codes.Put(0);
        for (unsigned code = 258; code < 4000; ++code)
            codes.Put(code);
    }
    codes.Put(257);
    return codes.Bytes();
}

inline QByteArray RunLengthEncoded(const QByteArray& data)
{
    QByteArray out;
    for (qsizetype at = 0; at < data.size(); at += 128) {
        const QByteArray run = data.mid(at, 128);
        out += char(run.size() - 1) + run;
    }
    return out + char(128);
}

inline QByteArray Ascii85Encoded(const QByteArray& data)
{
    QByteArray out;
    for (qsizetype at = 0; at < data.size(); at += 4) {
        const QByteArray group = data.mid(at, 4);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | (i < group.size() ? static_cast<unsigned char>(group[i]) : 0u);
        if (value == 0 && group.size() == 4) {
            out += 'z';
            continue;
        }
        char digits[5];
        for (int i = 4; i >= 0; --i, value /= 85)
            digits[i] = char('!' + value % 85);
        out += QByteArray(digits, int(group.size()) + 1);
    }
    return out + "~>";
}

// Rows of `columns` bytes (the data filled up with blanks), each after the PNG "up" predictor's
// tag: every byte as its difference from the one above it.
inline QByteArray PngUpPredicted(QByteArray data, int columns)
{
    data += QByteArray((columns - data.size() % columns) % columns, ' ');
    QByteArray out;
    QByteArray above(columns, '\0');
    for (qsizetype at = 0; at < data.size(); at += columns) {
        const QByteArray row = data.mid(at, columns);
        out += '\x02';
        for (int i = 0; i < columns; ++i)
            out += char(row[i] - above[i]);
        above = row;
    }
    return out;
}

// Rows of `columns` bytes, each byte as its difference from the one to its left (TIFF predictor).
inline QByteArray TiffPredicted(QByteArray data, int columns)
{
    data += QByteArray((columns - data.size() % columns) % columns, ' ');
    QByteArray out = data;
    for (qsizetype at = 0; at < data.size(); ++at)
        if (at % columns != 0)
            out[at] = char(data[at] - data[at - 1]);
    return out;
}

inline QByteArray StreamObject(const QByteArray& entries, const QByteArray& data)
{
    return "<<" + entries + "/Length " + QByteArray::number(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

// One page showing one line, its content the stream object `content`, with `resources`; `more`
// objects follow (object 5 on).
inline QByteArray OnePagePdf(const QByteArray& content, const QByteArray& resources = "<<>>",
                             const QList<QByteArray>& more = {})
{
    return PdfOfObjects(
        QList<QByteArray>{"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                          "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources" + resources + "/Contents 4 0 R>>",
                          content} +
        more);
}

inline const QByteArray kInvoiceLine = "BT /F1 18 Tf 72 720 Td (Factura FCT-2024-000123) Tj ET";

// A PDF whose cross-reference is a stream (an entry of 7 bytes: kind, 4 bytes of offset or of the
// object stream's number, 2 bytes of generation or of the place in that stream). An object whose
// text is empty lies in the object stream `inStream` names for it (one object a stream); the
// entries are written as `encode` gives them, under `entries` (a filter, say).
inline QByteArray PdfWithCrossReferenceStream(const QList<QByteArray>& objects, const std::map<int, int>& inStream,
                                              const QByteArray& entries = {},
                                              const std::function<QByteArray(const QByteArray&)>& encode = {})
{
    QByteArray pdf = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    const auto field = [](uint64_t value, int bytes) {
        QByteArray out;
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out += char((value >> shift) & 0xff);
        return out;
    };
    QByteArray table = field(0, 1) + field(0, 4) + field(65535, 2);
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const int number = int(i) + 1;
        if (inStream.count(number)) {
            table += field(2, 1) + field(uint64_t(inStream.at(number)), 4) + field(0, 2);
            continue;
        }
        table += field(1, 1) + field(uint64_t(pdf.size()), 4) + field(0, 2);
        pdf += QByteArray::number(number) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    const qsizetype self = objects.size() + 1;
    table += field(1, 1) + field(uint64_t(xref), 4) + field(0, 2);
    pdf += QByteArray::number(self) + " 0 obj\n" +
           StreamObject("/Type/XRef/Size " + QByteArray::number(self + 1) + "/W[1 4 2]/Root 1 0 R" + entries,
                        encode ? encode(table) : table) +
           "\nendobj\n";
    return pdf + "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
}

// An object stream holding object `number` alone.
inline QByteArray ObjectStream(int number, const QByteArray& object, const QByteArray& entries = {},
                               const std::function<QByteArray(const QByteArray&)>& encode = {})
{
    const QByteArray head = QByteArray::number(number) + " 0 ";
    return StreamObject("/Type/ObjStm/N 1/First " + QByteArray::number(head.size()) + entries,
                        encode ? encode(head + object) : head + object);
}

// A PDF the whole-PDF rule must refuse, and what the reason it gives must say.
struct HostilePdf
{
    const char* what;
    std::function<QByteArray()> make;
    const char* refusal;
};

inline QList<HostilePdf> HostilePdfs()
{
    constexpr uint64_t kGB = uint64_t(1) << 30;
    constexpr uint64_t kMB = uint64_t(1) << 20;
    const QByteArray line = StreamObject({}, kInvoiceLine);
    // A picture of 18,919 x 18,919 pixels in colour: 1 GB once decoded.
    const auto picture = [line](const QByteArray& filter, const QByteArray& data) {
        return OnePagePdf(line, "<</XObject<</Im1 5 0 R>>>>",
                          {StreamObject("/Type/XObject/Subtype/Image/Width 18919/Height 18919/ColorSpace/DeviceRGB"
                                        "/BitsPerComponent 8/Filter" +
                                            filter,
                                        data)});
    };
    const auto content = [](const QByteArray& entries, const QByteArray& data) {
        return OnePagePdf(StreamObject(entries, data));
    };
    constexpr const char* kStream = "flux prea mare la decodare";
    constexpr const char* kStructure = "structura documentului prea mare";
    return {
        {"picture deflated twice, 1 GB",
         [=] { return picture("[/FlateDecode/FlateDecode]", Deflated(InflatesTo(kGB))); }, kStream},
        {"content deflated twice, 2 GB",
         [=] { return content("/Filter[/FlateDecode/FlateDecode]", Deflated(InflatesTo(2 * kGB))); }, kStream},
        {"predictor rows of 300 MB",
         [=] {
             return content("/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 100000000/Colors 3>>",
                            Deflated("\x02 abc"));
         },
         "rand de imagine prea lung la decodare"},
        {"run lengths inside deflate, 5 GB",
         [=] {
             // Each two bytes stand for 128 zeros.
             return content("/Filter[/FlateDecode/RunLengthDecode]",
                            InflatesTo(5 * kGB / 64, QByteArray("\x81\x00", 2)));
         },
         kStream},
        {"200,000 pages",
         [=] {
             QList<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>", {}, line};
             QByteArray kids;
             for (int page = 0; page < 200000; ++page) {
                 objects << "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 3 0 R>>";
                 kids += QByteArray::number(objects.size()) + " 0 R ";
             }
             objects[1] = "<</Type/Pages/Count 200000/Kids[" + kids + "]>>";
             return PdfOfObjects(objects);
         },
         "prea multe obiecte"},
        {"picture of 1 GB", [=] { return picture("/FlateDecode", InflatesTo(kGB)); }, kStream},
        {"deflated three times, 10 GB",
         [=] {
             return content("/Filter[/FlateDecode/FlateDecode/FlateDecode]", Deflated(Deflated(InflatesTo(10 * kGB))));
         },
         kStream},
        {"LZW, 140 MB", [=] { return content("/Filter/LZWDecode", LzwBomb(20)); }, kStream},
        {"length past the end of the file",
         [=] { return OnePagePdf("<</Length 999999999>>\nstream\n" + kInvoiceLine + "\nendstream"); },
         "expected endstream"},
        {"10 GB of blanks that ASCIIHex drops",
         [=] {
             return content("/Filter[/FlateDecode/FlateDecode/ASCIIHexDecode]", Deflated(InflatesTo(10 * kGB, " ")));
         },
         kStream},
        {"cross-reference stream of 1 GB",
         [=] {
             return PdfWithCrossReferenceStream(
                 {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                  "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R>>", line},
                 {}, "/Filter/FlateDecode",
                 [=](const QByteArray& table) { return InflatesTo(kGB, QByteArray(1, '\0'), table); });
         },
         kStructure},
        {"object stream of 1 GB",
         [=] {
             return PdfWithCrossReferenceStream(
                 {"<</Type/Catalog/Pages 2 0 R>>",
                  "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                  "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources 5 0 R/Contents 4 0 R>>",
                  line,
                  {},
                  ObjectStream(5, "<<>>", "/Filter/FlateDecode",
                               [=](const QByteArray& objects) { return InflatesTo(kGB, " ", objects); })},
                 {{5, 6}});
         },
         kStructure},
        {"five content streams of 60 MB",
         [=] {
             QList<QByteArray> streams;
             for (int i = 0; i < 5; ++i)
                 streams << StreamObject("/Filter/FlateDecode", InflatesTo(60 * kMB, " "));
             return PdfOfObjects(QList<QByteArray>{"<</Type/Catalog/Pages 2 0 R>>",
                                                   "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                                   "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]"
                                                   "/Contents[4 0 R 5 0 R 6 0 R 7 0 R 8 0 R]>>"} +
                                 streams);
         },
         "prea multe date de decodat in document"},
        {"25,000 pages",
         [=] {
             QList<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>", {}, line};
             QByteArray kids;
             for (int page = 0; page < 25000; ++page) {
                 objects << "<</Type/Page/Parent 2 0 R/Contents 3 0 R>>";
                 kids += QByteArray::number(objects.size()) + " 0 R ";
             }
             objects[1] = "<</Type/Pages/Count 25000/MediaBox[0 0 595 842]/Kids[" + kids + "]>>";
             return PdfOfObjects(objects);
         },
         "prea multe pagini"},
        {"2,000,000 numbers in one array",
         [=] { return OnePagePdf(line, "<</Extra[" + QByteArray("0 ").repeated(2000000) + "]>>"); }, kStructure},
        {"250,000 objects",
         [=] {
             QList<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                          "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R>>", line};
             for (int i = 0; i < 250000; ++i)
                 objects << "null";
             return PdfWithCrossReferenceStream(objects, {}, "/Filter/FlateDecode", Deflated);
         },
         "prea multe obiecte"},
        {"page tree through each node twice, 2^40 pages",
         [=] {
             // Every node names the one below it twice: a walk that follows names meets the page
             // 2^40 times.
             QList<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>"};
             for (int node = 2; node < 42; ++node)
                 objects << "<</Type/Pages/Count 1099511627776/Kids[" + QByteArray::number(node + 1) + " 0 R " +
                                QByteArray::number(node + 1) + " 0 R]>>";
             objects << "<</Type/Page/Parent 41 0 R/MediaBox[0 0 595 842]/Contents 43 0 R>>" << line;
             return PdfOfObjects(objects);
         },
         "arborele paginilor trece de doua ori prin acelasi nod"},
    };
}

// A whole PDF of one page for each lossless filter and predictor (and a chain, and the short
// names): page n shows "Factura FCT-2024-00000n <filter>".
inline QByteArray FilteredPagesPdf(QList<QByteArray>* texts = nullptr)
{
    struct Way
    {
        QByteArray name;
        QByteArray entries;
        std::function<QByteArray(const QByteArray&)> encode;
    };
    const QList<Way> ways = {
        {"LZW", "/Filter/LZWDecode", LzwEncoded},
        {"RunLength", "/Filter/RunLengthDecode", RunLengthEncoded},
        {"ASCIIHex", "/Filter/ASCIIHexDecode", [](const QByteArray& data) { return data.toHex() + ">"; }},
        {"ASCII85", "/Filter/ASCII85Decode", Ascii85Encoded},
        {"PNG", "/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 16>>",
         [](const QByteArray& data) { return Deflated(PngUpPredicted(data, 16)); }},
        {"TIFF", "/Filter/FlateDecode/DecodeParms<</Predictor 2/Columns 16>>",
         [](const QByteArray& data) { return Deflated(TiffPredicted(data, 16)); }},
        {"A85-Flate", "/Filter[/A85/Fl]", [](const QByteArray& data) { return Ascii85Encoded(Deflated(data)); }},
        {"AHx-LZW", "/Filter[/AHx/LZW]", [](const QByteArray& data) { return LzwEncoded(data).toHex() + ">"; }},
    };
    QList<QByteArray> objects = {
        "<</Type/Catalog/Pages 2 0 R>>", {}, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"};
    QByteArray kids;
    for (int i = 0; i < ways.size(); ++i) {
        const QByteArray text =
            "Factura FCT-2024-" + QByteArray::number(i + 1).rightJustified(6, '0') + " " + ways[i].name;
        if (texts)
            texts->append(text);
        // Long enough for the LZW table to be used, with repeated strings.
        const QByteArray shown =
            "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET" + QByteArray(" q 0.5 g 72 700 100 2 re f Q").repeated(40);
        objects << "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</Font<</F1 3 0 R>>>>/Contents " +
                       QByteArray::number(objects.size() + 2) + " 0 R>>";
        kids += QByteArray::number(objects.size()) + " 0 R ";
        objects << StreamObject(ways[i].entries, ways[i].encode(shown));
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(ways.size()) + ">>";
    return PdfOfObjects(objects);
}

// A PDF as its users have them, which the whole-PDF rule must take within its bounds.
struct HonestPdf
{
    const char* what;
    std::function<QByteArray()> make;
    int pages;
};

// A page scanned without loss: `width` x `height` pixels of `colors` samples of 8 bits, deflated
// with the PNG predictor as scanners write them (each row predicted from the one above; the paper's
// grain a few values that repeat).
inline QByteArray ScannedPicture(int width, int height, int colors)
{
    const qsizetype row = qsizetype(width) * colors;
    QByteArray raw;
    raw.reserve((row + 1) * height);
    QByteArray first(row, '\0');
    for (qsizetype i = 0; i < row; ++i)
        first[i] = char(0xf0 + (i * 7) % 13);
    raw += '\0' + first;
    for (int y = 1; y < height; ++y) {
        QByteArray up(row, '\0');
        for (qsizetype i = (y * 31) % 97; i < row; i += 97)
            up[i] = char((y + i) % 5);
        raw += '\2' + up;
    }
    return Deflated(raw);
}

// A picture's stream object for ScannedPicture's data.
inline QByteArray ScannedPictureObject(int width, int height, int colors, const QByteArray& data)
{
    return StreamObject("/Type/XObject/Subtype/Image/Width " + QByteArray::number(width) + "/Height " +
                            QByteArray::number(height) + "/ColorSpace/" + (colors == 3 ? "DeviceRGB" : "DeviceGray") +
                            "/BitsPerComponent 8/Filter/FlateDecode/DecodeParms<</Predictor 15/Colors " +
                            QByteArray::number(colors) + "/Columns " + QByteArray::number(width) + ">>",
                        data);
}

// Pages each showing a picture of `pictures` (one object each, in page order).
inline QByteArray PicturePagesPdf(const QList<QByteArray>& pictures)
{
    QList<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>", {}};
    QByteArray kids;
    for (const QByteArray& picture : pictures) {
        const int page = int(objects.size()) + 1;
        objects << "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</XObject<</Im1 " +
                       QByteArray::number(page + 2) + " 0 R>>>>/Contents " + QByteArray::number(page + 1) + " 0 R>>"
                << StreamObject({}, "q 595 0 0 842 0 0 cm /Im1 Do Q") << picture;
        kids += QByteArray::number(page) + " 0 R ";
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(pictures.size()) + ">>";
    return PdfOfObjects(objects);
}

// `invoices` invoices of a page, as the merge program writes them: every invoice its own font,
// embedded.
inline QByteArray MergedInvoicesPdf(int invoices)
{
    const QByteArray fontFile = Deflated(QByteArray("\x00\x01\x00\x00", 4) + QByteArray(2000, 'f'));
    QList<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>", {}};
    QByteArray kids;
    for (int i = 1; i <= invoices; ++i) {
        const int page = int(objects.size()) + 1;
        const QByteArray text = "Factura FCT-2024-" + QByteArray::number(i).rightJustified(6, '0') +
                                " SC Lumina Blanda SRL RO1234567890123 total 1234567890,12 lei";
        objects << "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</Font<</F1 " +
                       QByteArray::number(page + 2) + " 0 R>>>>/Contents " + QByteArray::number(page + 1) + " 0 R>>"
                << StreamObject({}, "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET")
                << "<</Type/Font/Subtype/TrueType/BaseFont/LiberationSans/FirstChar 32/LastChar 126/Widths[" +
                       QByteArray("556 ").repeated(95).trimmed() + "]/FontDescriptor " + QByteArray::number(page + 3) +
                       " 0 R>>"
                << "<</Type/FontDescriptor/FontName/LiberationSans/Flags 32/FontBBox[0 -200 1000 900]"
                   "/ItalicAngle 0/Ascent 900/Descent -200/CapHeight 700/StemV 80/FontFile2 " +
                       QByteArray::number(page + 4) + " 0 R>>"
                << StreamObject("/Filter/FlateDecode", fontFile);
        kids += QByteArray::number(page) + " 0 R ";
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(invoices) + ">>";
    return PdfOfObjects(objects);
}

// A long document of plain text: `pages` pages of 40 lines in one shared font, under a page tree of
// a hundred pages a node.
inline QByteArray LongDocumentPdf(int pages)
{
    QList<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>",
                                 {},
                                 "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>"};
    QByteArray nodes;
    for (int first = 0; first < pages; first += 100) {
        const int node = int(objects.size()) + 1;
        objects << QByteArray();
        QByteArray kids;
        const int last = std::min(pages, first + 100);
        for (int i = first; i < last; ++i) {
            const int page = int(objects.size()) + 1;
            QByteArray text = "BT /F1 10 Tf 12 TL 56 800 Td";
            for (int line = 0; line < 40; ++line)
                text += " (Capitolul " + QByteArray::number(i + 1) + ", randul " + QByteArray::number(line + 1) +
                        ": Ștefănescu depune declarația lunară pentru SC Lumina Blanda SRL.) '";
            text += " ET";
            objects << "<</Type/Page/Parent " + QByteArray::number(node) + " 0 R/Contents " +
                           QByteArray::number(page + 1) + " 0 R>>"
                    << StreamObject("/Filter/FlateDecode", Deflated(text));
            kids += QByteArray::number(page) + " 0 R ";
        }
        objects[node - 1] = "<</Type/Pages/Parent 2 0 R/Kids[" + kids + "]/Count " + QByteArray::number(last - first) +
                            "/MediaBox[0 0 595 842]/Resources<</Font<</F1 3 0 R>>>>>>";
        nodes += QByteArray::number(node) + " 0 R ";
    }
    objects[1] = "<</Type/Pages/Kids[" + nodes + "]/Count " + QByteArray::number(pages) + ">>";
    return PdfOfObjects(objects);
}

// Honest PDFs each larger than an invoice by far: the rule's caps must let them through.
inline QList<HonestPdf> HonestPdfs()
{
    return {
        {"five A4 pages scanned at 300 dpi in colour, lossless",
         [] {
             const QByteArray picture = ScannedPictureObject(2480, 3508, 3, ScannedPicture(2480, 3508, 3));
             return PicturePagesPdf(QList<QByteArray>(5, picture));
         },
         5},
        {"an A4 page scanned at 600 dpi in grey, lossless",
         [] { return PicturePagesPdf({ScannedPictureObject(4960, 7016, 1, ScannedPicture(4960, 7016, 1))}); }, 1},
        {"a document of 2,000 pages", [] { return LongDocumentPdf(2000); }, 2000},
        {"3,000 invoices merged, each with its font", [] { return MergedInvoicesPdf(3000); }, 3000},
        {"content whose Flate checksum is wrong",
         [] {
             QByteArray data = Deflated(kInvoiceLine);
             data[data.size() - 1] = char(data[data.size() - 1] ^ 0x55);
             return OnePagePdf(StreamObject("/Filter/FlateDecode", data));
         },
         1},
    };
}

// Flate data cut short, its checksum and last block gone: not whole, as with any other damage.
inline QByteArray CutFlatePdf()
{
    const QByteArray data = Deflated(QByteArray(kInvoiceLine).repeated(50));
    return OnePagePdf(StreamObject("/Filter/FlateDecode", data.left(data.size() / 2)));
}
