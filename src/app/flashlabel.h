#pragma once

#include <QColor>
#include <QLabel>
#include <QPointer>

#include "common/clock.h"

// A label whose text colour alternates between FromColor and ToColor on a timer of the program's
// clock, to draw the eye. It flashes from its creation until it is destroyed.
class TFlashLabel : public QLabel
{
    Q_OBJECT
public:
    // The timer belongs to the label's parent, as the label's other companions do (to the label
    // itself when it has no parent); the label deletes it either way.
    explicit TFlashLabel(QWidget* owner = nullptr);
    ~TFlashLabel() override;

    QColor GetFromColor() const { return m_fromColor; }
    QColor GetToColor() const { return m_toColor; }
    // Both also hand the timer the current SwitchTimeMiliSeconds.
    void SetFromColor(const QColor& color);
    void SetToColor(const QColor& color);

    // Milliseconds between two colour changes. A plain value: the timer takes it when the label
    // is created and whenever a colour is set; 0 or less stops the flashing.
    int SwitchTimeMiliSeconds = 100;

    // The text colour now.
    QColor FontColor() const;

    // The timer's tick: ToColor after FromColor, FromColor after anything else.
    void tmTimer();

private:
    void SetFontColor(const QColor& color);
    void TakeInterval();

    QColor m_fromColor = QColor(0, 0, 0);
    QColor m_toColor = QColor(255, 0, 0);
    QPointer<ClockTimer> m_timer;
};
