#pragma once

#include <vector>

#include <QPageLayout>
#include <QPrinter>
#include <QString>

#include "documents/report/pagemodel.h"

class ReportMonitor;

// The print options of the report preview, kept between prints.
struct PrintSettings
{
    enum class Range
    {
        All,
        Pages,  // the page numbers typed in `pages`
        Current // the page shown
    };
    enum class Which
    {
        All,
        Odd,
        Even
    };
    // The printer's name; empty, "Implicit", "Default" or a printer not installed: the default one.
    QString printerName;
    int copies = 1;
    bool collate = true;
    Range range = Range::All;
    QString pages; // "1,3-5"
    Which which = Which::All;
    bool reverse = false;
    QPrinter::DuplexMode duplex = QPrinter::DuplexNone;
};

// Page numbers typed as "1, 3-5, 8-" (1-based, "8-" to the last page): the 0-based pages in the
// order typed, without those past the end. Empty for a text that names no page.
std::vector<int> ParsePageList(const QString& text, int pageCount);
// The pages a print or an export covers, in print order (reverse, odd or even applied), 0-based.
std::vector<int> PagesToPrint(const PrintSettings& settings, int pageCount, int currentPage);

// The paper of a built page, for printers and PDF writers (no margins: the page model has its own).
QPageLayout PageLayoutFor(const PreparedPage& page);

// Points `printer` at the named printer when one of that name is installed, else at the default
// printer. False when no printer is installed at all.
bool SelectPrinter(QPrinter& printer, const QString& name);

// Prints `pages` of the report (copies and collation as set) through the report painter. Each
// page takes its own paper size and orientation. False, with the reason, when the printer cannot
// be used; a stop by the monitor ends the print after the page under way.
bool PrintReport(const PreparedReport& report, QPrinter& printer, const PrintSettings& settings,
                 const std::vector<int>& pages, ReportMonitor* monitor, QString* error);
