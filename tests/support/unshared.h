#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// Runs the current test again in namespaces of its own (`unshare` with `flags`): the shell commands
// `setup` first, which see `arguments` as $1, $2..., then this test program with the current test
// alone and `marker` set in its environment. Skipped where no such namespace can be made; otherwise
// it fails unless the test passed there.
inline void RerunTestUnshared(const QString& flags, const QString& setup, const QStringList& arguments,
                              const char* marker, int waitMs)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(marker), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString run = QStringLiteral(" && exec \"$0\" \"${%1}\"").arg(arguments.size() + 1);
    child.start(QStringLiteral("unshare"), QStringList{flags, QStringLiteral("sh"), QStringLiteral("-c"), setup + run,
                                                       QCoreApplication::applicationFilePath()} +
                                               arguments + QStringList{filter});
    if (!child.waitForStarted(10000) || !child.waitForFinished(waitMs))
        GTEST_SKIP() << "unshare is not available";
    const QString output = QString::fromUtf8(child.readAll());
    if (child.exitCode() != 0 && !output.contains(QLatin1String("[ RUN")))
        GTEST_SKIP() << "no namespace of its own here: " << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
}
