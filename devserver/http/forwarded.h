#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

namespace devserver {

// A network whose connections are reverse proxies speaking for their
// clients: only from these is X-Forwarded-For believed.
struct TrustedNetwork {
    QHostAddress address;
    int prefix = 32;
};
using TrustedProxies = QList<TrustedNetwork>;

// Pure: "ADDR" or "ADDR/PREFIX" (IPv4 or IPv6) → the network; nullopt when
// malformed. An IPv4-mapped IPv6 address is taken as the IPv4 one.
std::optional<TrustedNetwork> parseTrustedNetwork(const QString &text);

// Pure: whether `address` lies in one of the networks.
bool isTrustedProxy(const TrustedProxies &proxies, const QHostAddress &address);

// Who sent a request, as far as it can be told.
struct ClientAddress {
    QHostAddress address;
    bool viaProxy = false;  // the TCP peer is a trusted proxy
    bool forwarded = false; // `address` is the one the proxy forwarded
};

// Pure: the address a request is judged by. The TCP peer's, unless the peer
// is a trusted proxy: then the rightmost address of the X-Forwarded-For
// fields (`forwardedFor`, in the order they came) that is not itself a
// trusted proxy. Everything left of that one was written by the client and
// is not believed. When every hop is trusted, the leftmost one; when an entry
// on the way is not an address, or there is none, the peer's.
ClientAddress clientAddress(const QHostAddress &peer, const QList<QByteArray> &forwardedFor,
                            const TrustedProxies &proxies);

} // namespace devserver
