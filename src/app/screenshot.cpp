/*
 * Takes one picture of the main window when the environment asks for it, then closes the
 * application. ArrangeScreenshot does nothing unless TIVRA_SCREENSHOT is set. Otherwise it waits
 * for DeferredStartupDone and hands over to TakeWhenSettled. That function waits 1500 ms and shows
 * the application. It then either pictures a list's print preview or calls TakeScreenshot, and
 * finally calls Inchideaplicatia1Click. TakeScreenshot brings the named view to the front, pumps
 * events for about half a second, grabs the widget or the whole screen, and writes the file. The
 * "login" view is the exception: it returns early and is grabbed from its own timer.
 */
#include "app/screenshot.h"

#include <cstdio>

#include <QCoreApplication>
#include <QFrame>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include "app/guardedcommand.h"
#include "app/invoicelist.h"
#include "app/tflog.h"
#include "app/tfmain.h"
#include "app/tfpreviewvcl.h"
#include "app/tfwb.h"
#include "app/transporttab.h"
#include "common/shell.h"
#include "efactura/importsent.h"
#include "efactura/intake.h"
#include "efactura/sync.h"
#include "app/desktopalert.h"
#include "storage/tdm.h"

namespace {

// A picture of `view` saved to `file`.
void TakeScreenshot(TfMain& window, const QString& file, const QString& view)
{
    // The view in front: a tab, a list, a sheet of the eTransport tab, or one of the small windows.
    QWidget* target = &window;
    // Names found neither here nor in the chain below leave the current tab in front, and target
    // stays the whole main window.
    const std::pair<const char*, QWidget*> sheets[] = {{"eTransport", window.Notificari},
                                                       {"Corectii", window.Corectii},
                                                       {"Stergeri", window.Stergeri},
                                                       {"ModVehicul", window.ModVehicul}};
    // The four names differ, so at most one sheet is selected per call.
    for (const auto& [name, sheet] : sheets)
        if (view == QLatin1String(name)) {
            window.pc->setCurrentWidget(window.eTransport);
            window.SyncTabs(); // the tab's show puts "Notificari" in front
            window.eTransportPC->setCurrentWidget(sheet);
        }
    if (view == QLatin1String("Configurari")) {
        window.pc->setCurrentWidget(window.Configurari);
    } else if (view == QLatin1String("primite")) {
        window.tipEfact->setCurrentWidget(window.primite);
    } else if (view == QLatin1String("confirmare")) {
        window.pc->setCurrentWidget(window.eTransport);
        // A notification with a UIT, as the command needs.
        Tdm& dm = window.Dm();
        // Walks ids 1 to 99 and presses the confirmation command on each row that has a non-empty
        // "uit". It stops once confirmAviz is visible. With no such row the picture shows the
        // eTransport tab without the panel.
        for (qint64 id = 1; id < 100 && !window.confirmAviz->isVisible(); ++id)
            if (dm.qAvize.LocateId(id) && !dm.qAvize.AsString(QStringLiteral("uit")).isEmpty())
                window.transport->Button39Click();
    } else if (view == QLatin1String("jurnal")) {
        window.fLog->show();
        target = window.fLog;
    } else if (view == QLatin1String("alerta") || view == QLatin1String("alerta-noi")) {
        // Five file errors are posted so that the alert lists several errors from one scan. Two
        // have their own messages. Three share the "already sent" text plus kResendAdvice.
        MainContext& context = window.Context();
        NotifyFileError(context,
                        QStringLiteral("E-Factura nu este valida: [BR-CO-15] Totalul facturii cu TVA (BT-112) "
                                       "nu este egal cu totalul fara TVA (BT-109) plus TVA (BT-110)"),
                        QStringLiteral("/home/contabil/Facturi/2026/12/FCT-2026-0117.xml"));
        NotifyFileError(context, QStringLiteral("Codul fiscal din fisier 4266367 este diferit de 12345678 !!!"),
                        QStringLiteral("/home/contabil/Facturi/2026/12/FCT-2026-0118.xml"));
        // i fills the %1 slot in both the message and the path, so each of the three errors names
        // a different file.
        for (int i = 119; i <= 121; ++i)
            NotifyFileError(
                context,
                QStringLiteral("Factura cu numarul FCT-2026-0%1 din data 2026-12-05 este deja transmisa!!!\n").arg(i) +
                    kResendAdvice,
                QStringLiteral("/home/contabil/Facturi/2026/12/FCT-2026-0%1.xml").arg(i));
        // "alerta-noi": news of received invoices after the errors, which it replaces.
        if (view == QLatin1String("alerta-noi"))
            context.Ui().Notify(kNewInvoicesNotice, NewInvoicesText(3));
        // The picture is of alterta_facturi_noi, not of the main window.
        target = window.alterta_facturi_noi;
    } else if (view == QLatin1String("login")) {
        // The login window whose browser has ended before the authorisation (TIVRA_OAUTH_BROWSER
        // names a program that ends at once).
        TfWb* login = window.fWb;
        // The grab runs from this timer 3000 ms after Browse is called, and the dialog is then
        // rejected. The return below skips the common grab, so this view is written only here.
        QTimer::singleShot(3000, &window, [login, file]() {
            if (!login->grab().save(file))
                std::fprintf(stderr, "screenshot: cannot write %s\n", file.toUtf8().constData());
            login->reject();
        });
        login->Browse(QStringLiteral("https://logincert.anaf.ro/anaf-oauth2/v1/authorize"),
                      QStringLiteral("https://callback.invalid/v1/callback/"));
        return;
    }
    // Ten rounds of processEvents with 50 ms sleeps (about 500 ms in all) let pending layouts and
    // paints finish before the grab.
    window.SyncTabs();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    // Only the exact value "1" grabs the whole screen holding target (window id 0). Any other
    // value renders just the widget.
    const QPixmap picture = qEnvironmentVariable("TIVRA_SCREENSHOT_SCREEN") == QLatin1String("1")
                                ? target->screen()->grabWindow(0)
                                : target->grab();
    // A failed save is only reported on stderr. The caller still goes on to close the application.
    if (!picture.save(file))
        std::fprintf(stderr, "screenshot: cannot write %s\n", file.toUtf8().constData());
    // The journal was shown only for the picture, so it is closed again.
    if (target == window.fLog)
        window.fLog->close();
}

// The picture once the window has settled, then the end.
void TakeWhenSettled(TfMain& window)
{
    // shot is the output path. ArrangeScreenshot has already checked that it is not empty.
    const QString shot = qEnvironmentVariable("TIVRA_SCREENSHOT");
    const QString list = qEnvironmentVariable("TIVRA_SCREENSHOT_LIST");
    // In list mode the timer is armed before the print command is pressed. It therefore runs 2000
    // ms later whether or not that command returns at once. It grabs fPreviewVCL only if it is
    // visible, then closes it.
    if (!list.isEmpty()) {
        QTimer::singleShot(1500, &window, [&window, shot, list]() {
            Guarded([&]() {
                window.Afiseazaaplicatia1Click();
                QTimer::singleShot(2000, &window, [&window, shot]() {
                    TfPreviewVCL* preview = window.fPreviewVCL;
                    if (!preview->isVisible() || !preview->grab().save(shot))
                        std::fprintf(stderr, "screenshot: no preview to write to %s\n", shot.toUtf8().constData());
                    preview->close();
                });
                // Any value other than "primite" takes the sent list's print.
                list == QLatin1String("primite") ? window.Button49Click() : window.Button48Click();
                window.Inchideaplicatia1Click();
            });
        });
        return;
    }
    // The timer is parented to window, and the lambda captures window by reference. Both timers
    // are dropped if the window is destroyed first.
    QTimer::singleShot(1500, &window, [&window, shot]() {
        Guarded([&]() {
            window.Afiseazaaplicatia1Click();
            TakeScreenshot(window, shot, qEnvironmentVariable("TIVRA_SCREENSHOT_TAB"));
            window.Inchideaplicatia1Click();
        });
    });
}

} // namespace

void ArrangeScreenshot(TfMain& window)
{
    // Without an output file nothing is connected, so a normal start is unaffected.
    if (qEnvironmentVariable("TIVRA_SCREENSHOT").isEmpty())
        return;
    // Waiting for DeferredStartupDone means the data is loaded before the picture. Each emission
    // schedules another picture.
    QObject::connect(&window, &TfMain::DeferredStartupDone, &window, [&window]() { TakeWhenSettled(window); });
}
