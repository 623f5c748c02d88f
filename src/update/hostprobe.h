#pragma once

#include <functional>

#include <QString>

// Whether an update host answers, asked before any connection is made. No protocol bytes travel.
using HostProbe = std::function<bool(const QString& host, quint16 port, int timeoutMs)>;

// An ICMP echo (IPv4) where this process may send one, else a TCP connection to the update
// port (closed at once), each within `timeoutMs`.
bool ProbeUpdateHost(const QString& host, quint16 port, int timeoutMs);

// Bytes of the ICMP echo reply that came from the host within the limit, 0 when none came, -1
// when this process may not send echoes (the system allows unprivileged ping sockets only to the
// groups in net.ipv4.ping_group_range).
int IcmpEcho(const QString& host, int timeoutMs);
// Whether a TCP connection to the host and port is made within the limit.
bool TcpAnswers(const QString& host, quint16 port, int timeoutMs);
