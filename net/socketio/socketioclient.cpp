#include "net/socketio/socketioclient.h"

#include "core/logcategories.h"
#include "net/http/urlutil.h"
#include "net/websocket/websocketclient.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>

#include <QTimer>
#include <algorithm>
#include <climits>

namespace nookling::net::socketio {

namespace {

const QString kTag = QStringLiteral("[SocketIoClient] ");

// How long a closing socket may take to finish its close handshake after the
// client has let go of it.
constexpr int kCloseGraceMs = 2000;

} // namespace

QUrl engineIoUrl(const QUrl &serverUrl) {
    QUrl url = toWebSocketUrl(serverUrl);
    url.setPath(joinUrl(url.path(), QStringLiteral("/socket.io/")));
    url.setQuery(QStringLiteral("EIO=4&transport=websocket"));
    url.setFragment({});
    return url;
}

SocketIoClient::SocketIoClient(ClientOptions options, QObject *parent, Scheduler *scheduler)
    : QObject(parent), m_options(std::move(options)), m_url(engineIoUrl(m_options.serverUrl)),
      m_scheduler(scheduler), m_openTimer(*m_scheduler), m_heartbeatTimer(*m_scheduler),
      m_reconnectTimer(*m_scheduler) {
    if (!m_options.random)
        m_options.random = [] { return QRandomGenerator::global()->generateDouble(); };
}

SocketIoClient::~SocketIoClient() {
    const QSignalBlocker blocker(this);
    disconnectFromServer();
}

void SocketIoClient::open() {
    if (isActive())
        return;
    m_skipReconnect = false;
    m_attempts = 0;
    startTransport();
}

void SocketIoClient::startTransport() {
    releaseSocket(false);
    m_socketId.clear();
    m_state = State::Opening;
    m_socket = new WebSocketClient(this);
    connect(m_socket, &WebSocketClient::textMessageReceived, this, &SocketIoClient::onTextMessage);
    connect(m_socket, &WebSocketClient::binaryMessageReceived, this, [] {
        // Only JSON events are used; attachments of binary packets end here.
        qCWarning(log::lcSocketIo).noquote() << kTag + QStringLiteral("binary frame ignored");
    });
    connect(m_socket, &WebSocketClient::errorOccurred, this,
            [this](WebSocketClient::Error e) { onTransportError(static_cast<int>(e)); });
    connect(m_socket, &WebSocketClient::disconnected, this, &SocketIoClient::onTransportClosed);
    m_openTimer.start(m_options.openTimeoutMs,
                      [this] { transportLost(QStringLiteral("timeout")); });
    qCInfo(log::lcSocketIo).noquote()
        << kTag + QStringLiteral("connecting: ") + m_url.toString(QUrl::RemoveUserInfo);
    m_socket->open(m_url);
}

void SocketIoClient::onTextMessage(const QString &frame) {
    QString error;
    const std::optional<EnginePacket> packet = decodeEnginePacket(frame, &error);
    if (!packet || (m_state == State::Opening && packet->type != EnginePacketType::Open)) {
        // Frame contents stay out of the log: they are the server's data.
        qCWarning(log::lcSocketIo).noquote()
            << kTag + QStringLiteral("malformed frame (%1, %2 chars)")
                          .arg(packet ? QStringLiteral("before open") : error)
                          .arg(frame.size());
        transportLost(QStringLiteral("parse error"));
        return;
    }
    switch (packet->type) {
    case EnginePacketType::Open:
        if (m_state == State::Opening)
            onEngineOpen(packet->data);
        return;
    case EnginePacketType::Ping:
        sendFrame(encodeEnginePacket({EnginePacketType::Pong, {}}));
        armHeartbeat();
        return;
    case EnginePacketType::Close:
        transportLost(QStringLiteral("transport close"));
        return;
    case EnginePacketType::Message: {
        const std::optional<Packet> sio = decodePacket(packet->data, &error);
        if (!sio) {
            qCWarning(log::lcSocketIo).noquote()
                << kTag + QStringLiteral("malformed packet (%1, %2 chars)")
                              .arg(error)
                              .arg(frame.size());
            transportLost(QStringLiteral("parse error"));
            return;
        }
        onSocketIoPacket(*sio);
        return;
    }
    case EnginePacketType::Pong:
    case EnginePacketType::Upgrade:
    case EnginePacketType::Noop:
        return;
    }
}

void SocketIoClient::onEngineOpen(const QString &payload) {
    QString error;
    const std::optional<OpenInfo> info = decodeOpenPayload(payload, &error);
    if (!info) {
        qCWarning(log::lcSocketIo).noquote()
            << kTag + QStringLiteral("malformed open packet (%1)").arg(error);
        transportLost(QStringLiteral("parse error"));
        return;
    }
    m_openTimer.stop();
    // The transport is up again: the next failure starts the backoff afresh.
    m_attempts = 0;
    m_heartbeatMs = info->pingIntervalMs + info->pingTimeoutMs;
    armHeartbeat();
    m_state = State::Handshaking;
    Packet connectPacket;
    connectPacket.type = PacketType::Connect;
    if (!m_options.auth.isEmpty())
        connectPacket.data = m_options.auth;
    sendFrame(encodeMessageFrame(connectPacket));
}

// The server's answer to our CONNECT: the session's id.
void SocketIoClient::onConnectPacket(const Packet &packet) {
    if (m_state != State::Handshaking)
        return;
    const QString sid = packet.data.toObject().value(QStringLiteral("sid")).toString();
    if (sid.isEmpty()) {
        // Not a Socket.IO 5 server; retrying on the usual schedule at
        // least recovers when the right server comes back.
        qCWarning(log::lcSocketIo).noquote() << kTag + QStringLiteral("CONNECT answer without sid");
        const QPointer<SocketIoClient> self(this);
        transportLost(QStringLiteral("parse error"));
        if (self)
            emit connectError(QStringLiteral("incompatible server"), QJsonValue::Undefined);
        return;
    }
    m_socketId = sid;
    m_state = State::Connected;
    // Emits kept while disconnected go out first, in order, so they precede
    // anything the connected handlers send.
    const QList<QString> buffered = std::exchange(m_sendBuffer, {});
    for (const QString &frame : buffered)
        sendFrame(frame);
    qCInfo(log::lcSocketIo).noquote() << kTag + QStringLiteral("connected: ") + sid;
    emit connected(sid);
}

// Refused by the server: final, no reconnection.
void SocketIoClient::onConnectErrorPacket(const Packet &packet) {
    if (m_state != State::Handshaking)
        return;
    QString message;
    QJsonValue data = QJsonValue::Undefined;
    if (packet.data.isObject()) {
        const QJsonObject o = packet.data.toObject();
        message = o.value(QStringLiteral("message")).toString();
        data = o.value(QStringLiteral("data"));
    } else {
        message = packet.data.toString();
    }
    m_skipReconnect = true;
    stopTimers();
    releaseSocket(true);
    m_state = State::Stopped;
    qCWarning(log::lcSocketIo).noquote()
        << kTag + QStringLiteral("connection refused by the server: ") + message;
    emit connectError(message, data);
}

void SocketIoClient::onSocketIoPacket(const Packet &packet) {
    if (packet.nsp != QLatin1String("/"))
        return; // only the main namespace is joined
    switch (packet.type) {
    case PacketType::Connect:
        return onConnectPacket(packet);
    case PacketType::ConnectError:
        return onConnectErrorPacket(packet);
    case PacketType::Disconnect: {
        if (m_state != State::Connected && m_state != State::Handshaking)
            return;
        const bool wasConnected = m_state == State::Connected;
        // The server ended the session on purpose: no reconnection.
        m_skipReconnect = true;
        stopTimers();
        releaseSocket(true);
        m_socketId.clear();
        m_state = State::Stopped;
        qCInfo(log::lcSocketIo).noquote()
            << kTag + QStringLiteral("disconnected: io server disconnect");
        if (wasConnected)
            emit disconnected(QStringLiteral("io server disconnect"));
        return;
    }
    case PacketType::Event: {
        if (m_state != State::Connected)
            return;
        const std::optional<Event> event = eventFromPacket(packet);
        if (!event)
            return;
        // Any acknowledgement the server asks for is not answered.
        emit eventReceived(event->name, event->args.isEmpty() ? QJsonValue(QJsonValue::Undefined)
                                                              : event->args.at(0));
        return;
    }
    case PacketType::Ack:
        return; // no emit asks for one
    case PacketType::BinaryEvent:
    case PacketType::BinaryAck:
        qCWarning(log::lcSocketIo).noquote() << kTag + QStringLiteral("binary packet ignored");
        return;
    }
}

void SocketIoClient::onTransportError(int error) {
    if (!m_socket)
        return;
    if (m_state == State::Opening) {
        transportLost(QStringLiteral("websocket error"));
        return;
    }
    transportLost(WebSocketClient::Error(error) == WebSocketClient::Error::Dropped
                      ? QStringLiteral("transport close")
                      : QStringLiteral("transport error"));
}

void SocketIoClient::onTransportClosed() {
    if (!m_socket)
        return;
    transportLost(m_state == State::Opening ? QStringLiteral("websocket error")
                                            : QStringLiteral("transport close"));
}

void SocketIoClient::transportLost(const QString &reason) {
    if (m_state != State::Opening && m_state != State::Handshaking && m_state != State::Connected)
        return;
    const State was = m_state;
    stopTimers();
    // Graceful where the socket still works: frames written just before
    // (for example the last emits) still leave.
    releaseSocket(true);
    m_socketId.clear();
    m_state = State::WaitingToReconnect;
    qCInfo(log::lcSocketIo).noquote() << kTag + QStringLiteral("connection lost: ") + reason;
    scheduleReconnect();
    // Last: a handler may delete this client.
    if (was == State::Opening)
        emit connectError(reason, QJsonValue::Undefined);
    else if (was == State::Connected)
        emit disconnected(reason);
}

void SocketIoClient::scheduleReconnect() {
    if (m_skipReconnect) {
        m_state = State::Stopped;
        return;
    }
    const qint64 delay = backoffDelayMs(m_attempts, m_options.random(), m_options.reconnect);
    ++m_attempts;
    m_state = State::WaitingToReconnect;
    qCInfo(log::lcSocketIo).noquote()
        << kTag + QStringLiteral("reconnecting in %1 ms (attempt %2)").arg(delay).arg(m_attempts);
    m_reconnectTimer.start(delay, [this] {
        const QPointer<SocketIoClient> self(this);
        emit reconnectAttempt(m_attempts);
        if (self && m_state == State::WaitingToReconnect)
            startTransport();
    });
}

void SocketIoClient::armHeartbeat() {
    m_heartbeatDeadline = m_scheduler->monotonicMs() + m_heartbeatMs;
    m_heartbeatTimer.start(m_heartbeatMs,
                           [this] { transportLost(QStringLiteral("ping timeout")); });
}

bool SocketIoClient::heartbeatExpired() const {
    return m_heartbeatMs > 0 && m_scheduler->monotonicMs() > m_heartbeatDeadline;
}

bool SocketIoClient::emitEvent(const QString &name, const QJsonValue &payload) {
    if (isReservedEventName(name)) {
        qCWarning(log::lcSocketIo).noquote()
            << kTag + QStringLiteral("refused to emit reserved event name: ") + name;
        return false;
    }
    const QString frame = encodeMessageFrame(makeEventPacket(name, payload));
    bool writable = m_state == State::Connected && m_socket &&
                    m_socket->state() == QAbstractSocket::ConnectedState;
    if (writable && heartbeatExpired()) {
        // The watchdog is late (a stalled event loop): the server has been
        // silent too long, so this emit waits for the next connection.
        writable = false;
        QMetaObject::invokeMethod(
            this, [this] { transportLost(QStringLiteral("ping timeout")); }, Qt::QueuedConnection);
    }
    if (writable)
        sendFrame(frame);
    else
        m_sendBuffer.append(frame);
    return true;
}

void SocketIoClient::disconnectFromServer() {
    m_skipReconnect = true;
    stopTimers();
    m_sendBuffer.clear();
    const bool wasConnected = m_state == State::Connected;
    if (wasConnected) {
        Packet disconnectPacket;
        disconnectPacket.type = PacketType::Disconnect;
        sendFrame(encodeMessageFrame(disconnectPacket));
    }
    releaseSocket(true);
    m_socketId.clear();
    const bool wasActive = isActive();
    m_state = State::Stopped;
    if (wasActive)
        qCInfo(log::lcSocketIo).noquote()
            << kTag + QStringLiteral("disconnected: io client disconnect");
    if (wasConnected)
        emit disconnected(QStringLiteral("io client disconnect"));
}

void SocketIoClient::sendFrame(const QString &frame) {
    if (m_socket)
        m_socket->sendTextMessage(frame);
}

void SocketIoClient::releaseSocket(bool graceful) {
    if (!m_socket)
        return;
    WebSocketClient *ws = std::exchange(m_socket, nullptr);
    ws->disconnect(this);
    // The socket may be inside one of its own signals right now, and this
    // client may be deleted by a handler before that returns: it must not
    // take the socket with it. The application keeps it until it goes (or
    // frees it at exit, if the program ends first).
    ws->setParent(QCoreApplication::instance());
    if (graceful && ws->state() == QAbstractSocket::ConnectedState) {
        // Let the close handshake (and a DISCONNECT written just before)
        // reach the server even if this client is deleted right away.
        connect(ws, &WebSocketClient::disconnected, ws, &QObject::deleteLater);
        QTimer::singleShot(kCloseGraceMs, ws, [ws] {
            ws->abort();
            ws->deleteLater();
        });
        ws->close();
    } else {
        ws->abort();
        ws->deleteLater();
    }
}

void SocketIoClient::stopTimers() {
    m_openTimer.stop();
    m_heartbeatTimer.stop();
    m_reconnectTimer.stop();
    m_heartbeatMs = 0;
}

} // namespace nookling::net::socketio
