/*
 * Shows a 64-bit range on a 32-bit QProgressBar, scaling values down by powers of ten. SetMax
 * begins a run and the first SetPos restarts its clock. Each SetPos recomposes the text with
 * ComposeText and either hands the position to the bar underneath through ShowPosition or leaves
 * that to the 100 ms single-shot timer. Counting paints tells SetPos whether that hand-over has
 * already painted the new text.
 */
#include "app/gprogressbar.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/clock.h"

namespace {

int ClampToInt(qint64 value)
{
    // Keeps a scaled or clamped value within int, so a cast never wraps.
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// "hh:mm:ss" of a span, with the whole days in front ("d:hh:mm:ss") when there are any.
QString TimeLeftText(double remainingMs)
{
    // A negative or zero estimate shows as zero. For example, 90,061,000 ms is 1 day and 3,661,000
    // ms, shown as "[1:01:01:01]".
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
    m_start = Clock::NowMSecs();
    m_heldBack.setSingleShot(true);
    m_heldBack.setInterval(100);
    connect(&m_heldBack, &QTimer::timeout, this, &TGProgressBar::ShowPosition);
}

int TGProgressBar::Scaled(qint64 value) const
{
    // The loop divides m_scale − 1 times. With m_scale 3, for example, 12,345 becomes 123.
    if (value != 0)
        for (int i = 1; i < m_scale; ++i)
            value /= 10;
    return ClampToInt(value);
}

void TGProgressBar::SetMax(qint64 value)
{
    m_restartPending = true;
    m_lastTick = 1000;
    m_start = Clock::NowMSecs();
    m_scale = 1;
    m_lastPercent = 0;
    qint64 v = value;
    // For example, 30,000,000,000 becomes 3,000,000,000 and then 300,000,000, which fits in an
    // int. That leaves m_scale at 3 and a maximum of 300,000,000.
    while (v > INT_MAX) {
        v /= 10;
        ++m_scale;
    }
    QProgressBar::setMaximum(ClampToInt(v));
    m_max = value;
    m_text = m_caption;
    ShowPosition();
    update();
}

void TGProgressBar::SetMin(qint64 value)
{
    // A minimum above the maximum is clamped to it before scaling.
    QProgressBar::setMinimum(Scaled(value > m_max ? m_max : value));
    m_min = value;
    ShowPosition();
}

void TGProgressBar::SetPos(qint64 value)
{
    const qint64 now = Clock::NowMSecs();
    const bool runStarts = m_restartPending;
    if (m_restartPending) {
        m_start = now;
        m_restartPending = false;
    }
    m_pos = value;

    // value() already reflects the new m_pos here, clamped to the maximum and scaled.
    const bool textChanged = ComposeText(now, this->value());
    const qint64 tenth = now / 100;
    if (runStarts || value >= m_max || tenth != m_lastShownTenth || !isVisible()) {
        m_lastShownTenth = tenth;
        const int paints = m_paints;
        ShowPosition();
        // setValue may have painted right away; m_paints only changes when a paint really ran.
        if (m_paints != paints)
            return; // the new text is painted with it
    } else if (!m_heldBack.isActive()) {
        m_heldBack.start();
    }
    // Row loops do not let the window paint: show the new text now.
    if (textChanged && isVisible())
        repaint();
}

bool TGProgressBar::ComposeText(qint64 now, int basePos)
{
    // Tenths plus seconds of the local time: a zone's offset is whole minutes, so the seconds since
    // the epoch give them.
    const int tick = int(now % 1000 / 100 + now / 1000 % 60);
    // m_lastTick starts at 1000, which no tick value reaches (the most is 9 + 59), so the first
    // call of a run always gets past this check.
    if (tick == m_lastTick)
        return false;
    m_lastTick = tick;

    const int baseMax = maximum();
    if (baseMax == 0)
        return false;
    const double share = double(basePos) / double(baseMax);
    // The text is kept while the tenth of a percent equals the last whole percent. For example, a
    // share of 0.450 after 45% is skipped, but 0.455 recomposes it to update the time.
    if (qint64(std::trunc(share * 1000)) == 10 * qint64(m_lastPercent))
        return false;
    m_lastPercent = int(std::trunc(share * 100));
    const QString percent = QString::number(m_lastPercent) + QLatin1Char('%');
    // The remaining time extrapolates the elapsed time per unit done. For example, 10,000 ms at 25
    // of 100 gives 10,000 / 25 × 75 = 30,000 ms, shown as "[00:00:30]".
    const double remaining =
        basePos == 0 ? 0.0 : double(now - m_start) / double(basePos) * double(qint64(baseMax) - basePos);
    const QString time = TimeLeftText(remaining);
    m_text = m_caption.isEmpty() ? percent + QStringLiteral(" - ") + time
                                 : m_caption + QStringLiteral(" - ") + percent + QStringLiteral(" - ") + time;
    return true;
}

void TGProgressBar::ShowPosition()
{
    m_heldBack.stop();
    QProgressBar::setValue(value());
}

void TGProgressBar::paintEvent(QPaintEvent* event)
{
    ++m_paints;
    QProgressBar::paintEvent(event);
}

void TGProgressBar::hideEvent(QHideEvent* event)
{
    // Shown again, it must not draw a position from before.
    ShowPosition();
    QProgressBar::hideEvent(event);
}

void TGProgressBar::StepIt()
{
    SetPos(m_pos + Step);
}

void TGProgressBar::SetCaption(const QString& text)
{
    m_caption = text;
    // Once a run is under way, the new caption waits for the next composed text.
    if (m_restartPending) {
        m_text = text;
        update();
    }
}

void ProgressBarRows::Start(qint64 rowCount)
{
    m_bar.SetMax(rowCount);
    // This SetPos restarts the clock, which was left pending by SetMax.
    m_bar.SetPos(0);
    m_bar.show();
}
