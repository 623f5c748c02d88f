#pragma once

// Small PDFs written byte by byte, with a correct cross-reference table, for the tests of what the
// program takes as a PDF: pages showing a line of text, and the damage a reader must refuse.

#include <QByteArray>
#include <QList>

struct PdfBytesOptions
{
    QByteArray version = "1.4";
    int pages = 1;
    // Shown on every page.
    QByteArray text = "Factura";
    // The document's title, when set (the emulator puts the request's digest there).
    QByteArray title{};
    // When set: the bytes of every page's content stream as they are, under this /Filter.
    QByteArray filter{};
    QByteArray rawContent{};
    // Every page also draws a picture whose data is damaged (hexadecimal data holding other
    // characters: writers decode such a stream when they copy it).
    bool damagedPicture = false;
    // Every page also draws a whole picture, deflated.
    bool picture = false;
    // The text is set in an embedded TrueType font whose font file is deflated; `damagedFont`: the
    // font file's data does not inflate.
    bool embeddedFont = false;
    bool damagedFont = false;
    // Added to the true length each content stream's /Length gives.
    int contentLengthError = 0;
};

// `data` in the zlib format of /FlateDecode.
inline QByteArray Deflated(const QByteArray& data)
{
    return qCompress(data).mid(4); // without Qt's four-byte length
}

// A PDF of `objects` (object n is objects[n - 1], object 1 the catalog) with a correct
// cross-reference table; `trailer` is added to the trailer's entries.
inline QByteArray PdfOfObjects(const QList<QByteArray>& objects, const QByteArray& trailer = {},
                               const QByteArray& version = "1.4")
{
    QByteArray pdf = "%PDF-" + version + "\n%\xe2\xe3\xcf\xd3\n";
    QByteArray table = "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype i = 0; i < objects.size(); ++i) {
        table += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    return pdf + table + "trailer\n<</Size " + QByteArray::number(objects.size() + 1) + "/Root 1 0 R" + trailer +
           ">>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
}

inline QByteArray PdfBytes(const PdfBytesOptions& options = {})
{
    // Object n is objects[n - 1]; the page tree (2) is written once the pages are known.
    QList<QByteArray> objects;
    objects << "<</Type/Catalog/Pages 2 0 R>>" << QByteArray() << "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    if (options.embeddedFont || options.damagedFont) {
        const QByteArray file = options.damagedFont
                                    ? QByteArray("this is no deflated font file")
                                    : Deflated(QByteArray("\x00\x01\x00\x00", 4) + QByteArray(200, 'f'));
        objects[2] = "<</Type/Font/Subtype/TrueType/BaseFont/LiberationSans/FirstChar 32/LastChar 126/Widths[" +
                     QByteArray("500 ").repeated(95).trimmed() + "]/FontDescriptor " +
                     QByteArray::number(objects.size() + 1) + " 0 R>>";
        objects << "<</Type/FontDescriptor/FontName/LiberationSans/Flags 32/FontBBox[0 -200 1000 900]/ItalicAngle 0"
                   "/Ascent 900/Descent -200/CapHeight 700/StemV 80/FontFile2 " +
                       QByteArray::number(objects.size() + 2) + " 0 R>>";
        objects << "<</Length " + QByteArray::number(file.size()) + "/Filter/FlateDecode>>\nstream\n" + file +
                       "\nendstream";
    }
    QByteArray picture;
    if (options.damagedPicture || options.picture) {
        const QByteArray data = options.damagedPicture ? QByteArray("00ff zz not hexadecimal >")
                                                       : Deflated(QByteArray("\x00\x80\x80\xff", 4));
        const QByteArray filter = options.damagedPicture ? "/ASCIIHexDecode" : "/FlateDecode";
        objects << "<</Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8"
                   "/Filter" +
                       filter + "/Length " + QByteArray::number(data.size()) + ">>\nstream\n" + data + "\nendstream";
        picture = "/XObject<</Im1 " + QByteArray::number(objects.size()) + " 0 R>>";
    }
    QByteArray kids;
    for (int p = 0; p < options.pages; ++p) {
        const int page = int(objects.size()) + 1;
        QByteArray content = "BT /F1 18 Tf 72 720 Td (" + options.text + ") Tj ET";
        if (options.damagedPicture || options.picture)
            content += " q 20 0 0 20 72 600 cm /Im1 Do Q";
        if (!options.filter.isEmpty())
            content = options.rawContent;
        const QByteArray filter = options.filter.isEmpty() ? QByteArray() : "/Filter/" + options.filter;
        objects << "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</Font<</F1 3 0 R>>" + picture +
                       ">>/Contents " + QByteArray::number(page + 1) + " 0 R>>";
        objects << "<</Length " + QByteArray::number(content.size() + options.contentLengthError) + filter +
                       ">>\nstream\n" + content + "\nendstream";
        kids += QByteArray::number(page) + " 0 R ";
    }
    objects[1] = "<</Type/Pages/Kids[" + kids.trimmed() + "]/Count " + QByteArray::number(options.pages) + ">>";
    if (!options.title.isEmpty())
        objects << "<</Title(" + options.title + ")>>";

    const QByteArray info =
        options.title.isEmpty() ? QByteArray() : "/Info " + QByteArray::number(objects.size()) + " 0 R";
    return PdfOfObjects(objects, info, options.version);
}

// A one-page PDF showing `text`.
inline QByteArray PdfBytes(const QByteArray& text)
{
    PdfBytesOptions options;
    options.text = text;
    return PdfBytes(options);
}

// PDFs damaged in each way a reader must refuse, every one with header and end marker where a
// whole one has them (but the empty one): placing beside an invoice and merging refuse them alike.
struct DamagedPdf
{
    const char* what;
    QByteArray bytes;
};

inline QList<DamagedPdf> DamagedPdfs()
{
    PdfBytesOptions content;
    content.filter = "FlateDecode";
    content.rawContent = "this is no deflated content stream";
    PdfBytesOptions shortLength;
    shortLength.contentLengthError = -6;
    PdfBytesOptions longLength;
    longLength.contentLengthError = 9;
    PdfBytesOptions picture;
    picture.damagedPicture = true;
    PdfBytesOptions font;
    font.damagedFont = true;
    PdfBytesOptions twoPages;
    twoPages.pages = 2;
    const QByteArray whole = PdfBytes(twoPages);
    // Cut inside the second page's content, the end marker given back as a careless writer would.
    const QByteArray cut = whole.left(whole.indexOf("stream", whole.lastIndexOf("/Contents")) + 20) + "\n%%EOF\n";
    return {
        {"content that does not inflate", PdfBytes(content)},
        {"content length too short", PdfBytes(shortLength)},
        {"content length too long", PdfBytes(longLength)},
        {"picture that does not decode", PdfBytes(picture)},
        {"font file that does not inflate", PdfBytes(font)},
        {"cut, end marker given back", cut},
        {"empty", QByteArray()},
    };
}
