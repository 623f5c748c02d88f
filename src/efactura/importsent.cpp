#include "efactura/importsent.h"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "common/define.h"
#include "efactura/invoiceparser.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// Puts a list's filter and filter switch back as they were, on every way out.
class FilterSetAside
{
public:
    explicit FilterSetAside(Dataset& dataset)
        : m_dataset(dataset), m_filter(dataset.Filter()), m_filtered(dataset.Filtered())
    {
    }
    ~FilterSetAside()
    {
        m_dataset.SetFilter(m_filter);
        m_dataset.SetFiltered(m_filtered);
    }
    FilterSetAside(const FilterSetAside&) = delete;
    FilterSetAside& operator=(const FilterSetAside&) = delete;

private:
    Dataset& m_dataset;
    DatasetFilter m_filter;
    bool m_filtered;
};

} // namespace

bool IsUserCompany(Tdm& dm, qint64 taxCode)
{
    for (const SqlRow& row : dm.db.Select(QStringLiteral("select cif from cifuri"))) {
        const QVariant cif = row.Value(QStringLiteral("cif"));
        bool ok = false;
        qint64 value = cif.toLongLong(&ok);
        if (!ok)
            value = qint64(std::trunc(cif.toDouble()));
        if (value == taxCode)
            return true;
    }
    return false;
}

QString ForeignIssuerText(Tdm& dm, qint64 issuer)
{
    // The codes the issuer was compared with: the companies' own; the single code of old versions
    // ("eFcif") only while no company is listed.
    QStringList codes;
    for (const SqlRow& row : dm.db.Select(QStringLiteral("select cif from cifuri order by cif")))
        codes << NumberText(row.values[0]);
    QString ours = codes.join(QStringLiteral(", "));
    if (ours.trimmed().isEmpty())
        ours = ReadConfig(dm, ConfigKeys::LegacyCompany);
    if (ours.trimmed().isEmpty())
        ours = QStringLiteral("(nicio firma in lista de coduri fiscale)");
    return QStringLiteral("Codul fiscal din fisier ") + QString::number(issuer) + QStringLiteral(" este diferit de ") +
           ours + QStringLiteral("!!!");
}

// The columns are found once, not per row: the list may hold a company's whole history.
int FindMatchingRow(const Dataset& list, const RowKey& key)
{
    static const QStringList numeric = {QStringLiteral("cif"), QStringLiteral("cifcl"), QStringLiteral("idfisier")};
    struct Field
    {
        int column;
        bool number;
        const QString* wanted;
    };
    std::vector<Field> fields;
    for (const auto& [field, wanted] : key) {
        const int column = list.FieldIndex(field);
        if (column < 0)
            return -1; // no row can hold a value in a column the list has not
        fields.push_back({column, numeric.contains(field), &wanted});
    }
    const auto matches = [&](int row) {
        for (const Field& field : fields) {
            const QVariant value = list.Value(row, field.column);
            const QString text = field.number ? NumberText(value) : value.toString();
            if (value.isNull() || text.compare(*field.wanted, Qt::CaseInsensitive) != 0)
                return false;
        }
        return true;
    };
    // The rows that hold the key's first text (its number, first for that): the list finds them
    // through that column's texts, a long list's other rows are not looked at. Only a key whose
    // every text is empty is matched against every row.
    for (size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].wanted->isEmpty())
            continue;
        for (const int row : list.ViewRowsWithText(key[f].first, *fields[f].wanted, fields[f].number))
            if (matches(row))
                return row;
        return -1;
    }
    for (int row = 0; row < list.RecordCount(); ++row)
        if (matches(row))
            return row;
    return -1;
}

namespace {

qint64 NextInvoiceId(Tdm& dm)
{
    const QVariant next = dm.db.Scalar(QStringLiteral("select max(id)+1 as id from facturi"));
    return next.isNull() || !next.isValid() ? 1 : next.toLongLong();
}

} // namespace

namespace {

// The import of one invoice: the bytes `given`, read from `path`, or (null) the file at `path`.
bool ImportSent(Tdm& dm, const QString& path, const QByteArray* given)
{
    Dataset& list = dm.qFacturi;
    if (!list.IsOpen()) {
        dm.ApplySentListDefaultFilter();
        list.Open();
    }

    // The file is read once: its row is filled from the very bytes that are stored (and uploaded),
    // whatever replaces the file meanwhile. The parse's log rows (a credit note, a customer
    // without a VAT scheme) are written with the file and its row, in the same commit; on every
    // other way out they are written on their own.
    QStringList parseLog;
    QByteArray bytes;
    if (given)
        bytes = *given;
    const _ret_fact r = given ? ParseInvoiceBytes(dm, bytes, &parseLog) : ParseInvoiceXml(dm, path, &parseLog, &bytes);
    bool parseLogKept = false;
    struct ParseLogWriter
    {
        Tdm& dm;
        const QStringList& rows;
        const bool& kept;
        ~ParseLogWriter()
        {
            if (!kept)
                WriteLogRows(dm, LogCategory::ErrorUnlisted, rows);
        }
    } writeParseLog{dm, parseLog, parseLogKept};

    FilterSetAside restore(list);
    list.SetFilter(DatasetFilter());
    if (!r.ok)
        return false;

    // A self-billed invoice is issued by its customer.
    const qint64 issuer = r.cod == u"389" ? r.cifcl : r.cif;
    if (!IsUserCompany(dm, issuer)) {
        dm.LastError = ForeignIssuerText(dm, issuer);
        return false;
    }

    const QString cif = QString::number(r.cif);
    const QString cifcl = QString::number(r.cifcl);
    // The number first: it tells rows apart soonest.
    const RowKey key = {{QStringLiteral("numar_f"), r.numar_f},
                        {QStringLiteral("data_f"), r.data_f},
                        {QStringLiteral("cif"), cif},
                        {QStringLiteral("cifcl"), cifcl},
                        {QStringLiteral("cod"), r.cod}};
    bool listed = true;
    try {
        // The file and its row go in together; a refusal below still keeps the file stored.
        StoreBytesWith(dm, path, bytes, [&](qint64 storedId) {
            WriteLogRows(dm, LogCategory::ErrorUnlisted, parseLog);
            list.SetFiltered(false);
            auto identical = key;
            identical.emplace_back(QStringLiteral("idfisier"), QString::number(storedId));
            if (FindMatchingRow(list, identical) >= 0)
                return;

            const int earlier = FindMatchingRow(list, key);
            if (earlier >= 0) {
                list.SetRecNo(earlier);
                if (!list.AsString(QStringLiteral("idincarcare")).trimmed().isEmpty()) {
                    dm.LastError = QStringLiteral("Factura cu numarul ") + r.numar_f + QStringLiteral(" din data ") +
                                   r.data_f + QStringLiteral(" este deja transmisa!!!\n") + kResendAdvice;
                    listed = false;
                    return;
                }
                // Never uploaded: the new file takes its place.
                list.Delete();
            }

            list.Append();
            list.SetField(QStringLiteral("id"), NextInvoiceId(dm));
            list.SetField(QStringLiteral("idfisier"), storedId);
            list.SetField(QStringLiteral("cif"), r.cif);
            list.SetField(QStringLiteral("cifcl"), r.cifcl);
            list.SetField(QStringLiteral("data_f"), r.data_f);
            list.SetField(QStringLiteral("numar_f"), r.numar_f);
            list.SetField(QStringLiteral("status"), 1);
            list.SetField(QStringLiteral("cod"), r.cod);
            list.SetField(QStringLiteral("partener"), r.cod == u"389" ? r.nume_furnizor : r.nume_client);
            list.SetField(QStringLiteral("total0"), r.total0);
            list.SetField(QStringLiteral("vftva19"), r.vftva19);
            list.SetField(QStringLiteral("vtva19"), r.vtva19);
            list.SetField(QStringLiteral("vftva9"), r.vftva9);
            list.SetField(QStringLiteral("vtva9"), r.vtva9);
            list.SetField(QStringLiteral("vftva5"), r.vftva5);
            list.SetField(QStringLiteral("vtva5"), r.vtva5);
            list.Post();
        });
    } catch (...) {
        // Neither the file nor the row was kept and a replaced row is back in the table: show the
        // list as the table holds it.
        if (list.GetState() == Dataset::State::Insert || list.GetState() == Dataset::State::Edit)
            list.Cancel();
        try {
            list.Refresh();
        } catch (const std::exception&) {
            // the first failure is the one to report
        }
        throw;
    }
    parseLogKept = true; // committed with the file
    return listed;
}

} // namespace

bool ImportSentInvoice(Tdm& dm, const QString& path, const QVariant& /*unused*/)
{
    return ImportSent(dm, path, nullptr);
}

bool ImportSentInvoiceBytes(Tdm& dm, const QString& path, const QByteArray& bytes)
{
    return ImportSent(dm, path, &bytes);
}
