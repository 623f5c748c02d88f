#include "documents/listprint.h"

#include <QFileInfo>

#include "anaf/maincontext.h"
#include "common/busyscope.h"
#include "common/shell.h"
#include "efactura/invoiceparser.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

constexpr int kCommitEvery = 300;

// Detaches the list's grid while it lives and attaches it again on every way out.
class GridDetached
{
public:
    explicit GridDetached(const ListPrintHooks& hooks) : m_hooks(hooks)
    {
        if (m_hooks.bindGrid)
            m_hooks.bindGrid(false);
    }
    ~GridDetached()
    {
        if (m_hooks.bindGrid)
            m_hooks.bindGrid(true);
    }
    GridDetached(const GridDetached&) = delete;
    GridDetached& operator=(const GridDetached&) = delete;

private:
    const ListPrintHooks& m_hooks;
};

void Repair(Tdm& dm, Dataset& list, bool sent, const QString& partnerCodeField)
{
    const QString path = StoredFilePath(dm, list.AsInt(QStringLiteral("idfisier")));
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    const _ret_fact f = ParseInvoiceXml(dm, path);
    if (!f.ok)
        return;
    try {
        list.Edit();
        list.SetField(partnerCodeField, sent ? f.cifcl : f.cif);
        list.SetField(QStringLiteral("data_f"), f.data_f);
        list.SetField(QStringLiteral("numar_f"), f.numar_f);
        list.SetField(QStringLiteral("cod"), f.cod);
        // A self-billed invoice (389) names the supplier as the partner of the sent list.
        list.SetField(QStringLiteral("partener"),
                      sent && f.cod != QLatin1String("389") ? f.nume_client : f.nume_furnizor);
        list.SetField(QStringLiteral("moneda"), f.moneda);
        list.SetField(QStringLiteral("total0"), f.total0);
        list.SetField(QStringLiteral("vftva19"), f.vftva19);
        list.SetField(QStringLiteral("vtva19"), f.vtva19);
        list.SetField(QStringLiteral("vftva9"), f.vftva9);
        list.SetField(QStringLiteral("vtva9"), f.vtva9);
        list.SetField(QStringLiteral("vftva5"), f.vftva5);
        list.SetField(QStringLiteral("vtva5"), f.vtva5);
        list.Post();
    } catch (...) {
        // A failed write leaves no half-edited row behind.
        if (list.GetState() != Dataset::State::Browse)
            list.Cancel();
        throw;
    }
}

} // namespace

bool SummaryNeedsRepair(const Dataset& list, const QString& partnerCodeField)
{
    for (const char* field : {"data_f", "numar_f", "cod", "partener", "moneda"})
        if (list.IsNull(QLatin1String(field)))
            return true;
    double nets = 0;
    for (const char* field : {"total0", "vftva19", "vftva9", "vftva5"})
        nets += list.AsFloat(QLatin1String(field));
    if (nets == 0)
        return true;
    return list.AsString(partnerCodeField).size() > 12;
}

void PrintInvoiceList(MainContext& main, bool sent, const ListPrintHooks& hooks)
{
    if (main.Busy())
        return;
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    Dataset& list = sent ? dm.qFacturi : dm.qFactPrimite;
    const QString partnerCodeField = sent ? QStringLiteral("cifcl") : QStringLiteral("cif");
    // Left in reverse: the list's order and filter come back, then its grid, then the system is free.
    BusyScope busy(shell, list.RecordCount());
    GridDetached detached(hooks);
    DatasetViewGuard view(list);

    // The repairs go in one transaction, committed every few hundred rows; a failure takes back
    // only the rows since the last commit.
    auto transaction = std::make_unique<Transaction>(dm.db);
    try {
        list.SetSort(
            {{QStringLiteral("moneda"), false}, {QStringLiteral("data_f"), false}, {QStringLiteral("numar_f"), false}});
        if (!list.IsOpen())
            list.Open();
        list.First();
        int row = 0;
        int moved = 0;
        // The loop lets no window message through; a waiting local request stops it at the next row.
        while (row < list.RecordCount() && main.pendingRequest.load() == 0) {
            list.SetRecNo(row);
            const int before = list.RecordCount();
            if (SummaryNeedsRepair(list, partnerCodeField))
                Repair(dm, list, sent, partnerCodeField);
            // A repaired row that the user's filter no longer shows leaves the list; the next row takes its place.
            if (list.RecordCount() == before)
                ++row;
            shell.StepIt();
            if (++moved % kCommitEvery == 0) {
                transaction->Commit();
                transaction = std::make_unique<Transaction>(dm.db);
            }
        }
        transaction->Commit();
    } catch (const std::exception& e) {
        transaction.reset();
        // The rows posted since the last commit were taken back: the list reads them again.
        try {
            list.Refresh();
        } catch (...) {
        }
        WriteLog(dm, LogCategory::Error, QStringLiteral("Tiparire lista: %1").arg(QString::fromUtf8(e.what())));
        throw;
    }
    transaction.reset();

    DatasetFilter printed = list.Filter();
    printed.Like(QStringLiteral("data_f"), QStringLiteral("_%"));
    list.SetFilter(printed);
    list.SetFiltered(true);
    list.First();
    if (list.RecordCount() > 0 && hooks.preview)
        hooks.preview(sent ? QStringLiteral("FacturiTransmise.fr3") : QStringLiteral("FacturiPrimite.fr3"), list);
}
