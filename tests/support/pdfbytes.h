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
};

inline QByteArray PdfBytes(const PdfBytesOptions& options = {})
{
    // Object n is objects[n - 1]; the page tree (2) is written once the pages are known.
    QList<QByteArray> objects;
    objects << "<</Type/Catalog/Pages 2 0 R>>" << QByteArray() << "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    QByteArray picture;
    if (options.damagedPicture) {
        const QByteArray data = "00ff zz not hexadecimal >";
        objects << "<</Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8"
                   "/Filter/ASCIIHexDecode/Length " +
                       QByteArray::number(data.size()) + ">>\nstream\n" + data + "\nendstream";
        picture = "/XObject<</Im1 " + QByteArray::number(objects.size()) + " 0 R>>";
    }
    QByteArray kids;
    for (int p = 0; p < options.pages; ++p) {
        const int page = int(objects.size()) + 1;
        QByteArray content = "BT /F1 18 Tf 72 720 Td (" + options.text + ") Tj ET";
        if (options.damagedPicture)
            content += " q 20 0 0 20 72 600 cm /Im1 Do Q";
        if (!options.filter.isEmpty())
            content = options.rawContent;
        const QByteArray filter = options.filter.isEmpty() ? QByteArray() : "/Filter/" + options.filter;
        objects << "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</Font<</F1 3 0 R>>" + picture +
                       ">>/Contents " + QByteArray::number(page + 1) + " 0 R>>";
        objects << "<</Length " + QByteArray::number(content.size()) + filter + ">>\nstream\n" + content +
                       "\nendstream";
        kids += QByteArray::number(page) + " 0 R ";
    }
    objects[1] = "<</Type/Pages/Kids[" + kids.trimmed() + "]/Count " + QByteArray::number(options.pages) + ">>";
    if (!options.title.isEmpty())
        objects << "<</Title(" + options.title + ")>>";

    QByteArray pdf = "%PDF-" + options.version + "\n%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<</Size " + QByteArray::number(objects.size() + 1) + "/Root 1 0 R";
    if (!options.title.isEmpty())
        pdf += "/Info " + QByteArray::number(objects.size()) + " 0 R";
    pdf += ">>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A one-page PDF showing `text`.
inline QByteArray PdfBytes(const QByteArray& text)
{
    PdfBytesOptions options;
    options.text = text;
    return PdfBytes(options);
}
