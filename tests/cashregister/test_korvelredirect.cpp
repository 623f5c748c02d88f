#include <memory>
#include <mutex>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "cashregister/korvelredirect.h"
#include "support/envvar.h"
#include "support/fulldisk.h"
#include "support/pump.h"
#include "support/qtprint.h"

namespace {

// Collects what the reader thread hands over.
struct Received
{
    std::mutex mutex;
    QStringList pieces;
    QList<QObject*> senders;

    TKorvelRedirect::TReadFromPipe Handler()
    {
        return [this](QObject* sender, const QString& text) {
            std::lock_guard lock(mutex);
            pieces << text;
            senders << sender;
        };
    }
    QString All()
    {
        std::lock_guard lock(mutex);
        return pieces.join(QString());
    }
    QStringList Pieces()
    {
        std::lock_guard lock(mutex);
        return pieces;
    }
};

constexpr int kLongWaitMs = 60000;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The redirection both ways through cat: each written line comes back without its line feed, and
// every piece arrives on the reader thread, not on the caller's.
TEST(KorvelRedirect, RoundTripThroughCat)
{
    Received received;
    TKorvelRedirect redirect;
    redirect.OnReadFromPipe = received.Handler();
    QStringList messages;
    redirect.OnShowMessageX = [&](const QString& m) { messages << m; };
    EXPECT_FALSE(redirect.IsAlive());
    ASSERT_TRUE(redirect.StartProcess("cat", QStringList{}));
    EXPECT_TRUE(redirect.IsAlive());
    EXPECT_GT(redirect.pid(), 0);
    EXPECT_EQ(redirect.childProcess(), redirect.pid());

    EXPECT_EQ(redirect.WriteToPipe("Bon fiscal ăî"), qint64(QByteArray("Bon fiscal ăî\n").size()));
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return received.All() == "Bon fiscal ăî"; })) << received.All().toStdString();
    EXPECT_EQ(redirect.WriteToPipe("a"), 2);
    EXPECT_EQ(redirect.WriteToPipe("b\n"), 2); // a line feed of its own is not doubled
    EXPECT_EQ(redirect.WriteToPipe(""), 0);
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return received.All().endsWith("ab") || received.All().endsWith("a\nb"); }))
        << received.All().toStdString();
    {
        std::lock_guard lock(received.mutex);
        for (QObject* sender : received.senders)
            EXPECT_NE(sender, QThread::currentThread());
    }
    // Closing the redirection closes cat's input: cat ends by itself.
    redirect.StopProcess();
    EXPECT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
    EXPECT_TRUE(messages.isEmpty());
}

// What a piece of output becomes: one trailing line feed goes, a carriage return stays, inner line
// breaks stay, a piece is cut at its first zero byte and one that starts with it carries nothing.
TEST(KorvelRedirect, PiecesOfOutput)
{
    struct Case
    {
        const char* format; // for printf(1): one write when the program ends
        QStringList expected;
    };
    const Case cases[] = {
        {"one line\\n", {"one line"}}, {"first\\nsecond\\n", {"first\nsecond"}},
        {"crlf\\r\\n", {"crlf\r"}},    {"two\\n\\n", {"two\n"}},
        {"ab\\0cd\\n", {"ab"}},        {"\\0hidden", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Received received;
        TKorvelRedirect redirect;
        redirect.OnReadFromPipe = received.Handler();
        ASSERT_TRUE(redirect.StartProcess("/usr/bin/printf", QStringList{QString::fromLatin1(c.format)}));
        ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
        redirect.StopProcess(); // what the pipe still holds is handed over first
        EXPECT_EQ(received.Pieces(), c.expected);
    }
}

// Arguments reach the program one by one: no shell splits or expands them. The text form is split
// like a command line (quotes group) and nothing else.
TEST(KorvelRedirect, ArgumentsAreNotInterpretedByAShell)
{
    {
        Received received;
        TKorvelRedirect redirect;
        redirect.OnReadFromPipe = received.Handler();
        ASSERT_TRUE(redirect.StartProcess("/usr/bin/printf", QStringList{"[%s]", "a b", "$HOME", "it's", "x;y|z"}));
        ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
        redirect.StopProcess();
        EXPECT_EQ(received.All(), "[a b][$HOME][it's][x;y|z]");
    }
    {
        Received received;
        TKorvelRedirect redirect;
        redirect.OnReadFromPipe = received.Handler();
        ASSERT_TRUE(redirect.StartProcess("/usr/bin/printf", QStringLiteral("\"[%s]\" \"a b\" $HOME;x")));
        ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
        redirect.StopProcess();
        EXPECT_EQ(received.All(), "[a b][$HOME;x]");
    }
}

// A program that never reads its input: a line still goes into the pipe, and stopping neither
// waits for the program nor kills it.
TEST(KorvelRedirect, ProgramThatNeverReadsItsInput)
{
    qint64 pid = 0;
    {
        TKorvelRedirect redirect;
        ASSERT_TRUE(redirect.StartProcess("sleep", QStringList{"600"}));
        pid = redirect.pid();
        EXPECT_EQ(redirect.WriteToPipe("x"), 2);
        EXPECT_EQ(redirect.WriteToPipe("line two"), 9);
        redirect.StopProcess();
        EXPECT_TRUE(redirect.IsAlive());
    } // destroyed while the program runs
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid_t(pid), 0), 0);
    ::kill(pid_t(pid), SIGKILL);
}

// IsAlive follows the program itself: false once it has ended, though the redirection is still
// open; writing to a program that has gone fails quietly instead of ending this process.
TEST(KorvelRedirect, EndedProgram)
{
    TKorvelRedirect redirect;
    ASSERT_TRUE(redirect.StartProcess("true", QStringList{}));
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
    EXPECT_LT(redirect.WriteToPipe("nobody listens"), 15);
    EXPECT_LT(redirect.WriteToPipe("still nobody"), 13);
    EXPECT_FALSE(redirect.IsAlive());
}

// Stopping closes the pipes, not the program: it reads end of file, its late output fails instead
// of killing it, and it goes on to finish its work.
TEST(KorvelRedirect, ProgramOutlivesItsRedirection)
{
    QTemporaryDir dir;
    const QString done = dir.filePath("done");
    {
        TKorvelRedirect redirect;
        ASSERT_TRUE(redirect.StartProcess(
            "/bin/sh",
            QStringList{"-c", "read line; sleep 0.2; echo late; echo late again; echo finished > \"$1\"", "sh", done}));
    }
    // The shell makes the file before it writes: what counts is its content.
    EXPECT_TRUE(Pump(kLongWaitMs, [&]() { return ReadAll(done) == "finished\n"; })) << ReadAll(done).toStdString();
}

// With an output file the component writes the output there itself: the owner's handler is
// replaced and never called; an old file is replaced at the first output; later starts of the
// same component append.
TEST(KorvelRedirect, OutputFileReplacesTheHandler)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content\n");
    }
    Received received;
    TKorvelRedirect redirect;
    redirect.OnReadFromPipe = received.Handler();
    redirect.RedirectOutputFile = path;
    ASSERT_TRUE(redirect.StartProcess("/usr/bin/printf", QStringList{"first\\n"}));
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
    ASSERT_TRUE(redirect.StartProcess("/usr/bin/printf", QStringList{"second\\n"})); // stops the first
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
    redirect.StopProcess();
    EXPECT_EQ(ReadAll(path), "first\nsecond\n");
    EXPECT_TRUE(received.Pieces().isEmpty());
}

// The output file as the program writes it: an older file stays until the first output replaces
// it, and each piece is in the file while the program still runs (it waits for its input here).
TEST(KorvelRedirect, OutputFileHoldsTheOutputSoFarWhileTheProgramRuns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bon fiscal ăî.txt");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("bon vechi\n");
    }
    TKorvelRedirect redirect;
    redirect.RedirectOutputFile = path;
    ASSERT_TRUE(redirect.StartProcess(
        "/bin/sh",
        QStringList{"-c", "read a; printf 'Bon 1: %s\\n' \"$a\"; read b; printf 'Bon 2: %s\\n' \"$b\"; read c"}));
    EXPECT_EQ(ReadAll(path), "bon vechi\n"); // nothing written yet
    EXPECT_EQ(redirect.WriteToPipe("Pâine 2,50"), 12);
    EXPECT_TRUE(Pump(kLongWaitMs, [&]() { return ReadAll(path) == "Bon 1: Pâine 2,50\n"; }))
        << ReadAll(path).toStdString();
    EXPECT_TRUE(redirect.IsAlive());
    redirect.WriteToPipe("Lapte 1234567890,12");
    EXPECT_TRUE(Pump(kLongWaitMs, [&]() { return ReadAll(path) == "Bon 1: Pâine 2,50\nBon 2: Lapte 1234567890,12\n"; }))
        << ReadAll(path).toStdString();
    EXPECT_TRUE(redirect.IsAlive());
    redirect.StopProcess(); // its input ends: the program ends too
    EXPECT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
}

// Output that does not fit the room left on the disk: the file takes what fits, the failure with
// its cause is said once, and nothing more is written after it (the file would have a hole), not
// even by a later start.
TEST(KorvelRedirect, OutputThatDoesNotFitIsReportedOnce)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("plin");
    const QString path = folder + "/bon.txt";
    FullDisk disk(folder, 256);
    disk.FillLeaving(16);
    const QString cause = disk.Mounted() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
    QStringList messages;
    TKorvelRedirect redirect;
    redirect.OnShowMessageX = [&](const QString& m) { messages << m; };
    redirect.RedirectOutputFile = path;
    // About 90 KB in lines: the reader takes several pieces, most of them after the failure.
    const QString script = QStringLiteral("i=0; while [ $i -lt 1536 ]; do "
                                          "printf 'Bon %06d Ștefănești SRL 1234567890,12 RON ........\\n' $i; "
                                          "i=$((i+1)); done");
    ASSERT_TRUE(redirect.StartProcess("/bin/sh", QStringList{"-c", script}));
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
    redirect.StopProcess();
    EXPECT_EQ(messages, QStringList{"Fisierul " + path + " nu a putut fi scris: " + cause});
    const QByteArray kept = ReadAll(path);
    EXPECT_EQ(kept.size(), 16 * 1024);
    EXPECT_TRUE(kept.startsWith("Bon 000000 Ștefănești SRL 1234567890,12 RON ........\n"))
        << kept.left(80).toStdString();

    disk.Release();
    ASSERT_TRUE(redirect.StartProcess("/usr/bin/printf", QStringList{"mai tarziu\\n"}));
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
    redirect.StopProcess();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(ReadAll(path), kept);
}

// A write that fails is said as it happens, on the caller's thread, while the program still runs
// (it waits for its input here): a caller that waits for the program to end and then reads the
// file has been told before. What the caller's wait can ask says the same.
TEST(KorvelRedirect, AFailedWriteIsToldAtOnceOnTheCallersThread)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("plin");
    const QString path = folder + "/raport Z Ștefănești.txt";
    FullDisk disk(folder, 256);
    disk.FillLeaving(8);
    const QString cause = disk.Mounted() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
    const QString told = "Fisierul " + path + " nu a putut fi scris: " + cause;
    QStringList messages;
    QList<QThread*> threads;
    TKorvelRedirect redirect;
    redirect.OnShowMessageX = [&](const QString& m) {
        messages << m;
        threads << QThread::currentThread();
    };
    redirect.RedirectOutputFile = path;
    const QString script = QStringLiteral("i=0; while [ $i -lt 512 ]; do "
                                          "printf 'Bon %06d Ștefănești SRL 1234567890,12 RON ........\\n' $i; "
                                          "i=$((i+1)); done; read gata; echo \"$gata\"");
    ASSERT_TRUE(redirect.StartProcess("/bin/sh", QStringList{"-c", script}));
    EXPECT_TRUE(Pump(kLongWaitMs, [&]() { return !messages.isEmpty(); }));
    EXPECT_TRUE(redirect.IsAlive());
    EXPECT_EQ(messages, QStringList{told});
    EXPECT_EQ(threads, QList<QThread*>{QThread::currentThread()});
    EXPECT_EQ(redirect.OutputFailure(), told);

    EXPECT_GT(redirect.WriteToPipe("gata"), 0);
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
    redirect.StopProcess();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(ReadAll(path).size(), 8 * 1024);
}

// Output is one UTF-8 stream however the pipe cuts it: a character whose bytes arrive in two or
// three pieces (after most of a full read of 32,767 bytes) comes whole with the later piece,
// never as a replacement character; the output file gets the bytes unchanged.
TEST(KorvelRedirect, CharacterSplitBetweenPieces)
{
    const QByteArray filler(RedirectedChild::kReadPiece - 1, 'x');
    const struct
    {
        const char* character; // as printf(1) octal escapes: written one byte per piece
        QString text;
    } cases[] = {
        {"\\304|\\203", QStringLiteral("ă")},
        {"\\342|\\202|\\254", QStringLiteral("€")},
        {"\\360\\237|\\232|\\232", QString::fromUtf8("\xF0\x9F\x9A\x9A")},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character);
        // Each part is written after a pause, so that the reader has taken what came before.
        QString script = QStringLiteral("printf '%s' \"$1\"");
        for (const QString& bytes : QString::fromLatin1(c.character).split('|'))
            script += QStringLiteral("; sleep 0.3; printf '%1'").arg(bytes);
        script += QStringLiteral("; sleep 0.3; printf 'ok'");
        Received received;
        TKorvelRedirect redirect;
        redirect.OnReadFromPipe = received.Handler();
        ASSERT_TRUE(redirect.StartProcess("/bin/sh", QStringList{"-c", script, "sh", QString::fromLatin1(filler)}));
        ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
        redirect.StopProcess();
        const QString all = received.All();
        EXPECT_TRUE(all.startsWith(QString::fromLatin1(filler)));
        EXPECT_EQ(all.mid(filler.size()), c.text + "ok");

        const QString path = dir.filePath(QStringLiteral("out%1.txt").arg(++n));
        TKorvelRedirect toFile;
        toFile.RedirectOutputFile = path;
        ASSERT_TRUE(toFile.StartProcess("/bin/sh", QStringList{"-c", script, "sh", QString::fromLatin1(filler)}));
        ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !toFile.IsAlive(); }));
        toFile.StopProcess();
        const QByteArray bytes = ReadAll(path);
        EXPECT_TRUE(bytes.startsWith(filler));
        EXPECT_EQ(bytes.mid(filler.size()), c.text.toUtf8() + "ok");
    }
}

// A program that cannot be started: the process step and the start each say so, in that order.
TEST(KorvelRedirect, ProgramThatCannotStart)
{
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath("driver.sh");
    {
        QFile file(notExecutable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    for (const QString& program :
         {dir.filePath("missing"), notExecutable, QStringLiteral("no-such-program-anywhere")}) {
        SCOPED_TRACE(program.toStdString());
        QStringList messages;
        TKorvelRedirect redirect;
        redirect.OnShowMessageX = [&](const QString& m) { messages << m; };
        EXPECT_FALSE(redirect.StartProcess(program, QStringList{}));
        EXPECT_EQ(messages, (QStringList{"CreateProcess failed", "Create process failed"}));
        EXPECT_FALSE(redirect.IsAlive());
        EXPECT_EQ(redirect.WriteToPipe("x"), 0);
    }
}

// The program runs in the folder it is given.
TEST(KorvelRedirect, WorkingFolder)
{
    QTemporaryDir dir;
    Received received;
    TKorvelRedirect redirect;
    redirect.OnReadFromPipe = received.Handler();
    ASSERT_TRUE(redirect.StartProcess("pwd", QStringList{}, dir.path()));
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
    redirect.StopProcess();
    EXPECT_EQ(received.All(), QFileInfo(dir.path()).canonicalFilePath());
}

// A driver program as the cash-register documents run it: a line written to it is what it reads,
// and what it prints comes back.
TEST(KorvelRedirect, TalksWithADriverProgram)
{
    QTemporaryDir dir;
    const QString journal = dir.filePath("journal.jsonl");
    Received received;
    TKorvelRedirect redirect;
    redirect.OnReadFromPipe = received.Handler();
    {
        // The driver reads these at its start only.
        EnvVars env{{"FAKE_DRIVER_JOURNAL", journal.toUtf8()}, {"FAKE_DRIVER_READ_LINE", "1"}};
        ASSERT_TRUE(redirect.StartProcess(QStringLiteral(FAKE_DRIVER), QStringList{"--port", "COM1"}));
    }
    EXPECT_EQ(redirect.WriteToPipe("S,1,Paine,2.50"), 15);
    ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
    redirect.StopProcess();
    EXPECT_EQ(received.All(), "driver printed");
    EXPECT_EQ(ReadAll(journal), "{\"args\":[\"--port\",\"COM1\"],\"cwd\":\"" + QDir::currentPath().toUtf8() +
                                    "\",\"files\":{},\"stdin\":\"S,1,Paine,2.50\"}\n");
}
