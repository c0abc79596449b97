#include "devserver/options.h"

namespace devserver {

namespace {

std::optional<int> parseSeconds(const QString &text, int min, int max) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

// "HOST:PORT", with IPv6 hosts in brackets ("[::1]:54330").
bool parseListen(const QString &text, QHostAddress *address, quint16 *port) {
    const int colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host == QLatin1String("localhost"))
        host = QStringLiteral("127.0.0.1");
    QHostAddress a;
    if (!a.setAddress(host))
        return false;
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535)
        return false;
    *address = a;
    *port = static_cast<quint16>(p);
    return true;
}

} // namespace

QString usageText() {
    return QStringLiteral(
        "usage: nookling-devserver [--listen 127.0.0.1:PORT] [--data DIR]\n"
        "                          [--publishable-key KEY] [--token-lifetime SECONDS]\n"
        "                          [--link-interval SECONDS] [--link-lifetime SECONDS]\n"
        "                          [--refresh-reuse-interval SECONDS]\n"
        "                          [--allow-redirect URL]... [--allow-non-loopback]\n"
        "                          [--ping-interval-ms MS] [--ping-timeout-ms MS]\n"
        "                          [--chat-request-expiry-ms MS] [--nudge-cooldown-ms MS]\n");
}

ParsedOptions parseOptions(const QStringList &args, const QString &defaultDataDir) {
    ParsedOptions result;
    ServerOptions o;
    o.dataDir = defaultDataDir;
    auto fail = [&](const QString &message) {
        result.error = message;
        return result;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.help = true;
            return result;
        }
        if (arg == QLatin1String("--allow-non-loopback")) {
            o.allowNonLoopback = true;
            continue;
        }
        if (i + 1 >= args.size())
            return fail(QStringLiteral("unknown option or missing value: %1").arg(arg));
        const QString value = args.at(++i);
        if (arg == QLatin1String("--listen")) {
            if (!parseListen(value, &o.address, &o.port))
                return fail(QStringLiteral("--listen wants HOST:PORT, got \"%1\"").arg(value));
        } else if (arg == QLatin1String("--data")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--data wants a folder"));
            o.dataDir = value;
        } else if (arg == QLatin1String("--publishable-key")) {
            if (value.trimmed().isEmpty())
                return fail(QStringLiteral("--publishable-key must not be empty"));
            o.publishableKey = value;
        } else if (arg == QLatin1String("--token-lifetime")) {
            const auto v = parseSeconds(value, 1, 7 * 24 * 3600);
            if (!v)
                return fail(QStringLiteral("--token-lifetime wants 1..604800 seconds"));
            o.tokenLifetimeSeconds = *v;
        } else if (arg == QLatin1String("--link-interval")) {
            const auto v = parseSeconds(value, 0, 24 * 3600);
            if (!v)
                return fail(QStringLiteral("--link-interval wants 0..86400 seconds"));
            o.linkIntervalSeconds = *v;
        } else if (arg == QLatin1String("--link-lifetime")) {
            const auto v = parseSeconds(value, 1, 7 * 24 * 3600);
            if (!v)
                return fail(QStringLiteral("--link-lifetime wants 1..604800 seconds"));
            o.linkLifetimeSeconds = *v;
        } else if (arg == QLatin1String("--refresh-reuse-interval")) {
            const auto v = parseSeconds(value, 0, 3600);
            if (!v)
                return fail(QStringLiteral("--refresh-reuse-interval wants 0..3600 seconds"));
            o.refreshReuseSeconds = *v;
        } else if (arg == QLatin1String("--ping-interval-ms")) {
            const auto v = parseSeconds(value, 50, 600000);
            if (!v)
                return fail(QStringLiteral("--ping-interval-ms wants 50..600000"));
            o.pingIntervalMs = *v;
        } else if (arg == QLatin1String("--ping-timeout-ms")) {
            const auto v = parseSeconds(value, 50, 600000);
            if (!v)
                return fail(QStringLiteral("--ping-timeout-ms wants 50..600000"));
            o.pingTimeoutMs = *v;
        } else if (arg == QLatin1String("--chat-request-expiry-ms")) {
            const auto v = parseSeconds(value, 100, 3600000);
            if (!v)
                return fail(QStringLiteral("--chat-request-expiry-ms wants 100..3600000"));
            o.chatRequestExpiryMs = *v;
        } else if (arg == QLatin1String("--nudge-cooldown-ms")) {
            const auto v = parseSeconds(value, 0, 3600000);
            if (!v)
                return fail(QStringLiteral("--nudge-cooldown-ms wants 0..3600000"));
            o.nudgeCooldownMs = *v;
        } else if (arg == QLatin1String("--allow-redirect")) {
            if (value.isEmpty() || !value.contains(u':'))
                return fail(QStringLiteral("--allow-redirect wants an absolute URL"));
            o.redirectAllowList.append(value);
        } else {
            return fail(QStringLiteral("unknown option: %1").arg(arg));
        }
    }
    if (!o.address.isLoopback() && !o.allowNonLoopback)
        return fail(QStringLiteral("refusing to listen on %1: not a loopback address "
                                   "(pass --allow-non-loopback to do it anyway)")
                        .arg(o.address.toString()));
    result.options = o;
    return result;
}

} // namespace devserver
