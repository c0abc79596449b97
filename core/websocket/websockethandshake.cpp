/*
 * Builds the client's upgrade request and judges the server's answer, working on byte arrays
 * alone. The caller makes a key with newHandshakeKey(), sends it through handshakeRequest(), and
 * hands that same key to readHandshakeAnswer() with everything received so far, again after more
 * bytes arrive while the status is Incomplete. No state is kept between calls, so the answer is
 * parsed from its first byte each time.
 */
#include "core/websocket/websockethandshake.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

namespace nookling::websocket {

namespace {

// An answer whose headers go on longer than this is not a WebSocket server's.
constexpr qsizetype kMaxAnswerBytes = 16 * 1024;

HandshakeAnswer rejected(const QString &why) {
    return {HandshakeAnswer::Status::Rejected, why, 0};
}

// True when the comma-separated `list` holds `token`, case aside.
bool hasToken(const QByteArray &list, const QByteArray &token) {
    const QList<QByteArray> items = list.split(',');
    for (const QByteArray &item : items)
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QByteArray acceptKey(const QByteArray &key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray newHandshakeKey() {
    QByteArray nonce(16, Qt::Uninitialized);
    // Four 32-bit words fill exactly the 16 bytes left uninitialized above; the count and the
    // array size must change together.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), 4);
    return nonce.toBase64();
}

QByteArray handshakeRequest(const QUrl &url, const QByteArray &key) {
    const bool secure = url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0;
    const int defaultPort = secure ? 443 : 80;
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl::host() gives an IPv6 address without brackets, and its colons would run into the port:
    // ::1 with port 8080 has to become [::1]:8080.
    if (host.contains(':'))
        host = '[' + host + ']'; // an IPv6 address
    const int port = url.port(defaultPort);
    if (port != defaultPort)
        host += ':' + QByteArray::number(port);
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

HandshakeAnswer readHandshakeAnswer(const QByteArray &received, const QByteArray &key) {
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0) {
        // The cap counts only while the blank line is missing; once it is there, bytes after it
        // may be frames and say nothing about the headers' length.
        if (received.size() > kMaxAnswerBytes)
            return rejected(QStringLiteral("handshake answer too long"));
        return {};
    }
    const QList<QByteArray> lines = received.left(end).split('\n');
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    if (status.size() < 2 || !status.at(0).startsWith("HTTP/1."))
        return rejected(QStringLiteral("not an HTTP answer"));
    if (status.at(1) != "101")
        return rejected(QStringLiteral("server answered %1 instead of 101")
                            .arg(QString::fromLatin1(status.at(1).left(3))));
    QByteArray upgrade, connection, accept, extensions, protocol;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return rejected(QStringLiteral("malformed header line"));
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        QByteArray *field = name == "upgrade"                    ? &upgrade
                            : name == "connection"               ? &connection
                            : name == "sec-websocket-accept"     ? &accept
                            : name == "sec-websocket-extensions" ? &extensions
                            : name == "sec-websocket-protocol"   ? &protocol
                                                                 : nullptr;
        // Repeated headers are joined with commas. Two Connection lines, keep-alive and Upgrade,
        // still pass through hasToken(), but two Upgrade lines become websocket,websocket and fail
        // the exact comparison below.
        if (field)
            *field += (field->isEmpty() ? QByteArray() : QByteArray(",")) + value;
    }
    if (upgrade.compare("websocket", Qt::CaseInsensitive) != 0 || !hasToken(connection, "upgrade"))
        return rejected(QStringLiteral("answer does not upgrade to WebSocket"));
    if (accept != acceptKey(key))
        return rejected(QStringLiteral("wrong Sec-WebSocket-Accept"));
    if (!extensions.isEmpty() || !protocol.isEmpty())
        return rejected(QStringLiteral("extension or subprotocol not asked for"));
    // The four bytes of the blank line count as consumed: with end at 120, frames start at offset
    // 124.
    return {HandshakeAnswer::Status::Accepted, {}, end + 4};
}

} // namespace nookling::websocket
