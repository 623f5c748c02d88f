#include "common/tcpconnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QUrl>

#include "common/appstate.h"

namespace {
// Short enough that the ending flag and `stop` are seen promptly, long enough not to spin.
constexpr int kWaitSliceMs = 100;
// What one read from the system may take, and what one Fill gathers at most.
constexpr qsizetype kPiece = 64 * 1024;
constexpr qint64 kFillLimit = 1024 * 1024;

using Addresses = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

bool Stopped(const std::atomic<bool>* stop)
{
    return AppState::ApplicationEnding.load() || (stop && stop->load());
}

int SliceMs(QDeadlineTimer deadline)
{
    return deadline.isForever() ? kWaitSliceMs : int(std::clamp<qint64>(deadline.remainingTime(), 0, kWaitSliceMs));
}

// A lookup shared by the thread that runs it and the caller, who may stop waiting for it: the last
// of the two to let go frees it, and the thread frees an answer that nobody waits for any more.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    addrinfo* found = nullptr;
};

// The addresses of `host`. An address given as such is taken at once; a name is looked up on a
// thread of its own (getaddrinfo cannot be interrupted), waited for in slices.
Addresses Resolve(const QString& host, quint16 port, QDeadlineTimer deadline, const std::atomic<bool>* stop)
{
    Addresses none(nullptr, &::freeaddrinfo);
    const QByteArray service = QByteArray::number(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) == 0)
        return Addresses(found, &::freeaddrinfo);

    // Names travel in their ASCII form, as every resolver expects them.
    const QByteArray name = QUrl::toAce(host);
    if (name.isEmpty())
        return none;
    // Addresses only of the families this machine has, as Qt's own lookup asks.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    const auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, name, service, hints] {
            addrinfo* answer = nullptr;
            if (::getaddrinfo(name.constData(), service.constData(), &hints, &answer) != 0)
                answer = nullptr;
            const std::lock_guard lock(lookup->mutex);
            if (lookup->abandoned) {
                if (answer)
                    ::freeaddrinfo(answer);
                return;
            }
            lookup->found = answer;
            lookup->finished = true;
            lookup->done.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return none;
    }
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished) {
        if (Stopped(stop) || deadline.hasExpired()) {
            lookup->abandoned = true;
            return none;
        }
        lookup->done.wait_for(lock, std::chrono::milliseconds(SliceMs(deadline)));
    }
    return Addresses(lookup->found, &::freeaddrinfo);
}

// Connects the non-blocking socket `fd` to `address`, waiting in slices.
bool ConnectSocket(int fd, const addrinfo& address, QDeadlineTimer deadline, const std::atomic<bool>* stop)
{
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return true;
    // Interrupted, the connection goes on being made just the same.
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    while (!Stopped(stop) && !deadline.hasExpired()) {
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, SliceMs(deadline));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    return false;
}
} // namespace

TcpConnection::~TcpConnection()
{
    Abort();
}

bool TcpConnection::Connect(const QString& host, quint16 port, QDeadlineTimer deadline, const std::atomic<bool>* stop)
{
    Abort();
    if (host.isEmpty() || Stopped(stop))
        return false;
    const Addresses addresses = Resolve(host, port, deadline, stop);
    for (const addrinfo* address = addresses.get(); address && !Stopped(stop) && !deadline.hasExpired();
         address = address->ai_next) {
        const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        if (ConnectSocket(fd, *address, deadline, stop)) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
    }
    return false;
}

bool TcpConnection::Fill()
{
    if (!IsConnected())
        return false;
    // The bytes read already go before the buffer grows.
    if (m_readAt > 0) {
        m_unread.remove(0, m_readAt);
        m_readAt = 0;
    }
    qint64 added = 0;
    while (added < kFillLimit) {
        const qsizetype at = m_unread.size();
        m_unread.resize(at + kPiece);
        const ssize_t count = ::recv(m_fd, m_unread.data() + at, size_t(kPiece), MSG_DONTWAIT);
        const int error = errno;
        m_unread.resize(at + std::max<qsizetype>(count, 0));
        if (count > 0) {
            added += count;
            continue;
        }
        if (count < 0 && error == EINTR)
            continue;
        // Nothing more for now, the peer's end (0), or a broken connection.
        if (count == 0 || (error != EAGAIN && error != EWOULDBLOCK))
            m_ended = true;
        break;
    }
    return added > 0;
}

bool TcpConnection::WaitForReadyRead(int ms)
{
    if (!IsConnected())
        return false;
    pollfd wait{m_fd, POLLIN, 0};
    if (::poll(&wait, 1, std::max(ms, 0)) <= 0)
        return false;
    return Fill();
}

QByteArray TcpConnection::Read(qint64 max)
{
    const qsizetype count = qsizetype(std::clamp<qint64>(max, 0, BytesAvailable()));
    const QByteArray bytes = m_unread.mid(m_readAt, count);
    m_readAt += count;
    return bytes;
}

qint64 TcpConnection::Write(const char* data, qint64 size, int ms)
{
    if (!IsConnected())
        return -1;
    for (bool waited = false;;) {
        const ssize_t count = ::send(m_fd, data, size_t(std::max<qint64>(size, 0)), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count >= 0)
            return count;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_ended = true;
            return -1;
        }
        if (waited)
            return 0;
        pollfd wait{m_fd, POLLOUT, 0};
        if (::poll(&wait, 1, std::max(ms, 0)) <= 0)
            return 0;
        waited = true;
    }
}

void TcpConnection::Close(int ms, const std::atomic<bool>* stop)
{
    if (m_fd >= 0 && !m_ended && ::shutdown(m_fd, SHUT_WR) == 0) {
        const QDeadlineTimer limit(ms);
        while (!m_ended && !Stopped(stop) && !limit.hasExpired()) {
            WaitForReadyRead(SliceMs(limit));
            m_unread.clear();
            m_readAt = 0;
        }
    }
    Abort();
}

void TcpConnection::Abort()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_ended = false;
    m_unread.clear();
    m_readAt = 0;
}
