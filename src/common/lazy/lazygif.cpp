// libgif, opened with the first GIF written instead of at start-up (see lazylibrary.h).
#include <gif_lib.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libgif(kSonameGif);
} // namespace

TIVRA_LAZY_FUNCTION(libgif, GifFileType*, EGifOpen, (void* user, OutputFunc write, int* error), (user, write, error))
TIVRA_LAZY_FUNCTION(libgif, void, EGifSetGifVersion, (GifFileType * file, const bool gif89), (file, gif89))
TIVRA_LAZY_FUNCTION(libgif, int, EGifPutScreenDesc,
                    (GifFileType * file, const int width, const int height, const int colorResolution,
                     const int background, const ColorMapObject* colorMap),
                    (file, width, height, colorResolution, background, colorMap))
TIVRA_LAZY_FUNCTION(libgif, int, EGifPutImageDesc,
                    (GifFileType * file, const int left, const int top, const int width, const int height,
                     const bool interlace, const ColorMapObject* colorMap),
                    (file, left, top, width, height, interlace, colorMap))
TIVRA_LAZY_FUNCTION(libgif, int, EGifPutLine, (GifFileType * file, GifPixelType* line, int length),
                    (file, line, length))
TIVRA_LAZY_FUNCTION(libgif, int, EGifCloseFile, (GifFileType * file, int* error), (file, error))
TIVRA_LAZY_FUNCTION(libgif, const char*, GifErrorString, (int error), (error))
TIVRA_LAZY_FUNCTION(libgif, ColorMapObject*, GifMakeMapObject, (int count, const GifColorType* colors), (count, colors))
TIVRA_LAZY_FUNCTION(libgif, void, GifFreeMapObject, (ColorMapObject * map), (map))
