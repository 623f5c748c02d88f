/*
 * Runs one periodic synchronisation pass. The live received invoices are counted before and after
 * the message check, the archive downloads of both lists and the settings step, and the difference
 * decides whether a notice is shown and logged. The window is reached only through the SyncWindow
 * callbacks, each tested before it is called. A scope guard turns the timer back on when the pass
 * returns or throws.
 */
#include "efactura/sync.h"

#include "anaf/maincontext.h"
#include "common/appstate.h"
#include "common/shell.h"
#include "efactura/bulkdownload.h"
#include "efactura/messagelist.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// Turns the timer back on however the pass is left: an escaped failure must not stop the
// synchronisation for good.
class TimerBackOn
{
public:
    explicit TimerBackOn(const SyncWindow& window) : m_window(window) {}
    ~TimerBackOn()
    {
        if (m_window.setTimerEnabled)
            m_window.setTimerEnabled(true);
    }
    TimerBackOn(const TimerBackOn&) = delete;
    TimerBackOn& operator=(const TimerBackOn&) = delete;

private:
    const SyncWindow& m_window;
};

} // namespace

QString NewInvoicesText(qint64 count)
{
    return QStringLiteral("Aveti ") + QString::number(count) + QStringLiteral(" facturi noi de la furnizori");
}

qint64 ReceivedInvoiceCount(Tdm& dm)
{
    return dm.db.Scalar(QStringLiteral("select count(*) from facturi where sters=0 and tip=1")).toLongLong();
}

void SynchronisationPass(MainContext& main, const SyncWindow& window)
{
    // This return comes before the timer is switched off, so a skipped pass leaves the timer as it
    // was.
    if (AppState::ApplicationEnding.load() || main.Busy())
        return;
    Tdm& dm = main.Dm();
    if (window.setTimerEnabled)
        window.setTimerEnabled(false);
    // The guard is built only after the timer is off, so its destructor re-enables exactly what
    // this pass disabled.
    TimerBackOn backOn(window);
    const qint64 before = ReceivedInvoiceCount(dm);
    CheckNewMessages(main);
    DownloadAllArchives(main, dm.qFacturi);
    DownloadAllArchives(main, dm.qFactPrimite);
    if (window.applySettings)
        window.applySettings();
    // Example: 10 before and 13 after gives 3, so the text is "Aveti 3 facturi noi de la
    // furnizori". A zero or negative difference shows nothing.
    const qint64 added = ReceivedInvoiceCount(dm) - before;

    if (added > 0 && window.visible && !window.visible()) {
        const QString text = NewInvoicesText(added);
        main.Ui().Notify(kNewInvoicesNotice, text);
        WriteLog(dm, kNewInvoicesNotice, text);
    }
}
