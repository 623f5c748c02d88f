#pragma once

#include <QString>
#include <QStringList>

// The text of a notice that gathers the errors of one piece of work (a folder scan): errors that
// arrive while the notice still shows are listed together, a blank line between two, and the
// advice they share (a line of their own in each) stands once after them all. Any other message
// replaces what the notice showed, as does an error after the work ended or once the notice has
// gone, so a notice always begins with what its latest message is about.
class NoticeGathering
{
public:
    // Texts that errors may carry as a line of their own (the way out of a refusal).
    void SetAdvice(const QStringList& advice) { m_advice = advice; }
    // Takes the next message and returns what the notice shows now. `error`: an error of the work
    // under way; `shown`: the notice still shows what it showed before.
    QString Add(const QString& message, bool error, bool shown);
    // The errors shown so far are complete: the next error starts the notice anew.
    void EndGathering() { m_gathering = false; }
    // The errors shown together.
    QStringList Errors() const { return m_errors; }

private:
    QString GatheredErrors() const;

    QStringList m_errors;
    QString m_other;
    QStringList m_advice;
    bool m_gathering = false; // the errors shown belong to work still under way
};
