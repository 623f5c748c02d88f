/*
 * Each display call appends to a public list that tests inspect. Each question takes the front of
 * its scripted answer queue, or gives a default when that queue is empty.
 */
#include "support/recordingshell.h"

void RecordingShell::SetStatusText(const QString& text)
{
    status = text;
    statusHistory << text;
}

void RecordingShell::ShowMessage(const QString& text)
{
    messages << text;
}

bool RecordingShell::AskYesNo(const QString& caption, const QString& text, bool defaultYes)
{
    // Recorded before any answer is chosen, so a question is counted even when it falls back to
    // its default.
    questions << caption + QLatin1Char('|') + text;
    // The hook runs before the queue is checked, so it may push answers that this same question
    // then takes.
    if (whileAsked)
        whileAsked();
    if (yesNoAnswers.empty())
        return defaultYes;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

bool RecordingShell::AskYesNoPlain(const QString& caption, const QString& text, bool defaultYes)
{
    plainQuestions << caption + QLatin1Char('|') + text;
    // Recorded in both lists, since AskYesNo appends to questions again and takes from the same
    // answer queue and hook.
    return AskYesNo(caption, text, defaultYes);
}

void RecordingShell::BeginBusy(int max)
{
    busy = true;
    maximum = max;
    position = 0;
    // The maximum is logged here and -1 at EndBusy, so BeginBusy(0) logs 0 and stays distinct from
    // an end.
    busyChanges << max;
}

void RecordingShell::EndBusy()
{
    busy = false;
    busyChanges << -1;
}

std::optional<QString> RecordingShell::AskPin(const QString& caption, const QString& prompt)
{
    pinPrompts << caption + QLatin1Char('|') + prompt;
    if (pinAnswers.empty())
        return std::nullopt;
    // A queued nullopt stands for a cancelled prompt: it is consumed and gives nullopt, the same
    // as an empty queue.
    const QString answer = pinAnswers.front().value_or(QString());
    const bool given = pinAnswers.front().has_value();
    pinAnswers.pop_front();
    return given ? std::optional<QString>(answer) : std::nullopt;
}

int RecordingShell::PickOption(const QString&, const QStringList&, int)
{
    if (pickAnswers.empty())
        return -1;
    const int answer = pickAnswers.front();
    pickAnswers.pop_front();
    return answer;
}

void RecordingShell::Notify(const QString& name, const QString& text)
{
    notifications << name + QLatin1Char('|') + text;
}

QString RecordingShell::AskSaveFileName(const SaveFileRequest& request)
{
    saveRequests << request;
    if (pathAnswers.empty())
        return QString();
    const QString answer = pathAnswers.front();
    pathAnswers.pop_front();
    return answer;
}

QString RecordingShell::AskFolder(const QString& name, const QString& title)
{
    folderRequests << name + QLatin1Char('|') + title;
    // Shares pathAnswers with AskSaveFileName, so save and folder pickers take from one queue in
    // call order.
    if (pathAnswers.empty())
        return QString();
    const QString answer = pathAnswers.front();
    pathAnswers.pop_front();
    return answer;
}
