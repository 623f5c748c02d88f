#include "etransport/localserver.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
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
#include "etransport/peerowner.h"
#include "etransport/upload.h"
#include "storage/log.h"
#include "storage/tdm.h"

using namespace LocalRequestProtocol;

namespace {
// What the socket layer may hold for a connection whose request is still waiting: beyond it
// the peer is slowed down by TCP itself.
constexpr qint64 kSocketBuffer = 64 * 1024;
// How often idle connections are looked for.
constexpr int kSweepMs = 1000;

qint64 NowMs()
{
    return Clock::Now().toMSecsSinceEpoch();
}

// Whether a path lies in one of the kernel's own trees, whose "files" are the state of processes
// and devices (the environment of a process, say), never a declaration.
bool InKernelTree(const QString& path)
{
    for (const QLatin1String tree : {QLatin1String("/proc"), QLatin1String("/sys"), QLatin1String("/dev")}) {
        if (path == tree || path.startsWith(tree + QLatin1Char('/')))
            return true;
    }
    return false;
}

// A path another program names must name a regular file by its full path, outside the kernel's
// trees (also through links); anything else (a relative path, a folder, a pipe, a device, a path
// with control characters) counts as missing.
bool IsUsableRequestPath(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    const QFileInfo info(path);
    return info.isFile() && !InKernelTree(QDir::cleanPath(path)) && !InKernelTree(info.canonicalFilePath());
}
} // namespace

// The connection side of the server: lives on the server's own thread, owns the listeners and
// the sockets, frames and answers the lines, and hands the requests that need the window thread
// to the server.
class LocalRequestIo : public QObject
{
public:
    LocalRequestIo(LocalRequestServer* server, MainContext& main) : m_server(server), m_main(main) {}

    bool Listen(quint16 port)
    {
        CloseAll();
        if (!m_sweep) {
            m_sweep = new QTimer(this);
            QObject::connect(m_sweep, &QTimer::timeout, this, [this]() { CloseIdle(); });
        }
        for (const QHostAddress& address :
             {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
            auto listener = std::make_unique<QTcpServer>();
            listener->setListenBacklogSize(15);
            if (!listener->listen(address, port))
                continue; // a taken port, or no IPv6, leaves this address without a listener
            QTcpServer* raw = listener.get();
            QObject::connect(raw, &QTcpServer::newConnection, this, [this, raw]() { Accept(raw); });
            m_listeners.push_back(std::move(listener));
        }
        m_listening = !m_listeners.empty();
        if (m_listening)
            m_sweep->start(kSweepMs);
        return m_listening;
    }

    void CloseAll()
    {
        if (m_sweep)
            m_sweep->stop();
        m_listeners.clear();
        for (auto& [id, connection] : m_connections) {
            *connection.open = false;
            connection.socket->disconnect(this);
            connection.socket->abort();
            delete connection.socket;
        }
        m_connections.clear();
        m_listening = false;
    }

    bool Listening() const { return m_listening.load(); }

    // The window thread's replies to a request of connection `id`.
    void Finish(quint64 id, const QStringList& replies, const LocalRequest& request)
    {
        const auto found = m_connections.find(id);
        if (found == m_connections.end())
            return; // the peer has gone; the work stays done
        Connection& connection = found->second;
        for (const QString& reply : replies)
            Write(connection, reply);
        if (request.kind == LocalRequest::Kind::Confirmation)
            AfterConfirmation(connection, request.line);
        if (connection.awaiting > 0)
            --connection.awaiting;
        connection.lastActivity = NowMs();
        Process(id);
    }

private:
    struct Connection
    {
        quint64 id = 0;
        QTcpSocket* socket = nullptr;
        QByteArray buffer;
        int awaiting = 0;        // requests handed to the window thread whose end it waits for
        qint64 lastActivity = 0; // connected, last whole line or last request done (the clock's ms)
        // Cleared when the connection ends: its requests that have not run yet are dropped.
        std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);
    };

    void Accept(QTcpServer* listener)
    {
        while (QTcpSocket* socket = listener->nextPendingConnection()) {
            socket->setParent(nullptr);
            if (!OwnUsersPeer(socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            if (int(m_connections.size()) >= LocalRequestServer::kMaxConnections && !DropLongestIdle()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->setReadBufferSize(kSocketBuffer);
            const quint64 id = m_nextId++;
            Connection& connection = m_connections[id];
            connection.id = id;
            connection.socket = socket;
            connection.lastActivity = NowMs();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id]() { Process(id); });
            QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, id]() { Process(id); });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, id]() { Drop(id); });
        }
    }

    // Whether the program at the other end runs as this program's user. Another account's is
    // refused without a word, and the first refusal of each account is logged; one that has
    // already closed its end is nobody's to serve.
    bool OwnUsersPeer(QTcpSocket* socket)
    {
        const std::optional<uid_t> owner =
            TcpPeerOwner({socket->peerAddress(), socket->peerPort()}, {socket->localAddress(), socket->localPort()});
        if (owner && *owner == ::geteuid())
            return true;
        if (owner) {
            LocalRequestServer* server = m_server;
            const uid_t uid = *owner;
            QMetaObject::invokeMethod(
                server, [server, uid]() { server->ReportForeignPeer(uid); }, Qt::QueuedConnection);
        }
        return false;
    }

    void Drop(quint64 id)
    {
        const auto found = m_connections.find(id);
        if (found == m_connections.end())
            return;
        *found->second.open = false;
        QTcpSocket* socket = found->second.socket;
        m_connections.erase(found);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    // Room for a new connection: the one that has been idle longest, among those that wait for
    // no request, goes. False when every connection waits for one.
    bool DropLongestIdle()
    {
        const Connection* longest = nullptr;
        for (const auto& [id, connection] : m_connections) {
            if (connection.awaiting == 0 && (!longest || connection.lastActivity < longest->lastActivity))
                longest = &connection;
        }
        if (!longest)
            return false;
        Drop(longest->id);
        return true;
    }

    // Connections without a whole line for the idle limit are closed; those whose request has not
    // run yet are not idle.
    void CloseIdle()
    {
        const qint64 limit = NowMs() - qint64(LocalRequestServer::kIdleSeconds) * 1000;
        std::vector<quint64> idle;
        for (const auto& [id, connection] : m_connections) {
            if (connection.awaiting == 0 && connection.lastActivity <= limit)
                idle.push_back(id);
        }
        for (const quint64 id : idle)
            Drop(id);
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
    // thread holds back the ones after it.
    void Process(quint64 id)
    {
        while (true) {
            const auto found = m_connections.find(id);
            if (found == m_connections.end())
                return;
            Connection& connection = found->second;
            // A peer that does not read its replies is not read either, so that the replies it
            // leaves waiting stay bounded.
            if (connection.socket->bytesToWrite() > kSocketBuffer)
                return;
            const qsizetype end = connection.buffer.indexOf('\n');
            if (end < 0) {
                // A line longer than the protocol allows (room left for its CR) ends the connection.
                if (connection.buffer.size() > kMaxLineLength + 1) {
                    Drop(id);
                    return;
                }
                const QByteArray more = connection.socket->read(kMaxLineLength + 2 - connection.buffer.size());
                if (more.isEmpty())
                    return;
                connection.buffer += more;
                continue;
            }
            if (!MayGoOn(connection))
                return;
            connection.lastActivity = NowMs();
            QByteArray line = connection.buffer.left(end);
            connection.buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > kMaxLineLength) {
                Drop(id);
                return;
            }
            const QString text = FromWire(line);
            // A browser's request: nothing it carries is run, nothing is answered.
            if (IsHttpLine(text)) {
                Drop(id);
                return;
            }
            eTrServerExecute(connection, text);
        }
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
            const bool queue = m_server->JoinOrQueueRescan(connection.id, connection.open, joined);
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
            // The waiting requests are bounded (the ones of closed connections count until they
            // are dropped): beyond the bound a request is refused at once and nothing of it is done.
            if (m_server->m_outstanding.load() >= LocalRequestServer::kMaxWaitingRequests) {
                Write(*connection, kTooManyWaiting);
                if (request.kind == LocalRequest::Kind::Confirmation)
                    AfterConfirmation(*connection, request.line);
                return;
            }
            ++connection->awaiting;
            request.connection = connection->id;
            request.open = connection->open;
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
        // A peer that has gone is no error: the request's work stays done.
        connection.socket->write(ToWire(reply));
    }

    LocalRequestServer* m_server;
    MainContext& m_main;
    std::vector<std::unique_ptr<QTcpServer>> m_listeners;
    std::map<quint64, Connection> m_connections;
    QTimer* m_sweep = nullptr;
    quint64 m_nextId = 1;
    std::atomic<bool> m_listening{false};
};

LocalRequestServer::LocalRequestServer(MainContext& main, QObject* parent) : QObject(parent), m_main(main)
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

void LocalRequestServer::DropAbandoned()
{
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        const bool abandoned =
            it->kind == LocalRequest::Kind::InvoiceRescan ? DropRescanIfAbandoned() : (!it->open || !it->open->load());
        if (!abandoned) {
            ++it;
            continue;
        }
        it = m_queue.erase(it);
        --m_outstanding;
        --m_main.pendingRequest;
    }
}

void LocalRequestServer::ReportForeignPeer(uid_t uid)
{
    if (std::find(m_foreignLogged.begin(), m_foreignLogged.end(), uid) != m_foreignLogged.end())
        return;
    m_foreignLogged.push_back(uid);
    WriteLog(m_main.Dm(), LogCategory::Error,
             QStringLiteral("Cerere locala refuzata: conexiune de la alt utilizator al calculatorului (uid %1)")
                 .arg(qulonglong(uid)));
}

void LocalRequestServer::RunNext()
{
    // Whatever the window is doing, requests nobody waits for any more go.
    DropAbandoned();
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
    return m_rescanQueued && std::any_of(m_rescanWaiters.begin(), m_rescanWaiters.end(),
                                         [connection](const RescanWaiter& w) { return w.connection == connection; });
}

bool LocalRequestServer::JoinOrQueueRescan(quint64 connection, const std::shared_ptr<const std::atomic<bool>>& open,
                                           bool& joined)
{
    std::lock_guard lock(m_rescanMutex);
    const bool queue = !m_rescanQueued;
    m_rescanQueued = true;
    joined = std::none_of(m_rescanWaiters.begin(), m_rescanWaiters.end(),
                          [connection](const RescanWaiter& w) { return w.connection == connection; });
    if (joined)
        m_rescanWaiters.push_back({connection, open});
    return queue;
}

std::vector<quint64> LocalRequestServer::BeginRescan()
{
    std::lock_guard lock(m_rescanMutex);
    m_rescanQueued = false;
    std::vector<quint64> waiting;
    for (const RescanWaiter& waiter : m_rescanWaiters)
        waiting.push_back(waiter.connection);
    m_rescanWaiters.clear();
    return waiting;
}

bool LocalRequestServer::DropRescanIfAbandoned()
{
    std::lock_guard lock(m_rescanMutex);
    if (std::any_of(m_rescanWaiters.begin(), m_rescanWaiters.end(),
                    [](const RescanWaiter& w) { return w.open && w.open->load(); }))
        return false;
    // A connection that asks from now on hands over a new one.
    m_rescanQueued = false;
    m_rescanWaiters.clear();
    return true;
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
