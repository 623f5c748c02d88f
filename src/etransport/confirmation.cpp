#include "etransport/confirmation.h"

#include "common/define.h"

QByteArray ConfirmationXml(const QString& cif, const QString& uit, const QString& type, const QString& version)
{
    const QString ns = version == QLatin1String("2") ? QStringLiteral("mfp:anaf:dgti:eTransport:declaratie:v2")
                                                     : QStringLiteral("mfp:anaf:dgti:eTransport:declaratie:v1");
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") +
        QStringLiteral("<eTransport xmlns=\"%1\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xsi:schemaLocation=\"%1\" codDeclarant=\"%2\">\r\n")
            .arg(ns, EscapeXmlText(cif)) +
        QStringLiteral("<confirmare uit=\"%1\" tipConfirmare=\"%2\"/>\r\n")
            .arg(EscapeXmlText(uit), EscapeXmlText(type)) +
        QStringLiteral("</eTransport>\r\n");
    return text.toUtf8();
}
