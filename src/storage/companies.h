#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class Tdm;

// The companies served (table `cifuri`, list `qCifuri`): what the companies window and the
// settings do with them.

// What a command that works per company says when no company is set, and where companies are set.
inline const QString kNoCompaniesText =
    QStringLiteral("Nu exista firme: se adauga in \"Configurari\" > \"Coduri fiscale pentru transmitere si primire\".");

// Whether table `cifuri` holds a company with a tax code.
bool HasCompanies(Tdm& dm);

// Every listed company's tax code, trimmed (blank ones included), from the list read afresh:
// other windows and imports add companies behind it. A pending edit is dropped first.
QStringList CompanyTaxCodes(Tdm& dm);

// Starts an edit of the list (opened when closed): a new row with `add` or when the list is
// empty, else the current row. Returns the edited row's tax code as it was read, null for a new row.
QVariant BeginCompanyEdit(Tdm& dm, bool add);
// Saves the edited row with the typed name and tax code. Tax codes are whole numbers (wider than
// 32 bits allowed); a text that is no number leaves the row's code as it was. A missing code and
// a code another row has are refused with their message (`oldTaxCode` is the row's own), as is a
// failed write (logged too). On success the list is read again on the saved row. True when saved;
// on false the row stays in edit.
bool PostCompanyEdit(Tdm& dm, const QString& name, const QString& taxCodeText, const QVariant& oldTaxCode);
// Deletes the current row after the user's confirmation (No by default), then reads the list
// again and keeps the position. False when there was nothing to delete or the user declined.
bool DeleteCurrentCompany(Tdm& dm);
