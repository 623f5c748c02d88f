#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QVariant>

class Dataset;
class Tdm;

// Column name -> wanted value, as the importers look for a row already in a list.
using RowKey = std::vector<std::pair<QString, QString>>;

// The way out given with the refusal of an invoice already uploaded: its own line of that refusal.
inline const QString kResendAdvice =
    QStringLiteral("Pentru a transmite un fisier corectat ce a primit eroare de la ANAF trebuie sa stergeti fisierul "
                   "din 'Facturi trimise' din sectiunea 'eFactura'!!!");

// True when `taxCode` is one of the user's companies (table cifuri).
bool IsUserCompany(Tdm& dm, qint64 taxCode);
// The refusal of an invoice whose issuer is none of the user's companies: "Codul fiscal din
// fisier <issuer> este diferit de <the companies' codes>!!!".
QString ForeignIssuerText(Tdm& dm, qint64 issuer);

// The first row of the list, in its own order, whose fields equal the values; texts compare
// without letter case, numbers ("cif", "cifcl", "idfisier") as decimal texts. -1 when none.
int FindMatchingRow(const Dataset& list, const RowKey& key);

// Adds a validated invoice file to the sent list (qFacturi) for the upload pass. True when the
// invoice is in the list afterwards (added now or already there); false with the reason in
// dm.LastError otherwise. Shows nothing. Database errors reach the caller. The third argument
// is accepted for the callers' sake and has no effect.
bool ImportSentInvoice(Tdm& dm, const QString& path, const QVariant& unused = {});
// The same over the invoice's bytes already read from `path` (the bytes that were validated):
// they are parsed and stored as they are, the file is not read again.
bool ImportSentInvoiceBytes(Tdm& dm, const QString& path, const QByteArray& bytes);
