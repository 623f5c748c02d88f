// libxlsxwriter, opened with the first XLSX written instead of at start-up (see lazylibrary.h).
#include <xlsxwriter.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libxlsxwriter(kSonameXlsxwriter);
} // namespace

TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_workbook*, workbook_new_opt,
                    (const char* filename, lxw_workbook_options* options), (filename, options))
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_worksheet*, workbook_add_worksheet, (lxw_workbook * workbook, const char* name),
                    (workbook, name))
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_format*, workbook_add_format, (lxw_workbook * workbook), (workbook))
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, workbook_close, (lxw_workbook * workbook), (workbook))
TIVRA_LAZY_FUNCTION(libxlsxwriter, char*, lxw_strerror, (lxw_error error), (error))
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_align, (lxw_format * format, uint8_t alignment),
                    (format, alignment))
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_bold, (lxw_format * format), (format))
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_font_name, (lxw_format * format, const char* name), (format, name))
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_font_size, (lxw_format * format, double size), (format, size))
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_num_format, (lxw_format * format, const char* numberFormat),
                    (format, numberFormat))
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_write_string,
                    (lxw_worksheet * sheet, lxw_row_t row, lxw_col_t col, const char* text, lxw_format* format),
                    (sheet, row, col, text, format))
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_write_number,
                    (lxw_worksheet * sheet, lxw_row_t row, lxw_col_t col, double number, lxw_format* format),
                    (sheet, row, col, number, format))
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_merge_range,
                    (lxw_worksheet * sheet, lxw_row_t firstRow, lxw_col_t firstCol, lxw_row_t lastRow,
                     lxw_col_t lastCol, const char* text, lxw_format* format),
                    (sheet, firstRow, firstCol, lastRow, lastCol, text, format))
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_set_column_pixels,
                    (lxw_worksheet * sheet, lxw_col_t firstCol, lxw_col_t lastCol, uint32_t pixels, lxw_format* format),
                    (sheet, firstCol, lastCol, pixels, format))
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_set_row_pixels,
                    (lxw_worksheet * sheet, lxw_row_t row, uint32_t pixels, lxw_format* format),
                    (sheet, row, pixels, format))
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_set_h_pagebreaks, (lxw_worksheet * sheet, lxw_row_t breaks[]),
                    (sheet, breaks))
