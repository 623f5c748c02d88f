/*
 * Decodes PNG bytes held in memory with libpng's simplified API straight into a QImage's pixel
 * buffer, giving a null image when the header, the allocation or the pixels fail.
 */
#include "app/pngimage.h"

#include <png.h>

QImage DecodePng(const QByteArray& bytes)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), size_t(bytes.size())))
        return {};
        // QImage::Format_ARGB32 holds each pixel as one 32-bit word 0xAARRGGBB.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png.format = PNG_FORMAT_BGRA;
#else
    png.format = PNG_FORMAT_ARGB;
#endif
    QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
    if (image.isNull()) {
        png_image_free(&png);
        return {};
    }
    // The QImage's own row stride is passed, so each decoded row lands where QImage expects it.
    if (!png_image_finish_read(&png, nullptr, image.bits(), png_int_32(image.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return {};
    }
    return image;
}
