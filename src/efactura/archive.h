#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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
// taken when the call starts and written by its id). A kept archive (FindKeptArchive: in any folder
// of the company) is never fetched again: the row is served from it, its XML taken out beside it. `archiveOnly`: keep
// the archive and read a refusal's text from it (a sent row in status 4 gets it appended to `detalii`); otherwise also
// extract the XML into the company folder, store it and fill the row's summary (a sent row becomes 13). Only the entry
// "<upload index>.xml" is ever extracted, to a path built here. "ok" or the errors gathered.
QString DownloadInvoiceArchive(MainContext& main, const QString& downloadId, const QString& uploadIndex,
                               const QString& taxCode, Dataset& list, bool archiveOnly);

// The kept archive named `fileName` ("<download id>.zip", or the authority's own
// "descarcare_<download id>.zip") of the company `taxCode`, sent side ("Transmise") or received
// side ("Primite"): looked for in the "Arhive" folder of every folder the company has, so that a
// company that was renamed still finds what it kept under its earlier name. "" when there is none.
QString FindKeptArchive(Tdm& dm, bool sent, const QString& taxCode, const QString& fileName);
// The same in folders already looked up: the company's folders of that side (CompanyFolders).
QStringList ArchiveCompanyFolders(Tdm& dm, bool sent, const QString& taxCode);
QString FindKeptArchiveIn(const QStringList& companyFolders, const QString& fileName);

// How a download reply reads: an archive when its first two bytes are "PK" in any case, or when it
// is blank; otherwise the authority's JSON, whose "eroare" is its error text ("" when the reply is
// no such JSON).
struct ArchiveReply
{
    bool isArchive = false;
    QString authorityError;
};
ArchiveReply ReadArchiveReply(const QByteArray& reply);

// The outcome of taking one entry out of a ZIP archive.
enum class ArchiveEntry
{
    Extracted,
    Missing, // the archive holds no plain file of that exact name
    Failed   // the archive cannot be opened or read, or the entry is a link or too large
};
// Extracts the entry named exactly `entryName` (a name without folders) into `folder`, whole or
// not at all; `error` says why it failed. The archive is read as its writer laid it out (streamed
// entries with data descriptors, zip64) but refused when its parts disagree (ZipLayout), when the
// data's CRC is wrong, or when the entry unpacks past 32 MB.
ArchiveEntry ExtractArchiveEntry(const QString& archive, const QString& entryName, const QString& folder,
                                 QString& error);
