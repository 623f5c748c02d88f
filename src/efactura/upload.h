#pragma once

#include <QString>

struct MainContext;

// The upload of sent invoices to the authority's e-Factura upload service.

// Uploads one invoice file and records the reply on the current row of the sent list (the row is
// taken when the call starts and written by its id): status 2 with the upload index, or status 4
// with the refusal text. The reply is kept as "Raspuns_<file>_<yyyyMMddhhmmss>.xml" in the
// company's "Raspuns" folder. Returns "ok" or the errors gathered, one per line.
QString UploadInvoiceFile(MainContext& main, const QString& path, const QString& taxCode);

// Uploads the current row of the sent list when it can be uploaded (a tax code, no upload index):
// the stored file is copied into the company's "Transmise" folder and that copy is sent. "ok"
// also when there was nothing to upload.
QString UploadCurrentInvoice(MainContext& main);

// The upload pass after every folder scan: every sent row without an upload index, in the list's
// order, with the token opened once; it stops before the next row while a local request is
// pending. A row's failure goes into its `stare`. Then the status pass runs. Does nothing while
// the system is busy.
void UploadPendingInvoices(MainContext& main);

// "Incarca acum": uploads the selected invoice; a failure is shown and kept in the row's `stare`.
void UploadNowCommand(MainContext& main);
