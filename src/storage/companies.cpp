/*
 * Works on the companies through the data module's qCifuri list and its database. An edit starts
 * with BeginCompanyEdit, which puts the list in append or edit state and returns the old tax code,
 * and ends with PostCompanyEdit, which checks and saves the row. Listing tax codes and deleting a
 * row both read the list again.
 */
#include "storage/companies.h"

#include <exception>

#include "common/shell.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {
const QString kCif = QStringLiteral("cif");
const QString kName = QStringLiteral("nume");

bool TaxCodeTaken(Tdm& dm, const QVariant& cif)
{
    return dm.db.Scalar(QStringLiteral("select count(*) as ct from cifuri where cif=:cif"), {{kCif, cif}})
               .toLongLong() > 0;
}
} // namespace

bool HasCompanies(Tdm& dm)
{
    return dm.db.Scalar(QStringLiteral("select count(*) from cifuri where length(trim(cif))>0")).toLongLong() > 0;
}

QStringList CompanyTaxCodes(Tdm& dm)
{
    Dataset& companies = dm.qCifuri;
    // Any pending append or edit is cancelled before the refresh.
    if (companies.GetState() != Dataset::State::Browse)
        companies.Cancel();
    companies.Refresh();
    QStringList codes;
    for (int row = 0; row < companies.RecordCount(); ++row)
        codes << companies.Value(row, kCif).toString().trimmed();
    return codes;
}

QVariant BeginCompanyEdit(Tdm& dm, bool add)
{
    Dataset& list = dm.qCifuri;
    if (!list.IsOpen())
        list.Open();
    // An empty list has no current row to edit, so it also gets a new row and a null old code.
    if (add || list.Eof()) {
        list.Append();
        return QVariant();
    }
    const QVariant oldCif = list.Field(kCif);
    list.Edit();
    return oldCif;
}

bool PostCompanyEdit(Tdm& dm, const QString& name, const QString& taxCodeText, const QVariant& oldTaxCode)
{
    Dataset& list = dm.qCifuri;
    Shell& shell = dm.shell;
    list.SetField(kName, name);
    // The code is set only when the typed text differs and parses as a number, so "12a" keeps the
    // old code.
    if (taxCodeText != list.AsString(kCif)) {
        bool ok = false;
        const qint64 cif = taxCodeText.toLongLong(&ok);
        if (ok)
            list.SetField(kCif, cif);
    }
    const QVariant cif = list.Field(kCif);
    if (cif.isNull() || list.AsString(kCif).isEmpty()) {
        shell.ShowMessage(QStringLiteral("Trebuie sa introduceti un cod fiscal!!!"));
        return false;
    }
    // A code that another row has is refused, for new rows and for changed codes alike: rows
    // are addressed by their code, so two rows sharing one would change and go together.
    const bool changedCode = oldTaxCode.isNull() || oldTaxCode.toLongLong() != cif.toLongLong();
    try {
        if (changedCode && TaxCodeTaken(dm, cif)) {
            shell.ShowMessage(QStringLiteral("Codul fiscal introdus mai exista"));
            return false;
        }
        list.Post();
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        WriteLog(dm, LogCategory::ErrorUnlisted, message);
        shell.ShowMessage(QStringLiteral("Eroare adaugare C.I.F.!!!\n") + message);
        return false;
    }
    // The saved code is taken before Refresh so that LocateId can return to the saved row.
    const QVariant saved = list.Field(kCif);
    list.Refresh();
    list.LocateId(saved);
    return true;
}

bool DeleteCurrentCompany(Tdm& dm)
{
    Dataset& list = dm.qCifuri;
    if (!list.IsOpen() || list.Eof())
        return false;
    if (!dm.shell.AskYesNo(QStringLiteral("ATENTIE!"), QStringLiteral("Doriti sa stergeti CIF-ul selectat?"), false))
        return false;
    // The position is kept so the reread list can be set back to the same row number.
    const int position = list.RecNo();
    try {
        list.Delete();
    } catch (const std::exception&) {
        // the list is read again below and shows what is there
    }
    try {
        list.Refresh();
    } catch (const std::exception& e) {
        dm.shell.ShowMessage(QString::fromStdString(e.what()));
    }
    list.SetRecNo(position);
    return true;
}
