/*
 * Turns the text of --redis-url into an endpoint, stopping at the first rule it breaks and writing
 * that reason through error, which is left alone on success. A separate pattern check decides
 * whether a node id is acceptable.
 */
#include "devserver/cluster/redisurl.h"

#include <QRegularExpression>
#include <QUrl>

namespace devserver {

std::optional<RedisEndpoint> parseRedisUrl(const QString &text, QString *error) {
    const QUrl url(text, QUrl::StrictMode);
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("--redis-url %1").arg(why);
        return std::nullopt;
    };
    if (!url.isValid() || url.scheme() != QLatin1String("redis") || url.host().isEmpty())
        return fail(QStringLiteral("wants redis://HOST:PORT[/DB]"));
    if (!url.userInfo().isEmpty())
        return fail(QStringLiteral("must not hold a user or password (use --redis-password-file)"));
    if (url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("takes no query or fragment"));
    RedisEndpoint e;
    e.host = url.host();
    e.port = url.port(6379);
    if (e.port <= 0)
        return fail(QStringLiteral("wants a port from 1 to 65535"));
    const QString path = url.path();
    if (!path.isEmpty() && path != QLatin1String("/")) {
        bool ok = false;
        e.db = path.mid(1).toInt(&ok);
        // Comparing with the number written back rejects what toInt lets through: "/07" reads as
        // 7, but "07" is not "7". A lone slash counts as no database and keeps 0.
        if (!ok || e.db < 0 || e.db > 15 || path.mid(1) != QString::number(e.db))
            return fail(QStringLiteral("wants a database number from 0 to 15 after the slash"));
    }
    return e;
}

bool isValidNodeId(const QString &id) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

} // namespace devserver
