#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "etransport/peerowner.h"
#include "etransport/refusallog.h"

struct MainContext;
class QThread;
class LocalRequestIo;

// One request that needs the window thread.
struct LocalRequest
{
    enum class Kind
    {
        Confirmation, // the five fields of a "Confirmare:" line
        File,         // the path of a "Pentru:" line
        InvoiceRescan // "Notificare_eFactura"
    };
    Kind kind = Kind::File;
    quint64 connection = 0;
    QString line;
    QStringList fields;
    QString path;
};

// The window-thread work of the requests; by default the system's own operations.
struct LocalRequestWork
{
    // SendTransportConfirmation with the five fields.
    std::function<QString(MainContext&, const QStringList&)> confirm;
    // Imports the file into the list of `tip` (0..3) and uploads it: the reply ("CUIT:..." or "err:...").
    std::function<QString(MainContext&, int tip, const QString& path)> importAndUpload;
    // The e-Factura folder rescan.
    std::function<void(MainContext&)> rescan;
};

// The local request server `eTrServer` on 127.0.0.1 and ::1: other programs of this machine hand
// over e-Transport declarations and confirmations and ask for an e-Factura rescan (see
// localprotocol.h for the lines). Connections are read and answered on a thread of their own;
// what a request does (import, upload, confirmation, rescan, the busy state) runs on the window
// thread, one request at a time over all connections, and only while the system is not busy.
// Each connection's lines are handled in order: the next line waits until the request of the one
// before has run. Rescans merge: a line asking for one while a rescan waits to begin (from any
// connection) waits for that one. While a request waits or runs, MainContext::pendingRequest is
// not 0, so that the long batch loops stop at their next row.
// A whole line is a request, whatever its peer does next: one that closes or half-closes its end
// (`printf ... | nc -N`) still has it carried out, and reads its reply while its end reads; a
// reply nobody reads any more is dropped. A connection lives until its peer closes it; beyond
// kMaxConnections open ones a new one is refused with a reply that says so, and beyond
// kMaxWaitingRequests waiting requests a new request is refused at once.
// Only programs of this program's own user are served: a connection from another account, or
// from a program that cannot be told (it closed before it was taken in, or the kernel cannot be
// asked), is closed unanswered. So is one that speaks HTTP (a web page reaching the port through a
// browser), before any of its lines does anything. Why a connection was refused is logged for each
// account or reason (and for the refusals beyond kMaxConnections) as RefusalLog tells: the first
// refusal of an episode, and its count when it ends (an hour after its last refusal, or when the
// server goes).
class LocalRequestServer : public QObject
{
    Q_OBJECT
public:
    // Connections open at once, those whose requests wait included.
    static constexpr int kMaxConnections = 256;
    static constexpr int kMaxWaitingRequests = 200;
    static constexpr int kPollMs = 50;
    // How long the refusals of one reason follow its log row in silence (counted).
    static constexpr qint64 kRefusalRowEveryMs = RefusalLog::kRowEveryMs;

    explicit LocalRequestServer(MainContext& main, QObject* parent = nullptr);
    ~LocalRequestServer() override;

    // Listens on the loopback addresses; true when at least one of them listens.
    bool Listen(quint16 port);
    void Close();
    bool IsListening() const;

    // The pending kind (the component's Tag): 0 none, 1..4 the announced declaration kind
    // (`avize`.`tip` + 1), 100 a rescan within its own request. Shared by every connection.
    int Tag() const { return m_tag.load(); }

    void SetWork(LocalRequestWork work) { m_work = std::move(work); }

    // Who holds the other end of a new connection; by default the kernel's answer. Called on the
    // connection thread; set before Listen.
    using OwnerLookup = std::function<PeerOwner(const TcpEndpoint& peer, const TcpEndpoint& local)>;
    void SetOwnerLookup(OwnerLookup lookup);

Q_SIGNALS:
    // Requests wait and were looked at, but the window is busy or at work: they were held back.
    void RequestsHeld();

private:
    friend class LocalRequestIo;
    void Enqueue(const LocalRequest& request);
    void RunNext();
    // A connection was refused (window thread).
    void ReportRefusal(const QString& reason, const QString& text);
    // The rescan handed to the window thread and not yet begun, shared with the connection
    // thread. Whether `connection` waits for it:
    bool RescanQueuedFor(quint64 connection);
    // Adds `connection` to the waiting rescan; true when none waits and a new one must be handed over.
    bool JoinOrQueueRescan(quint64 connection, bool& joined);
    // The connections that waited for the rescan that begins now.
    std::vector<quint64> BeginRescan();
    QStringList Run(const LocalRequest& request);
    QString RunFile(const QString& path);

    MainContext& m_main;
    LocalRequestWork m_work;
    std::atomic<int> m_tag{0};
    std::atomic<int> m_outstanding{0}; // requests handed over and not yet run
    std::deque<LocalRequest> m_queue;
    std::mutex m_rescanMutex;
    bool m_rescanQueued = false;
    std::vector<quint64> m_rescanWaiters;
    std::vector<quint64> m_rescanBegun; // window thread: the waiters of the rescan that runs
    RefusalLog m_refusals;              // window thread
    QTimer m_poll;
    bool m_running = false;
    QThread* m_thread = nullptr;
    LocalRequestIo* m_io = nullptr;
};

// The default work of a file request: import into the list of `tip` and upload the row.
QString ImportAndUploadDeclaration(MainContext& main, int tip, const QString& path);
