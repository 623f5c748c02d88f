#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Whether the site at `asking` (the address of a page that asks for a client certificate) may be
// shown the user's certificate: only the authority's own hosts, over https. The certificate says
// who the user is; any other site that asks gets none. Header only: the browser program uses it.
inline bool MayPresentClientCertificate(const QUrl& asking, const QStringList& authorityHosts)
{
    if (asking.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || asking.host().isEmpty())
        return false;
    for (const QString& host : authorityHosts) {
        if (!host.trimmed().isEmpty() && asking.host().compare(host.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
