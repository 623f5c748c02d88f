#pragma once

#include <functional>

#include <QString>
#include <QStringList>

struct MainContext;

// The invoice folder intake: new "*.xml" files of the watched folder "eFPath" are validated and
// imported as sent invoices (status 1); then the upload pass runs.

// The folder scan. Does nothing while the system is busy.
void ScanInvoiceFolder(MainContext& main);

// The e-Factura folder watcher's change handler: runs the scan.
void eFactNotifChanged(MainContext& main);

// The e-Transport folder watcher's handler: counts the "*.xml" files of "eTPath" on the progress
// bar (nothing is imported). Returns the count; -1 when busy.
int CountTransportFiles(MainContext& main);

// Appends the full path of every "*.xml" regular file (any letter case, links followed; no FIFOs,
// sockets or devices) of `folder`, those of its sub-folders first (depth first, by name) when
// `includeSubfolders`. The FIFOs, sockets and devices (or links to them) so named go to `special`.
void ListXmlFiles(MainContext& main, QStringList& list, const QString& folder, bool includeSubfolders,
                  QStringList* special = nullptr);

// Reports a file that could not be taken in: a notification "Eroare!!!" and an "Eroare" log row.
// The scan reports a refused file through it once while the file stays as it was.
void NotifyFileError(MainContext& main, const QString& message, const QString& path);

// "Adauga fisier": writes its log row and takes the busy state, then asks `pickFile` (the open
// dialog) for the file, "" when cancelled; so no scan starts while the dialog is open.
void AddInvoiceFileCommand(MainContext& main, const std::function<QString()>& pickFile);
// The same with a file already chosen.
void AddInvoiceFileCommand(MainContext& main, const QString& path);

// "Sterge" on the sent list: asks, then marks the current sent invoice deleted.
void DeleteSentInvoiceCommand(MainContext& main);
