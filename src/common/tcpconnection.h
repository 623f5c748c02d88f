#pragma once

#include <atomic>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

// A blocking TCP client connection on plain sockets, for a thread that talks to a server on its
// own (the update check and the download). Every wait is bounded by the caller; the connect and
// the name lookup wait in short slices so that the application ending (or `stop`) ends them within
// a moment. What comes is kept until it is read, so what a peer sent before it closed can still be
// read. Writes never raise SIGPIPE.
class TcpConnection
{
public:
    TcpConnection() = default;
    // Closes at once (Abort).
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects to `host` (a name, an IPv4 or an IPv6 address) on `port`, trying its addresses in
    // the order the lookup gives them, each one that fails leading to the next, until `deadline`.
    // A lookup that does not end in time is left to finish on a thread of its own. False when no
    // connection was made (the application ending or `stop` included).
    bool Connect(const QString& host, quint16 port, QDeadlineTimer deadline, const std::atomic<bool>* stop = nullptr);
    // Connected, and the peer has neither closed its side nor broken the connection as far as seen.
    bool IsConnected() const { return m_fd >= 0 && !m_ended; }
    // Bytes that came and were not read yet.
    qint64 BytesAvailable() const { return m_unread.size() - m_readAt; }
    // Waits up to `ms` for bytes and keeps what came; true when bytes were added. The peer's close
    // is seen here.
    bool WaitForReadyRead(int ms);
    // Takes up to `max` of the unread bytes; never waits.
    QByteArray Read(qint64 max);
    // Hands as much of the bytes to the system as it takes, waiting up to `ms` for room when it
    // takes none at first; the count taken, -1 when the connection cannot take any (it broke).
    qint64 Write(const char* data, qint64 size, int ms);
    // Ends our side, waits up to `ms` for the peer to end its own (dropping what comes meanwhile;
    // the wait ends early when the application ends or `stop` is set), then closes. A server that
    // reads until we are done thus sees all we sent.
    void Close(int ms, const std::atomic<bool>* stop = nullptr);
    // Closes at once; unread bytes are dropped.
    void Abort();

private:
    // Moves what the system holds for us into the unread bytes; notes the peer's end.
    bool Fill();

    int m_fd = -1;
    bool m_ended = false; // the peer closed or the connection broke
    QByteArray m_unread;
    qsizetype m_readAt = 0; // bytes at the start of m_unread that were read already
};
