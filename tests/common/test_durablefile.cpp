// Writing that names its cause on a disk with too little room (a tmpfs of the test's own, or the
// file size limit where none can be mounted), and the rename that puts a file in place.
#include "common/durablefile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <gtest/gtest.h>

#include "common/define.h"
#include "support/fulldisk.h"
#include "support/testenv.h"

namespace {
// 96 KB in pieces of one line each, as the exports' writers hand them over.
const QByteArray kLine = QByteArray("Factura F0001, Partener \xc8\x98tiin\xc8\x9b\x61 SRL, 1234567890.12 RON\r\n");
constexpr int kLines = 96 * 1024 / 64;
} // namespace

// Qt buffers small writes and reports neither a write that stops short nor, after close(), any
// cause at all ("Unknown error"). Whoever writes the file (a buffered, an unbuffered or a save
// file, in pieces or at once), the system's words come back, and a save file leaves nothing.
TEST(DurableFile, AWriteThatDoesNotFitNamesTheCause)
{
    TestHome home;
    const QString folder = home.Path("mic");
    FullDisk disk(folder, 32);
    if (!disk.Mounted())
        disk.Fill();
    const QString cause = disk.Mounted() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
    QByteArray whole;
    for (int i = 0; i < kLines; ++i)
        whole += kLine;

    const struct
    {
        const char* name;
        bool saveFile;
        QIODevice::OpenMode mode;
        bool inPieces;
    } cases[] = {
        {"buffered, in pieces", false, QIODevice::WriteOnly, true},
        {"buffered, at once", false, QIODevice::WriteOnly, false},
        {"unbuffered, in pieces", false, QIODevice::WriteOnly | QIODevice::Unbuffered, true},
        {"save file, in pieces", true, QIODevice::WriteOnly, true},
        {"save file, at once", true, QIODevice::WriteOnly, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/date.txt";
        QFile plain(path);
        QSaveFile saved(path);
        QFileDevice& file = c.saveFile ? static_cast<QFileDevice&>(saved) : plain;
        ASSERT_TRUE(file.open(c.mode));
        QString reason;
        bool ok = true;
        if (c.inPieces) {
            for (int i = 0; ok && i < kLines; ++i)
                ok = WriteAllBytes(file, kLine, &reason);
        } else {
            ok = WriteAllBytes(file, whole, &reason);
        }
        if (c.saveFile)
            ok = ok && CommitSaveFile(saved, &reason);
        else
            ok = CloseFile(file, ok ? &reason : nullptr) && ok;
        EXPECT_FALSE(ok);
        EXPECT_EQ(reason, cause);
        if (c.saveFile) {
            saved.cancelWriting();
            EXPECT_EQ(disk.Entries(), QStringList());
        }
        QFile::remove(path);
    }
}

// The file takes the target's place in one step; across file systems nothing is done and the
// caller is told so (it copies instead); a missing file is named as missing.
TEST(DurableFile, RenameSyncedReplacesOrSaysWhyNot)
{
    TestHome home;
    const QString target = home.Path("export/lista.csv");
    QDir().mkpath(home.Path("export"));
    TestHome::WriteFile(target, "vechi");
    TestHome::WriteFile(home.Path("export/.lista.csv.part"), "nou");
    QString reason;
    bool crossDevice = true;
    EXPECT_TRUE(RenameSynced(home.Path("export/.lista.csv.part"), target, &reason, &crossDevice));
    EXPECT_FALSE(crossDevice);
    EXPECT_EQ(TestHome::ReadFile(target), "nou");
    EXPECT_FALSE(QFile::exists(home.Path("export/.lista.csv.part")));

    EXPECT_FALSE(RenameSynced(home.Path("export/nu-exista"), target, &reason, &crossDevice));
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_FALSE(crossDevice);

    FullDisk other(home.Path("alt-disc"));
    if (!other.Mounted())
        GTEST_SKIP() << "no file system of our own to rename across";
    TestHome::WriteFile(home.Path("alt-disc/nou.csv"), "de pe alt disc");
    EXPECT_FALSE(RenameSynced(home.Path("alt-disc/nou.csv"), target, &reason, &crossDevice));
    EXPECT_TRUE(crossDevice);
    EXPECT_EQ(TestHome::ReadFile(target), "nou");
    EXPECT_EQ(TestHome::ReadFile(home.Path("alt-disc/nou.csv")), "de pe alt disc");
}
