// Download of the Java tools over real TLS from the emulator, the manifest check and the archive
// extraction rules.
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "emulator/emulator.h"
#include "emulator/streamedzip.h"
#include "storage/tdm.h"
#include "support/fulldisk.h"
#include "support/recordingshell.h"
#include "support/stalllimit.h"
#include "support/testenv.h"
#include "tools/invoicetools.h"
#include "tools/javatools.h"
#include "tools/toolarchive.h"
#include "tools/javastandins.h"

using namespace standins;

namespace {

// Host name every request in these tests goes to; emulator.Count and emulator.Journal are checked
// against it.
const QString kTools = QString::fromLatin1(AuthorityEmulator::kToolsHost);
// Served by Serve with every line added so far, so one manifest can name several components at
// once.
const QString kManifestPath = QStringLiteral("/duk/manifest.sha256");

// Maps a component folder to its path on the tools host, e.g. "x" gives "/duk/x.zip".
QString ArchivePath(const QString& folder)
{
    return QStringLiteral("/duk/") + folder + QStringLiteral(".zip");
}

// Each test gets a fresh emulator, a temporary home, a shell that records status texts, and a Tdm
// built over that shell and home root. The `manifest` field accumulates lines across Serve calls
// until a test clears it.
class JavaToolsDownload : public ::testing::Test
{
protected:
    // Serves the archive and a manifest that lists `listed` (the archive itself by default).
    void Serve(const QString& folder, const QByteArray& archive, const QByteArray& listed = QByteArray(),
               int status = 200)
    {
        // SetDefault replaces any earlier reply for the same path, so serving a folder again swaps
        // in the new archive and status.
        emulator.SetDefault("GET", kTools, ArchivePath(folder),
                            EmulatorReply::Bytes(archive, "application/zip", status));
        // Appends rather than replaces. Serving the runtime and then the validator lists both
        // archives, and looping tests must clear `manifest` first or stale lines pile up. A null
        // `listed` hashes the archive itself; any other bytes give a line that cannot match.
        manifest += ManifestLine(folder + QStringLiteral(".zip"), listed.isNull() ? archive : listed);
        // The whole accumulated manifest is served again after each append, so the last Serve call
        // decides what the manifest reply holds.
        emulator.SetDefault("GET", kTools, kManifestPath, EmulatorReply::Bytes(manifest, "text/plain"));
    }
    // Lists files only, hidden and system ones included, recursing into subfolders. An empty
    // folder left behind does not show here, which is why some tests also check folders directly.
    QStringList FilesUnder(const QString& folder) const
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }
    // Counts journal rows in the log table whose acces column equals `category`; tests take it
    // before and after a download to see exactly one row added.
    int LogRows(const QString& category)
    {
        return dm.db
            .Scalar(QStringLiteral("select count(*) from log where acces=:a"), {{QStringLiteral("a"), category}})
            .toInt();
    }

    AuthorityEmulator emulator;
    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};
    QByteArray manifest;
    // Tools folder where components are unpacked, e.g. duk + "/" + kPdfToolFolder for the
    // converter.
    QString duk = dm.AppFolder + QStringLiteral("duk");
};

// Only the validator archive is served. The zero count for the runtime archive shows no runtime
// was fetched when only the validator was asked for.
TEST_F(JavaToolsDownload, FetchesOnlyTheMissingToolWhenJavaIsThere)
{
    Serve(kValidatorFolder, ValidatorZip());
    EXPECT_EQ(DownloadJavaTools(dm, JavaTool::Validator), "");
    EXPECT_TRUE(ValidatorPresent(dm, kValidatorFolder));
    EXPECT_EQ(emulator.Count(kTools, ArchivePath(kValidatorFolder)), 1);
    EXPECT_EQ(emulator.Count(kTools, ArchivePath(kJreFolder)), 0);
    EXPECT_TRUE(shell.statusHistory.contains(QStringLiteral("Descarcare duk_06062024")));
    // The downloaded archive is a temporary file and must be gone once unpacking succeeds.
    EXPECT_EQ(QDir(dm.TempFolder).entryList(QDir::Files), QStringList());

    // Present now: nothing is fetched again.
    emulator.ClearJournal();
    EXPECT_EQ(DownloadJavaTools(dm, JavaTool::Validator), "");
    // With the component present, the second call makes no request at all, not even for the
    // manifest.
    EXPECT_EQ(emulator.Journal().size(), 0u);
}

TEST_F(JavaToolsDownload, ConverterWithOneJarIsWipedAndFetchedAgain)
{
    const QString folder = duk + QLatin1Char('/') + kPdfToolFolder;
    // Only one of the converter's two jars exists, plus a stray file, so the folder counts as
    // incomplete.
    TestHome::WriteFile(folder + QStringLiteral("/dist/xmltopdfinv.jar"), "old");
    TestHome::WriteFile(folder + QStringLiteral("/stale.txt"), "old");
    // PdfToolPresent needs both xmltopdfinv.jar and generareFactura.jar; the missing-tool message
    // in a later test names both.
    EXPECT_FALSE(PdfToolPresent(dm, kPdfToolFolder));
    Serve(kPdfToolFolder, ConverterZip());
    EXPECT_EQ(DownloadJavaTools(dm, JavaTool::PdfConverter), "");
    EXPECT_TRUE(PdfToolPresent(dm, kPdfToolFolder));
    // The incomplete folder is removed before unpacking, so files the archive lacks, like
    // stale.txt, do not survive.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/stale.txt")));
    EXPECT_EQ(TestHome::ReadFile(folder + QStringLiteral("/dist/xmltopdfinv.jar")), ConverterJarBytes());
}

TEST_F(JavaToolsDownload, BadArchivesAreRefusedAndNothingLandsOutsideTheToolsFolder)
{
    const QString name = kPdfToolFolder;
    // Archive errors read "Eroare arhiva <name> \n" followed by the reason; the cases below match
    // either the whole text or only this prefix.
    const QString prefix = QStringLiteral("Eroare arhiva ") + name + QStringLiteral(" \n");
    const QByteArray good = ConverterZip();
    const QString outside = home.Path(QStringLiteral("escaped.txt"));
    const QString absolute = home.Path(QStringLiteral("abs-target.txt"));
    // The second jar's bytes are damaged after the first was written out.
    QByteArray damaged =
        MakeZip({{name + QStringLiteral("/dist/xmltopdfinv.jar"), ConverterJarBytes()},
                 {name + QStringLiteral("/dist/generareFactura.jar"), "SECOND-JAR-BYTES", S_IFREG | 0644, true}});
    // Changing one byte of the second entry's payload leaves the headers intact, so the archive
    // opens and the first jar is written out before the damage is met.
    damaged[damaged.indexOf("SECOND-JAR-BYTES")] = 'X';
    const struct
    {
        const char* what;
        QByteArray archive;
        QByteArray listed; // what the manifest lists; null: the archive itself
        int status;
        QString result; // exact, or a prefix when it ends with "*"
    } cases[] = {
        {"manifest mismatch", good, "other bytes", 200, prefix + QStringLiteral("Suma de control diferita")},
        {"not listed", good, QByteArray(), 200, prefix + QStringLiteral("Suma de control lipseste*")},
        {"zip slip",
         MakeZip({{name + QStringLiteral("/dist/xmltopdfinv.jar"), "x"},
                  {name + QStringLiteral("/../../escaped.txt"), "x"}}),
         QByteArray(), 200, prefix + QStringLiteral("*")},
        {"absolute", MakeZip({{absolute, "x"}}), QByteArray(), 200, prefix + QStringLiteral("*")},
        {"link", MakeZip({{name + QStringLiteral("/dist/xmltopdfinv.jar"), home.Root().toUtf8(), S_IFLNK | 0777}}),
         QByteArray(), 200, prefix + QStringLiteral("*")},
        {"fifo", MakeZip({{name + QStringLiteral("/dist/fifo"), "", S_IFIFO | 0644}}), QByteArray(), 200,
         prefix + QStringLiteral("*")},
        {"damaged entry", damaged, QByteArray(), 200, prefix + QStringLiteral("*")},
        {"not a zip", "this is not an archive", QByteArray(), 200, prefix + QStringLiteral("*")},
        {"empty body", "", QByteArray(), 200, QStringLiteral("Eroare deschidere fisier temporar ") + name + "!!"},
        {"not found", good, QByteArray(), 404, QStringLiteral("Eroare descarcare ") + name + QStringLiteral("404")},
    };
    // Cases share the fixture, so each one clears the manifest and relies on Serve replacing the
    // previous archive reply.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manifest.clear();
        // Here the manifest holds the archive's correct hash under another file name, so the hash
        // exists but no line names this archive.
        if (QByteArrayView(c.what) == "not listed") {
            emulator.SetDefault("GET", kTools, ArchivePath(name), EmulatorReply::Bytes(c.archive));
            emulator.SetDefault("GET", kTools, kManifestPath, EmulatorReply::Bytes(ManifestLine("x.zip", c.archive)));
        } else {
            Serve(name, c.archive, c.listed, c.status);
        }
        // Journal rows accumulate over the cases, so the count is taken before each download
        // rather than compared with a fixed number.
        const int logsBefore = LogRows(QStringLiteral("Eroare arhiva ") + name);
        const QString result = DownloadTool(dm, name);
        // A trailing '*' means only the prefix must match. The size check then requires some
        // reason text after the prefix, e.g. the bare prefix alone would fail.
        if (c.result.endsWith(QLatin1Char('*'))) {
            EXPECT_TRUE(result.startsWith(c.result.chopped(1))) << qPrintable(result);
            EXPECT_GT(result.size(), c.result.size() - 1) << "the reason follows";
        } else {
            EXPECT_EQ(result, c.result);
        }
        // Only archive errors are checked for a journal row here; "not found" and "empty body"
        // return other texts and are not counted.
        if (result.startsWith(prefix)) {
            EXPECT_EQ(LogRows(QStringLiteral("Eroare arhiva ") + name), logsBefore + 1);
        }
        // Whatever the failure, no part of the component is installed, neither escape target was
        // written, and the temporary download was deleted.
        EXPECT_FALSE(PdfToolPresent(dm, name));
        EXPECT_FALSE(QFileInfo::exists(duk + QLatin1Char('/') + name));
        EXPECT_FALSE(QFileInfo::exists(outside));
        EXPECT_FALSE(QFileInfo::exists(absolute));
        EXPECT_EQ(QDir(dm.TempFolder).entryList(QDir::Files), QStringList()) << "the temporary file is removed";
    }
    // Across all ten cases no file at all was left under the tools folder.
    EXPECT_EQ(FilesUnder(duk), QStringList());
}

TEST_F(JavaToolsDownload, ArchivesThatSwellOrSpillAreRefusedAndLeaveNothingBehind)
{
    // Each archive matches its manifest: only the unpacking rules stop it.
    const QString prefix = QStringLiteral("Eroare arhiva duk_") + kValidatorFolder + QStringLiteral(" \n");
    const QString converter = duk + QLatin1Char('/') + kPdfToolFolder;
    const QByteArray jar = ValidatorJarBytes();
    QByteArray damaged = MakeZip({{QStringLiteral("06062024/DUKIntegrator.jar"), jar},
                                  {QStringLiteral("06062024/lib/late.jar"), "LATE-ENTRY-BYTES", S_IFREG | 0644, true}});
    // Same damage as in the previous test: the first jar is written before the late entry's data
    // fails its check.
    damaged[damaged.indexOf("LATE-ENTRY-BYTES")] = 'X';
    const struct
    {
        const char* what;
        QByteArray archive;
        const char* reason; // what the error text holds after the prefix
    } cases[] = {
        // 20 MB of zeros pack into some 20 KB.
        {"bomb",
         MakeZip({{QStringLiteral("06062024/DUKIntegrator.jar"), jar},
                  {QStringLiteral("06062024/zeros.bin"), QByteArray(20 << 20, '\0')}}),
         "depaseste limita"},
        {"entry in the converter's folder",
         MakeZip({{QStringLiteral("06062024/DUKIntegrator.jar"), jar},
                  {QStringLiteral("GenerareFactura_25072024/dist/xmltopdfinv.jar"), "replaced"}}),
         "GenerareFactura_25072024/dist/xmltopdfinv.jar"},
        {"entry beside every folder", MakeZip({{QStringLiteral("DUKIntegrator.jar"), jar}}), "DUKIntegrator.jar"},
        {"damaged entry after others were written", damaged, "late.jar"},
    };
    // A sibling component with recognizable content, to prove a refused validator archive never
    // touches it.
    TestHome::WriteFile(converter + QStringLiteral("/dist/xmltopdfinv.jar"), "kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manifest.clear();
        // Serve lists each archive's own hash, so the manifest check passes and only the unpacking
        // rules can refuse it.
        Serve(kValidatorFolder, c.archive);
        const QString result = DownloadValidator(dm, kValidatorFolder);
        EXPECT_TRUE(result.startsWith(prefix)) << qPrintable(result);
        EXPECT_TRUE(result.contains(QLatin1String(c.reason))) << qPrintable(result);
        EXPECT_FALSE(ValidatorPresent(dm, kValidatorFolder));
        // Nothing of the archive stays, not even its unpacking folder; the other component is intact.
        EXPECT_EQ(QDir(duk).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList({kPdfToolFolder}));
        EXPECT_EQ(FilesUnder(converter), QStringList({converter + QStringLiteral("/dist/xmltopdfinv.jar")}));
        EXPECT_EQ(TestHome::ReadFile(converter + QStringLiteral("/dist/xmltopdfinv.jar")), "kept");
    }
}

TEST(ToolArchive, TotalSizeIsCappedAndAPlacedComponentStays)
{
    TestHome home;
    QByteArray noise;
    // 100000 bytes computed from i, so the payload is not one repeated byte.
    for (int i = 0; i < 100000; ++i)
        noise.append(char((i * 7919 + (i >> 3) * 104729) & 0xFF));
    const QString zip = home.Path(QStringLiteral("c.zip"));
    TestHome::WriteFile(zip, MakeZip({{QStringLiteral("c/bin/run"), "#!/bin/sh\n", S_IFREG | 0755},
                                      {QStringLiteral("c/noise.bin"), noise}}));
    const QString tools = home.Path(QStringLiteral("duk"));

    // The 10-byte script plus 100000 noise bytes exceed the 65536-byte cap, so extraction fails
    // with a text containing "limita".
    EXPECT_TRUE(ExtractToolArchive(zip, tools, QStringLiteral("c"), {64 * 1024, 100}).contains("limita"));
    // After the refusal nothing is left in the tools folder, not even the folder "c".
    EXPECT_EQ(QDir(tools).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // With a cap of 1048576 bytes the same archive unpacks completely.
    EXPECT_EQ(ExtractToolArchive(zip, tools, QStringLiteral("c"), {1024 * 1024, 100}), QString());
    EXPECT_EQ(TestHome::ReadFile(tools + QStringLiteral("/c/noise.bin")), noise);
    // The 0755 mode stored in the entry is applied on disk, so the script keeps its run bit.
    EXPECT_TRUE(QFileInfo(tools + QStringLiteral("/c/bin/run")).isExecutable());
    // Only "c" sits in the tools folder after unpacking.
    EXPECT_EQ(QDir(tools).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"c"}));
    // A component already in place is never unpacked over.
    EXPECT_FALSE(ExtractToolArchive(zip, tools, QStringLiteral("c")).isEmpty());
}

// Tool archives are read by the same rule as the authority's: streamed entries (zip64 too) are
// unpacked; an archive whose local header or descriptor disagrees with its directory, or whose data
// fails its CRC, leaves nothing behind.
TEST(ToolArchive, StreamedEntriesAreReadAndDisagreeingOnesRefused)
{
    TestHome home;
    // Two entries, one 5000 bytes long, each checked byte for byte when unpacking should succeed.
    const QList<QPair<QString, QByteArray>> entries{{QStringLiteral("c/lib/tool.jar"), QByteArray(5000, 'j')},
                                                    {QStringLiteral("c/readme.txt"), "citeste-ma"}};
    const struct
    {
        const char* name;
        StreamedZipOptions options;
        bool unpacked;
    } cases[] = {
        {"streamed", {}, true},
        {"streamed zip64", {.zip64 = true}, true},
        {"local header states another size", {.localSizeDelta = 3}, false},
        {"descriptor differs", {.descriptorCrcXor = 1}, false},
        {"CRC of the data wrong", {.crcXor = 1}, false},
    };
    // Each case gets its own archive and tools folder; reusing one would hit the rule that a
    // component already in place is never unpacked over.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString zip = home.Path(QStringLiteral("c%1.zip").arg(n));
        const QString tools = home.Path(QStringLiteral("duk%1").arg(n++));
        TestHome::WriteFile(zip, StreamedZip(entries, c.options));
        // Called with the default limits, which both entries fit within.
        const QString result = ExtractToolArchive(zip, tools, QStringLiteral("c"));
        if (c.unpacked) {
            EXPECT_EQ(result, QString());
            EXPECT_EQ(TestHome::ReadFile(tools + QStringLiteral("/c/lib/tool.jar")), QByteArray(5000, 'j'));
            EXPECT_EQ(TestHome::ReadFile(tools + QStringLiteral("/c/readme.txt")), "citeste-ma");
        } else {
            EXPECT_FALSE(result.isEmpty());
            // A refused streamed archive leaves the tools folder empty, just as a refused plain
            // one does.
            EXPECT_EQ(QDir(tools).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
    }
    // Another streaming writer's layout: every value left at zero in the local header.
    const QString tools = home.Path(QStringLiteral("duk-fixture"));
    // A checked-in archive from the source tree rather than one built by StreamedZip; its
    // component folder is "06062024".
    EXPECT_EQ(ExtractToolArchive(QStringLiteral(TIVRA_SOURCE_DIR "/tests/fixtures/archives/streamed.zip"), tools,
                                 QStringLiteral("06062024")),
              QString());
    EXPECT_TRUE(QFileInfo(tools + QStringLiteral("/06062024/bin/run")).isFile());
}

TEST_F(JavaToolsDownload, ManifestKeptWithTheInstallationOutranksTheServer)
{
    const QByteArray archive = ValidatorZip();
    const QString pinned = home.Path(QStringLiteral("manifest.sha256"));
    // The pinned manifest lists the hash of ValidatorZip(), not of the archive the server is about
    // to send.
    TestHome::WriteFile(pinned, ManifestLine(kValidatorFolder + QStringLiteral(".zip"), archive));
    // Points TIVRA_TOOLS_MANIFEST at the pinned file so the download checks against it instead of
    // the server's manifest.
    EnvVar setting("TIVRA_TOOLS_MANIFEST", pinned.toUtf8());

    // The server's own manifest agrees with its (other) archive; the pinned one does not.
    Serve(kValidatorFolder, MakeZip({{QStringLiteral("06062024/DUKIntegrator.jar"), "other code"}}));
    // The server's own manifest would accept its archive, yet the pinned hash decides, giving the
    // mismatch error.
    EXPECT_EQ(DownloadValidator(dm, kValidatorFolder), "Eroare arhiva duk_06062024 \nSuma de control diferita");
    // With a pinned manifest the server's manifest is never requested.
    EXPECT_EQ(emulator.Count(kTools, kManifestPath), 0);

    manifest.clear();
    Serve(kValidatorFolder, archive);
    // DownloadValidator reports success as "Ok", unlike DownloadJavaTools, which returns an empty
    // string.
    EXPECT_EQ(DownloadValidator(dm, kValidatorFolder), "Ok");
    EXPECT_TRUE(ValidatorPresent(dm, kValidatorFolder));
}

TEST_F(JavaToolsDownload, ComponentNameMustBeAPlainFolderName)
{
    TestHome::WriteFile(home.Path(QStringLiteral("keep.txt")), "x");
    // Parent references and the empty name are refused with code -1 before any path is built or
    // request is made.
    for (const QString& name : {QStringLiteral(".."), QStringLiteral("../.."), QStringLiteral("")}) {
        EXPECT_EQ(DownloadTool(dm, name), QStringLiteral("Eroare descarcare ") + name + QStringLiteral("-1"));
    }
    // The file beside the tools folder survives, so nothing was removed above it.
    EXPECT_TRUE(QFileInfo::exists(home.Path(QStringLiteral("keep.txt"))));
    EXPECT_EQ(emulator.Journal().size(), 0u);
}

TEST_F(JavaToolsDownload, FailedValidatorDownloadEndsTheCommand)
{
    Serve(kValidatorFolder, ValidatorZip(), QByteArray(), 404);
    // The outer line "Eroare descarcare duk" wraps the component error, which ends with the HTTP
    // status 404 right after the folder name.
    EXPECT_EQ(DownloadJavaTools(dm, JavaTool::Validator), "Eroare descarcare duk\nEroare descarcare duk_06062024404");
    EXPECT_EQ(shell.status, "");
    TestHome::WriteFile(home.Path(QStringLiteral("f.xml")), "<Invoice/>");
    // Validation stops with the same download error instead of running without the validator.
    EXPECT_EQ(ValidateInvoiceXml(dm, home.Path(QStringLiteral("f.xml")), true),
              "Eroare descarcare duk\nEroare descarcare duk_06062024404");
}

// A transfer that fails names its cause after the code (a stalled server, a full disk) and leaves
// one row in the journal with it.
TEST_F(JavaToolsDownload, FailedTransferSaysWhyAndLeavesOneJournalRow)
{
    const QString category = QStringLiteral("Eroare arhiva duk_") + kValidatorFolder;
    // Every failed transfer below starts with these two lines; a code, a newline and the cause
    // follow.
    const QString failed = QStringLiteral("Eroare descarcare duk\nEroare descarcare duk_") + kValidatorFolder;
    {
        SCOPED_TRACE("stalled server");
        EmulatorReply stall = EmulatorReply::Bytes(ValidatorZip(), "application/zip");
        // The reply sends half the body, then stalls for 60 s, much longer than the 2-second limit
        // set below.
        stall.dropAfterBytes = int(stall.body.size() / 2);
        stall.stallAfterBytesMs = 60000;
        // Serve registers the manifest line for the intact archive first; the next line then
        // replaces only the archive reply with the stalling one.
        Serve(kValidatorFolder, ValidatorZip());
        emulator.SetDefault("GET", kTools, ArchivePath(kValidatorFolder), stall);
        const StallLimit limit(2);
        // The message text states the 2 seconds set by StallLimit, not the server's 60 s stall.
        EXPECT_EQ(DownloadJavaTools(dm, JavaTool::Validator), failed + "-28\nNiciun octet primit in 2 secunde");
        EXPECT_EQ(LogRows(category), 1);
        EXPECT_FALSE(QFileInfo::exists(duk + QLatin1Char('/') + kValidatorFolder));
    }
    {
        SCOPED_TRACE("full disk");
        // A normal archive reply again, so only the full disk can make this transfer fail.
        emulator.SetDefault("GET", kTools, ArchivePath(kValidatorFolder),
                            EmulatorReply::Bytes(ValidatorZip(), "application/zip"));
        FullDisk disk(dm.TempFolder);
        ASSERT_TRUE(disk.Mounted());
        disk.Fill();
        const QString result = DownloadJavaTools(dm, JavaTool::Validator);
        // The cause names the temporary file being written under TempFolder, followed by the
        // system's error text.
        EXPECT_TRUE(result.startsWith(failed + "-23\n" + dm.TempFolder + "/")) << qPrintable(result);
        EXPECT_TRUE(result.endsWith(QStringLiteral(": No space left on device"))) << qPrintable(result);
        // Two rows in total: the stalled transfer's row plus this one.
        EXPECT_EQ(LogRows(category), 2);
        // The logged type is the result after its first newline, e.g. "Eroare descarcare
        // duk_<folder>-23\n<temp path>: No space left on device".
        EXPECT_EQ(dm.db
                      .Scalar(QStringLiteral("select tip from log where acces=:a order by rowid desc limit 1"),
                              {{QStringLiteral("a"), category}})
                      .toString(),
                  result.mid(result.indexOf(QLatin1Char('\n')) + 1));
        // The half-written temporary file is deleted from the full disk.
        EXPECT_EQ(disk.Entries(), QStringList()) << "the half-written download is removed";
    }
}

// With nowhere to fetch from (no download base, as out of the box), a missing component is named
// with the place it goes and where the authority publishes it; a folder the user unpacked (here one
// level too deep) is left as it is, and nothing is asked of any server.
TEST_F(JavaToolsDownload, WithoutADownloadBaseTheMissingToolIsNamedAndNothingIsRemoved)
{
    EnvVar noBase("TIVRA_DOWNLOAD_BASE", "");
    // The user's jar sits one level too deep, in dist/, while the validator is looked for at
    // <folder>/DUKIntegrator.jar, so it still counts as missing.
    const QString unpacked = duk + QLatin1Char('/') + kValidatorFolder + QStringLiteral("/dist/DUKIntegrator.jar");
    TestHome::WriteFile(unpacked, "the user's copy");
    // Both converter tools share this message naming both jars and the folder to unpack into.
    const QString converter =
        QStringLiteral("Convertorul ANAF din XML in PDF nu este instalat: lipsesc ") + duk + QLatin1Char('/') +
        kPdfToolFolder + QStringLiteral("/dist/xmltopdfinv.jar si ") + duk + QLatin1Char('/') + kPdfToolFolder +
        QStringLiteral("/dist/generareFactura.jar.\nDescarcati aplicatia de conversie XML in PDF de pe pagina "
                       "\"Informatii tehnice\" RO e-Factura (mfinante.gov.ro) si dezarhivati-o in ") +
        duk + QLatin1Char('/') + kPdfToolFolder +
        QStringLiteral("; sau setati download_base in tivra.ini (vezi README).");
    const struct
    {
        JavaTool tool;
        QString result;
    } cases[] = {
        {JavaTool::Validator,
         QStringLiteral("Eroare descarcare duk\nValidatorul ANAF DUKIntegrator nu este instalat: lipseste ") + duk +
             QStringLiteral("/06062024/DUKIntegrator.jar.\nDescarcati kitul DUKIntegrator de pe www.anaf.ro (Servicii "
                            "online > Descarcare declaratii) si copiati continutul folderului \"dist\" din kit in ") +
             duk + QStringLiteral("/06062024; sau setati download_base in tivra.ini (vezi README).")},
        {JavaTool::PdfConverter, QStringLiteral("Eroare descarcare GenerareFactura_25072024\n") + converter},
        {JavaTool::PdfFolderConverter, QStringLiteral("Eroare descarcare GenerareFactura_25072024\n") + converter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadJavaTools(dm, c.tool), c.result);
    // The misplaced copy was neither deleted nor overwritten.
    EXPECT_EQ(TestHome::ReadFile(unpacked), "the user's copy");

    // With the runtime set to "download" the missing Java runtime is reported first, before the
    // validator.
    EnvVar runtime("TIVRA_JAVA_RUNTIME", "download");
    EXPECT_EQ(DownloadJavaTools(dm, JavaTool::Validator),
              QStringLiteral("Eroare descarcare jre\nJava 8 nu este instalat: lipseste ") + duk +
                  QStringLiteral("/jre8/bin/java; setati download_base in tivra.ini, sau java_runtime=system (vezi "
                                 "README)."));
    // No request reached the emulator in this whole test.
    EXPECT_EQ(emulator.Journal().size(), 0u);
}

TEST_F(JavaToolsDownload, DownloadedRuntimeKeepsItsRunBitAndRunsTheTools)
{
    EnvVar runtime("TIVRA_JAVA_RUNTIME", "download");
    // The runtime and validator archives are both listed in the accumulated manifest.
    Serve(kJreFolder, RuntimeZip());
    Serve(kValidatorFolder, ValidatorZip());
    // Before any download JavaLauncher returns an empty path.
    EXPECT_EQ(JavaLauncher(dm), "");

    const QString xml = home.Path(QStringLiteral("in/f1.xml"));
    TestHome::WriteFile(xml, "<Invoice/>");
    // Validation fetches the runtime and the validator, then runs the validator with the fetched
    // runtime.
    EXPECT_EQ(ValidateInvoiceXml(dm, xml, true), "ok");
    const QFileInfo launcher(duk + QStringLiteral("/jre8/bin/java"));
    EXPECT_TRUE(launcher.isExecutable());
    // Mode bits come from each entry, so only entries stored as executable become runnable.
    EXPECT_FALSE(QFileInfo(duk + QStringLiteral("/jre8/release")).isExecutable());
    EXPECT_EQ(JavaLauncher(dm), launcher.filePath());
    EXPECT_TRUE(shell.statusHistory.contains(QStringLiteral("Descarcare JRE8")));
    EXPECT_EQ(emulator.Count(kTools, ArchivePath(kJreFolder)), 1);
}

TEST_F(JavaToolsDownload, FailedRuntimeDownload)
{
    EnvVar runtime("TIVRA_JAVA_RUNTIME", "download");
    // An empty archive body for the runtime, listed under its own hash.
    Serve(kJreFolder, "", QByteArray());
    EXPECT_EQ(DownloadJavaTools(dm, JavaTool::PdfConverter),
              "Eroare descarcare jre\nEroare deschidere fisier temporar JRE8!!");
    // The runtime failure ends the command before the converter archive is requested.
    EXPECT_EQ(emulator.Count(kTools, ArchivePath(kPdfToolFolder)), 0);
}

} // namespace
