/*
 * Reads and writes single rows of the `facturi` table by id, always limited to rows with sters=0,
 * and turns an e-Factura refusal reply into its reason. A column name that is pasted into the SQL
 * text must pass one shared list, which both the writer and the single-field reader check. Values
 * always travel as bound parameters. A write reads again only the changed row of an open list.
 */
#include "efactura/invoicerows.h"

#include <stdexcept>

#include <QSet>

#include "anaf/replyreader.h"
#include "storage/dataset.h"
#include "storage/tdm.h"

namespace {

// The columns an operation may write; a name from anywhere else never reaches the SQL text.
const QSet<QString>& WritableColumns()
{
    // Built once, on first use. "tip" is not in the set, so InvoiceField can read it but
    // WriteInvoiceRow refuses it.
    static const QSet<QString> columns{
        QStringLiteral("idfisier"), QStringLiteral("cif"),           QStringLiteral("cifcl"),
        QStringLiteral("data_f"),   QStringLiteral("numar_f"),       QStringLiteral("idincarcare"),
        QStringLiteral("incarcat"), QStringLiteral("detalii"),       QStringLiteral("id_anaf"),
        QStringLiteral("status"),   QStringLiteral("status_checks"), QStringLiteral("stare"),
        QStringLiteral("cod"),      QStringLiteral("partener"),      QStringLiteral("total0"),
        QStringLiteral("vftva19"),  QStringLiteral("vtva19"),        QStringLiteral("vftva9"),
        QStringLiteral("vtva9"),    QStringLiteral("vftva5"),        QStringLiteral("vtva5"),
        QStringLiteral("moneda")};
    return columns;
}

} // namespace

bool WriteInvoiceRow(Tdm& dm, Dataset& list, qint64 id, const QVariantMap& values)
{
    // An empty map would give no valid SQL, so it counts as success without checking that the row
    // exists.
    if (values.isEmpty())
        return true;
    QStringList assignments;
    SqlParams params{{QStringLiteral("id"), id}};
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // Every key is checked before the statement runs, so one unknown column writes nothing,
        // not even the valid keys before it.
        if (!WritableColumns().contains(it.key()))
            throw DbError(QStringLiteral("Coloana %1 nu poate fi scrisa").arg(it.key()));
        // Each value is bound as ":v_<column>", so none can clash with ":id". E.g.
        // {"status":4,"detalii":"x"} gives "detalii=:v_detalii,status=:v_status", in QVariantMap's
        // sorted key order.
        assignments << it.key() + QStringLiteral("=:v_") + it.key();
        params.insert(QStringLiteral("v_") + it.key(), it.value());
    }
    const int changed = dm.db.Execute(QStringLiteral("update facturi set ") + assignments.join(QLatin1Char(',')) +
                                          QStringLiteral(" where id=:id and sters=0"),
                                      params);
    // Zero changed rows means no live row has this id. The list is then left as it was.
    if (changed == 0)
        return false;
    if (list.IsOpen())
        list.RefreshRecords({id});
    return true;
}

qint64 CurrentRowId(const Dataset& list)
{
    // Eof also covers an open list with no rows.
    if (!list.IsOpen() || list.Eof())
        return 0;
    return list.Field(QStringLiteral("id")).toLongLong();
}

QVariantMap InvoiceRowValues(Tdm& dm, qint64 id)
{
    QVariantMap values;
    const auto rows =
        dm.db.Select(QStringLiteral("select * from facturi where id=:id and sters=0"), {{QStringLiteral("id"), id}});
    if (rows.empty())
        return values;
    const SqlRow& row = rows.front();
    // Names come from the row's column list, in the order of the select, so each value is paired
    // with its own column.
    for (size_t i = 0; i < row.values.size(); ++i)
        values.insert(row.columns->at(int(i)), row.values[i]);
    return values;
}

QString InvoiceField(Tdm& dm, qint64 id, const QString& column)
{
    // A name outside the list (other than "tip") returns "" without a query, the same as a NULL
    // value.
    if (!WritableColumns().contains(column) && column != QLatin1String("tip"))
        return QString();
    const QVariant value =
        dm.db.Scalar(QStringLiteral("select ") + column + QStringLiteral(" from facturi where id=:id and sters=0"),
                     {{QStringLiteral("id"), id}});
    return value.isNull() ? QString() : value.toString();
}

QString RefusalMessage(const XmlReply& reply, const char* noErrors)
{
    // The missing element and the missing attribute raise different texts, so a reply with no
    // Errors can be told from one whose Errors gives no reason.
    if (!reply.FirstChild("Errors"))
        throw std::runtime_error(noErrors);
    const std::optional<QString> message = reply.ChildAttribute("Errors", "errorMessage");
    if (!message)
        throw std::runtime_error("Elementul Errors nu contine errorMessage");
    return *message;
}
