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
    // Takes the next message. `error`: an error of the work under way; `shown`: the notice still
    // shows what it showed before.
    void Take(const QString& message, bool error, bool shown);
    // Takes the next message and returns what the notice shows now, whole.
    QString Add(const QString& message, bool error, bool shown)
    {
        Take(message, error, shown);
        return Text();
    }
    // What the notice shows, in at most `maxChars` characters (no bound when 0 or less): errors
    // that do not all fit give way to their count and the newest of them.
    QString Text(int maxChars = 0) const;
    // The errors shown so far are complete: the next error starts the notice anew.
    void EndGathering() { m_gathering = false; }
    // The errors gathered belong to work still under way.
    bool Gathering() const { return m_gathering && !m_errors.isEmpty(); }
    // The errors shown together.
    QStringList Errors() const { return m_errors; }

private:
    QStringList m_errors;
    QString m_other;
    QStringList m_advice;
    bool m_gathering = false; // the errors shown belong to work still under way
};
