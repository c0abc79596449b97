/*
 * Runs the server side of Socket.IO over Engine.IO 4, with WebSocket as the only transport. An
 * accepted socket becomes a Connection that must send a CONNECT with a valid token before a
 * deadline; from then on it is listed under its user, and its events leave through the
 * eventReceived signal. Incoming messages pass onFrame, takeBudget and onSocketIo in that order,
 * while outgoing packets meet in sendFrame and are written out together by flushQueued. One timer
 * drives pings, join deadlines and token expiry. Work put off to a later event-loop turn refers to
 * a connection by id, and drop is the one place that erases it from the map.
 */
#include "devserver/socketio/engine.h"

#include "core/logcategories.h"
#include "devserver/http/websocketconnection.h"
#include "devserver/socketio/rules.h"
#include "net/socketio/codec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace devserver::sio {

namespace io = nookling::net::socketio;

namespace {

const QString kPath = QStringLiteral("/socket.io");

// 20 characters of base64url, like the reference's ids.
QString randomId() {
    // Three 32-bit words fill bytes 0 to 11 and the loop draws the last three singly. As 15 is a
    // multiple of 3, the base64 text is 15 / 3 * 4 = 20 characters with no padding.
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
    {TokenProblem::Unavailable, "The database is unavailable. Try again in a moment.",
     "database_unavailable"},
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
    : QObject(parent), m_settings(settings), m_tokens(tokens),
      m_userBudget(settings.userEventsPerSecond, settings.userEventBurst) {
    m_monotonic.start();
    // Fine enough for the shortest deadline, coarse enough that thousands of
    // idle connections cost one short scan now and then.
    const int shortest = std::min(m_settings.pingIntervalMs, m_settings.pingTimeoutMs);
    // A scan runs at an eighth of the shorter setting, kept within 5 to 500 ms: 200 ms gives a
    // scan every 25 ms, while 20000 ms would give 2500 and is cut to 500. A deadline can be
    // noticed about one scan late.
    m_heartbeat.setInterval(std::clamp(shortest / 8, 5, 500));
    connect(&m_heartbeat, &QTimer::timeout, this, &SocketIoEngine::heartbeat);
}

SocketIoEngine::~SocketIoEngine() {
    // Disconnecting first keeps abort() from reaching drop() through the disconnected signal,
    // which would erase entries from the map this loop is walking.
    for (auto &[id, c] : m_connections) {
        c->socket->disconnect(this);
        c->socket->abort();
    }
}

void SocketIoEngine::registerOn(HttpServer &server) {
    server.addDirectWebSocket(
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
        [this](QTcpSocket *socket, const QByteArray &pending, const QHostAddress &client) {
            accept(socket, pending, client);
        });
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

void SocketIoEngine::accept(QTcpSocket *tcp, const QByteArray &pending,
                            const QHostAddress &client) {
    const QString address = client.toString();
    // Done before the new connection is counted, so it cannot be picked itself and the limits
    // leave space for it.
    makeRoomForUnjoined(address);
    auto socket = std::make_unique<WebSocketConnection>(tcp, pending, m_settings.maxPayloadBytes);
    auto owned = std::make_unique<Connection>();
    Connection *c = owned.get();
    c->id = m_nextId++;
    // The handlers below hold the id and not the pointer: they look the connection up again, so a
    // call that comes after drop() finds nothing instead of a dead object.
    const ConnectionId id = c->id;
    connect(socket.get(), &WebSocketConnection::textMessageReceived, this,
            [this, id](const QByteArray &text) { onFrame(id, text); });
    connect(socket.get(), &WebSocketConnection::binaryMessageReceived, this,
            [](const QByteArray &) {
                qCWarning(nookling::log::lcSocketIo).noquote()
                    << QStringLiteral("[socket.io] binary frame ignored");
            });
    connect(socket.get(), &WebSocketConnection::disconnected, this, [this, id] { drop(id); });

    const qint64 now = m_monotonic.elapsed();
    // The first ping comes somewhere in the second half of the interval, so
    // a crowd that connected at once does not ping in step ever after.
    const int interval = m_settings.pingIntervalMs;
    // With an interval of 25000 ms, bounded(12501) yields 0 to 12500, so the first ping falls due
    // 12500 to 25000 ms from now.
    c->pingAt = now + interval - QRandomGenerator::global()->bounded(interval / 2 + 1);
    c->joinBy = now + m_settings.connectTimeoutMs;
    c->address = address;
    countUnjoined(c);
    c->eventTokens = m_settings.eventBurst;
    c->tokensAt = now;
    c->socket = std::move(socket);
    m_connections.emplace(id, std::move(owned));
    armHeartbeat();

    io::OpenInfo open;
    open.sid = randomId();
    open.pingIntervalMs = m_settings.pingIntervalMs;
    open.pingTimeoutMs = m_settings.pingTimeoutMs;
    open.maxPayload = m_settings.maxPayloadBytes;
    sendText(c, io::encodeEnginePacket({io::EnginePacketType::Open, io::encodeOpenPayload(open)}));
}

void SocketIoEngine::armHeartbeat() {
    if (!m_heartbeat.isActive())
        m_heartbeat.start();
}

void SocketIoEngine::heartbeat() {
    if (m_connections.empty()) {
        m_heartbeat.stop();
        return;
    }
    const qint64 now = m_monotonic.elapsed();
    const qint64 nowSeconds = m_tokens.nowSeconds();
    // Closing changes the map: collect first, act after.
    std::vector<std::pair<ConnectionId, const char *>> closes;
    std::vector<ConnectionId> expired;
    const QByteArray ping = WebSocketConnection::textFrame(
        io::encodeEnginePacket({io::EnginePacketType::Ping, {}}).toUtf8());
    for (auto &[id, owned] : m_connections) {
        Connection *c = owned.get();
        if (c->closing)
            continue;
        // joinBy is nonzero only until a CONNECT succeeds, so this cannot hit a joined socket. The
        // continue statements give a connection one outcome per scan: one about to be closed is
        // not pinged as well.
        if (c->joinBy && now >= c->joinBy) {
            closes.emplace_back(id, "connect timeout");
            continue;
        }
        // A token that runs out ends its socket then, not at the next pong.
        if (!c->userId.isEmpty() && c->identity.expiresAt <= nowSeconds) {
            expired.push_back(id);
            continue;
        }
        // While a ping is unanswered no second one goes out. With a timeout of 20000 ms, a ping
        // sent at 100000 fails at the first scan from 120000 on.
        if (c->pongBy) {
            if (now >= c->pongBy)
                closes.emplace_back(id, "ping timeout");
            continue;
        }
        if (now >= c->pingAt) {
            c->pongBy = now + m_settings.pingTimeoutMs;
            sendFrame(c, ping);
            // Read after the ping is queued, so it marks the stream position where the ping ends;
            // onFrame() compares the delivered total with it to tell whether the peer can have
            // seen this ping.
            c->pingEnd = c->socket->queuedTotal();
        }
    }
    for (const auto &[id, why] : closes) {
        const auto it = m_connections.find(id);
        if (it != m_connections.end())
            close(it->second.get(), QString::fromLatin1(why));
    }
    for (const ConnectionId id : expired) {
        const auto it = m_connections.find(id);
        if (it != m_connections.end())
            endSession(it->second.get(), QStringLiteral("token expired"));
    }
}

void SocketIoEngine::onFrame(ConnectionId id, const QByteArray &frame) {
    const auto it = m_connections.find(id);
    if (it == m_connections.end() || it->second->closing)
        return;
    Connection *c = it->second.get();
    // The Engine.IO type is one ASCII digit; the rest stays UTF-8 (the
    // WebSocket layer has checked it) all the way into the JSON parser.
    if (frame.isEmpty() || frame.at(0) < '0' || frame.at(0) > '6') {
        close(c, "parse error");
        return;
    }
    const auto type = static_cast<io::EnginePacketType>(frame.at(0) - '0');
    // Points into the frame without copying, so it is good only while this call runs. For a frame
    // starting 42, the 4 picks Message and the rest, from the 2 on, goes to onSocketIo().
    const QByteArrayView data = QByteArrayView(frame).sliced(1);
    switch (type) {
    case io::EnginePacketType::Pong:
        // Only the answer to our own ping counts: unasked pongs keep nothing
        // alive, and neither does one that comes before the ping has even
        // reached the peer (a client that never reads, sending pongs blindly,
        // once what it does not read has filled its buffer).
        if (!c->pongBy || c->socket->deliveredTotal() < c->pingEnd)
            return;
        // Zero means no ping is outstanding, which lets a later scan send the next one. Its
        // interval counts from this pong, not from the ping.
        c->pongBy = 0;
        // Sign-out, account deletion and expiry end a joined socket too,
        // within one heartbeat.
        if (!c->userId.isEmpty() && m_tokens.recheck(c->identity) != TokenProblem::None) {
            endSession(c, QStringLiteral("session ended"));
            return;
        }
        c->pingAt = m_monotonic.elapsed() + m_settings.pingIntervalMs;
        return;
    case io::EnginePacketType::Message:
        // Only messages are charged. Pongs pass free, so a client that is being throttled can
        // still answer its heartbeat.
        if (!takeBudget(c, frame.size()))
            return;
        onSocketIo(c, data);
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

bool SocketIoEngine::takeBudget(Connection *c, qsizetype frameBytes) {
    const qint64 now = m_monotonic.elapsed();
    // A frame costs one token plus one for each 64 KiB: 32768 bytes cost 1.5, so large frames use
    // up the budget faster.
    const double cost = 1 + double(frameBytes) / 65536;
    // Refills for the time since the last message and caps at the burst: at 10 events per second,
    // 300 ms add 3 tokens. tokensAt moves on even when the frame is refused, so the same time is
    // not credited twice.
    c->eventTokens =
        std::min(m_settings.eventBurst,
                 c->eventTokens + double(now - c->tokensAt) * m_settings.eventsPerSecond / 1000.0);
    c->tokensAt = now;
    // This budget is keyed by user, so opening more sockets gives no more room; a connection that
    // has not joined spends only its own tokens. Both budgets are checked before either is
    // charged, so a frame refused for one takes nothing from the other.
    const bool userHasRoom =
        c->userId.isEmpty() || m_userBudget.retryAfterSeconds(c->userId, now * 1000, cost) == 0;
    if (c->eventTokens < cost || !userHasRoom) {
        if (!c->throttleLogged)
            qCWarning(nookling::log::lcSocketIo).noquote()
                << QStringLiteral("[socket.io] connection %1 sends too fast: events dropped")
                       .arg(c->id);
        c->throttleLogged = true;
        return false;
    }
    c->eventTokens -= cost;
    if (!c->userId.isEmpty())
        m_userBudget.take(c->userId, now * 1000, cost);
    c->throttleLogged = false;
    return true;
}

void SocketIoEngine::onSocketIo(Connection *c, QByteArrayView text) {
    QString error;
    const auto packet = io::decodePacket(text, &error);
    if (!packet) {
        qCWarning(nookling::log::lcSocketIo).noquote()
            << QStringLiteral("[socket.io] undecodable packet: %1").arg(error);
        close(c, "parse error");
        return;
    }
    if (packet->nsp != QLatin1String("/")) {
        // The refusal names the namespace asked for; a long name gets none.
        if (packet->type == io::PacketType::Connect && packet->nsp.size() <= kMaxEchoedChars) {
            io::Packet refusal{io::PacketType::ConnectError, packet->nsp, std::nullopt, 0,
                               QJsonObject{{"message", "Invalid namespace"}}};
            sendText(c, io::encodeMessageFrame(refusal));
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
        qCWarning(nookling::log::lcSocketIo).noquote()
            << QStringLiteral("[socket.io] packet type %1 ignored")
                   .arg(static_cast<int>(packet->type));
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
        sendText(c, io::encodeMessageFrame(refusal));
        // A refusal leaves the socket open for another try, up to the limit: with a limit of 3 the
        // third refusal ends it. The join deadline keeps running meanwhile.
        if (++c->refusedConnects >= m_settings.maxRefusedConnects)
            closeLater(c, QStringLiteral("connect refused %1 times").arg(c->refusedConnects));
    };
    if (!check.identity) {
        const Refusal &why = refusalFor(check.problem);
        qCWarning(nookling::log::lcSocketIo).noquote()
            << QStringLiteral("[socket.io] handshake refused: %1").arg(QLatin1String(why.code));
        refuse(why);
        return;
    }
    const QString userId = check.identity->userId;
    if (m_byUser.value(userId).size() >= m_settings.maxConnectionsPerUser) {
        refuse(kTooManyConnections);
        return;
    }
    // From here the connection counts as joined. Its state and the user's list are complete before
    // the signal, so a handler of joined can already send to this socket, and the CONNECT reply is
    // queued ahead of whatever it sends.
    c->userId = userId;
    c->identity = *check.identity;
    uncountUnjoined(c);
    QList<ConnectionId> &list = m_byUser[userId];
    list.append(c->id);
    const bool first = list.size() == 1;
    io::Packet reply{io::PacketType::Connect, QStringLiteral("/"), std::nullopt, 0,
                     QJsonObject{{"sid", randomId()}}};
    sendText(c, io::encodeMessageFrame(reply));
    emit joined(c->id, userId, first);
}

void SocketIoEngine::send(ConnectionId connection, const QString &event,
                          const QJsonValue &payload) {
    const auto it = m_connections.find(connection);
    if (it == m_connections.end() || it->second->userId.isEmpty())
        return;
    sendFrame(it->second.get(), encodeEvent(event, payload));
}

QByteArray SocketIoEngine::encodeEvent(const QString &event, const QJsonValue &payload) {
    // An Engine.IO message ('4') holding a Socket.IO EVENT ('2') on the main
    // namespace: the JSON array goes straight to UTF-8, no QString between.
    QJsonArray array{event};
    if (!payload.isUndefined())
        array.append(payload);
    return WebSocketConnection::textFrame("42" +
                                          QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Joins the text without parsing or escaping: the caller must pass valid JSON as the payload and
// an event name that needs no escapes. Event tick with payload {} becomes 42["tick",{}]. The 7
// extra bytes are the fixed characters: four before the name, two after it and the closing
// bracket.
QByteArray SocketIoEngine::encodeEventJson(QLatin1StringView event, QByteArrayView payloadJson) {
    QByteArray text;
    text.reserve(event.size() + payloadJson.size() + 7);
    text.append("42[\"").append(event.data(), event.size()).append("\",");
    text.append(payloadJson).append(']');
    return WebSocketConnection::textFrame(text);
}

void SocketIoEngine::appendJsonString(QByteArray &out, QStringView text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto escape = [&out](char16_t c) {
        out.append("\\u");
        for (int shift = 12; shift >= 0; shift -= 4)
            out.append(kHex[(c >> shift) & 0xf]);
    };
    out.append('"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            if (c == u'"' || c == u'\\') {
                out.append('\\').append(char(c));
            } else if (c >= 0x20) {
                out.append(char(c));
            } else if (c == u'\n') {
                out.append("\\n");
            } else if (c == u'\r') {
                out.append("\\r");
            } else if (c == u'\t') {
                out.append("\\t");
            } else {
                escape(c);
            }
            continue;
        }
        char32_t cp = c;
        // A valid pair is one code point and uses up two units, hence the extra ++i: D83D DE00
        // becomes U+1F600 and leaves as F0 9F 98 80.
        if (QChar::isHighSurrogate(c) && i + 1 < n &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            cp = QChar::surrogateToUcs4(c, text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            escape(c); // half a pair has no UTF-8 form
            continue;
        }
        // The lead byte holds the top bits and each further byte six more; the last byte is common
        // to the three cases and appended after them. U+00E9 gives 0xc0 | 3 and 0x80 | 0x29, that
        // is C3 A9.
        if (cp < 0x800) {
            out.append(char(0xc0 | (cp >> 6)));
        } else if (cp < 0x10000) {
            out.append(char(0xe0 | (cp >> 12)));
            out.append(char(0x80 | ((cp >> 6) & 0x3f)));
        } else {
            out.append(char(0xf0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3f)));
            out.append(char(0x80 | ((cp >> 6) & 0x3f)));
        }
        out.append(char(0x80 | (cp & 0x3f)));
    }
    out.append('"');
}

void SocketIoEngine::sendToUser(const QString &userId, const QString &event,
                                const QJsonValue &payload) {
    if (m_byUser.contains(userId))
        sendFrameToUser(userId, encodeEvent(event, payload));
}

void SocketIoEngine::sendFrameTo(ConnectionId connection, const QByteArray &frame) {
    const auto it = m_connections.find(connection);
    if (it != m_connections.end() && !it->second->userId.isEmpty())
        sendFrame(it->second.get(), frame);
}

void SocketIoEngine::sendFrameToUser(const QString &userId, const QByteArray &frame) {
    const auto it = m_byUser.constFind(userId);
    if (it == m_byUser.constEnd())
        return;
    // The list must not change during this loop, which holds because sendFrame() puts off any drop
    // it decides on.
    for (const ConnectionId id : *it) {
        const auto c = m_connections.find(id);
        if (c != m_connections.end())
            sendFrame(c->second.get(), frame);
    }
}

void SocketIoEngine::sendText(Connection *c, const QString &text) {
    sendFrame(c, WebSocketConnection::textFrame(text.toUtf8()));
}

void SocketIoEngine::sendFrame(Connection *c, const QByteArray &frame) {
    if (c->closing || !c->socket->send(frame))
        return;
    // Written out once the current event is handled, before the loop waits
    // again, all of this batch's frames to the socket in one system call.
    // Not here: callers are walking lists that drop() changes, and nothing
    // that may end a connection belongs inside their loops.
    if (!c->flushQueued) {
        c->flushQueued = true;
        // One queued call serves the whole batch: only the first connection added schedules it.
        if (m_toFlush.empty())
            QMetaObject::invokeMethod(this, &SocketIoEngine::flushQueued, Qt::QueuedConnection);
        m_toFlush.push_back(c->id);
    }
    // A peer that does not read would have the rest pile up here; it goes,
    // after the caller is done with its lists.
    if (c->socket->bytesToWrite() > m_settings.maxUnsentBytes)
        closeLater(c, QStringLiteral("not reading"));
}

void SocketIoEngine::flushQueued() {
    // The list is taken out first, so frames queued from here on start a new batch with a call of
    // its own. Connections dropped in the meantime are skipped by the lookup.
    const std::vector<ConnectionId> ids = std::exchange(m_toFlush, {});
    for (const ConnectionId id : ids) {
        const auto it = m_connections.find(id);
        if (it == m_connections.end())
            continue;
        it->second->flushQueued = false;
        if (!it->second->closing)
            it->second->socket->flush(); // a failure is reported later, by the loop
    }
}

void SocketIoEngine::closeLater(Connection *c, const QString &why) {
    const ConnectionId id = c->id;
    // Set at once although the drop waits: until it runs, the heartbeat, incoming frames and
    // further sends pass this connection by. It stays on its user's list until drop() calls
    // leave().
    c->closing = true;
    QMetaObject::invokeMethod(
        this,
        [this, id, why] {
            const auto it = m_connections.find(id);
            if (it == m_connections.end())
                return;
            // Its queue is full already: no close handshake to wait for.
            qCWarning(nookling::log::lcSocketIo).noquote()
                << QStringLiteral("[socket.io] dropping connection %1: %2").arg(id).arg(why);
            drop(id);
        },
        Qt::QueuedConnection);
}

void SocketIoEngine::close(Connection *c, const QString &why) {
    if (c->closing)
        return;
    const ConnectionId id = c->id;
    qCInfo(nookling::log::lcSocketIo).noquote()
        << QStringLiteral("[socket.io] closing connection %1: %2").arg(id).arg(why);
    c->closing = true;
    // The user leaves now, without waiting for the close handshake. When drop() calls leave()
    // again it finds no userId and does nothing, so left is emitted once.
    leave(c);
    // The close frame goes out with the socket's next write.
    c->socket->close(WebSocketConnection::Normal);
    // A peer that never answers the close handshake is cut off by drop().
    QTimer::singleShot(2000, this, [this, id] { drop(id); });
}

void SocketIoEngine::leave(Connection *c) {
    if (c->userId.isEmpty())
        return;
    const QString userId = c->userId;
    // Cleared before the signal, so a handler that leads back here returns at the guard above. The
    // copy keeps the id for the list and the signal.
    c->userId.clear();
    QList<ConnectionId> &list = m_byUser[userId];
    list.removeAll(c->id);
    const bool last = list.isEmpty();
    if (last)
        m_byUser.remove(userId);
    emit left(c->id, userId, last);
}

void SocketIoEngine::endSession(Connection *c, const QString &why) {
    // Has to come before close(), which sets closing and thereby makes sendFrame() refuse anything
    // further.
    sendText(c, io::encodeMessageFrame(io::Packet{io::PacketType::Disconnect}));
    close(c, why);
}

// Rechecks the joined connections now, where each would otherwise wait for its next pong, and ends
// those whose token no longer holds.
void SocketIoEngine::endStaleSessions() {
    // Closing changes the map: collect first, act after.
    std::vector<ConnectionId> stale;
    for (const auto &[id, c] : m_connections) {
        if (!c->closing && !c->userId.isEmpty() &&
            m_tokens.recheck(c->identity) != TokenProblem::None)
            stale.push_back(id);
    }
    for (const ConnectionId id : stale) {
        const auto it = m_connections.find(id);
        if (it != m_connections.end())
            endSession(it->second.get(), QStringLiteral("session ended"));
    }
}

void SocketIoEngine::countUnjoined(Connection *c) {
    ++m_unjoined;
    ++m_unjoinedByAddress[c->address];
}

void SocketIoEngine::uncountUnjoined(Connection *c) {
    // joinBy doubles as the mark of being counted. Zeroing it lets both onConnect() and drop()
    // call this while the totals go down only once.
    if (!c->joinBy)
        return;
    c->joinBy = 0;
    --m_unjoined;
    if (--m_unjoinedByAddress[c->address] <= 0)
        m_unjoinedByAddress.remove(c->address);
}

void SocketIoEngine::makeRoomForUnjoined(const QString &address) {
    // The earliest join deadline belongs to the connection that has waited longest, as accept()
    // gives each the same allowance. A null pointer searches all addresses. The result 0 stands
    // for none found, so no real connection may have that id.
    const auto oldestUnjoined = [this](const QString *from) {
        ConnectionId oldest = 0;
        qint64 soonest = std::numeric_limits<qint64>::max();
        for (const auto &[id, c] : m_connections) {
            if (c->joinBy && c->joinBy < soonest && (!from || c->address == *from)) {
                soonest = c->joinBy;
                oldest = id;
            }
        }
        return oldest;
    };
    // Drops the longest-waiting ones until one more fits: with a limit of 10 and 10 waiting, one
    // goes. The limit per address comes first, so a crowded address gives up its own connections
    // before the overall limit is looked at.
    while (m_unjoinedByAddress.value(address) >= m_settings.maxUnjoinedPerAddress) {
        const ConnectionId id = oldestUnjoined(&address);
        if (!id)
            break;
        drop(id);
    }
    while (m_unjoined >= m_settings.maxUnjoined) {
        const ConnectionId id = oldestUnjoined(nullptr);
        if (!id)
            break;
        drop(id);
    }
}

// Reached from the disconnected signal, the timer in close(), closeLater() and
// makeRoomForUnjoined(). Several of these can come for the same id: the first does the work and
// the rest find nothing.
void SocketIoEngine::drop(ConnectionId id) {
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    std::unique_ptr<Connection> owned = std::move(it->second);
    // Erased before anything that can emit, so code run by the left signal no longer finds this
    // id. The local pointer keeps the object alive meanwhile.
    m_connections.erase(it);
    owned->closing = true;
    uncountUnjoined(owned.get());
    owned->socket->disconnect(this);
    if (owned->socket->isConnected())
        owned->socket->abort();
    leave(owned.get());
    // The socket may be inside its own signal right now (a close from a
    // frame): it goes on the next turn of the event loop, never under a
    // caller's feet, and so does the connection.
    owned->socket.release()->deleteLater();
    // The lambda owns the connection and frees it once the timer is done with it. Until then a
    // caller further up the stack, such as onFrame(), can still read through its pointer.
    std::shared_ptr<Connection> doomed(std::move(owned));
    QTimer::singleShot(0, this, [doomed] {});
}

} // namespace devserver::sio
