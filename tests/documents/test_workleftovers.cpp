// What work leaves in the temporary folder when it is killed, and the start that clears it: a
// real export in a child process killed half-way, then the data module started again.
#include "storage/workleftovers.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// The export program started over `root`, once it has begun writing rows.
class ExportChild
{
public:
    ExportChild(const QString& root, const QString& target)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TIVRA_BINARY_DIR "/tests/documents/ods_export_child"), {root, target});
        // Wide margin: a loaded machine starts programs slowly.
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(1000);
        m_started = m_process.readLine().trimmed() == "exporting";
    }
    ~ExportChild() { Kill(); }
    bool Started() const { return m_started; }
    void Kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(60000);
    }

private:
    QProcess m_process;
    bool m_started = false;
};

TEST(WorkLeftovers, KilledExportLeavesNothingAfterARestart)
{
    TestHome home;
    const QString temp = home.Path(QStringLiteral("data/Temp"));
    ExportChild child(home.Root(), home.Path(QStringLiteral("Facturi trimise Ștefănești.ods")));
    ASSERT_TRUE(child.Started());
    QStringList work = Entries(temp);
    ASSERT_EQ(work.size(), 1) << qPrintable(work.join(' '));
    EXPECT_TRUE(work[0].startsWith(QStringLiteral("ods-")));
    EXPECT_TRUE(QFileInfo::exists(temp + QLatin1Char('/') + work[0] + QStringLiteral("/meta.xml")));

    // Another start over the same root while the export runs leaves its folder alone.
    {
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        EXPECT_EQ(Entries(temp), work);
    }
    child.Kill();
    EXPECT_EQ(Entries(temp), work) << "a killed export cannot clear up after itself";

    // Beside it: an older run's leftovers of other kinds, and what is not ours.
    const QString outside = home.Path(QStringLiteral("outside"));
    TestHome::WriteFile(outside + QStringLiteral("/keep.xml"), "<Invoice/>");
    TestHome::WriteFile(temp + QStringLiteral("/val-Ab12Cd/Factură 1.xml"), "<Invoice/>");
    TestHome::WriteFile(temp + QStringLiteral("/pdf-x9Y8z7/f.pdf"), "%PDF-");
    TestHome::WriteFile(temp + QStringLiteral("/3456789.tmp.log"), "ok\r\n");
    TestHome::WriteFile(temp + QStringLiteral("/3456789.tmp"), "PK");
    ASSERT_TRUE(QFile::link(outside, temp + QStringLiteral("/xlsx-Link01")));
    QDir().mkpath(temp + QStringLiteral("/pdf-Qw12Er"));
    ASSERT_TRUE(QFile::link(outside, temp + QStringLiteral("/pdf-Qw12Er/legat")));
    const QStringList others = {
        QStringLiteral("alt-program.tmp"), QStringLiteral("listaMesajePaginatieFactura.tmp.log"),
        QStringLiteral("norvAbCdEf.tmp"),  QStringLiteral("ods-prea-lung"),
        QStringLiteral("ods-scurt"),       QStringLiteral("raport.ods")};
    for (const QString& name : others)
        TestHome::WriteFile(temp + QLatin1Char('/') + name, "al altcuiva");

    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    EXPECT_EQ(Entries(temp), others);
    EXPECT_EQ(Entries(outside), QStringList{QStringLiteral("keep.xml")}) << "links are removed, not followed";
    EXPECT_TRUE(dm.db.Scalar(QStringLiteral("select count(*) from facturi")).isValid());
}

// A temporary folder that cannot be opened does not stop the start; nothing is removed then.
TEST(WorkLeftovers, UnreadableTempFolderDoesNotStopTheStart)
{
    TestHome home;
    const QString temp = home.Path(QStringLiteral("data/Temp"));
    QDir().mkpath(home.Path(QStringLiteral("data")));
    TestHome::WriteFile(temp, "not a folder");
    EXPECT_EQ(RemoveWorkLeftovers(temp), 0);
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    EXPECT_TRUE(dm.db.Scalar(QStringLiteral("select count(*) from facturi")).isValid());
    EXPECT_EQ(shell.messages, QStringList());
    EXPECT_EQ(TestHome::ReadFile(temp), "not a folder");
}

} // namespace
