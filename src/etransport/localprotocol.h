#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The line protocol of the local request port: requests are lines ended by LF (a CR before the
// LF is dropped), replies lines ended by CR LF, both 7-bit ASCII.
namespace LocalRequestProtocol {

inline constexpr int kMaxLineLength = 16384;
inline const QString kConfirmation = QStringLiteral("Confirmare:");
inline const QString kFileRequest = QStringLiteral("Pentru:");
inline const QString kInvoiceRescan = QStringLiteral("Notificare_eFactura");
inline const QString kWhoFor = QStringLiteral("pentru cine?");
inline const QString kBadParameters = QStringLiteral("err:Parametrii incorecti");
inline const QString kNoOperation = QStringLiteral("Eroare operatiune!!!");
// The answer to a request that finds too many others waiting: nothing of it is done.
inline const QString kTooManyWaiting = QStringLiteral("err:Prea multe cereri in asteptare, reincercati mai tarziu!");
// The answer to a connection that finds every place taken, before it is closed.
inline const QString kTooManyConnections =
    QStringLiteral("err:Prea multe conexiuni deschise, inchideti-le pe cele terminate si reincercati!");

// The fields of a confirmation line after "Confirmare:": a list delimited by "~" in which a field
// may be quoted with '"' (a doubled quote stands for one; "~" and blanks inside belong to it);
// outside quotes every character up to the space ends a field and is skipped before one; a
// final "~" gives an empty last field; a NUL ends the text.
QStringList SplitConfirmationFields(const QString& text);

// The line breaks of a file request's reply: every LF becomes "~n~", then every CR "~r~".
QString EscapeLineBreaks(const QString& reply);

// Whether a line is an HTTP request line or a header a browser sends: what a web page makes a
// browser send to the port is never a request of this protocol.
bool IsHttpLine(const QString& line);

// A received line as text: every byte outside 7-bit ASCII reads as "?".
QString FromWire(const QByteArray& line);
// A reply as sent: every character outside 7-bit ASCII becomes "?", then CR LF.
QByteArray ToWire(const QString& reply);

} // namespace LocalRequestProtocol
