/*
 * Builds small e-Transport declarations for tests as UTF-8 XML bytes. Root wraps an inner fragment
 * in the eTransport element with the versioned namespace and the declarant code. NotificationBody
 * writes a notification with fixed goods, an optional partner and correction, and the transport
 * and document data. Notification, Correction, Deletion and VehicleChange pass their pieces
 * through Root, with declarant RO12345678 and version 2 unless told otherwise.
 */
#pragma once

#include <QByteArray>
#include <QString>

// Small e-Transport declarations as the authority's schema writes them (v1 or v2 namespace).
namespace TransportXml {

inline QString Namespace(int version)
{
    // For example, version 1 gives "mfp:anaf:dgti:eTransport:declaratie:v1".
    return QStringLiteral("mfp:anaf:dgti:eTransport:declaratie:v%1").arg(version);
}

inline QByteArray Root(const QString& declarant, const QString& inner, int version = 2)
{
    // Nothing is escaped: declarant and inner go in as they are, inner right before the closing
    // tag. The three-argument arg fills all markers in one pass, so a % in them is not substituted
    // again.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<eTransport xmlns=\"%1\" codDeclarant=\"%2\" "
                          "refDeclarant=\"ref\">\n%3</eTransport>\n")
        .arg(Namespace(version), declarant, inner)
        .toUtf8();
}

// The body of a notification: partner, transport data and the document; `correctionUit` makes it
// a correction of that UIT.
inline QString NotificationBody(const QString& number, const QString& partner = QStringLiteral("RO87654321"),
                                const QString& transport = QStringLiteral(
                                    "codTaraOrgTransport=\"RO\" codOrgTransport=\"11223344\" nrVehicul=\"B12ABC\""),
                                const QString& correctionUit = QString(), const QString& date = "2024-03-15")
{
    QString body = QStringLiteral("<notificare codTipOperatiune=\"30\">\n");
    // A null correctionUit leaves out the correction element, while an empty non-null string still
    // writes one with an empty uit.
    if (!correctionUit.isNull())
        body += QStringLiteral("<corectie uit=\"%1\"/>\n").arg(correctionUit);
    body += QStringLiteral("<bunuriTransportate codScopOperatiune=\"101\" codTarifar=\"22030001\" "
                           "denumireMarfa=\"Bere\" cantitate=\"100\" codUnitateMasura=\"KGM\" greutateNeta=\"600\" "
                           "greutateBruta=\"650\" valoareLeiFaraTva=\"12000\"/>\n");
    // Likewise, a null partner leaves out the trading partner element.
    if (!partner.isNull())
        body += QStringLiteral("<partenerComercial codTara=\"RO\" cod=\"%1\" denumire=\"Client SRL\"/>\n").arg(partner);
    // transport is inserted as raw attributes, and the one date serves as both the transport date
    // and the document date.
    body += QStringLiteral("<dateTransport %1 dataTransport=\"%2\"/>\n").arg(transport, date);
    body += QStringLiteral("<documenteTransport tipDocument=\"30\" numarDocument=\"%1\" dataDocument=\"%2\"/>\n")
                .arg(number, date);
    body += QStringLiteral("</notificare>\n");
    return body;
}

inline QByteArray Notification(const QString& number, const QString& declarant = QStringLiteral("RO12345678"),
                               int version = 2)
{
    return Root(declarant, NotificationBody(number), version);
}

inline QByteArray Correction(const QString& number, const QString& uit,
                             const QString& declarant = QStringLiteral("RO12345678"), int version = 2)
{
    // The correction's transport data has no vehicle number; partner and date keep their defaults.
    return Root(declarant,
                NotificationBody(number, QStringLiteral("RO87654321"),
                                 QStringLiteral("codTaraOrgTransport=\"RO\" codOrgTransport=\"11223344\""), uit),
                version);
}

inline QByteArray Deletion(const QString& uit, const QString& declarant = QStringLiteral("RO12345678"), int version = 2)
{
    // A deletion carries only the UIT, with no goods, partner or transport data.
    return Root(declarant, QStringLiteral("<stergere uit=\"%1\"/>\n").arg(uit), version);
}

inline QByteArray VehicleChange(const QString& uit, const QString& declarant = QStringLiteral("RO12345678"),
                                int version = 2)
{
    // The new vehicle number, change date and remark are fixed; only the UIT varies.
    return Root(declarant,
                QStringLiteral("<modifVehicul uit=\"%1\" nrVehicul=\"CJ99XYZ\" dataModificare=\"2024-03-16\" "
                               "observatii=\"defect\"/>\n")
                    .arg(uit),
                version);
}

} // namespace TransportXml
