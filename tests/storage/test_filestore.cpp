/*
 * Tests the file store, which keeps files in the `fisiere` table by MD5, path and name and serves
 * them back as files on disk. `StoreFile` either reuses a live row with the same digest and exact
 * file name, or numbers a new row after the highest id and retires the older live rows of that
 * path. `StoredFilePath` and `StoredFilePathAt` answer the disk file while it still matches the
 * stored digest, and otherwise write the stored bytes to a file of their own. `FileMd5Hex` and the
 * `Md5` piece functions are checked against `QCryptographicHash` and RFC 1321 vectors. Each test
 * runs against a fresh `TestHome` and reads results back with plain SQL.
 */
#include "storage/filestore.h"

#include <memory>
#include <utility>
#include <vector>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "support/qtprint.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

// Members are initialized in declaration order, so `home` and `shell` exist before `dm` is built
// from them; moving `dm` above them would hand it unconstructed objects.
class FileStoreTest : public ::testing::Test
{
protected:
    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};

    // Writes a file below the test's own folder and answers its absolute path.
    QString Write(const QString& relative, const QByteArray& bytes)
    {
        const QString path = home.Path(QStringLiteral("files/") + relative);
        TestHome::WriteFile(path, bytes);
        return path;
    }

    // The column name is spliced into the SQL text while the id is bound, so only fixed column
    // names from these tests are passed here.
    QVariant Column(qint64 id, const QString& column)
    {
        return dm.db.Scalar(QStringLiteral("select %1 from fisiere where id=:id").arg(column),
                            {{QStringLiteral("id"), id}});
    }

    qint64 RowCount() { return dm.db.Scalar(QStringLiteral("select count(*) from fisiere")).toLongLong(); }

    // Collects the `tip` text of every log row of one `acces` category; tests count errors by the
    // size of the answer.
    QStringList LogRows(const QString& category)
    {
        QStringList texts;
        for (const SqlRow& row : dm.db.Select(QStringLiteral("select tip from log where acces=:acces"),
                                              {{QStringLiteral("acces"), category}}))
            texts << row.Value(QStringLiteral("tip")).toString();
        return texts;
    }

    // Nulls the stored bytes of one row, standing for a row whose content was lost while its
    // digest and path remain.
    void EmptyStoredBytes(qint64 id)
    {
        dm.db.Execute(QStringLiteral("update fisiere set fisier=null where id=:id"), {{QStringLiteral("id"), id}});
    }
};

// Reference digest in the form the store writes into `crc`: upper-case hex of the MD5, e.g. "abc"
// gives 900150983CD24FB0D6963F7D28E17F72.
QString ExpectedMd5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// ---------------------------------------------------------------- StoreFile

TEST_F(FileStoreTest, StoreFileReusesALiveRowWithTheSameContentAndFileName)
{
    const QByteArray content = "<Invoice>1</Invoice>";
    const QString first = Write(QStringLiteral("a/f.xml"), content);

    // Storing the same unchanged path twice answers the same row, id 1, rather than adding one.
    EXPECT_EQ(StoreFile(dm, first), 1);
    EXPECT_EQ(StoreFile(dm, first), 1);
    EXPECT_EQ(RowCount(), 1);

    // A copy elsewhere under the same name is the same document; the row keeps its first place.
    EXPECT_EQ(StoreFile(dm, Write(QStringLiteral("b/f.xml"), content)), 1);
    EXPECT_EQ(Column(1, QStringLiteral("cale")).toString(), first);
    EXPECT_EQ(RowCount(), 1);

    // The name is compared exactly, letter case included.
    const QString otherName = Write(QStringLiteral("b/g.xml"), content);
    // Same bytes under another name (`g.xml`) make a new row, 2; `F.xml` differs only in case and
    // still makes row 3.
    EXPECT_EQ(StoreFile(dm, otherName), 2);
    EXPECT_EQ(StoreFile(dm, Write(QStringLiteral("c/F.xml"), content)), 3);
    EXPECT_EQ(Column(2, QStringLiteral("cale")).toString(), otherName);
    EXPECT_EQ(RowCount(), 3);
}

TEST_F(FileStoreTest, StoreFileWritesBytesFingerprintPathAndTime)
{
    // A fixed clock lets `incarcat` be compared as the text "2024-03-05 07:08:09"; it is reset at
    // once so later tests see real time.
    Clock::SetNowForTesting(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
    // The explicit length keeps the embedded NUL; with it and the CR LF, the check proves the
    // bytes are stored exactly, not as text.
    const QByteArray content("a\0b\r\n", 5);
    const QString path = Write(QStringLiteral("f.xml"), content);

    const qint64 id = StoreFile(dm, path);
    Clock::ResetForTesting();

    EXPECT_EQ(Column(id, QStringLiteral("fisier")).toByteArray(), content);
    EXPECT_EQ(Column(id, QStringLiteral("crc")).toString(), ExpectedMd5(content));
    EXPECT_EQ(Column(id, QStringLiteral("cale")).toString(), path);
    EXPECT_EQ(Column(id, QStringLiteral("incarcat")).toString(), QStringLiteral("2024-03-05 07:08:09"));
    EXPECT_EQ(Column(id, QStringLiteral("sters")).toLongLong(), 0);
}

TEST_F(FileStoreTest, StoreFileOfChangedContentRetiresTheRowsOfThatPath)
{
    const QString path = Write(QStringLiteral("f.xml"), "one");
    ASSERT_EQ(StoreFile(dm, path), 1);
    TestHome::WriteFile(path, "two");

    // New content at a stored path gives a new row, 2, and marks row 1 deleted (`sters`=1).
    EXPECT_EQ(StoreFile(dm, path), 2);
    EXPECT_EQ(Column(1, QStringLiteral("sters")).toLongLong(), 1);
    EXPECT_EQ(Column(2, QStringLiteral("sters")).toLongLong(), 0);
    EXPECT_EQ(Column(2, QStringLiteral("fisier")).toByteArray(), QByteArray("two"));

    // The first content is now only in a deleted row, which is never reused.
    TestHome::WriteFile(path, "one");
    // The old content returns, but its row 1 is deleted and is not reused, so row 3 is made and
    // row 2 is retired; one live row remains for the path.
    EXPECT_EQ(StoreFile(dm, path), 3);
    EXPECT_EQ(dm.db
                  .Scalar(QStringLiteral("select count(*) from fisiere where cale=:c and sters=0"),
                          {{QStringLiteral("c"), path}})
                  .toLongLong(),
              1);
}

TEST_F(FileStoreTest, StoreFileAnswersAReusedRowBeforeRetiringAnything)
{
    const QString first = Write(QStringLiteral("a/f.xml"), "same");
    const QString second = Write(QStringLiteral("b/f.xml"), "other");
    ASSERT_EQ(StoreFile(dm, first), 1);
    ASSERT_EQ(StoreFile(dm, second), 2);

    TestHome::WriteFile(second, "same");
    // `second` now holds "same" under the name `f.xml`, matching row 1, so row 1 is answered and
    // row 2 stays live because reuse returns before any retiring.
    EXPECT_EQ(StoreFile(dm, second), 1);
    EXPECT_EQ(Column(2, QStringLiteral("sters")).toLongLong(), 0) << "nothing may be written when a row is reused";
    EXPECT_EQ(RowCount(), 2);
}

TEST_F(FileStoreTest, StoreFileNumbersAfterTheHighestIdDeletedOrNot)
{
    // Rows 1 to 7 are seeded directly, with row 7 deleted; the next id is 8, counting deleted rows
    // in the maximum.
    for (qint64 id = 1; id <= 7; ++id)
        dm.db.Execute(QStringLiteral("insert into fisiere (id,crc,cale,sters) values (:id,:crc,:cale,:sters)"),
                      {{QStringLiteral("id"), id},
                       {QStringLiteral("crc"), QStringLiteral("X%1").arg(id)},
                       {QStringLiteral("cale"), QStringLiteral("/nowhere/%1.xml").arg(id)},
                       {QStringLiteral("sters"), id == 7 ? 1 : 0}});

    EXPECT_EQ(StoreFile(dm, Write(QStringLiteral("f.xml"), "x")), 8);
}

TEST_F(FileStoreTest, StoreFileOfNoFileAnswersZeroAndWritesNothing)
{
    // Neither a missing path nor a folder counts as a file: both answer 0, add no row and log no
    // error.
    EXPECT_EQ(StoreFile(dm, home.Path(QStringLiteral("files/missing.xml"))), 0);
    QDir().mkpath(home.Path(QStringLiteral("files/folder.xml")));
    EXPECT_EQ(StoreFile(dm, home.Path(QStringLiteral("files/folder.xml"))), 0);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_TRUE(LogRows(LogCategory::ErrorUnlisted).isEmpty());
}

TEST_F(FileStoreTest, StoreFileRefillsAReusedRowWhoseBytesWereEmptied)
{
    const QString path = Write(QStringLiteral("f.xml"), "kept");
    ASSERT_EQ(StoreFile(dm, path), 1);
    EmptyStoredBytes(1);

    // The reused row gets its bytes back from the disk file instead of a new row being made.
    EXPECT_EQ(StoreFile(dm, path), 1);
    EXPECT_EQ(Column(1, QStringLiteral("fisier")).toByteArray(), QByteArray("kept"));
    EXPECT_EQ(RowCount(), 1);

    // With the disk file gone the refilled bytes are what serves it.
    QFile::remove(path);
    EXPECT_FALSE(StoredFilePath(dm, 1).isEmpty());
}

TEST_F(FileStoreTest, StoreFileOfAnUnreadableFileRaisesAndKeepsTheRows)
{
    const QString path = Write(QStringLiteral("f.xml"), "one");
    ASSERT_EQ(StoreFile(dm, path), 1);
    TestHome::WriteFile(path, "two");
    // All permissions are cleared so the open fails; a user that can still read, such as root,
    // cannot exercise this and skips.
    QFile::setPermissions(path, QFileDevice::Permissions());
    if (QFile(path).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "permissions do not stop this user from reading";

    // The read failure is raised before any retiring, so row 1 stays live; it is logged once as
    // well.
    EXPECT_ANY_THROW(StoreFile(dm, path));
    EXPECT_EQ(Column(1, QStringLiteral("sters")).toLongLong(), 0);
    EXPECT_EQ(RowCount(), 1);
    EXPECT_EQ(LogRows(LogCategory::ErrorUnlisted).size(), 1);
}

// ---------------------------------------------------------------- StoredFilePath(At)

// An importer stores the bytes it read and described its rows from, whatever the path holds now;
// bytes past the store's limit are refused with nothing written.
TEST_F(FileStoreTest, StoreBytesWithKeepsTheBytesGivenNotThePathsNewContent)
{
    // The path holds other content than `read`; the row must take `read` and its digest, while
    // still recording this path with its diacritics and spaces.
    const QString path = Write(QStringLiteral("Factură emisă.xml"), "<Invoice>FCT-B64</Invoice>");
    const QByteArray read = "<Invoice>FCT-A64</Invoice>";
    qint64 listed = 0;
    const qint64 id = StoreBytesWith(dm, path, read, [&](qint64 fileId) { listed = fileId; });
    EXPECT_EQ(listed, id);
    EXPECT_EQ(Column(id, QStringLiteral("fisier")).toByteArray(), read);
    EXPECT_EQ(Column(id, QStringLiteral("crc")).toString(), ExpectedMd5(read));
    EXPECT_EQ(Column(id, QStringLiteral("cale")).toString(), path);

    bool ran = false;
    // One byte past `kMaxStoredFileBytes` throws before the callback runs, and no second row
    // appears.
    EXPECT_ANY_THROW(StoreBytesWith(dm, path, QByteArray(kMaxStoredFileBytes + 1, ' '), [&](qint64) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(RowCount(), 1);
}

TEST_F(FileStoreTest, StoredFilePathTrustsTheDiskFileOnlyWhileItMatches)
{
    const QByteArray content = "<Invoice>stored</Invoice>";
    const QString path = Write(QStringLiteral("f.xml"), content);
    const qint64 id = StoreFile(dm, path);
    // While the disk file still matches the stored digest, the path itself is the answer.
    EXPECT_EQ(StoredFilePath(dm, id), path);

    TestHome::WriteFile(path, "<Invoice>edited</Invoice>");
    // After an edit, the stored bytes are written to a new `.xml` file in `dm.TempFolder`, leaving
    // the edited file untouched.
    const QString first = StoredFilePath(dm, id);
    ASSERT_TRUE(first.endsWith(QStringLiteral(".xml"))) << first.toStdString();
    EXPECT_NE(first, path);
    EXPECT_EQ(QFileInfo(first).absolutePath(), QDir(dm.TempFolder).absolutePath());
    EXPECT_EQ(TestHome::ReadFile(first), content);
    EXPECT_EQ(TestHome::ReadFile(path), QByteArray("<Invoice>edited</Invoice>")) << "the edited file stays";

    // Each answer is a file of its own; the caller may still hold the earlier one.
    QFile::remove(path);
    // A second answer gets a fresh name, so an earlier copy a caller may hold is not overwritten.
    const QString second = StoredFilePath(dm, id);
    EXPECT_NE(second, first);
    EXPECT_EQ(TestHome::ReadFile(second), content);

    EmptyStoredBytes(id);
    // With no stored bytes and the disk file gone, there is nothing to serve: the answer is empty.
    EXPECT_EQ(StoredFilePath(dm, id), QString());
}

TEST_F(FileStoreTest, StoredFilePathServesAnEmptyStoredFile)
{
    // Zero stored bytes are still content: a zero-size file is served, unlike the null bytes of
    // `EmptyStoredBytes`.
    const QString path = Write(QStringLiteral("empty.xml"), QByteArray());
    const qint64 id = StoreFile(dm, path);
    QFile::remove(path);

    const QString served = StoredFilePath(dm, id);
    ASSERT_FALSE(served.isEmpty());
    EXPECT_EQ(QFileInfo(served).size(), 0);
}

TEST_F(FileStoreTest, StoredFilePathOfNoLiveRowIsEmpty)
{
    const QString path = Write(QStringLiteral("f.xml"), "one");
    ASSERT_EQ(StoreFile(dm, path), 1);
    TestHome::WriteFile(path, "two");
    ASSERT_EQ(StoreFile(dm, path), 2);

    // Id 0, retired row 1 and absent row 99 all answer empty, and `StoredFilePathAt` creates no
    // destination for any of them.
    for (qint64 id : {qint64(0), qint64(1), qint64(99)}) {
        EXPECT_EQ(StoredFilePath(dm, id), QString()) << id;
        EXPECT_EQ(StoredFilePathAt(dm, id, home.Path(QStringLiteral("out.xml"))), QString()) << id;
    }
    EXPECT_FALSE(QFileInfo::exists(home.Path(QStringLiteral("out.xml"))));
}

TEST_F(FileStoreTest, StoredFilePathAtWritesTheDestinationOnlyWhenTheDiskFileChanged)
{
    const QString path = Write(QStringLiteral("f.xml"), "stored");
    const QString destination = Write(QStringLiteral("out/dest.xml"), "caller's old file");
    const qint64 id = StoreFile(dm, path);

    // The disk file still matches, so its own path is answered and the caller's destination is
    // left as it was.
    EXPECT_EQ(StoredFilePathAt(dm, id, destination), path);
    EXPECT_EQ(TestHome::ReadFile(destination), QByteArray("caller's old file"));

    TestHome::WriteFile(path, "edited");
    // Once the disk file differs, the stored bytes overwrite the destination and the destination
    // is answered.
    EXPECT_EQ(StoredFilePathAt(dm, id, destination), destination);
    EXPECT_EQ(TestHome::ReadFile(destination), QByteArray("stored"));

    TestHome::WriteFile(destination, "caller's old file");
    EmptyStoredBytes(id);
    // With the bytes emptied, the answer is empty and the destination keeps its old content.
    EXPECT_EQ(StoredFilePathAt(dm, id, destination), QString());
    EXPECT_EQ(TestHome::ReadFile(destination), QByteArray("caller's old file"));
}

TEST_F(FileStoreTest, StoredFilePathAtReportsAFailureAsALineBreakAndTheMessage)
{
    // Dropping the table makes the lookup fail, so the failure branch is taken.
    dm.db.Execute(QStringLiteral("drop table fisiere"));

    // A failure answers a line break followed by the message; no path starts with a line break, so
    // callers can tell the two apart, and the message without the break is what is logged.
    const QString answer = StoredFilePathAt(dm, 1, home.Path(QStringLiteral("out.xml")));
    ASSERT_TRUE(answer.startsWith(QLatin1Char('\n'))) << answer.toStdString();
    EXPECT_TRUE(answer.contains(QStringLiteral("fisiere")));
    EXPECT_FALSE(QFileInfo::exists(answer));
    EXPECT_EQ(LogRows(LogCategory::ErrorUnlisted), QStringList{answer.mid(1)});
}

// ---------------------------------------------------------------- MD5

const std::vector<std::pair<QByteArray, QString>> kRfc1321 = {
    {"", QStringLiteral("D41D8CD98F00B204E9800998ECF8427E")},
    {"a", QStringLiteral("0CC175B9C0F1B6A831C399E269772661")},
    {"abc", QStringLiteral("900150983CD24FB0D6963F7D28E17F72")},
    {"message digest", QStringLiteral("F96B697D7CB7938D525A2F31AAF161D0")},
    {"abcdefghijklmnopqrstuvwxyz", QStringLiteral("C3FCD3D76192E4007DFB496CCA67E13B")},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     QStringLiteral("D174AB98D277D9F5A5611C2C9F419D9F")},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     QStringLiteral("57EDF4A22BE3C955AC49DA2E2107B67A")},
};

// Each RFC 1321 input is written as a file and hashed from disk; the digest must match exactly,
// upper case included.
TEST_F(FileStoreTest, FileMd5HexGivesTheRfc1321DigestsInUpperCase)
{
    for (const auto& [input, digest] : kRfc1321)
        EXPECT_EQ(FileMd5Hex(dm, Write(QStringLiteral("v.bin"), input)), digest) << input.toStdString();
}

// Sizes just below, at and above 512, and multiples of it, check that reading in pieces of that
// size loses or repeats no bytes at their edges; `i*7+3` wraps in `char` to give varied byte
// values.
TEST_F(FileStoreTest, FileMd5HexAroundThePieceSize)
{
    for (int size : {511, 512, 513, 1000, 1024}) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 7 + 3);
        EXPECT_EQ(FileMd5Hex(dm, Write(QStringLiteral("s.bin"), bytes)), ExpectedMd5(bytes)) << size;
    }
}

TEST_F(FileStoreTest, FileMd5HexOfAMissingFileIsEmptyAndLogged)
{
    // A missing file answers an empty digest and leaves one error row.
    EXPECT_EQ(FileMd5Hex(dm, home.Path(QStringLiteral("files/missing.xml"))), QString());
    EXPECT_EQ(LogRows(LogCategory::ErrorUnlisted).size(), 1);
}

// Formats 16 raw digest bytes as upper-case hex so they compare directly with `ExpectedMd5`.
QString DigestHex(const unsigned char digest[16])
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex().toUpper());
}

// Files that are no plain files, or say they are empty but never end (a link to a pseudo-file of
// /proc), are read only up to the store's limit by the bytes actually read: nothing hangs, nothing
// is stored, a stored path replaced by such a link is not trusted.
TEST_F(FileStoreTest, LinksToProcAndDevicesAreRefusedWithoutReadingThemForEver)
{
    // The text `StoreFile`'s exception must contain for content past the store's limit.
    const QString tooLarge = QStringLiteral("Fisierul depaseste 32 MB");
    const struct
    {
        const char* name;
        const char* target; // nullptr: a sparse file one byte past the limit
        QString reason;     // StoreFile's failure; "": no file to store there (answers 0)
    } cases[] = {
        {"pagemap.xml", "/proc/self/pagemap", tooLarge},
        {"zero.xml", "/dev/zero", QString()},
        {"urandom.xml", "/dev/urandom", QString()},
        {"sparse.xml", nullptr, tooLarge},
    };
    // An ordinary stored row; its path is later replaced by a link to check that the stored bytes
    // are served instead.
    const QString stored = Write(QStringLiteral("stored.xml"), "<Invoice/>");
    const qint64 id = StoreFile(dm, stored);
    for (const auto& c : cases) {
        const QString path = home.Path(QStringLiteral("files/") + QLatin1String(c.name));
        if (c.target) {
            // Symbolic link from the test folder to the special file.
            ASSERT_TRUE(QFile::link(QLatin1String(c.target), path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Resizing without writing makes a sparse file one byte over the limit, large in size
            // but cheap on disk.
            ASSERT_TRUE(file.resize(kMaxStoredFileBytes + 1));
        }
    }
    // In a bounded child: a read without end ends the child, not the test.
    ASSERT_EXIT(
        {
            BoundThisProcess();
            RecordingShell childShell;
            Tdm child({}, childShell, home.Root());
            for (const auto& c : cases) {
                const QString path = home.Path(QStringLiteral("files/") + QLatin1String(c.name));
                // Exit 10: an MD5 of any of these files succeeded.
                if (!FileMd5Hex(child, path).isEmpty())
                    std::_Exit(10);
                try {
                    // Exit 11: a store answered a row, or answered 0 where a failure was expected.
                    if (StoreFile(child, path) != 0 || !c.reason.isEmpty())
                        std::_Exit(11);
                } catch (const std::exception& e) {
                    // Exit 12: the failure message lacks the expected reason; an empty reason is
                    // contained in any message.
                    if (!QString::fromUtf8(e.what()).contains(c.reason))
                        std::_Exit(12);
                }
            }
            // The stored file's own path now leads to /proc: its stored bytes are served instead.
            QFile::remove(stored);
            QFile::link(QStringLiteral("/proc/self/pagemap"), stored);
            const QString served = StoredFilePath(child, id);
            std::_Exit(served.endsWith(QStringLiteral(".xml")) && served != stored &&
                               TestHome::ReadFile(served) == "<Invoice/>"
                           ? 0
                           : 13);
        },
        ::testing::ExitedWithCode(0), "");
    // The child opened the same home folder, so its writes would show here; only the one row
    // stored before it exists.
    EXPECT_EQ(RowCount(), 1);
    // One row for each failed MD5 and each failed store, one for the stored path's MD5.
    EXPECT_EQ(LogRows(LogCategory::ErrorUnlisted).size(), 4u + 2u + 1u);
}

TEST(Md5, PiecesGiveTheSameDigestAsOneShot)
{
    // The 80-byte vector repeated three times gives 240 bytes.
    const QByteArray text = kRfc1321.back().first.repeated(3);
    Md5Context context;
    Md5Init(context);
    qsizetype offset = 0;
    // Empty and negative lengths add nothing.
    for (int piece : {1, 0, 63, 64, 65, -5, 7}) {
        Md5Update(context, text.constData() + offset, piece);
        // Only non-negative pieces advance the offset: 1+0+63+64+65+0+7 makes 200, and the final
        // update adds the last 40 bytes.
        offset += qMax(piece, 0);
    }
    Md5Update(context, text.constData() + offset, text.size() - offset);
    unsigned char digest[16];
    Md5Final(context, digest);
    EXPECT_EQ(DigestHex(digest), ExpectedMd5(text));

    // Init starts over on a used context.
    Md5Init(context);
    Md5Update(context, "abc", 3);
    Md5Final(context, digest);
    EXPECT_EQ(DigestHex(digest), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
}

} // namespace
