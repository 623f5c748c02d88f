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
    notifier.Notify(QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!"), QStringLiteral("Fisier respins"));
    EXPECT_TRUE(alert.IsShowing());
    EXPECT_EQ(alert.Caption(), QStringLiteral("Eroare!!!"));
    EXPECT_EQ(alert.Message(), QStringLiteral("Fisier respins"));
    alert.Close();
    EXPECT_FALSE(alert.IsShowing());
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
    while (alert.IsShowing() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(alert.IsShowing());
    EXPECT_GE(clock.elapsed(), 40);
}
