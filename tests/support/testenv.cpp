/*
 * Sets up the per-test data root, file helpers, fixture paths and resource bounds for forked
 * children. TestHome makes home/ and config/ under a temporary folder and points TIVRA_HOME and
 * XDG_CONFIG_HOME at them through EnvVar members held for its lifetime.
 */
#include "support/testenv.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

TestHome::TestHome()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // The trailing slash lets Path and DbPath append a relative name directly.
    m_root = QDir(m_dir.path()).absolutePath() + QStringLiteral("/home/");
    QDir().mkpath(m_root);
    QDir().mkpath(m_dir.path() + QStringLiteral("/config"));
    m_home.emplace("TIVRA_HOME", m_root.toUtf8());
    m_config.emplace("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
}

TestHome::~TestHome() = default;

void TestHome::WriteFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are made first; a file that cannot be opened throws.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("cannot write " + path).toStdString());
    f.write(bytes);
}

QByteArray TestHome::ReadFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty bytes rather than as an error.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QString FixturePath(const QString& relative)
{
    // The UBL invoices are read from the copies the build makes (with their namespaces put in).
    if (relative.startsWith(QLatin1String("ubl/")))
        return QStringLiteral(TIVRA_UBL_FIXTURES_DIR "/") + relative.mid(4);
    return QStringLiteral(TIVRA_SOURCE_DIR_FOR_SUPPORT "/tests/fixtures/") + relative;
}

void BoundThisProcess(uint64_t headroom, unsigned cpuSeconds)
{
    // A wall-clock bound: the default action of SIGALRM ends the process after 120 seconds.
    alarm(120);
    QFile status(QStringLiteral("/proc/self/status"));
    rlim_t used = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:"))
                used = rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024;
        }
    }
    // Soft and hard limits are equal, so any allocation past the current size plus headroom fails.
    const rlimit limit{used + rlim_t(headroom), used + rlim_t(headroom)};
    setrlimit(RLIMIT_AS, &limit);
    rusage usage = {};
    if (cpuSeconds > 0 && getrusage(RUSAGE_SELF, &usage) == 0) {
        // Past the soft limit the child gets SIGXCPU, which ends it.
        const rlim_t spent = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
        // Spent counts whole seconds of user and system time plus one, e.g. 3.4 s gives 4; the
        // hard limit one second after the soft one sends SIGKILL.
        const rlimit cpu{spent + cpuSeconds, spent + cpuSeconds + 1};
        setrlimit(RLIMIT_CPU, &cpu);
    }
}
