// The download of an update against a fake update server on 127.0.0.1, with bundles signed by a
// key pair the test makes with openssl: block boundaries, the bytes on the wire, the MD5 and the
// signature checks, and every failure leaving nothing behind.
#include <atomic>
#include <functional>
#include <thread>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "emulator/updateserver.h"
#include "support/fulldisk.h"
#include "update/updatedownload.h"
#include "update/updateprotocol.h"

namespace {
using Server = FakeUpdateServer;
const UpdateVersion kVersion{1, 7};

QByteArray Record()
{
    return UpdateIdentityRecord(1, 7, QStringLiteral("INST42"));
}

// What a text sent over a frame buffer that still holds `previous` looks like on the wire.
QByteArray Over(const QByteArray& previous, const QByteArray& text)
{
    QByteArray frame = previous;
    frame.replace(0, text.size() + 1, text + '\0');
    return frame;
}

const QByteArray kAccepted = Server::Frame("autentificare reusita,continuam.");
const QByteArray kAsk = Over(kAccepted, "vreau programul test");

const UpdateSigner& Signer()
{
    static const UpdateSigner signer;
    return signer;
}

const QByteArray kHead = "#!/bin/sh\necho instalat\n#";

struct Observed
{
    qint64 size = -1;
    int blocks = 0;
    int received = 0;
};

class UpdateDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Signer().Ok()); }

    UpdateSettings Local(quint16 port) const
    {
        UpdateSettings settings;
        settings.port = port;
        settings.installationId = QStringLiteral("INST42");
        settings.stallMs = stallMs;
        return settings;
    }

    DownloadResult Download(Server& server, const UpdateKey& key)
    {
        DownloadObserver observer;
        observer.started = [this](qint64 size) { observed.size = size; };
        observer.advanced = [this](qint64 bytes) {
            EXPECT_EQ(bytes, 1024);
            ++observed.blocks;
            ++blocksArrived;
            if (stopAfterFirstBlock)
                stop = true;
        };
        observer.stop = &stop;
        observer.received = [this]() { ++observed.received; };
        observer.freeBytes = freeBytes;
        return DownloadUpdate(Local(server.Port()), QStringLiteral("127.0.0.1"), kVersion, Folder(), key, observer);
    }
    DownloadResult Download(Server& server) { return Download(server, UpdateKey::Load(Signer().PublicKeyPath())); }

    QString Folder() const { return dir.filePath(QStringLiteral("update")); }
    QStringList FilesLeft() const { return QDir(Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }
    static Server::Session OnlySession(Server& server)
    {
        EXPECT_TRUE(server.WaitForSessions(1));
        const auto sessions = server.Sessions();
        return sessions.empty() ? Server::Session{} : sessions.front();
    }

    QTemporaryDir dir;
    Observed observed;
    // Generous: only the cases about a silent or trickling server shorten it.
    int stallMs = 10000;
    std::function<qint64(const QString&)> freeBytes;
    // The caller's stop request, set once the first block has come when asked to.
    std::atomic<bool> stop{false};
    bool stopAfterFirstBlock = false;
    // The blocks so far, for a test that watches from its own thread.
    std::atomic<int> blocksArrived{0};
};
} // namespace

TEST_F(UpdateDownloadTest, TheInstallerArrivesWholeAtEveryBlockBoundary)
{
    for (const qint64 size : {700, 1024, 1025, 3 * 1024}) {
        SCOPED_TRACE(size);
        observed = {};
        const QByteArray bundle = Signer().BundleOfSize(kHead, size);
        ASSERT_EQ(bundle.size(), size);
        Server server;
        server.AddScript(Server::DownloadServing(bundle));
        const DownloadResult result = Download(server);
        ASSERT_EQ(result.end, DownloadEnd::Ready) << qPrintable(result.error);

        const QString installer = QDir(Folder()).filePath("51NorvalisSetup.exe");
        EXPECT_EQ(result.installerPath, installer);
        QFile file(installer);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        EXPECT_TRUE(content.startsWith(kHead));
        EXPECT_TRUE(bundle.endsWith(content));
        EXPECT_EQ(bundle.size() - content.size(), bundle.indexOf(kHead));
        EXPECT_EQ((file.permissions() & 0x0777).toInt(), 0x0700); // owner only, executable
        EXPECT_EQ((QFileInfo(Folder()).permissions() & 0x0077).toInt(), 0);
        EXPECT_EQ(FilesLeft(), QStringList{"51NorvalisSetup.exe"});

        EXPECT_EQ(observed.size, size);
        EXPECT_EQ(observed.blocks, size / 1024);
        EXPECT_EQ(observed.received, 1);

        // The texts sent go over the frame that came last; the server reads only their text.
        const QByteArray digestFrame =
            Server::Frame("md5:" + QCryptographicHash::hash(bundle, QCryptographicHash::Md5).toHex().toUpper());
        const QByteArray digestOk = Over(digestFrame, "md5 ok");
        const Server::Session session = OnlySession(server);
        EXPECT_EQ(session.received.toHex().toStdString(),
                  (Record() + kAsk + digestOk + Over(digestOk, "termina-ma")).toHex().toStdString());
        EXPECT_TRUE(session.clientClosed);
    }
}

TEST_F(UpdateDownloadTest, AWrongDigestOrSignatureRunsNothingAndRemovesTheFile)
{
    const QByteArray bundle = Signer().BundleOfSize(kHead, 2500);
    QByteArray tampered = bundle;
    tampered[tampered.size() - 10] = 'X';
    const UpdateSigner other;
    ASSERT_TRUE(other.Ok());
    const QByteArray md5 = QCryptographicHash::hash(bundle, QCryptographicHash::Md5).toHex();
    QByteArray otherMd5 = md5.toUpper();
    otherMd5[0] = otherMd5[0] == '0' ? '1' : '0';
    const QByteArray foreign = other.Bundle(kHead);
    const QByteArray older = Signer().Bundle(kHead, "1.6");
    const QByteArray same = Signer().Bundle(kHead, "1.7");
    const QByteArray otherProduct = Signer().Bundle(kHead, "9.0", "52");
    struct Case
    {
        const char* name;
        QByteArray payload;
        QByteArray digestFrame; // what the server sends after the payload
        DownloadEnd end;
    };
    const auto digestOf = [](const QByteArray& payload) {
        return Server::Frame("md5:" + QCryptographicHash::hash(payload, QCryptographicHash::Md5).toHex().toUpper());
    };
    const Case cases[] = {
        {"lower-case digest", bundle, Server::Frame("md5:" + md5), DownloadEnd::DigestMismatch},
        {"another digest", bundle, Server::Frame("md5:" + otherMd5), DownloadEnd::DigestMismatch},
        {"no digest", bundle, Server::Frame("gata"), DownloadEnd::DigestMismatch},
        // The MD5 matches in every case below: only the signature stops them.
        {"changed after signing", tampered, digestOf(tampered), DownloadEnd::BadSignature},
        {"signed by another key", foreign, digestOf(foreign), DownloadEnd::BadSignature},
        // Signed by the right key, but an older build (or the same) or another product's.
        {"older version", older, digestOf(older), DownloadEnd::NotNewer},
        {"same version", same, digestOf(same), DownloadEnd::NotNewer},
        {"another product", otherProduct, digestOf(otherProduct), DownloadEnd::OtherProduct},
        {"not a bundle", kHead, digestOf(kHead), DownloadEnd::BadSignature},
        {"empty", QByteArray(), digestOf(QByteArray()), DownloadEnd::BadSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        Server::Script script = Server::DownloadServing(c.payload);
        script.back() = Server::SendBytes(c.digestFrame);
        server.AddScript(script);
        const DownloadResult result = Download(server);
        EXPECT_EQ(result.end, c.end);
        EXPECT_TRUE(result.installerPath.isEmpty());
        EXPECT_EQ(FilesLeft(), QStringList());
        const QByteArray sent = OnlySession(server).received;
        EXPECT_EQ(sent.toHex().toStdString(),
                  (Record() + kAsk + Over(c.digestFrame, "termina-ma")).toHex().toStdString());
    }
}

TEST_F(UpdateDownloadTest, StepsBeforeTheProgramFailQuietly)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    {
        DownloadResult result = DownloadUpdate(Local(closedPort), QStringLiteral("127.0.0.1"), kVersion, Folder(),
                                               UpdateKey::Load(Signer().PublicKeyPath()), {});
        EXPECT_EQ(result.end, DownloadEnd::NoConnection);
    }

    const Server::Script greeted{Server::SendFrame("cine esti?"), Server::Receive(67), Server::SendBytes(kAccepted),
                                 Server::Receive(260)};
    const auto then = [&](const Server::Script& rest) {
        Server::Script script = greeted;
        script.insert(script.end(), rest.begin(), rest.end());
        return script;
    };
    struct Case
    {
        const char* name;
        Server::Script script;
        DownloadEnd end;
        QByteArray sent;
    };
    const QByteArray noProgram = Server::Frame("nu am program");
    const Case cases[] = {
        {"another greeting",
         {Server::SendFrame("cine esti!")},
         DownloadEnd::Refused,
         Over(Server::Frame("cine esti!"), "termina-ma")},
        {"refused identity",
         {Server::SendFrame("cine esti?"), Server::Receive(67), Server::SendFrame("autentificare esuata")},
         DownloadEnd::Refused,
         Record() + Over(Server::Frame("autentificare esuata"), "termina-ma")},
        {"no program", then({Server::SendBytes(noProgram)}), DownloadEnd::NotOffered,
         Record() + kAsk + Over(noProgram, "termina-ma")},
        {"huge program", then({Server::SendFrame("vine programu", 0x7fffffff)}), DownloadEnd::TooLarge,
         Record() + kAsk + Over(Server::Frame("vine programu", 0x7fffffff), "termina-ma")},
        {"a gigabyte", then({Server::SendFrame("vine programu", 1 << 30)}), DownloadEnd::TooLarge,
         Record() + kAsk + Over(Server::Frame("vine programu", 1 << 30), "termina-ma")},
        {"negative size", then({Server::SendFrame("vine programu", -1)}), DownloadEnd::NotOffered,
         Record() + kAsk + Over(Server::Frame("vine programu", -1), "termina-ma")},
        {"closed before the program", then({Server::Close()}), DownloadEnd::NotOffered, Record() + kAsk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.AddScript(c.script);
        const DownloadResult result = Download(server);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(OnlySession(server).received.toHex().toStdString(), c.sent.toHex().toStdString());
        EXPECT_EQ(FilesLeft(), QStringList());
    }

    // The download folder cannot be made (a file stands in its way).
    ASSERT_TRUE(QDir(Folder()).removeRecursively());
    QFile blocker(Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Server server;
    server.AddScript(Server::DownloadServing(Signer().Bundle(kHead)));
    EXPECT_EQ(Download(server).end, DownloadEnd::NoFolder);
    const QByteArray sent = OnlySession(server).received;
    EXPECT_EQ(sent.toHex().toStdString(), (Record() + kAsk + Over(kAsk, "termina-ma")).toHex().toStdString());
}

// A server that falls silent before the program (before its greeting, after the identity record,
// after the request, after the blocks) is a stall, not a refusal or an offer missing: the result says
// so with the stall limit kept. The goodbye still goes, and nothing stays.
TEST_F(UpdateDownloadTest, ASilentServerBeforeTheProgramIsAStall)
{
    stallMs = 1000;
    const QByteArray bundle = Signer().BundleOfSize(kHead, 3000);
    const Server::Script greeted{Server::SendFrame("cine esti?"), Server::Receive(67), Server::SendBytes(kAccepted),
                                 Server::Receive(260)};
    Server::Script afterBlocks = Server::DownloadServing(bundle);
    afterBlocks.resize(6); // everything up to the program's bytes, not its digest
    const struct
    {
        const char* name;
        Server::Script script;
        QByteArray sentFirst; // the start of what the client sent
    } cases[] = {
        {"no greeting", {Server::Silence()}, QByteArray()},
        {"no acceptance", {Server::SendFrame("cine esti?"), Server::Receive(67), Server::Silence()}, Record()},
        {"no program", greeted, Record() + kAsk},
        {"no digest", afterBlocks, Record() + kAsk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        Server::Script script = c.script;
        if (script.back().kind != Server::Step::Silence)
            script.push_back(Server::Silence());
        server.AddScript(script);
        QElapsedTimer elapsed;
        elapsed.start();
        const DownloadResult result = Download(server);
        EXPECT_EQ(result.end, DownloadEnd::Stalled);
        EXPECT_EQ(result.stallMs, 1000);
        EXPECT_GE(elapsed.elapsed(), 900);
        EXPECT_EQ(FilesLeft(), QStringList());
        const QByteArray sent = OnlySession(server).received;
        EXPECT_TRUE(sent.startsWith(c.sentFirst));
        EXPECT_TRUE(sent.mid(c.sentFirst.size()).startsWith("termina-ma")) << sent.toHex().toStdString();
    }
}

TEST_F(UpdateDownloadTest, ABrokenTransferLeavesNothingBehind)
{
    const QByteArray bundle = Signer().BundleOfSize(kHead, 3000);
    const QByteArray announce = Server::Frame("vine programu", 3000);
    enum class How
    {
        ServerCloses,
        ServerStalls,
        CallerStops, // the user closed the window: the server hears nothing more
    };
    for (const How how : {How::ServerCloses, How::ServerStalls, How::CallerStops}) {
        SCOPED_TRACE(int(how));
        stallMs = how == How::ServerStalls ? 1000 : 10000;
        stop = false;
        stopAfterFirstBlock = how == How::CallerStops;
        Server server;
        Server::Script script = Server::DownloadServing(bundle);
        script.resize(5);
        script.push_back(Server::SendBytes(bundle.left(1500)));
        script.push_back(how == How::ServerCloses ? Server::Close() : Server::Silence());
        server.AddScript(script);
        const DownloadResult result = Download(server);
        EXPECT_EQ(result.end, how == How::CallerStops ? DownloadEnd::Stopped : DownloadEnd::BadData);
        if (how == How::ServerCloses) {
            EXPECT_EQ(result.error, "Serverul a inchis conexiunea dupa 1500 din 3000 octeti.");
        } else if (how == How::ServerStalls) {
            EXPECT_EQ(result.error, "Serverul nu a mai trimis nimic timp de 1 s, dupa 1500 din 3000 octeti.");
        }
        EXPECT_EQ(observed.blocks, 1);
        EXPECT_EQ(FilesLeft(), QStringList());
        const QByteArray sent = OnlySession(server).received;
        // A server that stays gets the goodbye; one that closed is not written to.
        EXPECT_EQ(sent.toHex().toStdString(),
                  (Record() + kAsk + (how == How::ServerStalls ? Over(announce, "termina-ma") : QByteArray()))
                      .toHex()
                      .toStdString());
        observed = {};
    }
}

// The offered size must fit twice (the bundle and the installer taken out of it) before anything
// is written.
TEST_F(UpdateDownloadTest, AnOfferThatDoesNotFitWritesNothing)
{
    const QByteArray bundle = Signer().BundleOfSize(kHead, 5000);
    const QByteArray announce = Server::Frame("vine programu", 5000);
    for (const qint64 free : {qint64(9999), qint64(10000)}) {
        SCOPED_TRACE(free);
        QString askedFor;
        freeBytes = [&](const QString& folder) {
            askedFor = folder;
            // Nothing of the download is there yet.
            EXPECT_EQ(FilesLeft(), QStringList());
            return free;
        };
        Server server;
        server.AddScript(Server::DownloadServing(bundle));
        const DownloadResult result = Download(server);
        EXPECT_EQ(askedFor, Folder());
        if (free < 10000) {
            EXPECT_EQ(result.end, DownloadEnd::NoSpace);
            EXPECT_EQ(result.needed, 10000);
            EXPECT_EQ(result.available, free);
            EXPECT_EQ(observed.size, -1);
            EXPECT_EQ(FilesLeft(), QStringList());
            EXPECT_EQ(OnlySession(server).received.toHex().toStdString(),
                      (Record() + kAsk + Over(announce, "termina-ma")).toHex().toStdString());
        } else {
            EXPECT_EQ(result.end, DownloadEnd::Ready);
        }
        observed = {};
    }
}

// A slow link (4 KB/s, a weak mobile one) brings the whole program, however long it takes: only a
// stall ends a download, never its pace. Here 14 KB take longer than a window of three stall limits
// at 16 KB/s would allow. A server that falls silent ends it after the stall limit on the
// program's clock (pinned: thirty seconds of silence pass in a moment), with the cause.
TEST_F(UpdateDownloadTest, ASlowLinkFinishesAndAStallEndsWithItsCause)
{
    freeBytes = [](const QString&) { return qint64(1) << 40; };
    stallMs = 1000;
    const QByteArray bundle = Signer().BundleOfSize(kHead, 14 * 1024);
    {
        Server server;
        server.AddScript(Server::DownloadDripping(bundle, 512, 125));
        QElapsedTimer elapsed;
        elapsed.start();
        const DownloadResult result = Download(server);
        EXPECT_EQ(result.end, DownloadEnd::Ready) << qPrintable(result.error);
        EXPECT_GT(elapsed.elapsed(), 3 * stallMs);
        EXPECT_EQ(FilesLeft(), QStringList{"51NorvalisSetup.exe"});
    }
    ASSERT_TRUE(QDir(Folder()).removeRecursively());

    stallMs = 30000;
    Server server;
    Server::Script script = Server::DownloadServing(bundle);
    script.resize(5);
    script.push_back(Server::SendBytes(bundle.left(1500)));
    script.push_back(Server::Silence());
    server.AddScript(script);
    Clock::SetNowForTesting(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    std::atomic<bool> done{false};
    DownloadResult result;
    QElapsedTimer elapsed;
    elapsed.start();
    std::thread download([&]() {
        result = Download(server);
        done = true;
    });
    // Once the program is coming, the clock moves on by a tenth of the limit now and then.
    while (!done) {
        if (blocksArrived > 0)
            Clock::SetNowForTesting(Clock::Now().addMSecs(stallMs / 10));
        QThread::msleep(20);
    }
    download.join();
    Clock::ResetForTesting();
    EXPECT_EQ(result.end, DownloadEnd::BadData);
    EXPECT_EQ(result.error, "Serverul nu a mai trimis nimic timp de 30 s, dupa 1500 din 14336 octeti.");
    EXPECT_LT(elapsed.elapsed(), stallMs);
    EXPECT_EQ(FilesLeft(), QStringList());
    EXPECT_EQ(OnlySession(server).received.toHex().toStdString(),
              (Record() + kAsk + Over(Server::Frame("vine programu", 14 * 1024), "termina-ma")).toHex().toStdString());
}

// The program's file cannot be made, or the disk fills while the program comes (though it said
// there was room): the download says so, with the system's cause and what it needs, rather than
// blaming the server's data or the connection.
TEST_F(UpdateDownloadTest, AFileThatCannotBeWrittenNamesItsCause)
{
    const QByteArray bundle = Signer().BundleOfSize(kHead, 200 * 1024);
    const QString part = Folder() + "/51NorvalisSetup.exe.part";
    {
        // A folder stands at the file's name.
        ASSERT_TRUE(QDir().mkpath(part));
        Server server;
        server.AddScript(Server::DownloadServing(bundle));
        const DownloadResult result = Download(server);
        EXPECT_EQ(result.end, DownloadEnd::FileError);
        EXPECT_TRUE(result.error.startsWith("Fisierul " + part + " nu poate fi creat: ")) << qPrintable(result.error);
        EXPECT_FALSE(result.error.endsWith(": ")) << qPrintable(result.error);
        ASSERT_TRUE(QDir(Folder()).removeRecursively());
    }

    FullDisk disk(Folder(), 64);
    if (!disk.Mounted())
        disk.Fill(); // no tmpfs of our own: every write fails for the file size limit instead
    int asked = 0;
    freeBytes = [&](const QString& folder) {
        return ++asked == 1 ? qint64(1) << 30 : QStorageInfo(folder).bytesAvailable();
    };
    Server server;
    server.AddScript(Server::DownloadServing(bundle));
    const DownloadResult result = Download(server);
    disk.Release();
    if (disk.Mounted()) {
        EXPECT_EQ(result.end, DownloadEnd::DiskFull);
        EXPECT_EQ(result.error, "Fisierul " + part + " nu poate fi scris: No space left on device");
        EXPECT_EQ(result.needed, 2 * bundle.size());
        EXPECT_LE(result.available, 64 * 1024);
    } else {
        EXPECT_EQ(result.end, DownloadEnd::FileError);
        EXPECT_EQ(result.error, "Fisierul " + part + " nu poate fi scris: File too large");
    }
    EXPECT_EQ(disk.Entries(), QStringList());
}
