#pragma once

#include <QByteArray>
#include <QString>

#include "documents/sheet.h"

// The preview's exports of the data behind a report (not its pages): tab-separated text, comma-
// separated text and an Excel workbook. The rows and their field kinds come as for the
// spreadsheet writers (DatasetRows).

// The chosen path with the extension of its file name (from its last ".") replaced by
// `extension` (".txt"); a name without one just gets it. Dots in folder names do not count.
QString DataExportTarget(const QString& chosen, const QString& extension);

// The text or CSV file: a header of the fields' display names, then one line per row; every
// field followed by the separator, every line by CR LF. Floating-point fields as up to 15
// significant digits with "." (0 when empty); other fields as their text. A field holding the
// separator, a quote or a line break is quoted with its quotes doubled; nothing else is quoted.
QByteArray DataTextLines(SheetRows& rows, QChar separator);

// The workbook: sheet "Report", the display names in bold 10-point type in row 1, one row per
// record from row 2; floating-point fields as numbers, large objects empty, the rest as text.
// libxlsxwriter makes it in `tempFolder`; it replaces `path` only once complete. False, with the
// reason, on any failure (an older file then stays as it was).
bool WriteDataWorkbook(SheetRows& rows, const QString& path, const QString& tempFolder, QString* error);
