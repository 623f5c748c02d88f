#include "etransport/peerowner.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QByteArrayList>
#include <QStringList>

namespace {

// The kernel's state number of a listening socket.
constexpr unsigned char kTcpListen = 10;

// An end as an address family and its bytes in network order; an IPv4 address written as IPv6
// (::ffff:a.b.c.d) counts as IPv4, as the kernel keeps it.
struct RawEndpoint
{
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};
    int size = 0;
    quint16 port = 0;
};

// The first 12 bytes of an IPv4 address written as IPv6.
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

RawEndpoint Raw(const TcpEndpoint& end)
{
    RawEndpoint raw;
    raw.port = end.port;
    const bool mapped =
        end.family == AF_INET6 && std::memcmp(end.address.data(), kMappedPrefix, sizeof kMappedPrefix) == 0;
    if (end.family == AF_INET || mapped) {
        raw.family = AF_INET;
        raw.size = 4;
        std::memcpy(raw.bytes, end.address.data() + (mapped ? sizeof kMappedPrefix : 0), 4);
    } else if (end.family == AF_INET6) {
        raw.family = AF_INET6;
        raw.size = 16;
        std::memcpy(raw.bytes, end.address.data(), 16);
    }
    return raw;
}

// An IPv4 end as an IPv6 socket holds it: ::ffff:a.b.c.d.
RawEndpoint Mapped(const RawEndpoint& v4)
{
    RawEndpoint mapped;
    mapped.family = AF_INET6;
    mapped.size = 16;
    mapped.port = v4.port;
    std::memcpy(mapped.bytes, kMappedPrefix, sizeof kMappedPrefix);
    std::memcpy(mapped.bytes + sizeof kMappedPrefix, v4.bytes, 4);
    return mapped;
}

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// An end as the TCP table writes it: each 32-bit word of the address as the machine holds it,
// in hexadecimal, then ":" and the port.
QByteArray TableText(const RawEndpoint& end)
{
    QByteArray text;
    for (int i = 0; i < end.size; i += 4) {
        quint32 word = 0;
        std::memcpy(&word, end.bytes + i, 4);
        text += QByteArray::number(word, 16).rightJustified(8, '0');
    }
    return (text + ':' + QByteArray::number(end.port, 16).rightJustified(4, '0')).toUpper();
}

enum class Asked
{
    Found,
    NotFound,
    Unavailable, // the kernel could not be asked this way
};

// Asks the kernel for the one socket with these ends (sock_diag): a lookup by its four parts,
// however many sockets the machine has.
Asked AskKernel(const RawEndpoint& peer, const RawEndpoint& local, uid_t& owner, QString& failure)
{
    const auto unavailable = [&failure](int error) {
        failure = SystemError(error);
        return Asked::Unavailable;
    };
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return unavailable(errno);
    // The kernel answers at once; a second is never waited for more.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request = {};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = quint8(peer.family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(peer.port);
    request.body.id.idiag_dport = htons(local.port);
    std::memcpy(request.body.id.idiag_src, peer.bytes, size_t(peer.size));
    std::memcpy(request.body.id.idiag_dst, local.bytes, size_t(local.size));
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        const int error = errno;
        ::close(fd);
        return unavailable(error);
    }
    alignas(nlmsghdr) char buffer[8192];
    ssize_t received;
    do
        received = ::recv(fd, buffer, sizeof buffer, 0);
    while (received < 0 && errno == EINTR);
    const int receiveError = errno;
    ::close(fd);
    if (received <= 0)
        return unavailable(received < 0 ? receiveError : EPROTO);

    int length = int(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            return error->error == -ENOENT ? Asked::NotFound : unavailable(-error->error);
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The socket asked for, held by a program (one that lingers after its close has no inode).
        if (socket->idiag_state == kTcpListen || ntohs(socket->id.idiag_sport) != peer.port ||
            ntohs(socket->id.idiag_dport) != local.port || socket->idiag_inode == 0)
            return Asked::NotFound;
        owner = socket->idiag_uid;
        return Asked::Found;
    }
    return unavailable(EPROTO);
}

// The whole text of a kernel table; false with `error` set when it cannot be read.
bool ReadTable(const char* path, QByteArray& table, int& error)
{
    table.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    char buffer[65536];
    ssize_t read;
    while ((read = ::read(fd, buffer, sizeof buffer)) > 0 || (read < 0 && errno == EINTR)) {
        if (read > 0)
            table.append(buffer, read);
    }
    error = read < 0 ? errno : 0;
    ::close(fd);
    return read == 0;
}

} // namespace

std::optional<TcpEndpoint> TcpEndpoint::FromSocketAddress(const sockaddr_storage& socketAddress)
{
    TcpEndpoint end;
    end.family = socketAddress.ss_family;
    if (socketAddress.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(socketAddress);
        std::memcpy(end.address.data(), &v4.sin_addr, sizeof v4.sin_addr);
        end.port = ntohs(v4.sin_port);
    } else if (socketAddress.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(socketAddress);
        std::memcpy(end.address.data(), &v6.sin6_addr, sizeof v6.sin6_addr);
        end.port = ntohs(v6.sin6_port);
    } else {
        return std::nullopt;
    }
    return end;
}

std::optional<uid_t> TcpPeerOwnerInTable(const QByteArray& table, const TcpEndpoint& peer, const TcpEndpoint& local)
{
    const RawEndpoint peerRaw = Raw(peer), localRaw = Raw(local);
    if (peerRaw.family == AF_UNSPEC || peerRaw.family != localRaw.family)
        return std::nullopt;
    const QByteArray peerText = TableText(peerRaw), localText = TableText(localRaw);
    // The IPv6 table writes an IPv4 end of an IPv6 socket in its mapped form.
    const bool v4 = peerRaw.family == AF_INET;
    const QByteArray peerMapped = v4 ? TableText(Mapped(peerRaw)) : QByteArray();
    const QByteArray localMapped = v4 ? TableText(Mapped(localRaw)) : QByteArray();
    // "sl local remote st tx:rx tr:when retrnsmt uid timeout inode ..."
    for (const QByteArray& line : table.split('\n')) {
        const QByteArrayList columns = line.simplified().split(' ');
        if (columns.size() < 10)
            continue;
        const QByteArray ownEnd = columns.at(1).toUpper(), otherEnd = columns.at(2).toUpper();
        if (!(ownEnd == peerText && otherEnd == localText) && !(v4 && ownEnd == peerMapped && otherEnd == localMapped))
            continue;
        bool uidOk = false, inodeOk = false;
        const qulonglong uid = columns.at(7).toULongLong(&uidOk);
        const qulonglong inode = columns.at(9).toULongLong(&inodeOk);
        if (!uidOk || !inodeOk || inode == 0 || columns.at(3) == "0A")
            return std::nullopt;
        return uid_t(uid);
    }
    return std::nullopt;
}

PeerOwner LookUpTcpPeerOwnerInTables(const TcpEndpoint& peer, const TcpEndpoint& local)
{
    PeerOwner result;
    const RawEndpoint peerRaw = Raw(peer), localRaw = Raw(local);
    if (peerRaw.family == AF_UNSPEC || peerRaw.family != localRaw.family) {
        result.outcome = PeerOwner::Outcome::Gone;
        return result;
    }
    // An IPv4 end may belong to either kind of socket; an IPv6 one only to an IPv6 socket.
    std::vector<const char*> tables;
    if (peerRaw.family == AF_INET)
        tables.push_back("/proc/net/tcp");
    tables.push_back("/proc/net/tcp6");
    QStringList failures;
    int read = 0;
    for (const char* path : tables) {
        QByteArray table;
        int error = 0;
        if (!ReadTable(path, table, error)) {
            // A kernel without IPv6 has no IPv6 table, and no IPv6 socket either.
            if (error == ENOENT && read > 0)
                continue;
            failures << QString::fromLatin1(path) + QStringLiteral(": ") + SystemError(error);
            continue;
        }
        ++read;
        if (const std::optional<uid_t> owner = TcpPeerOwnerInTable(table, peer, local)) {
            result.outcome = PeerOwner::Outcome::Found;
            result.uid = *owner;
            return result;
        }
    }
    if (read == 0 || !failures.isEmpty()) {
        result.outcome = PeerOwner::Outcome::Unknown;
        result.failure = failures.join(QStringLiteral("; "));
        return result;
    }
    result.outcome = PeerOwner::Outcome::Gone;
    return result;
}

PeerOwner LookUpTcpPeerOwner(const TcpEndpoint& peer, const TcpEndpoint& local)
{
    PeerOwner result;
    const RawEndpoint peerRaw = Raw(peer), localRaw = Raw(local);
    if (peerRaw.family == AF_UNSPEC || peerRaw.family != localRaw.family) {
        result.outcome = PeerOwner::Outcome::Gone;
        return result;
    }
    QString kernelFailure;
    switch (AskKernel(peerRaw, localRaw, result.uid, kernelFailure)) {
    case Asked::Found:
        result.outcome = PeerOwner::Outcome::Found;
        return result;
    case Asked::NotFound:
        result.outcome = PeerOwner::Outcome::Gone;
        return result;
    case Asked::Unavailable:
        break;
    }
    // Without the socket diagnostics (a kernel built without them, a sandbox): the tables.
    result = LookUpTcpPeerOwnerInTables(peer, local);
    if (result.outcome == PeerOwner::Outcome::Unknown)
        result.failure = QStringLiteral("sock_diag: ") + kernelFailure + QStringLiteral("; ") + result.failure;
    return result;
}
