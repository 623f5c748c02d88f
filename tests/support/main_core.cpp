#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests without widgets; the environment is set here because test discovery runs the binary
// without ctest's ENVIRONMENT.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "Europe/Bucharest");
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
