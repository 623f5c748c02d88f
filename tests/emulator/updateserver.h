#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A fake update server on 127.0.0.1 for the self-update tests: plain TCP on a port of its own (or
// the one given), on a thread of its own. Each accepted connection plays the next script; once
// the scripts are used up a connection is only listened to. Everything each client sent is kept.
//
// A script is a list of steps. After its last step the server reads on until the client closes
// (so a test sees every byte the client sent, goodbye included), unless the script closed the
// connection itself.
class FakeUpdateServer
{
public:
    struct Step
    {
        enum Kind
        {
            Send,
            Receive,
            Close,
            Silence,
            Drip
        };
        Kind kind = Send;
        QByteArray bytes; // Send, Drip
        int count = 0;    // Receive: bytes to wait for; Drip: bytes per piece
        int pauseMs = 0;  // Drip: before each piece
    };
    using Script = std::vector<Step>;

    // Frames built here on their own (not with the client's code), so the tests compare bytes.
    static QByteArray Frame(const QByteArray& text, qint32 length = 0);
    static Step SendFrame(const QByteArray& text, qint32 length = 0) { return {Step::Send, Frame(text, length), 0}; }
    static Step SendBytes(const QByteArray& bytes) { return {Step::Send, bytes, 0}; }
    static Step Receive(int count) { return {Step::Receive, {}, count}; }
    static Step Close() { return {Step::Close, {}, 0}; }
    // Sends nothing more and keeps the connection open until the client gives up.
    static Step Silence() { return {Step::Silence, {}, 0}; }
    // Sends the bytes `piece` at a time, pausing before each piece (a server that trickles).
    static Step Drip(const QByteArray& bytes, int piece, int pauseMs) { return {Step::Drip, bytes, piece, pauseMs}; }

    // The server's side of a whole check that offers `description`.
    static Script CheckOffering(const QByteArray& description);
    // The server's side of a whole download of `payload`; `digest` replaces its MD5 when given.
    static Script DownloadServing(const QByteArray& payload, const QByteArray& digest = QByteArray());
    // The same, the payload sent `piece` bytes every `pauseMs`.
    static Script DownloadDripping(const QByteArray& payload, int piece, int pauseMs);
    // A server that announces a program of `announced` bytes and then sends one byte every
    // `pauseMs`, for an hour or until the client goes.
    static Script DownloadDrippingAnnounced(qint32 announced, int pauseMs);

    struct Session
    {
        QByteArray received;       // every byte the client sent, in order
        bool clientClosed = false; // the client ended the connection (rather than the server)
    };

    explicit FakeUpdateServer(quint16 port = 0);
    ~FakeUpdateServer();
    FakeUpdateServer(const FakeUpdateServer&) = delete;
    FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

    quint16 Port() const { return m_port; }
    void AddScript(Script script);
    // Waits until `count` connections have ended; false after `timeoutMs`.
    bool WaitForSessions(int count, int timeoutMs = 60000);
    std::vector<Session> Sessions() const;
    int Accepted() const { return m_accepted.load(); }

private:
    void Run();
    void Serve(int fd, const Script& script, Session& session);

    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Script> m_scripts;
    std::vector<Session> m_sessions;
    std::thread m_thread;
};

// A signing key pair made with the openssl tool for one test process, and update bundles signed
// with it (the same commands the README gives the maker).
class UpdateSigner
{
public:
    // "ec" (P-256) or "rsa" (2048 bits).
    explicit UpdateSigner(const QString& kind = QStringLiteral("ec"));
    bool Ok() const { return m_ok; }
    QString PublicKeyPath() const { return m_dir.filePath(QStringLiteral("update.pub.pem")); }
    QString PrivateKeyPath() const { return m_dir.filePath(QStringLiteral("update.key.pem")); }
    // A bundle of product "51" and `version` ("TIVRA-UPDATE 2", the product and version line, the
    // base64 signature line, the installer), made by the shell command lines of the README. The
    // version is far ahead of the program's own unless given.
    QByteArray Bundle(const QByteArray& installer, const QByteArray& version = "99.0",
                      const QByteArray& product = "51") const;
    // A bundle of exactly `size` bytes whose installer starts with `head` (padded with a comment).
    QByteArray BundleOfSize(const QByteArray& head, qint64 size) const;
    // The base64 signature of `data` with the private key.
    QByteArray Sign(const QByteArray& data) const;

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};
