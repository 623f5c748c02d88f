#pragma once

#include <QString>
#include <QStringList>

#include "documents/ods.h"

struct MainContext;
class Tdm;

// The exports of the two invoice lists of the eFactura tab. Each returns at once while the
// system is busy and holds the busy state from its dialog to its end; the rows are those the
// list shows, in its order.

enum class InvoiceListKind
{
    Sent,     // "Facturi trimise", qFacturi
    Received, // "Facturi primite", qFactPrimite
};

// "Export lista in ODS": the list's rows under nineteen titled columns, as an OpenDocument
// spreadsheet chosen in the dialog "sdODS".
void ExportInvoiceListToOds(MainContext& main, InvoiceListKind kind);

// "Export fisiere XML in folder": the stored invoice XML of every row copied into a folder
// (optionally a tree by company, year and month, named with the partner, with the upload and
// download indexes as a note), then optionally converted to PDF and merged per folder into
// "FACTURI.pdf".
void ExportInvoiceXmlCopies(MainContext& main, InvoiceListKind kind);

// "Export arhive ZIP in folder": the authority's archive of every row copied into one folder.
void ExportInvoiceZipCopies(MainContext& main, InvoiceListKind kind);

// The nineteen fields and titles of the spreadsheet export, and how each column shows numbers.
QStringList OdsExportFields();
QStringList OdsExportTitles(InvoiceListKind kind);
OdsNumberFormats OdsExportFormats();

// A text from a list row made fit to be one part of a path: ASCII letters, digits and "-"
// stay, every other character becomes "_" (so "..", separators and control characters never
// reach a path).
QString SafePathPart(const QString& text);

// The copy's path in `folder`. With the partner in the name (and a partner that is not blank):
// date "_" number partner "_" index, at most 150 characters with the folder, cut in the number
// and partner part so that the index always stays (the plain form when none of that part
// fits); else the index alone. `extension` includes its dot.
QString CopyDestination(const QString& folder, const QString& date, const QString& number, const QString& partner,
                        const QString& index, const QString& extension, bool withPartner);

// The merge program beside the data (or, failing that, beside the executable).
QString MergePdfProgram(Tdm& dm);
// Runs the merge program on `folder`, writing "FACTURI.pdf" into it; "" when it succeeded,
// else the reason (the program's own words with their cause). On a failure an earlier
// "FACTURI.pdf" stays as it was.
QString RunMergePdf(Tdm& dm, const QString& folder);
