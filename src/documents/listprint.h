#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

class Dataset;
struct MainContext;

// "Tiparire lista" under the two invoice lists: repairs the incomplete summaries of the list's
// rows from their stored XML, then previews the rows that have an invoice date, ordered by
// currency, date and number, through the list's template; the list gets back its order and
// filter afterwards.
struct ListPrintHooks
{
    // Detaches (false) or attaches again (true) the list's grid.
    std::function<void(bool attach)> bindGrid;
    // Shows the report preview of `templateName` over the list; returns when it closes.
    std::function<void(const QString& templateName, Dataset& list)> preview;
};

// The sent list (qFacturi, "FacturiTransmise.fr3") or the received list (qFactPrimite,
// "FacturiPrimite.fr3"). Does nothing while the system is busy; holds the busy state until the
// preview has closed and the list is restored, also when something fails on the way.
void PrintInvoiceList(MainContext& main, bool sent, const ListPrintHooks& hooks);

// The repair test of a list's rows: a summary column is NULL, the four net amounts add up to 0,
// or the partner's tax code is longer than 12 characters. The columns are looked up once (a
// missing one raises DbError); a row is tested where it stands, without being made current.
class SummaryCheck
{
public:
    SummaryCheck(const Dataset& list, const QString& partnerCodeField);
    bool NeedsRepair(int row) const;
    // NeedsRepair of every visible row, by its place in the view: one pass over the rows in the
    // order they lie in memory.
    std::vector<std::uint8_t> EveryRow() const;

private:
    const Dataset& m_list;
    std::array<int, 5> m_required{};
    std::array<int, 4> m_nets{};
    int m_partnerCode = -1;
};
