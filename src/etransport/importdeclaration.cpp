#include "etransport/importdeclaration.h"

#include <cmath>
#include <utility>
#include <vector>

#include "etransport/declarationparser.h"
#include "etransport/kinds.h"
#include "etransport/transportcall.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/filestore.h"
#include "storage/tdm.h"

namespace {

bool IsUserCompany(Tdm& dm, qint64 taxCode)
{
    for (const SqlRow& row : dm.db.Select(QStringLiteral("select cif from cifuri"))) {
        const QVariant cif = row.Value(QStringLiteral("cif"));
        bool ok = false;
        qint64 value = cif.toLongLong(&ok);
        if (!ok)
            value = qint64(std::trunc(cif.toDouble()));
        if (!cif.isNull() && value == taxCode)
            return true;
    }
    return false;
}

using Key = std::vector<std::pair<QString, QString>>;

// The first row of the list, in its own order, whose fields equal the texts without regard to
// case (numbers as decimal texts); -1 when none.
int FindRow(const Dataset& list, const Key& key)
{
    static const QStringList numeric = {QStringLiteral("cif"), QStringLiteral("cifcl"), QStringLiteral("idfisier")};
    for (int row = 0; row < list.RecordCount(); ++row) {
        bool same = true;
        for (const auto& [field, wanted] : key) {
            const QVariant value = list.Value(row, field);
            const QString text = numeric.contains(field) ? NumberText(value) : value.toString();
            if (value.isNull() || text.compare(wanted, Qt::CaseInsensitive) != 0) {
                same = false;
                break;
            }
        }
        if (same)
            return row;
    }
    return -1;
}

qint64 NextDeclarationId(Tdm& dm)
{
    // Over every kind and over deleted rows.
    const QVariant next = dm.db.Scalar(QStringLiteral("select max(id)+1 as id from avize"));
    return next.isNull() || !next.isValid() ? 1 : next.toLongLong();
}

} // namespace

bool ImportTransportXml(Tdm& dm, const QString& path, Dataset& target, qint64* rowId)
{
    if (!target.IsOpen())
        target.Open();
    const int kind = DeclarationKindOf(dm, target);
    const _ret_fact r = ParseTransportXml(dm, path, target);
    if (!r.ok)
        return false;

    if (!IsUserCompany(dm, r.cif)) {
        dm.LastError = QStringLiteral("Codul fiscal din fisier ") + QString::number(r.cif) +
                       QStringLiteral(" este diferit de ") + ReadConfig(dm, ConfigKeys::LegacyCompany) +
                       QStringLiteral("!!!");
        return false;
    }

    qint64 id = 0;
    qint64 fileId = 0;
    {
        // Every row of the list counts, whatever the user's filter shows.
        DatasetViewGuard view(target);
        target.SetFiltered(false);
        try {
            // The stored file and its row go in together, or neither does.
            fileId = StoreFileWith(dm, path, [&](qint64 storedId) {
                const QString cifcl = QString::number(r.cifcl);
                Key key = {{QStringLiteral("data_a"), r.data_f},
                           {QStringLiteral("numar_a"), r.numar_f},
                           {QStringLiteral("cif"), QString::number(r.cif)},
                           {QStringLiteral("cifcl"), cifcl}};
                Key identical = key;
                identical.emplace_back(QStringLiteral("idfisier"), QString::number(storedId));
                const int same = FindRow(target, identical);
                if (same >= 0) {
                    target.SetRecNo(same);
                    id = target.AsInt(QStringLiteral("id"));
                    return;
                }
                // Deletions and vehicle changes carry no document date, number or partner: without
                // their UIT every earlier one of the same company would count as the same declaration.
                if (kind >= 2)
                    key.emplace_back(QStringLiteral("uit"), r.uit);
                const int earlier = FindRow(target, key);
                if (earlier >= 0) {
                    target.SetRecNo(earlier);
                    // Never uploaded: the new file takes its place; an uploaded one stays beside it.
                    if (target.AsString(QStringLiteral("idincarcare")).trimmed().isEmpty())
                        target.Delete();
                }
                id = NextDeclarationId(dm);
                target.Append();
                target.SetField(QStringLiteral("id"), id);
                target.SetField(QStringLiteral("idfisier"), storedId);
                target.SetField(QStringLiteral("cif"), r.cif);
                target.SetField(QStringLiteral("cifcl"), cifcl);
                target.SetField(QStringLiteral("data_a"), r.data_f);
                target.SetField(QStringLiteral("numar_a"), r.numar_f);
                target.SetField(QStringLiteral("versiune"), r.versiune);
                target.SetField(QStringLiteral("status"), 1);
                // A notification gets its UIT from the upload.
                if (kind != 0)
                    target.SetField(QStringLiteral("uit"), r.uit);
                target.Post();
            });
        } catch (...) {
            // The replaced row is back in the table: show the list as the table holds it.
            if (target.GetState() == Dataset::State::Insert || target.GetState() == Dataset::State::Edit)
                target.Cancel();
            try {
                target.Refresh();
            } catch (const std::exception&) {
                // the first failure is the one to report
            }
            throw;
        }
    }
    // The file went away after it was read: nothing to list, and no other row to hand on.
    if (fileId == 0)
        return false;
    target.LocateId(id);
    if (rowId)
        *rowId = id;
    return true;
}
