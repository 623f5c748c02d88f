// qpdf's C interface, opened with the first PDF exported instead of at start-up (see
// lazylibrary.h): the document information of the preview's PDF export goes through it. (The check
// of the PDFs placed beside invoices is a module of ours on qpdf's C++ interface, tools/wholepdf/.)
#include <qpdf/qpdf-c.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libqpdf(kSonameQpdf);
} // namespace

TIVRA_LAZY_FUNCTION(libqpdf, qpdf_data, qpdf_init, (), (), nullptr)
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_cleanup, (qpdf_data * data), (data), 0)
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_silence_errors, (qpdf_data data), (data), 0)
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_BOOL, qpdf_has_error, (qpdf_data data), (data), QPDF_TRUE)
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_error, qpdf_get_error, (qpdf_data data), (data), nullptr)
TIVRA_LAZY_FUNCTION(libqpdf, char const*, qpdf_get_error_full_text, (qpdf_data data, qpdf_error error), (data, error),
                    libqpdf.FailureText())
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_ERROR_CODE, qpdf_read_memory,
                    (qpdf_data data, char const* description, char const* buffer, unsigned long long size,
                     char const* password),
                    (data, description, buffer, size, password), QPDF_ERRORS)
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_get_trailer, (qpdf_data data), (data), 0)
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_make_indirect_object, (qpdf_data data, qpdf_oh object), (data, object), 0)
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_oh_get_key, (qpdf_data data, qpdf_oh object, char const* key),
                    (data, object, key), 0)
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_BOOL, qpdf_oh_is_dictionary, (qpdf_data data, qpdf_oh object), (data, object),
                    QPDF_FALSE)
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_oh_new_dictionary, (qpdf_data data), (data), 0)
TIVRA_LAZY_FUNCTION(libqpdf, qpdf_oh, qpdf_oh_new_unicode_string, (qpdf_data data, char const* utf8), (data, utf8), 0)
TIVRA_LAZY_FUNCTION(libqpdf, void, qpdf_oh_replace_key, (qpdf_data data, qpdf_oh object, char const* key, qpdf_oh item),
                    (data, object, key, item), 0)
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_ERROR_CODE, qpdf_init_write_memory, (qpdf_data data), (data), QPDF_ERRORS)
TIVRA_LAZY_FUNCTION(libqpdf, QPDF_ERROR_CODE, qpdf_write, (qpdf_data data), (data), QPDF_ERRORS)
TIVRA_LAZY_FUNCTION(libqpdf, size_t, qpdf_get_buffer_length, (qpdf_data data), (data), 0)
TIVRA_LAZY_FUNCTION(libqpdf, unsigned char const*, qpdf_get_buffer, (qpdf_data data), (data), nullptr)
