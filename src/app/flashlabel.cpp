/*
 * Makes a label's text colour flash: the constructor starts a clock timer whose ticks call
 * tmTimer, which swaps the palette's WindowText colour between the two colours. Setting either
 * colour hands the timer the interval again.
 */
#include "app/flashlabel.h"

#include <QPalette>

TFlashLabel::TFlashLabel(QWidget* owner) : QLabel(owner)
{
    m_timer = new ClockTimer(owner ? static_cast<QObject*>(owner) : this);
    connect(m_timer, &ClockTimer::Timeout, this, &TFlashLabel::tmTimer);
    m_timer->Start(SwitchTimeMiliSeconds);
}

TFlashLabel::~TFlashLabel()
{
    // The timer may belong to the owner. If the owner has already deleted it, the QPointer has
    // gone null and nothing is deleted here.
    delete m_timer.data();
}

void TFlashLabel::SetFromColor(const QColor& color)
{
    m_fromColor = color;
    TakeInterval();
}

void TFlashLabel::SetToColor(const QColor& color)
{
    m_toColor = color;
    TakeInterval();
}

void TFlashLabel::TakeInterval()
{
    // Like the window timers the label was designed around: the same interval again leaves the
    // running countdown alone.
    if (m_timer && m_timer->Interval() != SwitchTimeMiliSeconds)
        m_timer->Start(SwitchTimeMiliSeconds);
}

QColor TFlashLabel::FontColor() const
{
    return palette().color(QPalette::WindowText);
}

void TFlashLabel::SetFontColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void TFlashLabel::tmTimer()
{
    // The current colour is read back from the palette, so a colour set by anyone else gives way
    // to FromColor on the next tick.
    SetFontColor(FontColor() == m_fromColor ? m_toColor : m_fromColor);
}
