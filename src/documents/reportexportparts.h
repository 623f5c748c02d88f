#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include "documents/report/pagemodel.h"
#include "documents/report/reportgrid.h"

enum class LayoutExport;
struct ExportOutcome;

// What the exports of the built pages share (reportexportparts.cpp), and the writers of each
// format family that ExportLayout calls: PDF and pictures (reportexportpictures.cpp), plain data
// (reportexportdata.cpp), text documents (reportexportdocs.cpp), spreadsheets
// (reportexportsheets.cpp).
namespace LayoutExports {

// A file written under a temporary name beside its target and renamed over it once complete.
class PartFile
{
public:
    explicit PartFile(const QString& target);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    QString Path() const { return m_part; }

    // Writes the whole file, every step checked: the write, the flush of Qt's buffer and the
    // close (where a full disk shows for a small file). The message names the cause.
    bool Write(const QByteArray& bytes, QString* error);
    // Syncs the part (whatever wrote it) and renames it over the target, then syncs the folder.
    bool Commit(QString* error);

private:
    QString m_target;
    QString m_part;
    bool m_committed = false;
};

// Progress per page; false when the user stopped the export.
class Ticker
{
public:
    Ticker(ReportMonitor* monitor, int total);
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    bool Tick();

private:
    ReportMonitor* m_monitor;
    int m_done = 0;
};

// What a format's writer is handed (LayoutExportFormat::write): the pages to write, the file
// chosen, and the outcome to fill.
struct ExportJob
{
    LayoutExport kind;
    const PreparedReport& report;
    const std::vector<int>& pages;
    const QString& path;
    const QString& tempFolder; // the Excel writer's working files
    Ticker& ticker;
    ExportOutcome& out;
};

// Which cell, if any, covers each place of a page's rows: -1 free, -2 covered by a span, else
// the index of the cell anchored there.
struct Occupancy
{
    Occupancy(const ReportGrid& grid, int firstRow, int lastRow)
        : first(firstRow), columns(grid.Columns()), places(size_t(std::max(0, lastRow - firstRow) * columns), -1)
    {
        for (size_t i = 0; i < grid.cells.size(); ++i) {
            const GridCell& c = grid.cells[i];
            if (c.row < firstRow || c.row >= lastRow)
                continue;
            for (int r = c.row; r < std::min(lastRow, c.row + c.rowSpan); ++r)
                for (int k = c.column; k < std::min(columns, c.column + c.columnSpan); ++k)
                    if (At(r, k) == -1)
                        At(r, k) = -2;
            At(c.row, c.column) = int(i);
        }
    }
    int& At(int row, int column) { return places[size_t((row - first) * columns + column)]; }
    int first;
    int columns;
    std::vector<int> places;
};

QString Inches(double units);

// --- OpenDocument packages ----------------------------------------------------------------------

bool WritePackage(const QString& path, const QByteArray& mimetype,
                  const std::vector<std::pair<QByteArray, QByteArray>>& entries, QString* error);
// The package's manifest: its media type and its XML parts.
QByteArray Manifest(const char* mediaType, const std::vector<QByteArray>& parts = {"content.xml"});
QByteArray Saved(const pugi::xml_document& doc);
// The root of content.xml, with the namespaces of the office formats.
pugi::xml_node DocumentContent(pugi::xml_document& doc);
// Texts as XML may hold them: control characters and the like cannot reach the file.
QByteArray XmlText(const QString& text);
void AddCellStyle(pugi::xml_node styles, const ItemStyle& s, const QByteArray& name, const char* family,
                  const QByteArray& dataStyle = QByteArray());
// The cell styles of a report's item styles, named "ce<n>".
void AddCellStyles(pugi::xml_node styles, const PreparedReport& report, const char* family);

// --- the format families ------------------------------------------------------------------------

bool WritePdf(const PreparedReport& report, const std::vector<int>& pages, QByteArray* pdf, Ticker& ticker,
              bool* cancelled, QString* error);
// One picture file per page, each written beside its target and all renamed once every page is done.
ExportOutcome WritePictures(LayoutExport kind, const PreparedReport& report, const std::vector<int>& pages,
                            const QString& path, Ticker& ticker);

QByteArray TextExport(const PreparedReport& report, const ReportGrid& grid);
QByteArray CsvExport(const ReportGrid& grid);

QByteArray HtmlExport(const PreparedReport& report, const ReportGrid& grid, const QString& title, Ticker& ticker,
                      bool* cancelled);
QByteArray RtfExport(const PreparedReport& report, const ReportGrid& grid, Ticker& ticker, bool* cancelled);
bool WriteOdt(const QString& path, const PreparedReport& report, const ReportGrid& grid, QString* error);

bool WriteOds(const QString& path, const PreparedReport& report, const ReportGrid& grid, QString* error);
QByteArray ExcelXmlExport(const PreparedReport& report, const ReportGrid& grid);
bool XlsxExport(const PreparedReport& report, const ReportGrid& grid, const QString& path, const QString& tempFolder,
                QString* error);

} // namespace LayoutExports
