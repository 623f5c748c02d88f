/*
 * Implements the Shell interface with Qt widgets. Messages, yes/no questions and the PIN, option
 * and file prompts open modal dialogs on the attached window, or go to standard error when
 * TIVRA_BATCH_MESSAGES is 1. Attach has to run before the busy state can show its bar or disable
 * widgets; until then those calls only set flags. BeginBusy and EndBusy switch the progress bar
 * and the disabled list together. HoldDisabled keeps chosen widgets off across an EndBusy until
 * their hold is released. Each QPointer member turns null when its widget is destroyed, and the
 * status and busy calls check for that.
 */
#include "app/widgetshell.h"

#include <cstdio>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

#include "app/dialogs.h"
#include "app/gprogressbar.h"
#include "app/programicon.h"

WidgetShell::WidgetShell() = default;

bool WidgetShell::BatchMessages()
{
    // Only the exact value "1" turns batch mode on; "true", "yes" or an unset variable keep the
    // dialogs.
    return qEnvironmentVariable("TIVRA_BATCH_MESSAGES") == QLatin1String("1");
}

// Replaces any earlier list rather than adding to it. Widgets are kept as QPointer, so one
// destroyed later reads as null and the loops skip it.
void WidgetShell::Attach(QWidget* window, QWidget* statusLabel, QProgressBar* progress,
                         QList<QWidget*> disabledWhileBusy)
{
    m_window = window;
    m_status = statusLabel;
    m_progress = progress;
    m_disabled.clear();
    for (QWidget* w : disabledWhileBusy)
        m_disabled << w;
}

void WidgetShell::SetNotifier(std::function<void(const QString&, const QString&)> notifier)
{
    m_notifier = std::move(notifier);
}

void WidgetShell::SetPinDialog(TFormPinf* dialog)
{
    m_pinDialog = dialog;
}

// Does nothing unless the attached status widget is a QLabel, including before Attach, when the
// pointer is null.
void WidgetShell::SetStatusText(const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(m_status.data())) {
        label->setText(text);
        // An empty panel leaves its room to the rest of the status bar.
        label->setVisible(!text.isEmpty());
    }
}

void WidgetShell::SetStatusSign(const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(m_sign.data())) {
        label->setText(text);
        label->setVisible(!text.isEmpty());
    }
}

void WidgetShell::ShowMessage(const QString& text)
{
    // In batch mode the text is only printed and the call returns at once, so a scripted run never
    // blocks on a click.
    if (BatchMessages()) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return;
    }
    SetProgramIcon();
    QMessageBox::information(m_window, QApplication::applicationDisplayName(), text);
}

bool WidgetShell::AskYesNo(const QString& caption, const QString& text, bool defaultYes)
{
    // In batch mode the question is printed and the caller's default is taken as the answer.
    if (BatchMessages()) {
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return defaultYes;
    }
    SetProgramIcon();
    return QMessageBox::question(m_window, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 defaultYes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}

bool WidgetShell::AskYesNoPlain(const QString& caption, const QString& text, bool defaultYes)
{
    // The plain box differs only by having no icon, so batch mode reuses AskYesNo's printed form
    // and default answer.
    if (BatchMessages())
        return AskYesNo(caption, text, defaultYes);
    SetProgramIcon();
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No, m_window);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void WidgetShell::SetProgressRange(int maximum)
{
    // The application's own bar has its own range API; any other QProgressBar gets the standard
    // maximum and value.
    if (auto* bar = qobject_cast<TGProgressBar*>(m_progress.data())) {
        bar->SetMax(maximum);
        bar->SetPos(0);
    } else if (m_progress) {
        m_progress->setMaximum(maximum);
        m_progress->setValue(0);
    }
}

void WidgetShell::BeginBusy(int maximum)
{
    // The flag and the counter change before the bar and the widgets. ProcessEvents at the end
    // repaints them before the caller's work blocks the event loop.
    m_busy = true;
    ++m_busyChanges;
    if (m_progress) {
        SetProgressRange(maximum);
        m_progress->show();
    }
    m_tabsDisabled = true;
    for (auto& w : m_disabled)
        if (w)
            w->setEnabled(false);
    ProcessMessages();
}

void WidgetShell::BeginBusyKeepTabs()
{
    // Unlike BeginBusy, this leaves m_tabsDisabled false and the widgets enabled; a range of 1
    // keeps the bar at 0 of 1.
    m_busy = true;
    ++m_busyChanges;
    if (m_progress) {
        SetProgressRange(1);
        m_progress->show();
    }
    ProcessMessages();
}

void WidgetShell::EndBusy()
{
    m_busy = false;
    ++m_busyChanges;
    m_tabsDisabled = false;
    if (m_progress)
        m_progress->hide();
    // Held widgets stay disabled. Every other listed widget is enabled again, even one that was
    // already disabled before BeginBusy.
    for (auto& w : m_disabled)
        if (w && !m_held.contains(w))
            w->setEnabled(true);
    ProcessMessages();
}

void WidgetShell::HoldDisabled(QWidget* widget, bool hold)
{
    if (!widget)
        return;
    // Dropping nulls and any earlier entry for the widget keeps one entry per widget, so one
    // release undoes any number of holds.
    m_held.removeAll(nullptr);
    m_held.removeAll(widget);
    if (hold) {
        m_held << widget;
        widget->setEnabled(false);
    } else if (!m_tabsDisabled || !m_disabled.contains(widget)) {
        widget->setEnabled(true);
    }
}

bool WidgetShell::IsBusy() const
{
    // The bar's own flag: the window may be hidden in the tray while a batch runs.
    return m_progress ? !m_progress->isHidden() : m_busy;
}

void WidgetShell::StepIt()
{
    if (auto* bar = qobject_cast<TGProgressBar*>(m_progress.data())) {
        // Steps stop at the maximum: with a range of 3, a fourth StepIt leaves the bar at 3.
        if (bar->pos() < bar->max())
            bar->StepIt();
    } else if (m_progress)
        m_progress->setValue(std::min(m_progress->value() + 1, m_progress->maximum()));
}

void WidgetShell::ProcessMessages()
{
    QCoreApplication::processEvents();
}

std::optional<QString> WidgetShell::AskPin(const QString& caption, const QString& prompt)
{
    // Both outcomes clear the dialog's PIN, so it does not stay in the reused window. An accepted
    // empty entry returns an empty string, not nullopt.
    if (m_pinDialog) {
        m_pinDialog->SetPrompt(caption, prompt);
        if (m_pinDialog->exec() != QDialog::Accepted) {
            m_pinDialog->ClearPin();
            return std::nullopt;
        }
        const QString pin = m_pinDialog->Pin();
        m_pinDialog->ClearPin();
        return pin;
    }
    bool ok = false;
    const QString pin = QInputDialog::getText(m_window, caption, prompt, QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return pin;
}

int WidgetShell::PickOption(const QString& caption, const QStringList& options, int current)
{
    bool ok = false;
    const QString choice = QInputDialog::getItem(m_window, caption, caption, options, current, false, &ok);
    // The list is not editable, so the choice is one of the options. With duplicate texts, indexOf
    // gives the first one's index; cancelling gives -1.
    return ok ? int(options.indexOf(choice)) : -1;
}

QString WidgetShell::AskSaveFileName(const SaveFileRequest& request)
{
    // Qt's own dialog: the same on every desktop, and resizable.
    QFileDialog dialog(m_window, request.caption, QString(), request.filter);
    dialog.setObjectName(request.name);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    // The request asks for confirmation, while the Qt option suppresses it, hence the negation.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (!request.proposedName.isEmpty())
        dialog.selectFile(request.proposedName);
    // Cancelling, or accepting with nothing selected, returns an empty string, which callers read
    // as no file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString WidgetShell::AskFolder(const QString& name, const QString& title)
{
    QFileDialog dialog(m_window, title);
    dialog.setObjectName(name);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void WidgetShell::Notify(const QString& name, const QString& text)
{
    // A set notifier takes the notification in place of the standard error line.
    if (m_notifier) {
        m_notifier(name, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", name.toUtf8().constData(), text.toUtf8().constData());
}

bool WidgetShell::WindowShown() const
{
    // With no window attached, or after it is destroyed, the window counts as shown.
    return !m_window || m_window->isVisible();
}

void WidgetShell::SetCaption(const QString& caption)
{
    if (m_window)
        m_window->setWindowTitle(caption);
}

void WidgetShell::SetStatusTimerEnabled(bool enabled)
{
    if (m_statusTimer)
        m_statusTimer->SetEnabled(enabled);
}
