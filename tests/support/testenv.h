#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "support/envvar.h"
#include "support/qtprint.h"

// A temporary data root for one test: TIVRA_HOME and XDG_CONFIG_HOME point into it while it
// lives (so the per-installation key file lands there too).
class TestHome
{
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    // The data root, ending with "/".
    QString Root() const { return m_root; }
    QString Path(const QString& relative) const { return m_root + relative; }
    QString DbPath() const { return m_root + QStringLiteral("app_db"); }

    static void WriteFile(const QString& path, const QByteArray& bytes);
    static QByteArray ReadFile(const QString& path);

private:
    QTemporaryDir m_dir;
    QString m_root;
    std::optional<EnvVar> m_home;
    std::optional<EnvVar> m_config;
};

// Folder of the test fixtures (tests/fixtures).
QString FixturePath(const QString& relative);

// For a forked child that reads what could hang or grow without end: the child ends after two
// minutes, may use `headroom` more address space than it has and, when `cpuSeconds` is not 0, that
// much more processor time, so such a fault ends the child, never the test.
void BoundThisProcess(uint64_t headroom = uint64_t(1) << 30, unsigned cpuSeconds = 0);
