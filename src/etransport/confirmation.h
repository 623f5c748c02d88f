#pragma once

#include <QByteArray>
#include <QString>

// The confirmation of a transport notification as the system writes it: four lines, each ended
// by CR LF, no byte-order mark. The namespaces are those of version 2 when `version` is exactly
// "2", else those of version 1; the three values are XML-escaped.
QByteArray ConfirmationXml(const QString& cif, const QString& uit, const QString& type, const QString& version);
