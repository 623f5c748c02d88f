#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Whether the site at `asking` may be shown the user's client certificate: only the authority's
// own hosts. The certificate says who the user is; any other site that asks gets none.
//
// `asking` is the address as the web engine hands it over when a TLS handshake asks for a
// certificate: host and port without a scheme ("//logincert.anaf.ro:443"), since the request
// comes from the handshake itself. An address that does carry a scheme counts only over https.
// Header only: the browser program uses it.
inline bool MayPresentClientCertificate(const QUrl& asking, const QStringList& authorityHosts)
{
    if (!asking.scheme().isEmpty() && asking.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    if (asking.host().isEmpty())
        return false;
    for (const QString& host : authorityHosts) {
        if (!host.trimmed().isEmpty() && asking.host().compare(host.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
