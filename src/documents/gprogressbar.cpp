#include "documents/gprogressbar.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/clock.h"

namespace {

int ClampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// "hh:mm:ss" of a span, with the whole days in front ("d:hh:mm:ss") when there are any.
QString TimeLeftText(double remainingMs)
{
    const qint64 total = remainingMs > 0 ? qint64(std::llround(remainingMs)) : 0;
    const qint64 days = total / 86400000;
    const qint64 rest = total % 86400000;
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(rest / 3600000, 2, 10, QLatin1Char('0'))
                             .arg(rest / 60000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(rest / 1000 % 60, 2, 10, QLatin1Char('0'));
    if (days != 0)
        return QLatin1Char('[') + QString::number(days) + QLatin1Char(':') + time + QLatin1Char(']');
    return QLatin1Char('[') + time + QLatin1Char(']');
}

} // namespace

TGProgressBar::TGProgressBar(QWidget* parent) : QProgressBar(parent)
{
    QProgressBar::setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    m_start = Clock::Now();
}

int TGProgressBar::Scaled(qint64 value) const
{
    if (value != 0)
        for (int i = 1; i < m_scale; ++i)
            value /= 10;
    return ClampToInt(value);
}

void TGProgressBar::SetMax(qint64 value)
{
    m_restartPending = true;
    m_lastTick = 1000;
    m_start = Clock::Now();
    m_scale = 1;
    m_lastPercent = 0;
    qint64 v = value;
    while (v > INT_MAX) {
        v /= 10;
        ++m_scale;
    }
    QProgressBar::setMaximum(ClampToInt(v));
    m_max = value;
    m_text = m_caption;
    update();
}

void TGProgressBar::SetMin(qint64 value)
{
    QProgressBar::setMinimum(Scaled(value > m_max ? m_max : value));
    m_min = value;
}

void TGProgressBar::SetPos(qint64 value)
{
    if (m_restartPending) {
        m_start = Clock::Now();
        m_restartPending = false;
    }
    const int basePos = Scaled(value > m_max ? m_max : value);
    QProgressBar::setValue(basePos);
    m_pos = value;

    const QDateTime now = Clock::Now();
    const int tick = now.time().msec() / 100 + now.time().second();
    if (tick == m_lastTick)
        return;
    m_lastTick = tick;

    const int baseMax = maximum();
    if (baseMax == 0)
        return;
    const double share = double(basePos) / double(baseMax);
    if (qint64(std::trunc(share * 1000)) == 10 * qint64(m_lastPercent))
        return;
    m_lastPercent = int(std::trunc(share * 100));
    const QString percent = QString::number(m_lastPercent) + QLatin1Char('%');
    const double remaining =
        basePos == 0 ? 0.0 : double(m_start.msecsTo(now)) / double(basePos) * double(qint64(baseMax) - basePos);
    const QString time = TimeLeftText(remaining);
    m_text = m_caption.isEmpty() ? percent + QStringLiteral(" - ") + time
                                 : m_caption + QStringLiteral(" - ") + percent + QStringLiteral(" - ") + time;
    // Row loops do not let the window paint: show the new text now.
    if (isVisible())
        repaint();
}

void TGProgressBar::StepIt()
{
    SetPos(m_pos + Step);
}

void TGProgressBar::SetCaption(const QString& text)
{
    m_caption = text;
    if (m_restartPending) {
        m_text = text;
        update();
    }
}

void ProgressBarRows::Start(qint64 rowCount)
{
    m_bar.SetMax(rowCount);
    m_bar.SetPos(0);
    m_bar.show();
}
