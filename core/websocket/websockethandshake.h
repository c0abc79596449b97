#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The client's half of the WebSocket opening handshake (RFC 6455, section 4),
// without sockets.
namespace nookling::websocket {

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
QByteArray acceptKey(const QByteArray &key);
// A fresh Sec-WebSocket-Key: 16 random bytes in base64.
QByteArray newHandshakeKey();
// The upgrade request for a ws:// or wss:// URL. The Host header carries the
// port when it is not the scheme's own.
QByteArray handshakeRequest(const QUrl &url, const QByteArray &key);

struct HandshakeAnswer {
    enum class Status { Incomplete, Accepted, Rejected };
    Status status = Status::Incomplete;
    // Rejected: why, for the log and the error string.
    QString error;
    // Accepted: how many bytes of the buffer the answer took; what follows
    // is already frames.
    qsizetype consumed = 0;
};

// Judges the server's answer at the front of `received` (all that has come
// so far) against the key sent: 101, the upgrade headers, the accept key,
// and no extension or subprotocol, since none was asked for.
HandshakeAnswer readHandshakeAnswer(const QByteArray &received, const QByteArray &key);

} // namespace nookling::websocket
