#include "documents/listprint.h"

#include <QFileInfo>

#include "anaf/maincontext.h"
#include "common/busyscope.h"
#include "common/shell.h"
#include "efactura/invoiceparser.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/packedrow.h"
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

SummaryCheck::SummaryCheck(const Dataset& list, const QString& partnerCodeField) : m_list(list)
{
    const auto column = [&list](const QString& name) {
        const int i = list.FieldIndex(name);
        if (i < 0)
            throw DbError(QStringLiteral("Field '%1' not found").arg(name));
        return i;
    };
    const char* required[] = {"data_f", "numar_f", "cod", "partener", "moneda"};
    for (size_t k = 0; k < m_required.size(); ++k)
        m_required[k] = column(QLatin1String(required[k]));
    const char* nets[] = {"total0", "vftva19", "vftva9", "vftva5"};
    for (size_t k = 0; k < m_nets.size(); ++k)
        m_nets[k] = column(QLatin1String(nets[k]));
    m_partnerCode = column(partnerCodeField);
}

namespace {

// The length of a cell's text as AsString gives it, counted from the listed row's cell where that
// is plain (a whole number, a text), without making the text.
qsizetype TextLength(const Dataset& list, int row, int column)
{
    const PackedRow* packed = list.ListedRow(row);
    if (packed && column < packed->Count()) {
        qsizetype size = 0;
        switch (packed->KindAt(column)) {
        case PackedRow::Kind::Null:
            return 0;
        case PackedRow::Kind::Ascii:
            packed->BytesAt(column, &size);
            return size;
        case PackedRow::Kind::Int: {
            const qint64 value = packed->IntAt(column);
            quint64 rest = value < 0 ? 0 - quint64(value) : quint64(value);
            qsizetype digits = value < 0 ? 1 : 0;
            do {
                ++digits;
                rest /= 10;
            } while (rest);
            return digits;
        }
        default:
            break;
        }
    }
    return list.AsString(row, column).size();
}

} // namespace

bool SummaryCheck::NeedsRepair(int row) const
{
    for (const int column : m_required)
        if (m_list.IsNull(row, column))
            return true;
    double nets = 0;
    for (const int column : m_nets)
        nets += m_list.AsFloat(row, column);
    if (nets == 0)
        return true;
    return TextLength(m_list, row, m_partnerCode) > 12;
}

std::vector<std::uint8_t> SummaryCheck::EveryRow() const
{
    std::vector<std::uint8_t> needs(size_t(m_list.RecordCount()), 0);
    for (const int row : m_list.RowsInMemoryOrder())
        needs[size_t(row)] = NeedsRepair(row) ? 1 : 0;
    return needs;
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
        // Every row is tested in one pass before the loop (a repair changes no other row), so
        // that the loop only visits the rows: made current and read again are just the rows to
        // repair (a move is a signal to whatever follows the list).
        std::vector<std::uint8_t> needs;
        if (main.pendingRequest.load() == 0)
            needs = SummaryCheck(list, partnerCodeField).EveryRow();
        int row = 0;
        int moved = 0;
        // The loop lets no window message through; a waiting local request stops it at the next row.
        while (row < list.RecordCount() && row < int(needs.size()) && main.pendingRequest.load() == 0) {
            const int before = list.RecordCount();
            if (needs[size_t(row)]) {
                list.SetRecNo(row);
                Repair(dm, list, sent, partnerCodeField);
            }
            // A repaired row that the user's filter no longer shows leaves the list; the next row takes its place.
            if (list.RecordCount() == before)
                ++row;
            else
                needs.erase(needs.begin() + row);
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
