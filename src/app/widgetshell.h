#pragma once

#include <functional>

#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include "common/shell.h"
#include "platform/vcltimer.h"

class TFormPinf;

// The Shell of the running application: message boxes, the status bar and the busy bar of the
// main window (attached once the window exists).
class WidgetShell : public Shell
{
public:
    WidgetShell();

    // The main window's status label, progress bar and the widgets the busy state disables.
    void Attach(QWidget* window, QWidget* statusLabel, QProgressBar* progress, QList<QWidget*> disabledWhileBusy);
    // The status bar's label for the lasting sign (SetStatusSign).
    void SetSignLabel(QWidget* label) { m_sign = label; }
    // Where notifications go (the main window's notifier); without one they go to standard error.
    void SetNotifier(std::function<void(const QString& name, const QString& text)> notifier);
    // The PIN prompt window; without one a plain password input box asks.
    void SetPinDialog(TFormPinf* dialog);
    // The window's own caption and its status-polling timer.
    void SetStandardCaption(const QString& caption) { m_standardCaption = caption; }
    void SetStatusTimer(VclTimer* timer) { m_statusTimer = timer; }

    void SetStatusText(const QString& text) override;
    void SetStatusSign(const QString& text) override;
    void ShowMessage(const QString& text) override;
    bool AskYesNo(const QString& caption, const QString& text, bool defaultYes) override;
    bool AskYesNoPlain(const QString& caption, const QString& text, bool defaultYes) override;
    void BeginBusy(int maximum) override;
    void EndBusy() override;
    // The busy bar at 0 of 1 while the tabs and the quit button stay usable (the settings tab
    // holds the busy state this way while it is shown).
    void BeginBusyKeepTabs();
    // Keeps `widget` disabled, whatever the busy state does, until the hold ends (the confirmation
    // panel holds the page control while it waits for its answer and sends it); the hold's end
    // enables it again unless the busy state still disables it.
    void HoldDisabled(QWidget* widget, bool hold);
    bool IsBusy() const override;
    // Counts every begin and end of the busy state: a holder that marked it when it began knows it
    // still holds the state alone while the count has not moved.
    quint64 BusyChanges() const { return m_busyChanges; }
    void StepIt() override;
    void ProcessMessages() override;
    std::optional<QString> AskPin(const QString& caption, const QString& prompt) override;
    int PickOption(const QString& caption, const QStringList& options, int current) override;
    void Notify(const QString& name, const QString& text) override;
    bool WindowShown() const override;
    void SetCaption(const QString& caption) override;
    QString StandardCaption() const override { return m_standardCaption; }
    void SetStatusTimerEnabled(bool enabled) override;
    QString AskSaveFileName(const SaveFileRequest& request) override;
    QString AskFolder(const QString& name, const QString& title) override;

    // Scripted runs (TIVRA_BATCH_MESSAGES=1): message boxes go to standard error instead of
    // waiting for a click.
    static bool BatchMessages();

private:
    void SetProgressRange(int maximum);

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_status;
    QPointer<QProgressBar> m_progress;
    QList<QPointer<QWidget>> m_disabled;
    QList<QPointer<QWidget>> m_held;
    QPointer<QWidget> m_sign;
    bool m_busy = false;
    quint64 m_busyChanges = 0;
    bool m_tabsDisabled = false; // the busy state disabled m_disabled
    std::function<void(const QString&, const QString&)> m_notifier;
    QPointer<TFormPinf> m_pinDialog;
    QString m_standardCaption;
    QPointer<VclTimer> m_statusTimer;
};
