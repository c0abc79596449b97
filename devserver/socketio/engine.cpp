#include "devserver/socketio/engine.h"

#include "core/logging.h"
#include "net/socketio/codec.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QWebSocket>

namespace devserver::sio {

namespace io = nookling::net::socketio;

namespace {

const QString kPath = QStringLiteral("/socket.io");

// 20 characters of base64url, like the reference's ids.
QString randomId() {
    QByteArray bytes(15, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 15 / 4);
    for (int i = 12; i < 15; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

HttpReply engineError(int code, const char *message) {
    return HttpReply::json(400, QJsonObject{{"code", code}, {"message", message}});
}

// Why a CONNECT is refused: the message the client shows and the code it
// acts on. A token problem not listed reads as an invalid token.
struct Refusal {
    TokenProblem problem;
    const char *message;
    const char *code;
};
constexpr Refusal kInvalidToken{TokenProblem::Invalid, "Invalid access token.", "invalid_token"};
constexpr Refusal kTokenRefusals[] = {
    {TokenProblem::Missing, "Missing access token.", "missing_token"},
    {TokenProblem::Expired, "Access token expired.", "token_expired"},
    {TokenProblem::NoUser, "Session has ended.", "session_not_found"},
    {TokenProblem::NoSession, "Session has ended.", "session_not_found"},
    kInvalidToken,
};
constexpr Refusal kTooManyConnections{TokenProblem::None, "Too many connections.",
                                      "too_many_connections"};

const Refusal &refusalFor(TokenProblem problem) {
    for (const Refusal &r : kTokenRefusals)
        if (r.problem == problem)
            return r;
    return kInvalidToken;
}

} // namespace

SocketIoEngine::SocketIoEngine(EngineSettings settings, AccessTokens &tokens, QObject *parent)
    : QObject(parent), m_settings(settings), m_tokens(tokens) {}

SocketIoEngine::~SocketIoEngine() {
    for (auto &[id, c] : m_connections) {
        c->socket->disconnect(this);
        c->socket->abort();
    }
}

void SocketIoEngine::registerOn(HttpServer &server) {
    server.addWebSocket(
        kPath,
        [](const HttpRequest &request) -> std::optional<HttpReply> {
            if (request.queryValue(QStringLiteral("transport")).value_or(QString()) !=
                QLatin1String("websocket"))
                return engineError(0, "Transport unknown");
            if (request.queryValue(QStringLiteral("sid")))
                return engineError(1, "Session ID unknown");
            if (request.queryValue(QStringLiteral("EIO")).value_or(QString()) != QLatin1String("4"))
                return engineError(5, "Unsupported protocol version");
            return std::nullopt;
        },
        [this](std::unique_ptr<QWebSocket> socket) { accept(std::move(socket)); });
    // Plain HTTP on the path: polling is not offered.
    for (const char *method : {"GET", "POST"}) {
        server.route(method, kPath, [](const HttpRequest &request) {
            if (request.queryValue(QStringLiteral("transport")).value_or(QString()) ==
                QLatin1String("websocket"))
                return engineError(3, "Bad request");
            return engineError(0, "Transport unknown");
        });
    }
}

void SocketIoEngine::accept(std::unique_ptr<QWebSocket> socket) {
    auto owned = std::make_unique<Connection>();
    Connection *c = owned.get();
    c->id = m_nextId++;
    const ConnectionId id = c->id;
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(m_settings.maxPayloadBytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(m_settings.maxPayloadBytes));
    connect(socket.get(), &QWebSocket::textMessageReceived, this, [this, id](const QString &text) {
        const auto it = m_connections.find(id);
        if (it != m_connections.end())
            onFrame(it->second.get(), text);
    });
    connect(socket.get(), &QWebSocket::binaryMessageReceived, this, [](const QByteArray &) {
        nookling::log::warning(QStringLiteral("[socket.io] binary frame ignored"));
    });
    connect(socket.get(), &QWebSocket::disconnected, this, [this, id] { drop(id); });

    c->ping.setSingleShot(true);
    c->ping.setInterval(m_settings.pingIntervalMs);
    c->pongWait.setSingleShot(true);
    c->pongWait.setInterval(m_settings.pingTimeoutMs);
    c->joinWait.setSingleShot(true);
    c->joinWait.setInterval(m_settings.connectTimeoutMs);
    connect(&c->ping, &QTimer::timeout, this, [this, c] {
        sendFrame(c, io::encodeEnginePacket({io::EnginePacketType::Ping, {}}));
        c->pongWait.start();
    });
    connect(&c->pongWait, &QTimer::timeout, this, [this, c] { close(c, "ping timeout"); });
    connect(&c->joinWait, &QTimer::timeout, this, [this, c] {
        if (c->userId.isEmpty())
            close(c, "connect timeout");
    });
    c->socket = std::move(socket);
    m_connections.emplace(id, std::move(owned));

    io::OpenInfo open;
    open.sid = randomId();
    open.pingIntervalMs = m_settings.pingIntervalMs;
    open.pingTimeoutMs = m_settings.pingTimeoutMs;
    open.maxPayload = m_settings.maxPayloadBytes;
    sendFrame(c, io::encodeEnginePacket({io::EnginePacketType::Open, io::encodeOpenPayload(open)}));
    c->ping.start();
    c->joinWait.start();
}

void SocketIoEngine::onFrame(Connection *c, const QString &frame) {
    QString error;
    const auto packet = io::decodeEnginePacket(frame, &error);
    if (!packet) {
        close(c, "parse error");
        return;
    }
    switch (packet->type) {
    case io::EnginePacketType::Pong:
        c->pongWait.stop();
        // Sign-out, account deletion and expiry end a joined socket too,
        // within one heartbeat.
        if (!c->userId.isEmpty() && !m_tokens.verify(c->token).identity) {
            sendFrame(c, io::encodeMessageFrame(io::Packet{io::PacketType::Disconnect}));
            close(c, "session ended");
            return;
        }
        c->ping.start();
        return;
    case io::EnginePacketType::Message:
        onSocketIo(c, packet->data);
        return;
    case io::EnginePacketType::Ping:
        // Servers ping in Engine.IO 4; a client that pings speaks another revision.
        close(c, "invalid heartbeat direction");
        return;
    default:
        close(c, "transport close");
        return;
    }
}

void SocketIoEngine::onSocketIo(Connection *c, const QString &text) {
    QString error;
    const auto packet = io::decodePacket(text, &error);
    if (!packet) {
        nookling::log::warning(QStringLiteral("[socket.io] undecodable packet: %1").arg(error));
        close(c, "parse error");
        return;
    }
    if (packet->nsp != QLatin1String("/")) {
        if (packet->type == io::PacketType::Connect) {
            io::Packet refusal{io::PacketType::ConnectError, packet->nsp, std::nullopt, 0,
                               QJsonObject{{"message", "Invalid namespace"}}};
            sendFrame(c, io::encodeMessageFrame(refusal));
        }
        return;
    }
    switch (packet->type) {
    case io::PacketType::Connect:
        if (!c->userId.isEmpty()) {
            close(c, "second connect"); // the reference closes here too
            return;
        }
        onConnect(c, packet->data);
        return;
    case io::PacketType::Disconnect:
        leave(c);
        close(c, "client namespace disconnect");
        return;
    case io::PacketType::Event: {
        if (c->userId.isEmpty()) {
            close(c, "event before connect");
            return;
        }
        const auto event = io::eventFromPacket(*packet);
        if (!event)
            return;
        const QJsonValue payload =
            event->args.isEmpty() ? QJsonValue(QJsonValue::Undefined) : event->args.at(0);
        emit eventReceived(c->id, c->userId, event->name, payload);
        return;
    }
    default:
        nookling::log::warning(QStringLiteral("[socket.io] packet type %1 ignored")
                                   .arg(static_cast<int>(packet->type)));
        return;
    }
}

void SocketIoEngine::onConnect(Connection *c, const QJsonValue &auth) {
    const QJsonValue token = auth.toObject().value(QStringLiteral("token"));
    const TokenCheck check =
        token.isString() ? m_tokens.verify(token.toString().toUtf8()) : TokenCheck{};
    auto refuse = [&](const Refusal &why) {
        io::Packet refusal{
            io::PacketType::ConnectError, QStringLiteral("/"), std::nullopt, 0,
            QJsonObject{{"message", why.message}, {"data", QJsonObject{{"code", why.code}}}}};
        sendFrame(c, io::encodeMessageFrame(refusal));
    };
    if (!check.identity) {
        const Refusal &why = refusalFor(check.problem);
        nookling::log::warning(
            QStringLiteral("[socket.io] handshake refused: %1").arg(QLatin1String(why.code)));
        refuse(why);
        return;
    }
    const QString userId = check.identity->userId;
    if (m_byUser.value(userId).size() >= m_settings.maxConnectionsPerUser) {
        refuse(kTooManyConnections);
        return;
    }
    c->userId = userId;
    c->token = token.toString().toUtf8();
    c->joinWait.stop();
    QList<ConnectionId> &list = m_byUser[userId];
    list.append(c->id);
    const bool first = list.size() == 1;
    io::Packet reply{io::PacketType::Connect, QStringLiteral("/"), std::nullopt, 0,
                     QJsonObject{{"sid", randomId()}}};
    sendFrame(c, io::encodeMessageFrame(reply));
    emit joined(c->id, userId, first);
}

void SocketIoEngine::send(ConnectionId connection, const QString &event,
                          const QJsonValue &payload) {
    const auto it = m_connections.find(connection);
    if (it == m_connections.end() || it->second->userId.isEmpty())
        return;
    sendFrame(it->second.get(), io::encodeMessageFrame(io::makeEventPacket(event, payload)));
}

void SocketIoEngine::sendToUser(const QString &userId, const QString &event,
                                const QJsonValue &payload) {
    const auto it = m_byUser.constFind(userId);
    if (it == m_byUser.constEnd())
        return;
    const QString frame = io::encodeMessageFrame(io::makeEventPacket(event, payload));
    for (const ConnectionId id : *it) {
        const auto c = m_connections.find(id);
        if (c != m_connections.end())
            sendFrame(c->second.get(), frame);
    }
}

QList<ConnectionId> SocketIoEngine::connectionsOf(const QString &userId) const {
    return m_byUser.value(userId);
}

void SocketIoEngine::sendFrame(Connection *c, const QString &frame) {
    if (c->socket->state() == QAbstractSocket::ConnectedState)
        c->socket->sendTextMessage(frame);
}

void SocketIoEngine::close(Connection *c, const QString &why) {
    nookling::log::info(
        QStringLiteral("[socket.io] closing connection %1: %2").arg(c->id).arg(why));
    c->ping.stop();
    c->pongWait.stop();
    c->joinWait.stop();
    leave(c);
    const ConnectionId id = c->id;
    // Closing may report the disconnect at once, and drop() ends the
    // connection: `c` is not used after this line.
    c->socket->close();
    // A peer that never answers the close handshake is cut off by drop().
    QTimer::singleShot(2000, this, [this, id] { drop(id); });
}

void SocketIoEngine::leave(Connection *c) {
    if (c->userId.isEmpty())
        return;
    const QString userId = c->userId;
    c->userId.clear();
    QList<ConnectionId> &list = m_byUser[userId];
    list.removeAll(c->id);
    const bool last = list.isEmpty();
    if (last)
        m_byUser.remove(userId);
    emit left(c->id, userId, last);
}

void SocketIoEngine::drop(ConnectionId id) {
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    std::unique_ptr<Connection> owned = std::move(it->second);
    m_connections.erase(it);
    owned->ping.stop();
    owned->pongWait.stop();
    owned->joinWait.stop();
    owned->socket->disconnect(this);
    if (owned->socket->state() != QAbstractSocket::UnconnectedState)
        owned->socket->abort();
    leave(owned.get());
    // The socket, or one of the connection's timers, may be inside its own
    // signal right now (a close from a frame or a ping timeout): both go on
    // the next turn of the event loop, never under a caller's feet.
    owned->socket.release()->deleteLater();
    std::shared_ptr<Connection> doomed(std::move(owned));
    QTimer::singleShot(0, this, [doomed] {});
}

} // namespace devserver::sio
