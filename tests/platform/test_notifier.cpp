// Notifications fall back to the desktop alert, which closes itself.
#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "platform/notifier.h"

TEST(Notifier, WithoutTheServiceTheAlertShowsTheMessage)
{
    DesktopAlert alert;
    Notifier notifier(alert);
    if (notifier.ServiceAvailable())
        GTEST_SKIP() << "a desktop notification service answers on this session bus";
    notifier.Notify(QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!"), QStringLiteral("Fisier respins"),
                    QStringLiteral("Eroare!!!\nFisier respins"));
    EXPECT_TRUE(alert.IsShowing());
    EXPECT_EQ(alert.Caption(), QStringLiteral("Eroare!!!"));
    EXPECT_EQ(alert.Message(), QStringLiteral("Eroare!!!\nFisier respins"));
    alert.Close();
    EXPECT_FALSE(alert.IsShowing());
    notifier.Notify(QStringLiteral("Facturi primite SPV"), QStringLiteral("Facturi primite SPV"),
                    QStringLiteral("Aveti 2 facturi noi de la furnizori"));
    EXPECT_EQ(alert.Message(), QStringLiteral("Aveti 2 facturi noi de la furnizori"));
}

// Errors arriving while the alert shows are listed together under one "Eroare!!!"; another kind
// of message follows them; a closed alert starts afresh. Outside text is never read as markup.
TEST(DesktopAlert, GathersTheErrorsItShows)
{
    DesktopAlert alert;
    const struct
    {
        const char* message;
        const char* shown;
    } steps[] = {
        {"Eroare!!!\nA <b>x</b>", "Eroare!!!\nA <b>x</b>"},
        {"Aveti 1 facturi noi de la furnizori", "Eroare!!!\nA <b>x</b>\n\nAveti 1 facturi noi de la furnizori"},
        {"Eroare!!!\nB", "Eroare!!!\nA <b>x</b>\n\nB\n\nAveti 1 facturi noi de la furnizori"},
        {"Aveti 2 facturi noi de la furnizori", "Eroare!!!\nA <b>x</b>\n\nB\n\nAveti 2 facturi noi de la furnizori"},
    };
    for (const auto& step : steps) {
        alert.Show(QStringLiteral("Tivra"), QString::fromUtf8(step.message));
        EXPECT_EQ(alert.Message(), QString::fromUtf8(step.shown));
    }
    EXPECT_EQ(alert.Errors(), QStringList({"A <b>x</b>", "B"}));
    const int twoErrors = alert.height();
    alert.Show(QStringLiteral("Tivra"), QStringLiteral("Eroare!!!\n") + QStringLiteral("cuvant ").repeated(120));
    EXPECT_GT(alert.height(), twoErrors) << "sized to its text";
    alert.Close();
    alert.Show(QStringLiteral("Tivra"), QStringLiteral("Eroare!!!\nC"));
    EXPECT_EQ(alert.Message(), QStringLiteral("Eroare!!!\nC"));
}

TEST(DesktopAlert, ClosesItselfAfterItsTime)
{
    DesktopAlert alert;
    EXPECT_EQ(alert.ShowTime, 30000);
    alert.ShowTime = 50;
    alert.Show(QStringLiteral("Facturi primite SPV"), QStringLiteral("3 facturi noi"));
    ASSERT_TRUE(alert.IsShowing());
    QElapsedTimer clock;
    clock.start();
    while (alert.IsShowing() && clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(alert.IsShowing());
    EXPECT_GE(clock.elapsed(), 40);
}
