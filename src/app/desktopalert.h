#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "platform/noticegathering.h"
#include "platform/notifier.h"

class QLabel;
class QScrollArea;

// The desktop alert: a small frameless box in the bottom right corner of the screen with a
// caption and a message, closing itself after a while. A click on the message is reported.
// Error messages ("Eroare!!!\n" + the error) of one piece of work (EndGathering closes it) that
// arrive while it shows are gathered: the box then reads "Eroare!!!" once, followed by every error,
// a blank line between two, and the advice they share once after them. Any other message replaces
// what the box showed, as does an error after the work ended, so the box always begins with what
// its latest message is about. The box grows with its text up to most of the screen's height;
// beyond that its text scrolls. A run of text without blanks wider than the box (a long folder
// name) breaks after its path separators, and a part still too wide is cut in its middle; the
// whole message is then in the box's tooltip.
class DesktopAlert : public QWidget, public NotificationFallback
{
    Q_OBJECT
public:
    static constexpr int kShowMs = Notifier::kShowMs;
    // The first line of an error message.
    static inline const QString kErrorMark = QStringLiteral("Eroare!!!");

    explicit DesktopAlert(QWidget* parent = nullptr);

    void Show(const QString& caption, const QString& message) override;
    // The errors shown so far are complete: the next error starts the box anew.
    void EndGathering() { m_gathering.EndGathering(); }
    // Texts that errors may carry as a line of their own (the way out of a refusal): gathered
    // errors show each of them once, after the list, instead of under every error.
    void SetAdvice(const QStringList& advice) { m_gathering.SetAdvice(advice); }
    // How long a message stays (kShowMs unless changed).
    int ShowTime = kShowMs;
    void Close();
    QString Caption() const;
    // The whole message, as it was given (the box may show long words cut).
    QString Message() const;
    // What the box shows of it at its width.
    QString ShownMessage() const;
    bool IsShowing() const { return !isHidden(); }
    // The errors shown together, each without the "Eroare!!!" line.
    QStringList Errors() const { return m_gathering.Errors(); }

Q_SIGNALS:
    void MessageClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void FitToText();
    // `text` as a label `width` wide shows it whole: words wider than that broken after their path
    // separators, and a part still too wide cut in its middle.
    QString FittedText(const QString& text, int width) const;
    static constexpr int kWidth = 420;
    static constexpr int kMinimumHeight = 110;

    QLabel* m_caption;
    QLabel* m_message;
    QScrollArea* m_scroll;
    QTimer m_hideTimer;
    NoticeGathering m_gathering;
    QString m_text; // the whole message
};
