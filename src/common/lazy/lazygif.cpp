// libgif, opened with the first GIF written instead of at start-up (see lazylibrary.h).
#include <gif_lib.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libgif(kSonameGif);
} // namespace

// Opening fails as when the output cannot be opened, GifErrorString then naming the library.
extern "C" GifFileType* EGifOpen(void* user, OutputFunc write, int* error)
{
    static const auto real = libgif.Resolve<decltype(&::EGifOpen)>("EGifOpen");
    if (!real) {
        if (error)
            *error = E_GIF_ERR_OPEN_FAILED;
        return nullptr;
    }
    return real(user, write, error);
}
TIVRA_LAZY_FUNCTION(libgif, void, EGifSetGifVersion, (GifFileType * file, const bool gif89), (file, gif89), 0)
TIVRA_LAZY_FUNCTION(libgif, int, EGifPutScreenDesc,
                    (GifFileType * file, const int width, const int height, const int colorResolution,
                     const int background, const ColorMapObject* colorMap),
                    (file, width, height, colorResolution, background, colorMap), GIF_ERROR)
TIVRA_LAZY_FUNCTION(libgif, int, EGifPutImageDesc,
                    (GifFileType * file, const int left, const int top, const int width, const int height,
                     const bool interlace, const ColorMapObject* colorMap),
                    (file, left, top, width, height, interlace, colorMap), GIF_ERROR)
TIVRA_LAZY_FUNCTION(libgif, int, EGifPutLine, (GifFileType * file, GifPixelType* line, int length),
                    (file, line, length), GIF_ERROR)
TIVRA_LAZY_FUNCTION(libgif, int, EGifCloseFile, (GifFileType * file, int* error), (file, error), GIF_ERROR)
TIVRA_LAZY_FUNCTION(libgif, const char*, GifErrorString, (int error), (error), libgif.FailureText())
TIVRA_LAZY_FUNCTION(libgif, ColorMapObject*, GifMakeMapObject, (int count, const GifColorType* colors), (count, colors),
                    nullptr)
TIVRA_LAZY_FUNCTION(libgif, void, GifFreeMapObject, (ColorMapObject * map), (map), 0)
