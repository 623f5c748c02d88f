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
// An entry of `authorityHosts` is a host, then any port of it counts, or a host with its port
// ("logincert.anaf.ro:443", as the settings may write it), then that port alone (443 when the
// address names none); a scheme written before it is left out. Header only: the browser program
// uses it.
inline bool MayPresentClientCertificate(const QUrl& asking, const QStringList& authorityHosts)
{
    if (!asking.scheme().isEmpty() && asking.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    if (asking.host().isEmpty())
        return false;
    for (const QString& entry : authorityHosts) {
        const QString text = entry.trimmed();
        if (text.isEmpty())
            continue;
        const QUrl host(text.contains(QLatin1String("://")) ? text : QStringLiteral("//") + text);
        if (!host.isValid() || host.host().isEmpty())
            continue;
        if (asking.host().compare(host.host(), Qt::CaseInsensitive) == 0 &&
            (host.port() < 0 || host.port() == asking.port(443)))
            return true;
    }
    return false;
}
