#pragma once

#include <functional>

#include <QString>

struct MainContext;
class Tdm;

// The periodic synchronisation (the window's timer tmSync, every "eFPrimite" minutes): the
// companies' message lists, the archives of both lists, the settings applied again (which rescans
// the watched folder and re-arms the timer), and a notice of new received invoices while the
// window is hidden.

// What the pass needs of the window.
struct SyncWindow
{
    std::function<bool()> visible;             // the main window is shown (not hidden in the tray)
    std::function<void(bool)> setTimerEnabled; // tmSync on or off
    std::function<void()> applySettings;       // TfMain::ApplySettings (re-arms tmSync)
};

// The name and the text of the notice of new received invoices.
inline const QString kNewInvoicesNotice = QStringLiteral("Facturi primite SPV");
QString NewInvoicesText(qint64 count);

// The received invoices the table holds (live rows), whatever the list's filter boxes show.
qint64 ReceivedInvoiceCount(Tdm& dm);

// One pass. Skipped while the application ends or the system is busy (the timer keeps running).
// Each step takes and releases the busy state itself. The timer is on again at the end of the
// pass, also when a step failed (the failure is logged and shown by the caller).
void SynchronisationPass(MainContext& main, const SyncWindow& window);
