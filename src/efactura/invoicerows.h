#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

class Dataset;
class Tdm;
class XmlReply;

// Values of facturi.status. Sent invoices are the rows with tip 0, received ones those with tip 1.
namespace InvoiceStatus {
constexpr int Listed = 0;        // received: listed from the message list, XML not downloaded
constexpr int Added = 1;         // sent: imported from a file, not uploaded
constexpr int Uploaded = 2;      // sent: accepted by the upload, awaiting processing
constexpr int Processed = 3;     // sent: processed without errors (download id known);
                                 // received: XML downloaded or viewed as XML
constexpr int Error = 4;         // sent: refused, processed with errors, or reported as an error
constexpr int Processing = 5;    // sent: "in prelucrare"
constexpr int ViewedPdf = 6;     // received: shown as PDF
constexpr int ArchiveKept = 7;   // sent: processed and its response archive kept
constexpr int OtherProgram = 12; // sent: uploaded by another program, taken from the message list
constexpr int FromArchive = 13;  // sent: XML stored from the downloaded response archive
} // namespace InvoiceStatus

// Writes `values` (column -> value) to the live invoice row `id` and shows the change in `list`
// (only that row is read again). Rows are written by id, never through whatever row a list has
// current: the user may move the selection while a request pumps events. False when no live row
// has that id. Database errors reach the caller.
bool WriteInvoiceRow(Tdm& dm, Dataset& list, qint64 id, const QVariantMap& values);

// The id of `list`'s current row; 0 when it has none.
qint64 CurrentRowId(const Dataset& list);

// Every column of the live invoice row `id` (empty when there is no such row).
QVariantMap InvoiceRowValues(Tdm& dm, qint64 id);

// A value of the live invoice row `id` as text ("" when NULL or when there is no such row).
QString InvoiceField(Tdm& dm, qint64 id, const QString& column);

// The reason an e-Factura reply gives for a refusal: the errorMessage of its "Errors" element.
// Raises `noErrors` when the reply has no such element, and raises too when the element gives no
// reason: a refusal without its reason is reported, not taken for success.
QString RefusalMessage(const XmlReply& reply, const char* noErrors);
