#pragma once

#include <optional>

#include <sys/types.h>

#include <QByteArray>
#include <QHostAddress>

// One end of a TCP connection.
struct TcpEndpoint
{
    QHostAddress address;
    quint16 port = 0;
};

// The account (uid) that owns the other program's end of a connection this program accepted on
// this machine: the live socket whose own end is `peer` and whose other end is `local`, as the
// kernel knows it. nullopt when there is none: the peer has closed its end (a socket that
// lingers after its program let go of it belongs to nobody) or the kernel cannot be asked.
std::optional<uid_t> TcpPeerOwner(const TcpEndpoint& peer, const TcpEndpoint& local);

// The same, read from the text of the kernel's TCP table (/proc/net/tcp, or /proc/net/tcp6 for
// IPv6 ends).
std::optional<uid_t> TcpPeerOwnerInTable(const QByteArray& table, const TcpEndpoint& peer, const TcpEndpoint& local);
