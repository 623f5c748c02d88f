// libzip, opened with the first archive read instead of at start-up (see lazylibrary.h). Archives are
// written by ZipStreamWriter (documents/odspackage.h).
#include <zip.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libzip(kSonameZip);
} // namespace

// Opening fails as when the archive cannot be opened, zip_error_strerror then naming the library.
extern "C" zip_t* zip_open(const char* path, int flags, int* error)
{
    static const auto real = libzip.Resolve<decltype(&::zip_open)>("zip_open");
    if (!real) {
        if (error)
            *error = ZIP_ER_OPEN;
        return nullptr;
    }
    return real(path, flags, error);
}
TIVRA_LAZY_FUNCTION(libzip, void, zip_discard, (zip_t * archive), (archive), 0)
TIVRA_LAZY_FUNCTION(libzip, const char*, zip_strerror, (zip_t * archive), (archive), libzip.FailureText())
TIVRA_LAZY_FUNCTION(libzip, void, zip_error_init_with_code, (zip_error_t * error, int code), (error, code), 0)
TIVRA_LAZY_FUNCTION(libzip, const char*, zip_error_strerror, (zip_error_t * error), (error), libzip.FailureText())
TIVRA_LAZY_FUNCTION(libzip, void, zip_error_fini, (zip_error_t * error), (error), 0)
TIVRA_LAZY_FUNCTION(libzip, zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags),
                    -1)
TIVRA_LAZY_FUNCTION(libzip, const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                    (archive, index, flags), nullptr)
TIVRA_LAZY_FUNCTION(libzip, void, zip_stat_init, (zip_stat_t * stat), (stat), 0)
TIVRA_LAZY_FUNCTION(libzip, int, zip_stat_index,
                    (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
                    (archive, index, flags, stat), -1)
TIVRA_LAZY_FUNCTION(libzip, int, zip_file_get_external_attributes,
                    (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                     zip_uint32_t* attributes),
                    (archive, index, flags, system, attributes), -1)
TIVRA_LAZY_FUNCTION(libzip, zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                    (archive, index, flags), nullptr)
TIVRA_LAZY_FUNCTION(libzip, zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t size),
                    (file, buffer, size), -1)
TIVRA_LAZY_FUNCTION(libzip, int, zip_fclose, (zip_file_t * file), (file), -1)
TIVRA_LAZY_FUNCTION(libzip, const char*, zip_file_strerror, (zip_file_t * file), (file), libzip.FailureText())
