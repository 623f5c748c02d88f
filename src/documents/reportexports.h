#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "documents/report/pagemodel.h"

class ReportMonitor;

// The exports of the built pages (the report as laid out): PDF and pictures painted through the
// report painter, the table-like formats written from the report grid.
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
    Dbf
};

struct LayoutExportFormat
{
    LayoutExport kind;
    QString filter; // for the save dialog
    QString suffix;
    bool overwritePrompt; // the save dialog asks before replacing a file
};
const LayoutExportFormat& FormatOf(LayoutExport kind);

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
