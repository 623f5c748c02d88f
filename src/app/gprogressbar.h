#pragma once

#include <QProgressBar>
#include <QString>
#include <QTimer>

#include "documents/sheet.h"

// A progress bar over a 64-bit range whose text shows the caption, the share done and an
// estimate of the time left: "Se exporta  - 45% - [00:01:23]". The values are scaled by powers
// of ten into the 32-bit range of the bar underneath. The text is recomposed at most once per
// tick of the clock (Clock::NowMSecs: a row loop may step the bar at every row, so a step makes no
// local time). The bar underneath paints itself at once whenever its fill
// grows a pixel, so it takes the position only once per tenth of a second, at the start of a
// run, when the position reaches the maximum, when the range changes and when it is hidden; a
// position held back is handed over by a timer once the window's events run.
class TGProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit TGProgressBar(QWidget* parent = nullptr);

    qint64 max() const { return m_max; }
    qint64 min() const { return m_min; }
    qint64 pos() const { return m_pos; }
    QString Caption() const { return m_caption; }

    // A new run: the next SetPos restarts the clock; the text becomes the bare caption.
    void SetMax(qint64 value);
    void SetMin(qint64 value);
    void SetPos(qint64 value);
    // SetPos(pos + Step).
    void StepIt();
    void SetCaption(const QString& text);

    qint64 Step = 1;
    // How many times the values are divided by 10 for the bar underneath, plus one.
    int ScaleCount() const { return m_scale; }

    QString text() const override { return m_text; }
    // The position in the bar's own (scaled) units, exact after every SetPos; the bar underneath
    // may still draw an earlier one until its next tenth of a second.
    int value() const { return Scaled(m_pos > m_max ? m_max : m_pos); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int Scaled(qint64 value) const;
    bool ComposeText(qint64 nowMSecs, int basePos);
    // Hands the current position to the bar underneath.
    void ShowPosition();

    qint64 m_max = 100;
    qint64 m_min = 0;
    qint64 m_pos = 0;
    QString m_caption;
    int m_scale = 1;
    qint64 m_start = 0; // ms since the epoch
    bool m_restartPending = true;
    int m_lastTick = 1000;
    int m_lastPercent = 0;
    QString m_text;
    qint64 m_lastShownTenth = -1; // tenth of a second since the epoch when the bar underneath last took the position
    int m_paints = 0;
    QTimer m_heldBack;
};

// Drives a TGProgressBar from a spreadsheet writer's row loop: shown for the rows, hidden after.
class ProgressBarRows : public RowProgress
{
public:
    explicit ProgressBarRows(TGProgressBar& bar) : m_bar(bar) {}
    void Start(qint64 rowCount) override;
    void Step() override { m_bar.StepIt(); }
    void Finish() override { m_bar.hide(); }

private:
    TGProgressBar& m_bar;
};
