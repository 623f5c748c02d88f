#pragma once

#include <QString>
#include <QUrl>

// Whether `address` is the OAuth callback address itself: scheme, host, port and path equal,
// whatever its query. A prefix of the text is not enough ("https://cb.example/x" would let
// "https://cb.example/x.evil/..." through). Header only: the browser program uses it too.
inline bool IsOAuth2CallbackAddress(const QString& address, const QString& callback)
{
    const QUrl url(address);
    const QUrl expected(callback);
    if (!url.isValid() || !expected.isValid() || expected.scheme().isEmpty() || expected.host().isEmpty())
        return false;
    const auto port = [](const QUrl& u) {
        return u.port(u.scheme() == QLatin1String("https") ? 443 : u.scheme() == QLatin1String("http") ? 80 : -1);
    };
    return url.scheme() == expected.scheme() && url.host() == expected.host() && port(url) == port(expected) &&
           url.path(QUrl::FullyEncoded) == expected.path(QUrl::FullyEncoded);
}
