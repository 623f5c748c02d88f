#pragma once

#include <deque>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include "common/shell.h"
#include "support/qtprint.h"

// A Shell that records what the operations show and answers their questions from a script.
class RecordingShell : public Shell
{
public:
    void SetStatusText(const QString& text) override;
    void ShowMessage(const QString& text) override;
    bool AskYesNo(const QString& caption, const QString& text, bool defaultYes) override;
    bool AskYesNoPlain(const QString& caption, const QString& text, bool defaultYes) override;
    void BeginBusy(int maximum) override;
    void EndBusy() override;
    bool IsBusy() const override { return busy; }
    void StepIt() override { ++position; }
    void ProcessMessages() override { ++pumps; }
    std::optional<QString> AskPin(const QString& caption, const QString& prompt) override;
    int PickOption(const QString& caption, const QStringList& options, int current) override;
    void Notify(const QString& name, const QString& text) override;
    bool WindowShown() const override { return windowShown; }
    void SetCaption(const QString& caption) override { captions << caption; }
    QString StandardCaption() const override { return standardCaption; }
    void SetStatusTimerEnabled(bool enabled) override { timerEvents << (enabled ? "start" : "stop"); }
    void SetStatusSign(const QString& text) override
    {
        sign = text;
        signHistory << text;
    }
    QString AskSaveFileName(const SaveFileRequest& request) override;
    QString AskFolder(const QString& name, const QString& title) override;

    // What was shown, in order.
    QString status;             // current status bar text
    QStringList statusHistory;  // every status text set
    QStringList messages;       // message boxes
    QStringList questions;      // Yes/No questions ("caption|text")
    QStringList plainQuestions; // those of them asked without an icon
    QStringList notifications;  // "name|text"
    QStringList captions;       // every caption set
    QStringList timerEvents;    // "start" / "stop" of the status timer
    QString sign;               // the status bar's lasting sign
    QStringList signHistory;    // every sign set (an empty one cleared it)
    QString standardCaption = QStringLiteral("Tivra eFactura v1.0");
    QList<int> busyChanges; // +maximum for BeginBusy, -1 for EndBusy
    bool busy = false;
    bool windowShown = true; // the main window on screen (false: hidden in the tray)
    int maximum = 0;
    int position = 0;
    int pumps = 0;

    // Scripted answers, used front to back; when a queue is empty the default answer is given.
    std::deque<bool> yesNoAnswers;                 // default: the question's default button
    std::deque<std::optional<QString>> pinAnswers; // default: cancelled
    std::deque<int> pickAnswers;                   // default: cancelled (-1)
    QStringList pinPrompts;
    // File and folder pickers: the requests seen ("name|title" for folders) and the scripted
    // paths (default: cancelled).
    QList<SaveFileRequest> saveRequests;
    QStringList folderRequests;
    std::deque<QString> pathAnswers;
    // Runs inside every Yes/No question before it is answered, as the window's events run while a
    // real question box waits.
    std::function<void()> whileAsked;
};
