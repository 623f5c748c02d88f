// The exports painted through the report painter: PDF and the pictures of the pages.
#include "documents/reportexportparts.h"

#include <memory>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>

#include <gif_lib.h>
#include <qpdf/qpdf-c.h>

#include "documents/report/reportpainter.h"
#include "documents/reportexports.h"
#include "documents/reportprint.h"

namespace LayoutExports {

namespace {

// The PDF with the document information the exports always carry: author and subject, and an
// empty producer (Qt would name itself). Rewritten in memory.
bool SetPdfInfo(const QByteArray& drawn, QByteArray* out, QString* error)
{
    // qpdf reads the drawn PDF from memory with no password. The handles and the output buffer
    // belong to the qpdf object, so each of them is valid only until qpdf_cleanup at the end.
    qpdf_data pdf = qpdf_init();
    qpdf_silence_errors(pdf); // every step is checked below
    const auto size = static_cast<unsigned long long>(drawn.size());
    bool ok = !(qpdf_read_memory(pdf, "export.pdf", drawn.constData(), size, nullptr) & QPDF_ERRORS);
    if (ok) {
        const qpdf_oh trailer = qpdf_get_trailer(pdf);
        qpdf_oh info = qpdf_oh_get_key(pdf, trailer, "/Info");
        // A PDF may have no /Info entry, or one that is not a dictionary. A new indirect
        // dictionary is then made and hung from the trailer, so the three keys below always have a
        // place to go.
        if (!qpdf_oh_is_dictionary(pdf, info)) {
            info = qpdf_make_indirect_object(pdf, qpdf_oh_new_dictionary(pdf));
            qpdf_oh_replace_key(pdf, trailer, "/Info", info);
        }
        qpdf_oh_replace_key(pdf, info, "/Author", qpdf_oh_new_unicode_string(pdf, "Norvalis"));
        qpdf_oh_replace_key(pdf, info, "/Subject", qpdf_oh_new_unicode_string(pdf, "Export in PDF"));
        qpdf_oh_replace_key(pdf, info, "/Producer", qpdf_oh_new_unicode_string(pdf, ""));
        // The key edits return no status, so the library's error state is read once after all of
        // them.
        ok = !qpdf_has_error(pdf);
    }
    // The write runs only when reading and editing succeeded; && stops at the first failed step,
    // so no later step runs on a broken document.
    ok = ok && !(qpdf_init_write_memory(pdf) & QPDF_ERRORS) && !(qpdf_write(pdf) & QPDF_ERRORS);
    // The bytes are copied out of qpdf's buffer here because qpdf_cleanup frees it. When a step
    // failed without a qpdf error, error is left as it was.
    if (ok)
        *out = QByteArray(reinterpret_cast<const char*>(qpdf_get_buffer(pdf)), qsizetype(qpdf_get_buffer_length(pdf)));
    else if (qpdf_has_error(pdf))
        *error = QString::fromUtf8(qpdf_get_error_full_text(pdf, qpdf_get_error(pdf)));
    qpdf_cleanup(&pdf);
    return ok;
}

// Page sizes are drawn one unit per pixel, so the picture is the page size rounded up: 793.7 by
// 1122.5 gives 794 by 1123 pixels. The white fill is needed because an RGB32 image starts with
// undefined pixels.
QImage PageImage(const PreparedReport& report, int page)
{
    const QSizeF size = report.PageSize(page);
    QImage image(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))), QImage::Format_RGB32);
    image.setDotsPerMeterX(3780); // 96 dpi
    image.setDotsPerMeterY(3780);
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintPage(painter, report, page);
    return image;
}

int AppendGifBytes(GifFileType* gif, const GifByteType* bytes, int length)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), length);
    return length;
}

bool EncodeGif(const QImage& image, QByteArray* out, QString* error)
{
    // Qt's conversion gives a colour table of at most 256 entries; dithering is avoided so that
    // flat report colours stay exact.
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    const QList<QRgb> colours = indexed.colorTable();
    // GIF colour tables hold a power of two entries, at least 2: 5 colours give 8, and the entries
    // past the image's table are filled with black. A single colour still gets 2.
    int size = 2;
    while (size < colours.size())
        size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    if (!map) {
        *error = QStringLiteral("GIF: memorie insuficienta");
        return false;
    }
    for (int i = 0; i < size; ++i) {
        const QRgb c = i < colours.size() ? colours[i] : qRgb(0, 0, 0);
        map->Colors[i] = GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    int status = 0;
    // The encoder appends each block it produces to out through AppendGifBytes, which finds out in
    // the file's user data.
    GifFileType* gif = EGifOpen(out, AppendGifBytes, &status);
    bool ok = gif != nullptr;
    if (ok) {
        EGifSetGifVersion(gif, true);
        // Colour resolution 8 and background index 0. The image covers the whole screen with no
        // local table, one line of 8-bit indexes per row.
        ok = EGifPutScreenDesc(gif, indexed.width(), indexed.height(), 8, 0, map) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < indexed.height(); ++y)
            ok = EGifPutLine(gif, const_cast<GifPixelType*>(indexed.constScanLine(y)), indexed.width()) == GIF_OK;
        // Closing flushes the last data and frees the handle even after a failed step, so it runs
        // whatever happened above.
        if (EGifCloseFile(gif, &status) != GIF_OK)
            ok = false;
    }
    GifFreeMapObject(map);
    if (!ok)
        *error = QStringLiteral("GIF: %1").arg(QString::fromUtf8(GifErrorString(status)));
    return ok;
}

// A page picture in its format, in memory: Qt's image writers report success whatever became of
// the file, so they never write one themselves.
bool EncodePicture(LayoutExport kind, const QImage& image, QByteArray* out, QString* error)
{
    if (kind == LayoutExport::Gif)
        return EncodeGif(image, out, error);
    // Any kind other than Gif, Bmp and Jpeg is written as TIFF.
    const QByteArray format = kind == LayoutExport::Bmp ? "bmp" : kind == LayoutExport::Jpeg ? "jpeg" : "tiff";
    QBuffer buffer(out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (kind == LayoutExport::Jpeg)
        writer.setQuality(90);
    // An empty buffer counts as failure even when the writer returned true.
    if (!writer.write(image) || out->isEmpty()) {
        *error = writer.errorString();
        return false;
    }
    return true;
}

} // namespace

// The PDF is drawn into memory, so that only the final bytes go to disk, through checked writes.
bool WritePdf(const PreparedReport& report, const std::vector<int>& pages, QByteArray* pdf, Ticker& ticker,
              bool* cancelled, QString* error)
{
    // The writer and the painter live in the inner block so that, once it ends, the painter is
    // ended, the writer destroyed and the PDF in drawn complete.
    QByteArray drawn;
    {
        QBuffer buffer(&drawn);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 600 dpi the painter is scaled by 600 / 96 = 6.25, so page units drawn at 96 per inch
        // fill the page.
        writer.setResolution(600);
        writer.setCreator(QString());
        writer.setTitle(QString());
        // pages must not be empty; ExportLayout refuses an empty list before any writer runs.
        writer.setPageLayout(PageLayoutFor(*report.Page(pages.front())));
        QPainter painter;
        if (!painter.begin(&writer)) {
            *error = QStringLiteral("Fisierul PDF nu poate fi creat.");
            return false;
        }
        const double scale = writer.resolution() / 96.0;
        for (size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                // The layout is set before newPage so that each new page takes its own report
                // page's size and orientation.
                writer.setPageLayout(PageLayoutFor(*report.Page(pages[i])));
                writer.newPage();
            }
            painter.save();
            painter.scale(scale, scale);
            PaintPage(painter, report, pages[i]);
            painter.restore();
            // On cancel the loop stops but the painter is still ended; the function then returns
            // false with cancelled set and no error message.
            if (!ticker.Tick()) {
                *cancelled = true;
                break;
            }
        }
        painter.end();
    }
    if (*cancelled)
        return false;
    return SetPdfInfo(drawn, pdf, error);
}

ExportOutcome WritePictures(LayoutExport kind, const PreparedReport& report, const std::vector<int>& pages,
                            const QString& path, Ticker& ticker)
{
    ExportOutcome out;
    // Every page is encoded and written to its part file before any is committed, so a failure or
    // a cancel midway returns with no target touched; the parts are destroyed with the vector.
    std::vector<std::unique_ptr<PartFile>> parts;
    const int count = int(pages.size());
    for (int i = 0; i < count; ++i) {
        const QString target = PicturePagePath(path, i, count);
        parts.push_back(std::make_unique<PartFile>(target));
        QByteArray bytes;
        if (!EncodePicture(kind, PageImage(report, pages[size_t(i)]), &bytes, &out.error) ||
            !parts.back()->Write(bytes, &out.error))
            return out;
        if (!ticker.Tick()) {
            out.cancelled = true;
            return out;
        }
    }
    // Commits run in page order. If one fails, files lists only the pages already renamed and
    // written stays false.
    for (int i = 0; i < count; ++i) {
        if (!parts[size_t(i)]->Commit(&out.error))
            return out;
        out.files << PicturePagePath(path, i, count);
    }
    out.written = true;
    return out;
}

} // namespace LayoutExports
