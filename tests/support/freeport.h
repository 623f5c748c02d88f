#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A local TCP port nobody listens on now, for a server a test starts.
inline quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
