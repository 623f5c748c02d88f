#pragma once

#include <QString>
#include <QVariantMap>

#include "efactura/invoiceparser.h"

struct MainContext;
class Dataset;
class Tdm;

// The authority's response archives: "<download id>.zip", kept in the company's "Arhive" folder,
// holding "<upload index>.xml" (the invoice, or the error report of a refused one) and its
// signature.

// Whether a row's summary is incomplete: a date, number, type code, partner or currency missing,
// or a net total (total0 + vftva19 + vftva9 + vftva5) of 0. `row` holds the row's columns.
bool IsSummaryIncomplete(const QVariantMap& row);
// The same for the current row of a list.
bool IsSummaryIncomplete(const Dataset& list);

// The columns a summary read from a row's XML gives that row (nothing when the summary was not
// read): the other party's tax code only when the row has none (`cifcl` of a sent row, `cif` of a
// received one), date, number, type code, partner (the customer of a sent invoice; the supplier of
// a self-billing one and of every received one), currency and the seven amounts.
QVariantMap SummaryTransfer(const _ret_fact& summary, bool sentRow, const QString& currentCif,
                            const QString& currentCifcl);

// A received row whose summary is incomplete gets it from its stored XML (through a private copy,
// removed afterwards); nothing changes when the XML cannot be read.
void RepairReceivedSummary(Tdm& dm, Dataset& list, qint64 rowId);

// Fetches the archive of the current row of `list` (the sent or the received list; the row is
// taken when the call starts and written by its id). A kept archive is never fetched again: the
// row is served from it. `archiveOnly`: keep the archive and read a refusal's text from it (a sent
// row in status 4 gets it appended to `detalii`); otherwise also extract the XML into the company
// folder, store it and fill the row's summary (a sent row becomes 13). Only the entry
// "<upload index>.xml" is ever extracted, to a path built here. "ok" or the errors gathered.
QString DownloadInvoiceArchive(MainContext& main, const QString& downloadId, const QString& uploadIndex,
                               const QString& taxCode, Dataset& list, bool archiveOnly);

// The outcome of taking one entry out of a ZIP archive.
enum class ArchiveEntry
{
    Extracted,
    Missing, // the archive holds no plain file of that exact name
    Failed   // the archive cannot be opened or read, or the entry is a link or too large
};
// Extracts the entry named exactly `entryName` (a name without folders) into `folder`, whole or
// not at all; `error` says why it failed.
ArchiveEntry ExtractArchiveEntry(const QString& archive, const QString& entryName, const QString& folder,
                                 QString& error);
