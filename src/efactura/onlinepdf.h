#pragma once

#include <QByteArray>
#include <QString>

struct MainContext;

// The authority's XML-to-PDF service: the second way to a PDF of an invoice, after the offline
// converter. The PDF is written beside the XML (PdfPathFor) and reused from then on.

// The text of every failed conversion; the reason is in the log.
inline const QString kOnlinePdfFailedText = QStringLiteral("Eroare transformare factura!!!");

// The service path for a type code: credit notes ("381") go to FCN, everything else to FACT1.
// Always the production path, whatever environment the program works in.
QString OnlinePdfServicePath(const QString& typeCode);

// A reply is a PDF when it came with a 2xx status and its body is a whole PDF (IsWholePdfBytes).
bool IsPdfReply(long httpStatus, const QByteArray& body);

// Converts one invoice: the PDF path when a whole PDF lies beside the XML at the end (one already
// there is returned without a request); when a due token refresh failed, "Eroare reinoire Token"
// with the reason and where to act (TokenRefreshRefusalText); else
// kOnlinePdfFailedText. With an OAuth access token the conversion goes to the API host with it;
// without one to the route the authority publishes on the web-service host, with no credentials.
// The PDF is written whole or not at all (PlacePdf): it replaces a file there that is no whole
// PDF, never a whole one.
QString ConvertXmlToPdfOnline(MainContext& main, const QString& xmlPath);
