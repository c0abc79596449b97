/*
 * Finds the address a request is judged by when reverse proxies stand in front.
 * parseTrustedNetwork turns text into networks, and clientAddress tests first the peer, then the
 * forwarded hops, against them. Networks, peers and hops all pass through normalised, so an IPv4
 * peer on a dual-stack socket still matches an IPv4 network. No state is kept between calls.
 */
#include "devserver/http/forwarded.h"

#include <algorithm>

namespace devserver {

namespace {

// ::ffff:a.b.c.d and a.b.c.d are one client (a dual-stack socket reports
// IPv4 peers in the first form).
QHostAddress normalised(const QHostAddress &address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4 && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(v4);
    return address;
}

// One X-Forwarded-For entry: an address, IPv6 possibly in brackets. Ports,
// names, "unknown" and obfuscated identifiers are not addresses.
std::optional<QHostAddress> parseEntry(QByteArray entry) {
    entry = entry.trimmed();
    if (entry.startsWith('[') && entry.endsWith(']'))
        entry = entry.mid(1, entry.size() - 2);
    // setAddress would take an IPv6 scope id after '%', but that names an interface on one host
    // only.
    if (entry.isEmpty() || entry.contains('/') || entry.contains('%'))
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(entry)))
        return std::nullopt;
    return normalised(address);
}

} // namespace

std::optional<TrustedNetwork> parseTrustedNetwork(const QString &text) {
    const QString trimmed = text.trimmed();
    const qsizetype slash = trimmed.indexOf(u'/');
    QHostAddress address;
    if (!address.setAddress(slash < 0 ? trimmed : trimmed.left(slash)) ||
        !address.scopeId().isEmpty())
        return std::nullopt;
    const bool mapped = normalised(address) != address;
    address = normalised(address);
    const int bits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    int prefix = bits;
    if (slash >= 0) {
        bool ok = false;
        const QString digits = trimmed.mid(slash + 1);
        prefix = digits.toInt(&ok);
        // toInt alone would also take a sign or surrounding spaces, as in "+8".
        const bool allDigits =
            !digits.isEmpty() &&
            std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
        if (!ok || !allDigits)
            return std::nullopt;
        // ::ffff:10.0.0.0/104 is 10.0.0.0/8.
        if (mapped)
            prefix -= 96;
        // A mapped network with /64 comes to 64 - 96 = -32 and is refused, as is a plain IPv4 /33.
        if (prefix < 0 || prefix > bits)
            return std::nullopt;
    }
    return TrustedNetwork{address, prefix};
}

bool isTrustedProxy(const TrustedProxies &proxies, const QHostAddress &address) {
    const QHostAddress a = normalised(address);
    return std::any_of(proxies.begin(), proxies.end(), [&](const TrustedNetwork &n) {
        return a.protocol() == n.address.protocol() && a.isInSubnet(n.address, n.prefix);
    });
}

ClientAddress clientAddress(const QHostAddress &peer, const QList<QByteArray> &forwardedFor,
                            const TrustedProxies &proxies) {
    const QHostAddress self = normalised(peer);
    if (!isTrustedProxy(proxies, self))
        return {self, false, false};
    QList<QByteArray> hops;
    // Repeated fields are joined in arrival order, so the last hop is the one added nearest to us.
    for (const QByteArray &field : forwardedFor)
        hops += field.split(',');
    QHostAddress client;
    // With proxies A and B trusted, peer A and hops "X, C, B": B is trusted, so the walk goes on;
    // C is not, so it stops there and X is never parsed.
    for (qsizetype i = hops.size() - 1; i >= 0; --i) {
        const auto hop = parseEntry(hops.at(i));
        if (!hop)
            return {self, true, false};
        client = *hop;
        if (!isTrustedProxy(proxies, client))
            break;
    }
    // Still null only when there were no hops at all; an empty field yields one empty hop, which
    // already returned above.
    if (client.isNull())
        return {self, true, false};
    return {client, true, true};
}

} // namespace devserver
