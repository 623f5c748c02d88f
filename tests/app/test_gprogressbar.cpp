// The progress bar control: 64-bit values scaled into the bar underneath, and its text of
// caption, share done and time left, recomposed at most once per tick of the program's clock.
#include "app/gprogressbar.h"

#include <climits>
#include <functional>

#include <QDateTime>
#include <QEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "support/pump.h"
#include "support/qtprint.h"

namespace {

const QDateTime kStart(QDate(2026, 3, 2), QTime(10, 0, 0, 0));

class ProgressBarTest : public ::testing::Test
{
protected:
    void SetUp() override { At(0); }
    void TearDown() override { Clock::ResetForTesting(); }
    // Pins the clock `ms` after the start.
    static void At(qint64 ms) { Clock::SetNowForTesting(kStart.addMSecs(ms)); }
    TGProgressBar bar;
};

TEST_F(ProgressBarTest, LargeRangesAreScaledByPowersOfTen)
{
    struct Case
    {
        qint64 max;
        int scale;
        int baseMax;
    };
    for (const Case& c : {Case{5000000000LL, 2, 500000000}, Case{INT_MAX, 1, INT_MAX},
                          Case{qint64(INT_MAX) + 1, 2, 214748364}, Case{-5, 1, -5}, Case{0, 1, 0}}) {
        bar.SetMax(c.max);
        EXPECT_EQ(bar.ScaleCount(), c.scale) << c.max;
        EXPECT_EQ(bar.maximum(), c.baseMax) << c.max;
        EXPECT_EQ(bar.max(), c.max);
    }

    bar.SetCaption(QStringLiteral("Se exporta "));
    bar.SetMax(5000000000LL);
    bar.SetPos(0);
    At(100);
    bar.SetPos(2500000000LL);
    EXPECT_EQ(bar.value(), 250000000);
    EXPECT_EQ(bar.pos(), 2500000000LL);
    EXPECT_TRUE(bar.text().startsWith(QStringLiteral("Se exporta  - 50% - ["))) << bar.text().toStdString();
}

TEST_F(ProgressBarTest, TextShowsPercentAndTimeLeft)
{
    struct Case
    {
        const char* caption;
        qint64 max, pos;
        qint64 elapsedMs; // since the run's first SetPos
        const char* text;
    };
    const Case cases[] = {
        {"Se exporta ", 100, 45, 68000, "Se exporta  - 45% - [00:01:23]"},
        {"", 100, 45, 68000, "45% - [00:01:23]"},
        {"Se exporta ", 200, 1, 1000, "Se exporta  - 0% - [00:03:19]"},
        {"Se exporta ", 200, 199, 199000, "Se exporta  - 99% - [00:00:01]"},
        // 51 hours and 20 seconds for the first half: as long again left.
        {"", 100, 50, (51LL * 3600 + 20) * 1000, "50% - [2:03:00:20]"},
        // Past the end: drawn full, shown as 100%, read back as given.
        {"", 100, 150, 3000, "100% - [00:00:00]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        At(0);
        bar.SetCaption(QString::fromUtf8(c.caption));
        bar.SetMax(c.max);
        bar.SetPos(0);
        At(c.elapsedMs);
        bar.SetPos(c.pos);
        EXPECT_EQ(bar.text(), QString::fromUtf8(c.text));
        EXPECT_EQ(bar.pos(), c.pos);
        EXPECT_EQ(bar.value(), int(std::min(c.pos, c.max)));
    }
}

TEST_F(ProgressBarTest, TextWaitsForTheNextTickAndTheNextWholePercent)
{
    bar.SetCaption(QStringLiteral("Se exporta "));
    bar.SetMax(1000);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta "));
    // SetPos(0) right after SetMax shows nothing new: 0 per mille is the last whole percent.
    bar.SetPos(0);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta "));

    At(1000);
    bar.SetPos(100);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 10% - [00:00:09]"));
    // The same tenth of a second: the bar moves, the text stays.
    bar.SetPos(200);
    EXPECT_EQ(bar.value(), 200);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 10% - [00:00:09]"));
    At(2000);
    bar.SetPos(200);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 20% - [00:00:08]"));
    // A new tick standing on the last whole percent keeps the text.
    At(3000);
    bar.SetPos(200);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 20% - [00:00:08]"));
    // A tick is tenths plus seconds: 2.1 s gives the tick of 3.0 s (1 + 2 and 0 + 3).
    At(2100);
    bar.SetPos(500);
    EXPECT_EQ(bar.value(), 500);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 20% - [00:00:08]"));
    At(4000);
    bar.SetPos(500);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 50% - [00:00:04]"));

    // A new run shows the bare caption until progress is shown again, timed from its first SetPos.
    At(50000);
    bar.SetMax(10);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta "));
    At(55000);
    bar.SetPos(0);
    At(60000);
    bar.StepIt();
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 10% - [00:00:45]"));
    At(70000);
    bar.StepIt();
    EXPECT_EQ(bar.pos(), 2);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 20% - [00:01:00]"));
}

TEST_F(ProgressBarTest, EmptyRangeLeavesTheText)
{
    bar.SetCaption(QStringLiteral("Export"));
    bar.SetMax(0);
    At(500);
    bar.SetPos(5);
    EXPECT_EQ(bar.text(), QStringLiteral("Export"));
    bar.SetMin(7);
    EXPECT_EQ(bar.min(), 7);
    EXPECT_EQ(bar.minimum(), 0);
}

// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// On screen, the bar underneath (what is painted) takes the position at the clock's tenths of a
// second and at the ends of a run; the control's own numbers are exact on every call.
class ShownProgressBarTest : public ProgressBarTest
{
protected:
    void SetUp() override
    {
        ProgressBarTest::SetUp();
        bar.SetCaption(QStringLiteral("Se exporta "));
        bar.resize(400, 24);
        bar.show();
        ASSERT_TRUE(Pump(60000, [&]() { return bar.windowHandle() && bar.windowHandle()->isExposed(); }));
        Pump(50);
    }
    int Painted() const { return static_cast<const QProgressBar&>(bar).value(); }
};

TEST_F(ShownProgressBarTest, BarTakesThePositionAtTicksAndAtTheEndsOfARun)
{
    bar.SetMax(10000);
    bar.SetPos(0);
    PaintCounter counter(bar);
    for (int i = 1; i <= 5000; ++i)
        bar.StepIt();
    EXPECT_EQ(Painted(), 0);
    EXPECT_EQ(bar.value(), 5000);
    EXPECT_EQ(bar.pos(), 5000);
    EXPECT_EQ(counter.paints, 0);

    // The next tenth: fill and text in one paint.
    At(100);
    bar.StepIt();
    EXPECT_EQ(Painted(), 5001);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 50% - [00:00:00]"));
    EXPECT_EQ(counter.paints, 1);

    // Reaching the maximum draws the bar full at once, within the same tenth.
    bar.SetPos(10000);
    EXPECT_EQ(Painted(), 10000);

    // Every change of range and every hide hands the held-back position over.
    struct Case
    {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"SetMax", [&]() { bar.SetMax(200); }},
        {"SetMin", [&]() { bar.SetMin(10); }},
        {"hide", [&]() { bar.hide(); }},
    };
    qint64 pos = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bar.show();
        bar.SetMin(0);
        bar.SetMax(200);
        bar.SetPos(0);
        bar.SetPos(++pos);
        EXPECT_EQ(Painted(), 0);
        c.act();
        EXPECT_EQ(Painted(), pos);
    }

    // A position held back on a tick's last call is handed over once the window's events run.
    bar.show();
    bar.SetMax(200);
    bar.SetPos(0);
    bar.SetPos(77);
    EXPECT_EQ(Painted(), 0);
    EXPECT_TRUE(Pump(60000, [&]() { return Painted() == 77; }));
}

TEST_F(ShownProgressBarTest, ALongRunPaintsAboutOncePerTenthOfASecond)
{
    // 10,000 steps in one second: ten tenths, where drawing every step would paint the bar at
    // every pixel of its fill and every percent.
    bar.SetMax(10000);
    bar.SetPos(0);
    PaintCounter counter(bar);
    for (int i = 1; i <= 10000; ++i) {
        At(i / 10);
        bar.StepIt();
    }
    EXPECT_EQ(Painted(), 10000);
    EXPECT_EQ(bar.text(), QStringLiteral("Se exporta  - 100% - [00:00:00]"));
    EXPECT_GE(counter.paints, 10);
    EXPECT_LE(counter.paints, 15);
}

} // namespace
