#include "etransport/localserver.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>

#include "anaf/maincontext.h"
#include "common/appstate.h"
#include "common/busyscope.h"
#include "common/clock.h"
#include "common/resulttext.h"
#include "common/shell.h"
#include "efactura/intake.h"
#include "etransport/confirmation.h"
#include "etransport/importdeclaration.h"
#include "etransport/kinds.h"
#include "etransport/localprotocol.h"
#include "etransport/requestpath.h"
#include "etransport/upload.h"
#include "storage/log.h"
#include "storage/tdm.h"

using namespace LocalRequestProtocol;

namespace {
// The replies a connection may leave unread before its next lines wait for it to read them.
constexpr qint64 kSocketBuffer = 64 * 1024;
// A refused connection stays open for reading, what it sends dropped, until its peer closes it or
// this long has passed; at most this many at once (beyond them one is closed at once).
constexpr int kDrainMs = 5000;
constexpr int kMaxDraining = 64;
// Connections the kernel completes and keeps for a listener until they are taken.
constexpr int kListenBacklog = 15;
// How long a listener rests after the process ran out of descriptors (or memory) to take a
// connection with; the connections wait in the kernel meanwhile.
constexpr int kAcceptRetryMs = 1000;

// What a socket address is as an end of a connection; none when the socket has none (a peer
// that has already gone).
std::optional<TcpEndpoint> Endpoint(int fd, bool peer)
{
    sockaddr_storage address = {};
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, raw, &size) : ::getsockname(fd, raw, &size)) != 0)
        return std::nullopt;
    return TcpEndpoint::FromSocketAddress(address);
}

// A listening socket on the loopback address of `family` (AF_INET or AF_INET6); -1 when there is
// none (the port is taken there, or the machine has no such address). The port may be bound again
// at once while connections of an earlier listener linger on it (SO_REUSEADDR), and the IPv6
// socket takes IPv6 alone, so that it shares the port with the IPv4 one.
int OpenListener(int family, quint16 port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address = {};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof v4;
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        size = sizeof v6;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 || ::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

// The connection side of the server: lives on the server's own thread, owns the listeners and
// the sockets, frames and answers the lines, and hands the requests that need the window thread
// to the server.
class LocalRequestIo : public QObject
{
public:
    LocalRequestIo(LocalRequestServer* server, MainContext& main)
        : m_server(server), m_main(main), m_lookup(LookUpTcpPeerOwner)
    {
        m_drainSweep.setInterval(kDrainMs / 5);
        QObject::connect(&m_drainSweep, &QTimer::timeout, this, [this]() { EndDrains(false); });
        m_acceptRetry.setSingleShot(true);
        m_acceptRetry.setInterval(kAcceptRetryMs);
        QObject::connect(&m_acceptRetry, &QTimer::timeout, this, [this]() {
            for (const Listener& listener : m_listeners)
                listener.ready->setEnabled(true);
        });
    }
    ~LocalRequestIo() override { CloseAll(); }

    void SetOwnerLookup(LocalRequestServer::OwnerLookup lookup) { m_lookup = std::move(lookup); }

    bool Listen(quint16 port)
    {
        CloseAll();
        for (const int family : {AF_INET, AF_INET6}) {
            const int fd = OpenListener(family, port);
            if (fd < 0)
                continue; // a taken port, or no IPv6, leaves this address without a listener
            Listener& listener = m_listeners.emplace_back();
            listener.fd = fd;
            listener.ready = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QSocketNotifier* ready = listener.ready.get();
            QObject::connect(ready, &QSocketNotifier::activated, this, [this, fd, ready]() { AcceptAll(fd, *ready); });
        }
        m_listening = !m_listeners.empty();
        return m_listening;
    }

    void CloseAll()
    {
        m_acceptRetry.stop();
        for (Listener& listener : m_listeners) {
            listener.ready.reset(); // before its descriptor
            ::close(listener.fd);
        }
        m_listeners.clear();
        std::vector<quint64> ids;
        for (const auto& [id, connection] : m_connections)
            ids.push_back(id);
        for (const quint64 id : ids)
            Close(id);
        EndDrains(true);
        m_listening = false;
    }

    bool Listening() const { return m_listening.load(); }

    // The window thread's replies to a request of connection `id`; the connection may have ended
    // meanwhile: the work stays done.
    void Finish(quint64 id, const QStringList& replies, const LocalRequest& request)
    {
        const auto found = m_connections.find(id);
        if (found == m_connections.end())
            return;
        Connection& connection = found->second;
        for (const QString& reply : replies)
            Write(connection, reply);
        if (request.kind == LocalRequest::Kind::Confirmation)
            AfterConfirmation(connection, request.line);
        if (connection.awaiting > 0)
            --connection.awaiting;
        Process(id);
    }

private:
    struct Listener
    {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> ready; // a connection waits to be taken
    };

    struct Connection
    {
        quint64 id = 0;
        int fd = -1;
        std::unique_ptr<QSocketNotifier> readable, writable;
        QByteArray buffer; // received, not yet taken as lines
        QByteArray out;    // replies the peer has not taken yet
        int awaiting = 0;  // requests handed to the window thread whose end it waits for
        // The peer sends no more (end of file, or its end is gone): the whole lines received
        // are still carried out.
        bool inputEnded = false;
        // The peer reads no more: its replies are dropped.
        bool outputGone = false;
    };

    // Takes every connection the listener `fd` has waiting. Each one is read and written by its
    // own system calls, so that a peer that stops sending (and still reads) is no closed connection.
    void AcceptAll(int fd, QSocketNotifier& ready)
    {
        while (true) {
            const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted >= 0) {
                Accept(accepted);
                continue;
            }
            // A connection its peer reset before it was taken is none: on to the next.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors or memory (or a listener gone wrong): the connection stays in the
            // kernel's queue, and the listener, still readable, would wake this thread over and
            // over. It rests a while and tries again.
            ready.setEnabled(false);
            if (!m_acceptRetry.isActive())
                m_acceptRetry.start();
            return;
        }
    }

    void Accept(int fd)
    {
        if (!OwnUsersPeer(fd)) {
            ::close(fd);
            return;
        }
        if (int(m_connections.size()) >= LocalRequestServer::kMaxConnections) {
            Refuse(fd);
            return;
        }
        const quint64 id = m_nextId++;
        Connection& connection = m_connections[id];
        connection.id = id;
        connection.fd = fd;
        connection.readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connection.writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        connection.writable->setEnabled(false);
        QObject::connect(connection.readable.get(), &QSocketNotifier::activated, this, [this, id]() { Process(id); });
        QObject::connect(connection.writable.get(), &QSocketNotifier::activated, this, [this, id]() {
            const auto found = m_connections.find(id);
            if (found != m_connections.end())
                Flush(found->second);
            Process(id);
        });
        Process(id);
    }

    // Whether the program at the other end runs as this program's user. Anything else is
    // refused without a word: another account's program, and one whose owner cannot be told
    // (a request of unknown origin never runs). Why is logged for each account or reason, once
    // an hour (ReportRefusal).
    bool OwnUsersPeer(int fd)
    {
        const std::optional<TcpEndpoint> peer = Endpoint(fd, true), local = Endpoint(fd, false);
        PeerOwner owner;
        owner.outcome = PeerOwner::Outcome::Gone;
        if (peer && local)
            owner = m_lookup(*peer, *local);
        QString reason, text;
        switch (owner.outcome) {
        case PeerOwner::Outcome::Found:
            if (owner.uid == ::geteuid())
                return true;
            reason = QStringLiteral("uid %1").arg(qulonglong(owner.uid));
            text = QStringLiteral("Cerere locala refuzata: conexiune de la alt utilizator al calculatorului (uid %1)")
                       .arg(qulonglong(owner.uid));
            break;
        case PeerOwner::Outcome::Gone:
            reason = QStringLiteral("gone");
            text = QStringLiteral("Cerere locala refuzata: programul care a trimis-o si-a inchis conexiunea inainte ca "
                                  "utilizatorul lui sa poata fi verificat. Programul trebuie sa tina conexiunea "
                                  "deschisa pana primeste raspunsul.");
            break;
        case PeerOwner::Outcome::Unknown:
            reason = QStringLiteral("unknown");
            text = QStringLiteral("Cerere locala refuzata: nu se poate afla utilizatorul programului care a trimis-o "
                                  "(%1). Cererile locale sunt primite numai de la programele utilizatorului curent: "
                                  "permiteti aplicatiei diagnosticarea socketurilor sau citirea /proc/net/tcp si "
                                  "/proc/net/tcp6.")
                       .arg(owner.failure);
            break;
        }
        LocalRequestServer* server = m_server;
        QMetaObject::invokeMethod(
            server, [server, reason, text]() { server->ReportRefusal(reason, text); }, Qt::QueuedConnection);
        return false;
    }

    // A connection of the user's own that finds every place taken: told so, and closed once its
    // peer has closed its end (or after kDrainMs). Meanwhile what the peer sends is read and
    // dropped: a line that came to a closed socket would have the kernel answer with a reset, and
    // the peer's next write fail (many programs then drop the refusal they have not read yet).
    void Refuse(int fd)
    {
        // What it has sent already is read first, so that a close does not reset the reply away.
        char discard[4096];
        for (int i = 0; i < 16 && ::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
        }
        const QByteArray reply = ToWire(kTooManyConnections);
        if (::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            // gone already: nothing to tell
        }
        ::shutdown(fd, SHUT_WR);
        if (int(m_draining.size()) < kMaxDraining) {
            Draining& draining = m_draining[fd];
            draining.until = QDeadlineTimer(kDrainMs);
            draining.readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(draining.readable.get(), &QSocketNotifier::activated, this, [this, fd]() { Drain(fd); });
            if (!m_drainSweep.isActive())
                m_drainSweep.start();
            Drain(fd);
        } else {
            ::close(fd);
        }
        LocalRequestServer* server = m_server;
        const QString text =
            QStringLiteral("Cerere locala refuzata: sunt deja %1 de conexiuni deschise la portul local. "
                           "Programele care le-au deschis trebuie sa le inchida dupa raspuns.")
                .arg(LocalRequestServer::kMaxConnections);
        QMetaObject::invokeMethod(
            server, [server, text]() { server->ReportRefusal(QStringLiteral("connections"), text); },
            Qt::QueuedConnection);
    }

    // Reads and drops what a refused peer sends; closes at its end of stream.
    void Drain(int fd)
    {
        char discard[4096];
        for (int i = 0; i < 16; ++i) {
            const ssize_t read = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
            if (read > 0 || (read < 0 && errno == EINTR))
                continue;
            if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            EndDrain(fd);
            return;
        }
    }

    void EndDrain(int fd)
    {
        const auto found = m_draining.find(fd);
        if (found == m_draining.end())
            return;
        found->second.readable.reset(); // before its descriptor
        ::close(fd);
        m_draining.erase(found);
        if (m_draining.empty())
            m_drainSweep.stop();
    }

    // Closes the refused connections whose time is up; every one when `all`.
    void EndDrains(bool all)
    {
        std::vector<int> ended;
        for (const auto& [fd, draining] : m_draining) {
            if (all || draining.until.hasExpired())
                ended.push_back(fd);
        }
        for (const int fd : ended)
            EndDrain(fd);
    }

    void Close(quint64 id)
    {
        const auto found = m_connections.find(id);
        if (found == m_connections.end())
            return;
        Connection& connection = found->second;
        // The notifiers go before their descriptor.
        connection.readable.reset();
        connection.writable.reset();
        ::close(connection.fd);
        m_connections.erase(found);
    }

    // The next whole line of the buffer, without its line end; none when there is none yet.
    static std::optional<QByteArray> NextLine(const Connection& connection)
    {
        const qsizetype end = connection.buffer.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        QByteArray line = connection.buffer.left(end);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    // While a connection waits, only a line that asks for the rescan it waits for (which has not
    // begun) may go on: it merges into that one.
    bool MayGoOn(const Connection& connection)
    {
        if (connection.awaiting == 0)
            return true;
        const std::optional<QByteArray> line = NextLine(connection);
        return line && FromWire(*line) == kInvoiceRescan && m_server->RescanQueuedFor(connection.id);
    }

    // Handles the complete lines received, one at a time: a line that waits for the window
    // thread holds back the ones after it. More is read only when no whole line is left, so
    // that what a peer sends ahead waits in the kernel, which slows it down.
    void Process(quint64 id)
    {
        while (true) {
            const auto found = m_connections.find(id);
            if (found == m_connections.end())
                return;
            Connection& connection = found->second;
            // A peer that does not read its replies is not read either, so that the replies it
            // leaves waiting stay bounded.
            if (!connection.outputGone && connection.out.size() > kSocketBuffer) {
                connection.readable->setEnabled(false);
                return;
            }
            const qsizetype end = connection.buffer.indexOf('\n');
            if (end < 0) {
                // A line longer than the protocol allows (room left for its CR) ends the connection.
                if (connection.buffer.size() > kMaxLineLength + 1) {
                    Close(id);
                    return;
                }
                if (connection.inputEnded) {
                    // A piece of a line that can no longer end asks for nothing. The connection
                    // closes once its requests have run and their replies are read.
                    connection.readable->setEnabled(false);
                    if (connection.awaiting == 0 && (connection.out.isEmpty() || connection.outputGone))
                        Close(id);
                    return;
                }
                if (!Receive(connection))
                    return;
                continue;
            }
            connection.readable->setEnabled(false);
            if (!MayGoOn(connection))
                return;
            QByteArray line = connection.buffer.left(end);
            connection.buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > kMaxLineLength) {
                Close(id);
                return;
            }
            const QString text = FromWire(line);
            // A browser's request: nothing it carries is run, nothing is answered.
            if (IsHttpLine(text)) {
                Close(id);
                return;
            }
            eTrServerExecute(connection, text);
        }
    }

    // Reads what has come, up to one line; false when nothing has (the notifier then tells when).
    static bool Receive(Connection& connection)
    {
        const qsizetype room = kMaxLineLength + 2 - connection.buffer.size();
        const qsizetype had = connection.buffer.size();
        connection.buffer.resize(had + room);
        ssize_t read;
        do
            read = ::recv(connection.fd, connection.buffer.data() + had, size_t(room), MSG_DONTWAIT);
        while (read < 0 && errno == EINTR);
        connection.buffer.resize(had + std::max<ssize_t>(read, 0));
        if (read > 0)
            return true;
        if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            connection.readable->setEnabled(true);
            return false;
        }
        // The end of what the peer sends (it may still read), or its end is gone altogether.
        connection.inputEnded = true;
        if (read < 0)
            connection.outputGone = true;
        return true;
    }

    // One received line: the request it makes, in the order of the protocol.
    void eTrServerExecute(Connection& connection, const QString& line)
    {
        if (line.startsWith(kConfirmation)) {
            const QStringList fields = SplitConfirmationFields(line.mid(kConfirmation.size()));
            if (fields.size() == 5) {
                LocalRequest request;
                request.kind = LocalRequest::Kind::Confirmation;
                request.line = line;
                request.fields = fields;
                Queue(&connection, request);
                return;
            }
            Write(connection, kBadParameters);
        }
        AfterConfirmation(connection, line);
    }

    // Everything a line asks for besides a confirmation.
    void AfterConfirmation(Connection& connection, const QString& line)
    {
        if (line.startsWith(kFileRequest)) {
            LocalRequest request;
            request.kind = LocalRequest::Kind::File;
            request.line = line;
            request.path = line.mid(kFileRequest.size());
            Queue(&connection, request);
            return;
        }
        std::atomic<int>& tag = m_server->m_tag;
        const int tip = TransportKindForRequest(line);
        if (tip >= 0)
            tag = tip + 1;
        else if (line == kInvoiceRescan)
            tag = 100;
        int pending = tag.load();
        if ((pending >= 1 && pending <= 4) || pending == 100)
            Write(connection, kWhoFor);
        // The rescan lasts only as long as its own request.
        if (pending == 100 && tag.compare_exchange_strong(pending, 0)) {
            // The connection waits for a rescan that begins after this line: the one waiting to
            // begin, or a new one.
            bool joined = false;
            const bool queue = m_server->JoinOrQueueRescan(connection.id, joined);
            if (joined)
                ++connection.awaiting;
            if (queue) {
                LocalRequest request;
                request.kind = LocalRequest::Kind::InvoiceRescan;
                request.line = line;
                Queue(nullptr, request);
            }
        }
    }

    void Queue(Connection* connection, LocalRequest request)
    {
        if (connection) {
            // The waiting requests are bounded: beyond the bound a request is refused at once and
            // nothing of it is done.
            if (m_server->m_outstanding.load() >= LocalRequestServer::kMaxWaitingRequests) {
                Write(*connection, kTooManyWaiting);
                if (request.kind == LocalRequest::Kind::Confirmation)
                    AfterConfirmation(*connection, request.line);
                return;
            }
            ++connection->awaiting;
            request.connection = connection->id;
        }
        // Seen at once by the batch loops, also by those that let no events through.
        ++m_main.pendingRequest;
        ++m_server->m_outstanding;
        LocalRequestServer* server = m_server;
        QMetaObject::invokeMethod(
            server, [server, request]() { server->Enqueue(request); }, Qt::QueuedConnection);
    }

    void Write(Connection& connection, const QString& reply)
    {
        // A peer that reads no more is no error: the request's work stays done.
        if (connection.outputGone)
            return;
        connection.out += ToWire(reply);
        Flush(connection);
    }

    // Hands the kernel what it takes of the waiting replies; the notifier tells when it takes more.
    static void Flush(Connection& connection)
    {
        while (!connection.out.isEmpty() && !connection.outputGone) {
            const ssize_t sent = ::send(connection.fd, connection.out.constData(), size_t(connection.out.size()),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                connection.out.remove(0, sent);
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                connection.writable->setEnabled(true);
                return;
            } else {
                // The peer has gone: what it would have read is dropped.
                connection.outputGone = true;
                connection.out.clear();
            }
        }
        connection.writable->setEnabled(false);
    }

    LocalRequestServer* m_server;
    MainContext& m_main;
    LocalRequestServer::OwnerLookup m_lookup;
    std::vector<Listener> m_listeners;
    std::map<quint64, Connection> m_connections;
    // Refused connections read until their peer closes (by descriptor).
    struct Draining
    {
        std::unique_ptr<QSocketNotifier> readable;
        QDeadlineTimer until;
    };
    std::map<int, Draining> m_draining;
    QTimer m_drainSweep{this}; // a child: it moves to the server's thread with this
    QTimer m_acceptRetry{this};
    quint64 m_nextId = 1;
    std::atomic<bool> m_listening{false};
};

LocalRequestServer::LocalRequestServer(MainContext& main, QObject* parent)
    : QObject(parent), m_main(main),
      m_refusals([this](const QString& row) { WriteLog(m_main.Dm(), LogCategory::Error, row); })
{
    setObjectName(QStringLiteral("eTrServer"));
    m_work.confirm = [](MainContext& context, const QStringList& f) {
        return SendTransportConfirmation(context, f.value(0), f.value(1), f.value(2), f.value(3), f.value(4));
    };
    m_work.importAndUpload = ImportAndUploadDeclaration;
    m_work.rescan = [](MainContext& context) { ScanInvoiceFolder(context); };
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &LocalRequestServer::RunNext);

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("eTrServer"));
    m_io = new LocalRequestIo(this, m_main);
    m_io->moveToThread(m_thread);
    m_thread->start();
}

LocalRequestServer::~LocalRequestServer()
{
    LocalRequestIo* io = m_io;
    QMetaObject::invokeMethod(
        io, [io]() { io->CloseAll(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_io;
    delete m_thread;
    // Requests that will never run no longer hold the batch loops back.
    m_main.pendingRequest -= m_outstanding.load();
    // The refusals counted and not yet written are, with the data module still there.
    if (m_main.dm)
        m_refusals.EndAll();
}

bool LocalRequestServer::Listen(quint16 port)
{
    bool listening = false;
    LocalRequestIo* io = m_io;
    QMetaObject::invokeMethod(
        io, [io, port, &listening]() { listening = io->Listen(port); }, Qt::BlockingQueuedConnection);
    return listening;
}

void LocalRequestServer::Close()
{
    LocalRequestIo* io = m_io;
    QMetaObject::invokeMethod(
        io, [io]() { io->CloseAll(); }, Qt::BlockingQueuedConnection);
}

void LocalRequestServer::SetOwnerLookup(OwnerLookup lookup)
{
    LocalRequestIo* io = m_io;
    QMetaObject::invokeMethod(
        io, [io, &lookup]() { io->SetOwnerLookup(std::move(lookup)); }, Qt::BlockingQueuedConnection);
}

bool LocalRequestServer::IsListening() const
{
    return m_io->Listening();
}

void LocalRequestServer::Enqueue(const LocalRequest& request)
{
    m_queue.push_back(request);
    if (!m_poll.isActive())
        m_poll.start();
}

void LocalRequestServer::ReportRefusal(const QString& reason, const QString& text)
{
    m_refusals.Refused(reason, text);
}

void LocalRequestServer::RunNext()
{
    if (m_queue.empty()) {
        if (!m_running)
            m_poll.stop();
        return;
    }
    // One request at a time, never inside the window's own work.
    if (m_running || m_main.Busy() || m_main.commandDepth > 0 || AppState::ApplicationEnding.load()) {
        Q_EMIT RequestsHeld();
        return;
    }
    m_running = true;
    const LocalRequest request = m_queue.front();
    m_queue.pop_front();
    QStringList replies;
    try {
        replies = Run(request);
    } catch (...) {
        // Run answers its own failures; nothing may stop the queue.
    }
    m_running = false;
    --m_outstanding;
    --m_main.pendingRequest;
    if (m_queue.empty())
        m_poll.stop();
    // A rescan answers every connection that waited for it.
    LocalRequestIo* io = m_io;
    const std::vector<quint64> waiting = request.kind == LocalRequest::Kind::InvoiceRescan
                                             ? std::exchange(m_rescanBegun, {})
                                             : std::vector<quint64>{request.connection};
    QMetaObject::invokeMethod(
        io,
        [io, waiting, replies, request]() {
            for (const quint64 id : waiting)
                io->Finish(id, replies, request);
        },
        Qt::QueuedConnection);
}

bool LocalRequestServer::RescanQueuedFor(quint64 connection)
{
    std::lock_guard lock(m_rescanMutex);
    return m_rescanQueued &&
           std::find(m_rescanWaiters.begin(), m_rescanWaiters.end(), connection) != m_rescanWaiters.end();
}

bool LocalRequestServer::JoinOrQueueRescan(quint64 connection, bool& joined)
{
    std::lock_guard lock(m_rescanMutex);
    const bool queue = !m_rescanQueued;
    m_rescanQueued = true;
    joined = std::find(m_rescanWaiters.begin(), m_rescanWaiters.end(), connection) == m_rescanWaiters.end();
    if (joined)
        m_rescanWaiters.push_back(connection);
    return queue;
}

std::vector<quint64> LocalRequestServer::BeginRescan()
{
    std::lock_guard lock(m_rescanMutex);
    m_rescanQueued = false;
    return std::exchange(m_rescanWaiters, {});
}

QStringList LocalRequestServer::Run(const LocalRequest& request)
{
    Shell& shell = m_main.Ui();
    switch (request.kind) {
    case LocalRequest::Kind::Confirmation: {
        QString result;
        BusyScope busy(shell, 1);
        try {
            result = m_work.confirm(m_main, request.fields);
        } catch (const std::exception& e) {
            result = QString::fromUtf8(e.what());
            WriteLog(m_main.Dm(), LogCategory::Unexpected, result);
        }
        return {result};
    }
    case LocalRequest::Kind::File:
        return {RunFile(request.path)};
    case LocalRequest::Kind::InvoiceRescan:
        // Whoever asks from now on waits for the next rescan.
        m_rescanBegun = BeginRescan();
        try {
            m_work.rescan(m_main);
        } catch (const std::exception& e) {
            WriteLog(m_main.Dm(), LogCategory::Unexpected, QString::fromUtf8(e.what()));
        }
        return {};
    }
    return {};
}

QString LocalRequestServer::RunFile(const QString& path)
{
    // The kind is the one pending now that the request runs (another connection may have
    // announced another meanwhile).
    const int kind = m_tag.load();
    QString reply;
    if (kind >= 1 && kind <= 4) {
        // The busy state this request begins, and only that one, ends with it.
        BusyScope busy(m_main.Ui(), 2);
        try {
            reply = m_work.importAndUpload(m_main, kind - 1, path);
        } catch (const std::exception& e) {
            reply = QStringLiteral("err:") + QString::fromUtf8(e.what());
            WriteLog(m_main.Dm(), LogCategory::Unexpected, reply);
        }
    }
    if (reply.trimmed().isEmpty())
        reply = kNoOperation;
    m_tag = 0;
    return EscapeLineBreaks(reply);
}

QString ImportAndUploadDeclaration(MainContext& main, int tip, const QString& path)
{
    Tdm& dm = main.Dm();
    Dataset& list = DeclarationList(dm, tip);
    qint64 id = 0;
    const bool usable = IsUsableRequestPath(path);
    if (!usable || !ImportTransportXml(dm, path, list, &id)) {
        if (!usable)
            dm.LastError.clear();
        return dm.LastError.trimmed().isEmpty() ? QStringLiteral("err:Eroare incarcare!")
                                                : QStringLiteral("err:") + dm.LastError;
    }
    main.Ui().StepIt();
    list.LocateId(id);
    const QString result = UploadCurrentDeclaration(main, list);
    if (!ResultText::IsOk(result))
        return QStringLiteral("err:") + result;
    return QStringLiteral("CUIT:") +
           dm.db.Scalar(QStringLiteral("select uit from avize where id=:id"), {{QStringLiteral("id"), id}}).toString();
}
