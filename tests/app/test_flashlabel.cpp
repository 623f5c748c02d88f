#include <QColor>
#include <QDateTime>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/flashlabel.h"
#include "common/clock.h"
#include "support/pump.h"

namespace {

const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// The clock stands still unless a test moves it.
class FlashLabelTest : public ::testing::Test
{
protected:
    void SetUp() override { Clock::SetNowForTesting(QDateTime(QDate(2026, 3, 2), QTime(9, 0))); }
    void TearDown() override { Clock::ResetForTesting(); }

    // The label's colour after each step of `stepMs`.
    static QList<QColor> Colours(const TFlashLabel& label, int steps, int stepMs)
    {
        QList<QColor> colours;
        for (int i = 0; i < steps; ++i) {
            Clock::AdvanceForTesting(stepMs);
            colours << label.FontColor();
        }
        return colours;
    }

    QWidget window;
};

std::string Names(const QList<QColor>& colours)
{
    std::string names;
    for (const QColor& c : colours)
        names += c.name().toStdString() + " ";
    return names;
}

} // namespace

// Black and red by default, swapping every 100 ms of the clock, from creation on.
TEST_F(FlashLabelTest, AlternatesItsTwoColoursOverTime)
{
    TFlashLabel label(&window);
    label.setText("Casa inchisa");
    EXPECT_EQ(label.GetFromColor(), kBlack);
    EXPECT_EQ(label.GetToColor(), kRed);
    EXPECT_EQ(label.SwitchTimeMiliSeconds, 100);
    const QColor start = label.FontColor();
    ASSERT_EQ(start, kBlack); // the platform's text colour
    Clock::AdvanceForTesting(99);
    EXPECT_EQ(label.FontColor(), kBlack);
    Clock::AdvanceForTesting(1);
    EXPECT_EQ(label.FontColor(), kRed);
    EXPECT_EQ(Names(Colours(label, 4, 100)), Names({kBlack, kRed, kBlack, kRed}));
    // Several ticks within one move of the clock each count.
    Clock::AdvanceForTesting(300);
    EXPECT_EQ(label.FontColor(), kBlack);
}

// A colour that is neither of the two gives way to FromColor at the first tick; two equal colours
// leave nothing to alternate.
TEST_F(FlashLabelTest, OtherAndEqualColours)
{
    {
        TFlashLabel label(&window);
        QPalette palette = label.palette();
        palette.setColor(QPalette::WindowText, kBlue);
        label.setPalette(palette);
        EXPECT_EQ(Names(Colours(label, 3, 100)), Names({kBlack, kRed, kBlack}));
    }
    {
        TFlashLabel label(&window);
        label.SetFromColor(kBlue);
        label.SetToColor(kBlue);
        EXPECT_EQ(Names(Colours(label, 3, 100)), Names({kBlue, kBlue, kBlue}));
    }
}

// SwitchTimeMiliSeconds is read when the label is made and when a colour is set, not when it
// changes; 0 stops the flashing.
TEST_F(FlashLabelTest, SpeedTakesEffectWhenAColourIsSet)
{
    TFlashLabel label(&window);
    label.SwitchTimeMiliSeconds = 300;
    EXPECT_EQ(Names(Colours(label, 2, 100)), Names({kRed, kBlack}));
    label.SetToColor(kBlue);
    EXPECT_EQ(Names(Colours(label, 3, 100)), Names({kBlack, kBlack, kBlue}));
    // Setting a colour with the same speed keeps the running countdown.
    Clock::AdvanceForTesting(200);
    label.SetFromColor(kBlack);
    Clock::AdvanceForTesting(100);
    EXPECT_EQ(label.FontColor(), kBlack);

    label.SwitchTimeMiliSeconds = 0;
    label.SetFromColor(kRed);
    const QColor stopped = label.FontColor();
    Clock::AdvanceForTesting(60000);
    EXPECT_EQ(label.FontColor(), stopped);
}

// The timer belongs to the label's parent and goes with the label.
TEST_F(FlashLabelTest, TimerGoesWithTheLabel)
{
    auto* label = new TFlashLabel(&window);
    EXPECT_EQ(window.findChildren<ClockTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    delete label;
    EXPECT_TRUE(window.findChildren<ClockTimer*>().isEmpty());
    Clock::AdvanceForTesting(1000); // nothing left to fire

    TFlashLabel orphan; // without a parent it keeps its timer itself
    Clock::AdvanceForTesting(100);
    EXPECT_EQ(orphan.FontColor(), kRed);
}

// On the running clock the label flashes by itself.
TEST(FlashLabel, FlashesOnTheRunningClock)
{
    Clock::ResetForTesting();
    QWidget window;
    TFlashLabel label(&window);
    label.show();
    QList<QColor> seen;
    ASSERT_TRUE(Pump(60000, [&]() {
        if (seen.isEmpty() || seen.last() != label.FontColor())
            seen << label.FontColor();
        return seen.size() >= 3;
    }));
    EXPECT_EQ(Names(seen), Names({kBlack, kRed, kBlack}));
}
