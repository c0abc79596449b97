/*
 * Stateless helpers for deriving and assembling request URLs.
 */
#include "net/http/urlutil.h"

namespace nookling::net {

QUrl toWebSocketUrl(const QUrl &httpUrl) {
    QUrl url = httpUrl;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    else if (scheme == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    return url;
}

QString encodeComponent(const QString &value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString joinUrl(const QString &base, const QString &path) {
    QString b = base;
    // Strips all trailing slashes, so "a//" with "/b" or "b" gives "a/b". An empty path still
    // leaves one slash at the end.
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    if (path.startsWith(QLatin1Char('/')))
        return b + path;
    return b + QLatin1Char('/') + path;
}

} // namespace nookling::net
