#include "efactura/onlinepdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "anaf/authoritycall.h"
#include "anaf/maincontext.h"
#include "efactura/invoiceparser.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "tools/invoicetools.h"

namespace {

const QString kRefreshFailed = QStringLiteral("Eroare reinoire Token");

void LogConversionError(Tdm& dm, const QString& text)
{
    WriteLog(dm, LogCategory::ErrorUnlisted, text);
}

} // namespace

QString OnlinePdfServicePath(const QString& typeCode)
{
    return typeCode == QLatin1String("381") ? QStringLiteral("/FCTEL/rest/transformare/FCN/DA")
                                            : QStringLiteral("/FCTEL/rest/transformare/FACT1/DA");
}

bool IsPdfReply(long httpStatus, const QByteArray& body)
{
    return httpStatus >= 200 && httpStatus < 300 && IsWholePdfBytes(body);
}

QString ConvertXmlToPdfOnline(MainContext& main, const QString& xmlPath)
{
    Tdm& dm = main.Dm();
    const QString pdf = PdfPathFor(xmlPath);
    if (IsWholePdf(pdf))
        return pdf;

    // A summary that cannot be read leaves the invoice path.
    const _ret_fact summary = ParseInvoiceXml(dm, xmlPath);
    AuthorityRequest request(CallLimit::kOnlinePdf);
    request.kind = AuthorityRequest::Kind::PostFile;
    request.file = xmlPath;
    request.environment = QStringLiteral("prod");
    // With an access token the API host's route; without one the same conversion, which the
    // authority publishes on the web-service host for everyone, with no credentials at all (the
    // token's certificate is not needed for it and is not opened).
    request.withoutCredentials = dm.AccessToken.trimmed().isEmpty();
    request.servicePath = OnlinePdfServicePath(summary.ok ? summary.cod : QString());
    request.contentType = "text/plain";
    request.progressText = QStringLiteral("Incarc XML ") + xmlPath + QStringLiteral(" pentru transformare");

    AuthorityReply reply;
    const QString result = AuthorityCall(main, request, &reply);
    if (result.startsWith(kRefreshFailed) && !reply.sent) {
        ShowStatus(dm, QString());
        return result;
    }
    if (reply.sent && reply.transportOk) {
        if (IsPdfReply(reply.httpStatus, reply.body)) {
            // Never half a PDF beside the invoice.
            QString error;
            if (!PlacePdf(pdf, reply.body, error))
                LogConversionError(dm, QStringLiteral("Eroare salvare fisier pdf :") + error);
        } else if (reply.body.startsWith("%PDF-")) {
            LogConversionError(dm, QStringLiteral("Raspunsul transformarii este un PDF incomplet sau deteriorat (HTTP "
                                                  "%1, %2 octeti)")
                                       .arg(reply.httpStatus)
                                       .arg(reply.body.size()));
        } else {
            LogConversionError(
                dm, QStringLiteral("Raspunsul transformarii nu este un PDF (HTTP %1): ").arg(reply.httpStatus) +
                        QString::fromUtf8(reply.body.left(300)));
        }
    } else if (!ResultText::IsOk(result)) {
        LogConversionError(dm, result);
    }
    ShowStatus(dm, QString());
    return IsWholePdf(pdf) ? pdf : kOnlinePdfFailedText;
}
