#include "etransport/importdeclaration.h"

#include "efactura/importsent.h"
#include "etransport/declarationparser.h"
#include "etransport/kinds.h"
#include "etransport/transportcall.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/filestore.h"
#include "storage/tdm.h"

namespace {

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
    // The file is read once: its row is filled from the very bytes that are stored (and uploaded).
    QByteArray bytes;
    const _ret_fact r = ParseTransportXml(dm, path, target, &bytes);
    if (!r.ok)
        return false;

    if (!IsUserCompany(dm, r.cif)) {
        dm.LastError = QStringLiteral("Codul fiscal din fisier ") + QString::number(r.cif) +
                       QStringLiteral(" este diferit de ") + ReadConfig(dm, ConfigKeys::LegacyCompany) +
                       QStringLiteral("!!!");
        return false;
    }

    qint64 id = 0;
    {
        // Every row of the list counts, whatever the user's filter shows.
        DatasetViewGuard view(target);
        target.SetFiltered(false);
        try {
            // The stored file and its row go in together, or neither does.
            StoreBytesWith(dm, path, bytes, [&](qint64 storedId) {
                const QString cifcl = QString::number(r.cifcl);
                // What tells rows apart soonest first: the list looks up the rows holding it.
                RowKey key = {{QStringLiteral("numar_a"), r.numar_f},
                              {QStringLiteral("data_a"), r.data_f},
                              {QStringLiteral("cif"), QString::number(r.cif)},
                              {QStringLiteral("cifcl"), cifcl}};
                RowKey identical = {{QStringLiteral("idfisier"), QString::number(storedId)}};
                identical.insert(identical.end(), key.begin(), key.end());
                const int same = FindMatchingRow(target, identical);
                if (same >= 0) {
                    target.SetRecNo(same);
                    id = target.AsInt(QStringLiteral("id"));
                    return;
                }
                // Deletions and vehicle changes carry no document date, number or partner: without
                // their UIT every earlier one of the same company would count as the same declaration.
                if (kind >= 2)
                    key.insert(key.begin(), {QStringLiteral("uit"), r.uit});
                // What names the declaration (its document number, or the UIT of a deletion or vehicle
                // change) may be missing: then nothing else is known to be the same declaration, and
                // replacing on the rest of the key would drop another one without a word.
                const QString name = kind >= 2 ? r.uit : r.numar_f;
                const int earlier = name.trimmed().isEmpty() ? -1 : FindMatchingRow(target, key);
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
    // The new row takes its place in the list's order at once.
    target.PlaceRow(id);
    target.LocateId(id);
    if (rowId)
        *rowId = id;
    return true;
}
