// libzip, opened with the first archive read or written instead of at start-up (see lazylibrary.h).
#include <zip.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libzip(kSonameZip);
} // namespace

TIVRA_LAZY_FUNCTION(libzip, zip_t*, zip_open, (const char* path, int flags, int* error), (path, flags, error))
TIVRA_LAZY_FUNCTION(libzip, int, zip_close, (zip_t * archive), (archive))
TIVRA_LAZY_FUNCTION(libzip, void, zip_discard, (zip_t * archive), (archive))
TIVRA_LAZY_FUNCTION(libzip, const char*, zip_strerror, (zip_t * archive), (archive))
TIVRA_LAZY_FUNCTION(libzip, void, zip_error_init_with_code, (zip_error_t * error, int code), (error, code))
TIVRA_LAZY_FUNCTION(libzip, const char*, zip_error_strerror, (zip_error_t * error), (error))
TIVRA_LAZY_FUNCTION(libzip, void, zip_error_fini, (zip_error_t * error), (error))
TIVRA_LAZY_FUNCTION(libzip, zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags))
TIVRA_LAZY_FUNCTION(libzip, const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                    (archive, index, flags))
TIVRA_LAZY_FUNCTION(libzip, void, zip_stat_init, (zip_stat_t * stat), (stat))
TIVRA_LAZY_FUNCTION(libzip, int, zip_stat_index,
                    (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
                    (archive, index, flags, stat))
TIVRA_LAZY_FUNCTION(libzip, int, zip_file_get_external_attributes,
                    (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                     zip_uint32_t* attributes),
                    (archive, index, flags, system, attributes))
TIVRA_LAZY_FUNCTION(libzip, zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                    (archive, index, flags))
TIVRA_LAZY_FUNCTION(libzip, zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t size),
                    (file, buffer, size))
TIVRA_LAZY_FUNCTION(libzip, int, zip_fclose, (zip_file_t * file), (file))
TIVRA_LAZY_FUNCTION(libzip, const char*, zip_file_strerror, (zip_file_t * file), (file))
TIVRA_LAZY_FUNCTION(libzip, zip_source_t*, zip_source_buffer,
                    (zip_t * archive, const void* data, zip_uint64_t size, int free), (archive, data, size, free))
TIVRA_LAZY_FUNCTION(libzip, zip_source_t*, zip_source_file,
                    (zip_t * archive, const char* path, zip_uint64_t start, zip_int64_t length),
                    (archive, path, start, length))
TIVRA_LAZY_FUNCTION(libzip, void, zip_source_free, (zip_source_t * source), (source))
TIVRA_LAZY_FUNCTION(libzip, zip_int64_t, zip_file_add,
                    (zip_t * archive, const char* name, zip_source_t* source, zip_flags_t flags),
                    (archive, name, source, flags))
TIVRA_LAZY_FUNCTION(libzip, int, zip_set_file_compression,
                    (zip_t * archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t flags),
                    (archive, index, method, flags))
