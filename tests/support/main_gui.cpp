#include <QApplication>

#include <gtest/gtest.h>

// Widget tests run under the offscreen platform; no test may block on a modal dialog.
int main(int argc, char** argv)
{
    // A test may ask for an offscreen screen of its own size ("offscreen:configfile=...").
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("TZ", "Europe/Bucharest");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
