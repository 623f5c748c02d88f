// qpdf's C interface, opened with the first PDF read or exported instead of at start-up (see
// lazylibrary.h): the check of the PDFs placed beside invoices (tools/wholepdf.cpp) and the document information
// of the preview's PDF export go through it.
#include <qpdf/qpdf-c.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libqpdf(kSonameQpdf);
} // namespace

TIVRA_LAZY_FUNCTION(libqpdf, qpdf_data, qpdf_init, (), ())
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_cleanup, (qpdf_data * data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_silence_errors, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_BOOL, qpdf_has_error, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_error, qpdf_get_error, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, char const*, qpdf_get_error_full_text, (qpdf_data data, qpdf_error error), (data, error))
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_set_suppress_warnings, (qpdf_data data, QPDF_BOOL value), (data, value))
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_set_attempt_recovery, (qpdf_data data, QPDF_BOOL value), (data, value))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_BOOL, qpdf_more_warnings, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_ERROR_CODE, qpdf_read, (qpdf_data data, char const* filename, char const* password),
                    (data, filename, password))
TIVRA_LAZY_FUNCTION(libqpdf, int, qpdf_get_num_pages, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_ERROR_CODE, qpdf_read_memory,
                    (qpdf_data data, char const* description, char const* buffer, unsigned long long size,
                     char const* password),
                    (data, description, buffer, size, password))
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_get_trailer, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_make_indirect_object, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_oh_get_key, (qpdf_data data, qpdf_oh object, char const* key),
                    (data, object, key))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_BOOL, qpdf_oh_is_dictionary, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_oh_new_dictionary, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_oh_new_unicode_string, (qpdf_data data, char const* utf8), (data, utf8))
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_oh_replace_key, (qpdf_data data, qpdf_oh object, char const* key, qpdf_oh item),
                    (data, object, key, item))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_ERROR_CODE, qpdf_init_write_memory, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_ERROR_CODE, qpdf_write, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, size_t, qpdf_get_buffer_length, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, unsigned char const*, qpdf_get_buffer, (qpdf_data data), (data))
// The walk over a document's pages and the streams they use (tools/wholepdf.cpp).
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_error, qpdf_next_warning, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_get_page_n, (qpdf_data data, size_t index), (data, index))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_ERROR_CODE, qpdf_push_inherited_attributes_to_page, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_oh_release_all, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_BOOL, qpdf_oh_is_indirect, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, int, qpdf_oh_get_object_id, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, int, qpdf_oh_get_generation, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_BOOL, qpdf_oh_is_stream, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_ERROR_CODE, qpdf_oh_get_stream_data,
                    (qpdf_data data, qpdf_oh object, enum qpdf_stream_decode_level_e level, QPDF_BOOL* filtered,
                     unsigned char** buffer, size_t* length),
                    (data, object, level, filtered, buffer, length))
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_oh_get_dict, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_oh_begin_dict_key_iter, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_BOOL, qpdf_oh_dict_more_keys, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, char const*, qpdf_oh_dict_next_key, (qpdf_data data), (data))
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_BOOL, qpdf_oh_is_array, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, int, qpdf_oh_get_array_n_items, (qpdf_data data, qpdf_oh object), (data, object))
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_oh_get_array_item, (qpdf_data data, qpdf_oh object, int index),
                    (data, object, index))
