#pragma once

#include <array>
#include <optional>

#include <sys/socket.h>
#include <sys/types.h>

#include <QByteArray>
#include <QString>

// One end of a TCP connection: an IPv4 or IPv6 address, its bytes in network order, and a port.
// An IPv4 address an IPv6 socket holds (::ffff:a.b.c.d) may stand in either form.
struct TcpEndpoint
{
    sa_family_t family = AF_UNSPEC; // AF_INET (the first 4 bytes of `address`) or AF_INET6; else no address
    std::array<unsigned char, 16> address = {};
    quint16 port = 0;

    // The end a socket address names (as getpeername and getsockname give it); none unless it is
    // an IPv4 or IPv6 one.
    static std::optional<TcpEndpoint> FromSocketAddress(const sockaddr_storage& socketAddress);
};

// Who holds the other program's end of a connection this program accepted on this machine.
struct PeerOwner
{
    enum class Outcome
    {
        Found,   // `uid` holds it
        Gone,    // no program holds it any more: it closed its end (a socket that lingers after its
                 // program let go of it belongs to nobody)
        Unknown, // the kernel could not be asked; `failure` says which lookups failed and why
    };
    Outcome outcome = Outcome::Unknown;
    uid_t uid = 0;
    QString failure;
};

// The owner of the live socket whose own end is `peer` and whose other end is `local`: asked of
// the kernel's socket diagnostics, else read from its TCP tables.
PeerOwner LookUpTcpPeerOwner(const TcpEndpoint& peer, const TcpEndpoint& local);

// The same from the TCP tables alone (/proc/net/tcp and /proc/net/tcp6): the way that is left
// where the socket diagnostics are missing. An IPv4 end is looked for in both tables, since a
// program's IPv6 socket that reached an IPv4 address (::ffff:a.b.c.d) is listed in the IPv6 one.
PeerOwner LookUpTcpPeerOwnerInTables(const TcpEndpoint& peer, const TcpEndpoint& local);

// The owner as one table's text gives it (an IPv4 end also matches its IPv6 form there);
// nullopt when the table lists no live socket with these ends.
std::optional<uid_t> TcpPeerOwnerInTable(const QByteArray& table, const TcpEndpoint& peer, const TcpEndpoint& local);
