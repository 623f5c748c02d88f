#pragma once

#include <span>
#include <vector>

#include <QString>
#include <QStringList>

#include "documents/report/pagemodel.h"

class ReportMonitor;

// The exports of the built pages (the report as laid out): PDF and pictures painted through the
// report painter, the table-like formats written from the report grid. Each format is one row of
// the table that FormatOf reads; the preview builds its menu and its windows' titles from it.
enum class LayoutExport
{
    Pdf,
    Ods,
    Xlsx,
    Odt,
    Rtf,
    ExcelXml,
    Html,
    Text,
    Csv,
    Bmp,
    Jpeg,
    Tiff,
    Gif,
    Dbf,
    Count // not a format: the number of those above, which the table is checked against
};

namespace LayoutExports {
struct ExportJob;
}

// A format's row. The texts are ASCII.
struct LayoutExportFormat
{
    LayoutExport kind;
    const char* filter; // for the save dialog
    const char* suffix;
    bool overwritePrompt; // the save dialog asks before replacing a file
    const char* title;    // the caption of the range and progress windows
    const char* menuItem; // the preview menu's item: its object name
    const char* caption;  // and its text
    // Writes the file(s) of the job and fills its outcome.
    void (*write)(LayoutExports::ExportJob& job);
};
const LayoutExportFormat& FormatOf(LayoutExport kind);
// Every format, in the order of LayoutExport (the preview menu's order).
std::span<const LayoutExportFormat> LayoutExportFormats();

struct ExportOutcome
{
    bool written = false;
    bool cancelled = false;
    QString error;
    QStringList files; // what was written (pictures: one file per page)
};

// Writes `pages` (0-based) of the report to `path`. A file is written beside the target under a
// temporary name and renamed over it at the end, so a cancelled or failed export leaves no part
// of a file behind and an existing file untouched. A picture export of several pages writes the
// first page to `path` and page n to the same name with "_n" before the extension. The Excel
// writer keeps its working files in `tempFolder` (the system's when empty).
ExportOutcome ExportLayout(LayoutExport kind, const PreparedReport& report, const std::vector<int>& pages,
                           const QString& path, ReportMonitor* monitor = nullptr,
                           const QString& tempFolder = QString());

// The file of page `index` (0-based, of `count`) of a picture export.
QString PicturePagePath(const QString& path, int index, int count);

// The dBASE III table of a report grid, for the DBF export and its test.
QByteArray DbfTable(const struct ReportGrid& grid);
