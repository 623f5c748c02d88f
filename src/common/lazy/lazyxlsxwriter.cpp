// libxlsxwriter, opened with the first XLSX written instead of at start-up (see lazylibrary.h).
#include <xlsxwriter.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libxlsxwriter(kSonameXlsxwriter);
} // namespace

TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_workbook*, workbook_new_opt,
                    (const char* filename, lxw_workbook_options* options), (filename, options), nullptr)
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_worksheet*, workbook_add_worksheet, (lxw_workbook * workbook, const char* name),
                    (workbook, name), nullptr)
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_format*, workbook_add_format, (lxw_workbook * workbook), (workbook), nullptr)
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, workbook_close, (lxw_workbook * workbook), (workbook),
                    LXW_ERROR_CREATING_XLSX_FILE)
TIVRA_LAZY_FUNCTION(libxlsxwriter, char*, lxw_strerror, (lxw_error error), (error),
                    const_cast<char*>(libxlsxwriter.FailureText()))
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_align, (lxw_format * format, uint8_t alignment),
                    (format, alignment), 0)
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_bold, (lxw_format * format), (format), 0)
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_font_name, (lxw_format * format, const char* name), (format, name),
                    0)
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_font_size, (lxw_format * format, double size), (format, size), 0)
TIVRA_LAZY_FUNCTION(libxlsxwriter, void, format_set_num_format, (lxw_format * format, const char* numberFormat),
                    (format, numberFormat), 0)
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_write_string,
                    (lxw_worksheet * sheet, lxw_row_t row, lxw_col_t col, const char* text, lxw_format* format),
                    (sheet, row, col, text, format), LXW_ERROR_CREATING_XLSX_FILE)
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_write_number,
                    (lxw_worksheet * sheet, lxw_row_t row, lxw_col_t col, double number, lxw_format* format),
                    (sheet, row, col, number, format), LXW_ERROR_CREATING_XLSX_FILE)
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_merge_range,
                    (lxw_worksheet * sheet, lxw_row_t firstRow, lxw_col_t firstCol, lxw_row_t lastRow,
                     lxw_col_t lastCol, const char* text, lxw_format* format),
                    (sheet, firstRow, firstCol, lastRow, lastCol, text, format), LXW_ERROR_CREATING_XLSX_FILE)
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_set_column_pixels,
                    (lxw_worksheet * sheet, lxw_col_t firstCol, lxw_col_t lastCol, uint32_t pixels, lxw_format* format),
                    (sheet, firstCol, lastCol, pixels, format), LXW_ERROR_CREATING_XLSX_FILE)
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_set_row_pixels,
                    (lxw_worksheet * sheet, lxw_row_t row, uint32_t pixels, lxw_format* format),
                    (sheet, row, pixels, format), LXW_ERROR_CREATING_XLSX_FILE)
TIVRA_LAZY_FUNCTION(libxlsxwriter, lxw_error, worksheet_set_h_pagebreaks, (lxw_worksheet * sheet, lxw_row_t breaks[]),
                    (sheet, breaks), LXW_ERROR_CREATING_XLSX_FILE)
