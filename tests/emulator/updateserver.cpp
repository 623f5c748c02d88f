/*
 * Test doubles for the update path. FakeUpdateServer listens on loopback and serves accepted
 * connections one at a time on a background thread. The nth connection is given the nth Script,
 * and what the client sends is recorded in a Session. Scripts must be added with AddScript before
 * their connection arrives, since Run copies the script at accept time. m_mutex guards scripts and
 * sessions, and m_changed wakes WaitForSessions after each session is stored. UpdateSigner makes a
 * key pair with the openssl tool and signs data or builds signed bundles through a shell recipe.
 */
#include "emulator/updateserver.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A frame is 256 bytes of zero-padded text followed by a 32-bit little-endian length.
constexpr int kFrameSize = 260;
// Generous limits: a client that goes quiet this long has hung, and the test fails on its own terms.
constexpr int kReadLimitMs = 60000;
// Waits are cut into 50 ms polls so that a stop request is noticed within one slice.
constexpr int kPollSliceMs = 50;

// Waits for the socket to be readable; false after `limitMs` or when the server stops.
bool WaitReadable(int fd, int limitMs, const std::atomic<bool>& stop)
{
    // waited counts slices rather than measured time, so an interrupted poll still counts a full
    // slice.
    for (int waited = 0; waited < limitMs && !stop.load(); waited += kPollSliceMs) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollSliceMs);
        if (ready > 0)
            return true;
        // EINTR retries in the next slice; any other poll error ends the wait.
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// Reads up to `count` bytes (or, with -1, until the peer closes) into `out`; true when the peer
// closed its side.
bool ReadInto(int fd, QByteArray& out, int count, const std::atomic<bool>& stop, std::mutex& mutex)
{
    char buffer[4096];
    int got = 0;
    while (count < 0 || got < count) {
        // A timeout or a stop returns false, the same as a peer still open.
        if (!WaitReadable(fd, kReadLimitMs, stop))
            return false;
        const size_t want = count < 0 ? sizeof buffer : std::min(sizeof buffer, size_t(count - got));
        const ssize_t n = ::recv(fd, buffer, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A recv of 0 (orderly close) or an error other than EINTR both count as the peer having
        // closed.
        if (n <= 0)
            return true;
        // Serve passes a mutex of its own here, since only the server thread writes the session.
        std::lock_guard lock(mutex);
        out.append(buffer, n);
        got += int(n);
    }
    return false;
}

bool RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // True only for a normal zero exit within 60 seconds.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

QByteArray FakeUpdateServer::Frame(const QByteArray& text, qint32 length)
{
    QByteArray frame(kFrameSize, '\0');
    // Text over 255 bytes is dropped, so at least one zero byte always ends it; "md5:" plus a
    // 32-character digest takes 36 bytes.
    std::memcpy(frame.data(), text.constData(), size_t(std::min<qsizetype>(text.size(), 255)));
    qToLittleEndian<qint32>(length, frame.data() + 256);
    return frame;
}

FakeUpdateServer::Script FakeUpdateServer::CheckOffering(const QByteArray& description)
{
    // The client is expected to answer the greeting with 67 bytes and the next frame with a full
    // 260-byte frame; the description frame's length field then carries the description's size.
    return {SendFrame("cine esti?"),
            Receive(67),
            SendFrame("autentificare reusita,continuam."),
            Receive(kFrameSize),
            SendFrame("descriere", qint32(description.size())),
            SendBytes(description)};
}

FakeUpdateServer::Script FakeUpdateServer::DownloadServing(const QByteArray& payload, const QByteArray& digest)
{
    const QByteArray md5 =
        digest.isNull() ? QCryptographicHash::hash(payload, QCryptographicHash::Md5).toHex().toUpper() : digest;
    return {SendFrame("cine esti?"),
            Receive(67),
            SendFrame("autentificare reusita,continuam."),
            Receive(kFrameSize),
            SendFrame("vine programu", qint32(payload.size())),
            SendBytes(payload),
            SendFrame("md5:" + md5)};
}

FakeUpdateServer::Script FakeUpdateServer::DownloadDripping(const QByteArray& payload, int piece, int pauseMs)
{
    Script script = DownloadServing(payload);
    // size-2 is the payload step, between the announcing frame and the digest frame.
    script[script.size() - 2] = Drip(payload, piece, pauseMs);
    return script;
}

FakeUpdateServer::Script FakeUpdateServer::DownloadDrippingAnnounced(qint32 announced, int pauseMs)
{
    // The announcing frame is changed to claim announced bytes, and the payload becomes filler
    // sent one byte per pause, about an hour's worth (pauseMs 100 gives 36000 bytes). The digest
    // frame is dropped.
    Script script = DownloadServing(QByteArray());
    script[script.size() - 3] = SendFrame("vine programu", announced);
    script[script.size() - 2] = Drip(QByteArray(3600 * 1000 / std::max(pauseMs, 1), '#'), 1, pauseMs);
    script.pop_back();
    return script;
}

FakeUpdateServer::FakeUpdateServer(quint16 port)
{
    // SOCK_CLOEXEC keeps the socket out of child processes such as the ones QProcess starts.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system picks a port, and getsockname below reads it back.
    address.sin_port = htons(port);
    // On bind or listen failure, the constructor returns without starting the thread.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 8) != 0)
        return;
    socklen_t size = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this]() { Run(); });
}

FakeUpdateServer::~FakeUpdateServer()
{
    // Run and Serve check m_stop between steps, so setting it first lets them finish and join
    // return.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // The listening socket is closed only after the thread that polls it has ended.
    if (m_listen >= 0)
        ::close(m_listen);
}

void FakeUpdateServer::AddScript(Script script)
{
    std::lock_guard lock(m_mutex);
    m_scripts.push_back(std::move(script));
}

bool FakeUpdateServer::WaitForSessions(int count, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // True as soon as count sessions are stored; false if timeoutMs passes first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&]() { return int(m_sessions.size()) >= count; });
}

std::vector<FakeUpdateServer::Session> FakeUpdateServer::Sessions() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions;
}

void FakeUpdateServer::Run()
{
    while (!m_stop.load()) {
        if (!WaitReadable(m_listen, kPollSliceMs, m_stop))
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // m_accepted counts from one, so the first connection takes m_scripts[0]; a connection
        // beyond the scripts gets an empty script and only records what the client sends until it
        // closes.
        ++m_accepted;
        Script script;
        {
            std::lock_guard lock(m_mutex);
            const size_t index = size_t(m_accepted.load() - 1);
            if (index < m_scripts.size())
                script = m_scripts[index];
        }
        Session session;
        // Serving happens on this thread, so a second client waits in the listen backlog until
        // this session ends.
        Serve(fd, script, session);
        ::close(fd);
        {
            std::lock_guard lock(m_mutex);
            // The session is stored under the lock before the notify, so a woken WaitForSessions
            // sees it.
            m_sessions.push_back(session);
        }
        m_changed.notify_all();
    }
}

void FakeUpdateServer::Serve(int fd, const Script& script, Session& session)
{
    std::mutex local;
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Send:
        case Step::Drip: {
            // Send writes the whole step at once; Drip sends count bytes at a time, at least one,
            // after each pause.
            const qsizetype piece = step.kind == Step::Drip ? std::max(step.count, 1) : step.bytes.size();
            qsizetype sent = 0;
            while (sent < step.bytes.size() && !m_stop.load()) {
                if (step.kind == Step::Drip)
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                const size_t size = size_t(std::min(piece, step.bytes.size() - sent));
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
                const ssize_t n = ::send(fd, step.bytes.constData() + sent, size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    session.clientClosed = true;
                    return;
                }
                // A short send continues from sent on the next round.
                sent += n;
            }
            break;
        }
        case Step::Receive:
            // A close during a Receive step ends the session early and marks the client as closed.
            if (ReadInto(fd, session.received, step.count, m_stop, local)) {
                session.clientClosed = true;
                return;
            }
            break;
        case Step::Close:
            ::shutdown(fd, SHUT_RDWR);
            return;
        case Step::Silence:
            // Silence sends nothing; as the last step it leaves the final read to wait up to the
            // read limit.
            break;
        }
    }
    // After the script, everything the client still sends is collected until it closes, goes quiet
    // for kReadLimitMs, or the server stops.
    session.clientClosed = ReadInto(fd, session.received, -1, m_stop, local);
}

UpdateSigner::UpdateSigner(const QString& kind)
{
    const QStringList generate =
        kind == QLatin1String("rsa")
            ? QStringList{"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", PrivateKeyPath()}
            : QStringList{"genpkey", "-algorithm",    "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-out",    PrivateKeyPath()};
    // m_ok is true only if the folder exists and both openssl runs succeed; the public key is
    // derived from the private one.
    m_ok = m_dir.isValid() && RunTool("openssl", generate) &&
           RunTool("openssl", {"pkey", "-in", PrivateKeyPath(), "-pubout", "-out", PublicKeyPath()});
}

QByteArray UpdateSigner::Bundle(const QByteArray& installer, const QByteArray& version, const QByteArray& product) const
{
    // Exactly the command lines the README gives for making a bundle.
    const QString in = m_dir.filePath(QStringLiteral("installer"));
    const QString out = m_dir.filePath(QStringLiteral("bundle"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(installer) != installer.size())
        return {};
    file.close();
    // The header line names product and version; the signature is base64 SHA-256 over header plus
    // installer. The bundle is header, signature, newline, then installer.
    const QString recipe =
        QStringLiteral("printf 'TIVRA-UPDATE 2\\nproduct=%s version=%s\\n' \"$4\" \"$5\" > header\n"
                       "cat header \"$2\" | openssl dgst -sha256 -sign \"$1\" | base64 -w0 > signature\n"
                       "{ cat header signature; echo; cat \"$2\"; } > \"$3\"");
    QProcess sh;
    // Running in the temporary folder keeps the intermediate header and signature files there.
    sh.setWorkingDirectory(m_dir.path());
    // After the "sh" placeholder for $0, the arguments become $1 to $5: key, input, output,
    // product and version.
    sh.start(QStringLiteral("sh"), {"-ec", recipe, "sh", PrivateKeyPath(), in, out, QString::fromLatin1(product),
                                    QString::fromLatin1(version)});
    if (!sh.waitForFinished(60000) || sh.exitStatus() != QProcess::NormalExit || sh.exitCode() != 0)
        return {};
    QFile bundle(out);
    return bundle.open(QIODevice::ReadOnly) ? bundle.readAll() : QByteArray();
}

QByteArray UpdateSigner::Sign(const QByteArray& data) const
{
    const QString in = m_dir.filePath(QStringLiteral("data"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return {};
    file.close();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"dgst", "-sha256", "-sign", PrivateKeyPath(), in});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return {};
    // The raw signature is returned in base64.
    return openssl.readAllStandardOutput().toBase64();
}

// Pads head with '#' until the whole bundle is exactly size bytes. The overhead around the
// installer can vary with the signature's length, so each attempt measures it from the last
// result. After 20 attempts, or once padding would go negative, it gives up with an empty array.
QByteArray UpdateSigner::BundleOfSize(const QByteArray& head, qint64 size) const
{
    // A starting guess at the bytes Bundle adds around the installer; the first result replaces it
    // with a measured value.
    qint64 header = 15 + 25 + 97;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const qint64 padding = size - header - head.size();
        if (padding < 0)
            return {};
        const QByteArray bundle = Bundle(head + QByteArray(padding, '#'));
        if (bundle.size() == size)
            return bundle;
        // For example, a 1000-byte bundle from a 10-byte head and 850 bytes of padding gives an
        // overhead of 140 for the next attempt.
        header = bundle.size() - head.size() - padding;
    }
    return {};
}
