#include "update/hostprobe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QDeadlineTimer>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/tcpconnection.h"

namespace {
constexpr quint16 kSequence = 1;
// The payload of the usual echo clients; its content does not matter to the host.
constexpr char kPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool ResolveIPv4(const QString& host, sockaddr_in& out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    std::memcpy(&out, found->ai_addr, sizeof out);
    ::freeaddrinfo(found);
    return true;
}
} // namespace

int IcmpEcho(const QString& host, int timeoutMs)
{
    // A datagram ICMP socket: the kernel fills in the identifier and the checksum and hands back
    // only the replies to this socket.
    const Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (fd.get() < 0)
        return -1;
    QDeadlineTimer deadline(timeoutMs);
    sockaddr_in target{};
    if (!ResolveIPv4(host, target))
        return 0;

    unsigned char packet[sizeof(icmphdr) + sizeof kPayload - 1] = {};
    auto* header = reinterpret_cast<icmphdr*>(packet);
    header->type = ICMP_ECHO;
    header->un.echo.sequence = htons(kSequence);
    std::memcpy(packet + sizeof(icmphdr), kPayload, sizeof kPayload - 1);
    if (::sendto(fd.get(), packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0)
        return 0;

    unsigned char reply[1500];
    while (!deadline.hasExpired()) {
        pollfd wait{fd.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t size = ::recv(fd.get(), reply, sizeof reply, 0);
        if (size < ssize_t(sizeof(icmphdr)))
            continue;
        const auto* answer = reinterpret_cast<const icmphdr*>(reply);
        if (answer->type == ICMP_ECHOREPLY && ntohs(answer->un.echo.sequence) == kSequence)
            return int(size);
    }
    return 0;
}

bool TcpAnswers(const QString& host, quint16 port, int timeoutMs)
{
    // Closed at once when it goes out of scope.
    TcpConnection connection;
    return connection.Connect(host, port, QDeadlineTimer(timeoutMs));
}

bool ProbeUpdateHost(const QString& host, quint16 port, int timeoutMs)
{
    const int echo = IcmpEcho(host, timeoutMs);
    if (echo >= 0)
        return echo > 0;
    return TcpAnswers(host, port, timeoutMs);
}
