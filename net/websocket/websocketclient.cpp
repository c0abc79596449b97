/*
 * Runs one WebSocket connection at a time over a TCP or TLS socket. open() creates the socket,
 * onSocketConnected() sends the upgrade request, and onReadyRead() passes the bytes to
 * readHandshake() until the upgrade is accepted, then to the parser, whose events readFrames()
 * takes out and handle() acts on. m_state and m_closeSent decide what may still be sent or read,
 * and one timer serves both the handshake and the close. Failures go through fail(); finish() ends
 * the connection and emits disconnected(). Slots may delete this object or end the connection, so
 * code that continues after a signal checks a QPointer and m_state first.
 */
#include "net/websocket/websocketclient.h"

#include "core/websocket/websockethandshake.h"
#include "net/http/certificatelog.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace nookling::net {

namespace CloseCode = websocket::CloseCode;
using websocket::FrameEvent;
using websocket::FrameParser;
using websocket::Opcode;

WebSocketClient::WebSocketClient(QObject *parent) : WebSocketClient(Options{}, parent) {}

WebSocketClient::WebSocketClient(Options options, QObject *parent)
    : QObject(parent), m_options(options), m_timer(new QTimer(this)),
      m_parser(FrameParser::Sender::Server, options.maxMessageBytes) {
    m_timer->setSingleShot(true);
    // The state at expiry tells which wait ran out. Neither call passes a close code, so fail()
    // goes straight on to finish() without sending a close frame.
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_state == QAbstractSocket::ConnectingState)
            fail(Error::Timeout, QStringLiteral("WebSocket handshake timed out"));
        else if (m_state == QAbstractSocket::ClosingState)
            fail(Error::Timeout, QStringLiteral("WebSocket close timed out"));
    });
}

WebSocketClient::~WebSocketClient() {
    // Disconnected first, because abort() can emit disconnected() synchronously and would call
    // slots on an object being destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void WebSocketClient::open(const QUrl &url) {
    if (m_state != QAbstractSocket::UnconnectedState)
        return;
    // finish() leaves the old socket in place. It is deleted later, not at once, because open()
    // may be called from a slot that runs inside one of that socket's own signals.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_url = url;
    m_key = websocket::newHandshakeKey();
    m_handshakeIn.clear();
    m_upgraded = false;
    m_closeSent = false;
    m_parser = FrameParser(FrameParser::Sender::Server, m_options.maxMessageBytes);
    // Stands until a close code is known, so a connection lost without a close frame reports
    // Abnormal.
    m_closeCode = CloseCode::Abnormal;
    m_closeReason.clear();
    m_error = Error::None;
    m_socketError = QAbstractSocket::UnknownSocketError;
    m_errorString.clear();
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("wss");
    m_socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QTcpSocket::readyRead, this, &WebSocketClient::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &WebSocketClient::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &WebSocketClient::onSocketDisconnected);
    // Comes before connecting, because onSocketError() and fail() ignore whatever happens in
    // UnconnectedState.
    setState(QAbstractSocket::ConnectingState);
    m_timer->start(m_options.handshakeTimeoutMs);
    if (!secure && scheme != QLatin1String("ws")) {
        // Reported from the event loop, as every other failure to connect.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // close() or abort() may have ended the attempt before this queued call runs.
                if (m_state == QAbstractSocket::ConnectingState && !m_upgraded)
                    fail(Error::Connect, QStringLiteral("not a ws:// or wss:// URL"));
            },
            Qt::QueuedConnection);
        return;
    }
    const int port = url.port(secure ? 443 : 80);
    if (secure) {
        auto *ssl = static_cast<QSslSocket *>(m_socket);
        if (!m_options.extraCaCertificates.isEmpty()) {
            // Starts from the default configuration so that the extra authorities add to its CA
            // list instead of replacing it.
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(m_options.extraCaCertificates);
            ssl->setSslConfiguration(tls);
        }
        // Waits for encrypted(), not connected(), so that the upgrade request is written only once
        // the TLS handshake is done.
        connect(ssl, &QSslSocket::encrypted, this, &WebSocketClient::onSocketConnected);
        // Only logs. The errors are not ignored, so Qt drops the connection and the failure
        // arrives through onSocketError().
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            logCertificateRefused(QStringLiteral("[WebSocket]"), m_url, errors);
        });
        ssl->connectToHostEncrypted(url.host(), quint16(port));
    } else {
        connect(m_socket, &QTcpSocket::connected, this, &WebSocketClient::onSocketConnected);
        m_socket->connectToHost(url.host(), quint16(port));
    }
}

void WebSocketClient::onSocketConnected() {
    m_socket->write(websocket::handshakeRequest(m_url, m_key));
}

void WebSocketClient::onReadyRead() {
    if (m_state == QAbstractSocket::UnconnectedState)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (!m_upgraded) {
        // The answer may arrive in pieces, so it is collected here and read again from its start
        // each time.
        m_handshakeIn.append(bytes);
        readHandshake();
        return;
    }
    m_parser.append(bytes);
    readFrames();
}

void WebSocketClient::readHandshake() {
    const websocket::HandshakeAnswer answer = websocket::readHandshakeAnswer(m_handshakeIn, m_key);
    if (answer.status == websocket::HandshakeAnswer::Status::Incomplete)
        return;
    if (answer.status == websocket::HandshakeAnswer::Status::Rejected) {
        fail(Error::Handshake, answer.error);
        return;
    }
    m_timer->stop();
    m_upgraded = true;
    // Bytes after the end of the answer are already frames: if 135 bytes came in and the answer
    // took 129, the last 6 go to the parser.
    m_parser.append(m_handshakeIn.mid(answer.consumed));
    m_handshakeIn.clear();
    const QPointer<WebSocketClient> self(this);
    setState(QAbstractSocket::ConnectedState);
    if (!self || m_state != QAbstractSocket::ConnectedState)
        return;
    emit connected();
    // Frames that came with the answer are read now, since no further readyRead() may announce
    // them.
    if (self && m_state == QAbstractSocket::ConnectedState)
        readFrames();
}

void WebSocketClient::readFrames() {
    // Reading goes on in ClosingState because the server's answer to our close frame is still to
    // come.
    while (m_state == QAbstractSocket::ConnectedState || m_state == QAbstractSocket::ClosingState) {
        std::optional<FrameEvent> event = m_parser.next();
        if (!event || !handle(std::move(*event)))
            return;
    }
}

// Takes the event by value, so its payload stays valid even if a slot deletes this object or
// finish() clears the parser.
bool WebSocketClient::handle(FrameEvent event) {
    const QPointer<WebSocketClient> self(this);
    switch (event.kind) {
    case FrameEvent::Kind::Text:
        // After our close frame only the server's close matters.
        if (!m_closeSent)
            emit textMessageReceived(QString::fromUtf8(event.payload));
        break;
    case FrameEvent::Kind::Binary:
        if (!m_closeSent)
            emit binaryMessageReceived(event.payload);
        break;
    case FrameEvent::Kind::Ping:
        if (!m_closeSent)
            writeFrame(Opcode::Pong, event.payload);
        break;
    case FrameEvent::Kind::Pong:
        emit pongReceived(event.payload);
        break;
    case FrameEvent::Kind::Close: {
        // Echo the server's close (unless it answers ours), then end the TCP
        // connection: both sides have said all they will.
        const bool answer = !m_closeSent;
        if (answer)
            sendClose(event.closeCode, {});
        // Replaces the code and reason that close() stored, so the server's answer has the last
        // word.
        m_closeCode = event.closeCode;
        m_closeReason = QString::fromUtf8(event.payload);
        if (answer)
            setState(QAbstractSocket::ClosingState);
        // A stateChanged() slot may have called abort(); the timer must not be started again for a
        // connection that is over.
        if (!self || m_state != QAbstractSocket::ClosingState)
            return false;
        m_timer->start(m_options.closeTimeoutMs);
        m_socket->disconnectFromHost();
        return false;
    }
    case FrameEvent::Kind::Failure:
        fail(Error::Protocol, event.error, event.closeCode);
        return false;
    }
    // `self` is tested first, since m_state cannot be read once a slot has deleted this object.
    return self && m_state != QAbstractSocket::UnconnectedState;
}

void WebSocketClient::onSocketError(QAbstractSocket::SocketError error) {
    if (m_state == QAbstractSocket::UnconnectedState)
        return;
    // After a close frame, the server ending the TCP connection is the normal end. Before the
    // upgrade the same error counts as Connect, and on an open connection as Dropped.
    const bool closing = m_closeSent || m_state == QAbstractSocket::ClosingState;
    if (error == QAbstractSocket::RemoteHostClosedError && closing) {
        finish(); // the server ended the TCP connection after the close frames
        return;
    }
    m_socketError = error;
    const QString why = m_socket->errorString();
    if (!m_upgraded)
        fail(Error::Connect, why);
    else if (error == QAbstractSocket::RemoteHostClosedError)
        fail(Error::Dropped, why);
    else
        fail(Error::Network, why);
}

void WebSocketClient::onSocketDisconnected() {
    if (m_state == QAbstractSocket::UnconnectedState)
        return;
    if (m_upgraded && !m_closeSent && m_error == Error::None) {
        fail(Error::Dropped, QStringLiteral("connection closed without a close frame"));
        return;
    }
    finish();
}

bool WebSocketClient::sendTextMessage(const QString &message) {
    return sendMessage(Opcode::Text, message.toUtf8());
}

bool WebSocketClient::sendBinaryMessage(const QByteArray &message) {
    return sendMessage(Opcode::Binary, message);
}

bool WebSocketClient::ping(const QByteArray &payload) {
    if (m_state != QAbstractSocket::ConnectedState || m_closeSent)
        return false;
    // Cut to the limit because control frames may not be fragmented.
    writeFrame(Opcode::Ping, payload.left(websocket::kMaxControlPayload));
    return true;
}

// True means that the frames were handed to the socket, not that the server received them.
bool WebSocketClient::sendMessage(Opcode opcode, const QByteArray &payload) {
    if (m_state != QAbstractSocket::ConnectedState || m_closeSent)
        return false;
    // At least 1, since a step of 0 would keep the loop below from advancing.
    const qsizetype step = std::max<qsizetype>(1, m_options.maxFrameBytes);
    // Also takes the empty message, for which the loop would write no frame at all.
    if (payload.size() <= step) {
        writeFrame(opcode, payload);
        return true;
    }
    // With the default step of 524,288, a message of 1,200,000 bytes leaves as 524,288, 524,288
    // and 151,424 bytes. The first frame carries the opcode, the others Continuation, and only the
    // last has fin set.
    for (qsizetype at = 0; at < payload.size(); at += step) {
        const bool last = at + step >= payload.size();
        writeFrame(at == 0 ? opcode : Opcode::Continuation, payload.mid(at, step), last);
    }
    return true;
}

void WebSocketClient::writeFrame(Opcode opcode, const QByteArray &payload, bool fin) {
    // A fresh mask for every frame, so no payload can steer the bytes on the
    // wire (what masking is for).
    const quint32 mask = QRandomGenerator::global()->generate();
    m_socket->write(websocket::encodeFrame(opcode, payload, fin, mask));
}

void WebSocketClient::sendClose(quint16 code, const QByteArray &reason) {
    // From here on messages and pings are refused. The state and the timer are left to the caller.
    m_closeSent = true;
    // 1005 is never sent: a close without a code has an empty payload.
    writeFrame(Opcode::Close,
               code == CloseCode::NoStatus ? QByteArray() : websocket::closePayload(code, reason));
}

void WebSocketClient::close(quint16 code, const QString &reason) {
    // No close frame can be sent before the upgrade, so the attempt just ends, without
    // errorOccurred().
    if (m_state == QAbstractSocket::ConnectingState) {
        m_closeCode = code;
        m_closeReason = reason;
        finish();
        return;
    }
    if (m_state != QAbstractSocket::ConnectedState || m_closeSent)
        return;
    sendClose(code, reason.toUtf8());
    m_closeCode = code;
    m_closeReason = reason;
    m_timer->start(m_options.closeTimeoutMs);
    // Comes last because a stateChanged() slot may delete this object.
    setState(QAbstractSocket::ClosingState);
}

void WebSocketClient::abort() {
    finish();
}

void WebSocketClient::fail(Error error, const QString &why, quint16 closeCode) {
    if (m_state == QAbstractSocket::UnconnectedState)
        return;
    m_error = error;
    m_errorString = why;
    // Worked out before sendClose() sets m_closeSent, because the choice is needed again after the
    // signal.
    const bool sendsClose = closeCode != 0 && m_upgraded && !m_closeSent;
    if (sendsClose)
        sendClose(closeCode, {});
    if (closeCode != 0)
        m_closeCode = closeCode;
    const QPointer<WebSocketClient> self(this);
    emit errorOccurred(error);
    if (!self || m_state == QAbstractSocket::UnconnectedState)
        return;
    if (!sendsClose) {
        finish();
        return;
    }
    // The close frame leaves first; the server's answer is not awaited (a
    // failed connection is not read any more).
    m_timer->start(m_options.closeTimeoutMs);
    setState(QAbstractSocket::ClosingState);
    if (self && m_socket)
        m_socket->disconnectFromHost();
}

void WebSocketClient::setState(QAbstractSocket::SocketState state) {
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void WebSocketClient::finish() {
    if (m_state == QAbstractSocket::UnconnectedState)
        return;
    m_timer->stop();
    if (m_socket) {
        // Without this, abort() could emit disconnected() and enter finish() again while m_state
        // still says the connection is alive.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_parser.clear();
    const QPointer<WebSocketClient> self(this);
    setState(QAbstractSocket::UnconnectedState);
    if (self)
        emit disconnected();
}

} // namespace nookling::net
