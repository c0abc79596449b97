#pragma once

#include "devserver/auth/tokens.h"
#include "devserver/http/httpserver.h"
#include "devserver/http/ratelimit.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <unordered_map>

class QTcpSocket;

namespace devserver {
class WebSocketConnection;
}

namespace devserver::sio {

struct EngineSettings {
    int pingIntervalMs = 25000;
    int pingTimeoutMs = 20000;
    // Time a new connection has to join the main namespace. A client sends
    // its CONNECT right after the OPEN, so a few seconds are plenty.
    int connectTimeoutMs = 10000;
    // Connections that have not joined yet, at most, and from one address
    // (generous, for many people reconnecting at once behind one address):
    // past either, a new one takes the place of the oldest (a real client
    // joins within a round trip or two, so it is never the oldest for long).
    int maxUnjoined = 256;
    int maxUnjoinedPerAddress = 128;
    qint64 maxPayloadBytes = 1000000;
    int maxConnectionsPerUser = 8;
    // A client that stops reading is cut off once this much waits for it.
    qint64 maxUnsentBytes = 4 * 1024 * 1024;
    // Packets a socket may send: a steady rate and a burst on top; and all of
    // a user's sockets together. A packet costs one, and one more for every
    // 64 KiB it is long; it is paid before it is parsed, so a flood of large
    // frames is dropped for the price of counting its bytes.
    double eventsPerSecond = 50;
    double eventBurst = 200;
    double userEventsPerSecond = 100;
    double userEventBurst = 400;
    // CONNECTs a socket may have refused before it is closed: each one costs
    // a token check, and a client that is refused starts over anyway.
    int maxRefusedConnects = 3;
};

using ConnectionId = quint64;

// The `/socket.io/` endpoint: Engine.IO 4 over WebSocket only, Socket.IO 5
// on the main namespace. It pings every client and drops silent ones,
// authenticates the CONNECT with the access token in `auth.token`, and hands
// each event of a joined socket on as (connection, user, name, payload).
// What the events mean is for the hubs listening to its signals.
class SocketIoEngine : public QObject {
    Q_OBJECT
public:
    SocketIoEngine(EngineSettings settings, AccessTokens &tokens, QObject *parent = nullptr);
    ~SocketIoEngine() override;

    void registerOn(HttpServer &server);

    // Emits `event` with one argument to one joined socket, or to all of a user's.
    void send(ConnectionId connection, const QString &event, const QJsonValue &payload);
    void sendToUser(const QString &userId, const QString &event, const QJsonValue &payload);
    // The same with a frame made once by encodeEvent(), for sending one event
    // to many: the WebSocket frame itself, whose bytes every socket shares.
    static QByteArray encodeEvent(const QString &event, const QJsonValue &payload);
    // The same with the argument already JSON (UTF-8), for payloads put
    // together by hand; `event` needs no escaping.
    static QByteArray encodeEventJson(QLatin1StringView event, QByteArrayView payloadJson);
    // Appends `text` as a JSON string: quoted, escaped, in UTF-8.
    static void appendJsonString(QByteArray &out, QStringView text);
    void sendFrameToUser(const QString &userId, const QByteArray &frame);
    void sendFrameTo(ConnectionId connection, const QByteArray &frame);
    // Sessions were signed out or an account deleted: every joined socket
    // whose session is gone is told so and closed, now.
    void endStaleSessions();
    bool isOnline(const QString &userId) const { return m_byUser.contains(userId); }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }

signals:
    // A socket joined; `first` when the user had no other.
    void joined(devserver::sio::ConnectionId connection, const QString &userId, bool first);
    void eventReceived(devserver::sio::ConnectionId connection, const QString &userId,
                       const QString &name, const QJsonValue &payload);
    // A joined socket went away; `last` when the user has none left.
    void left(devserver::sio::ConnectionId connection, const QString &userId, bool last);

private:
    struct Connection {
        ConnectionId id = 0;
        std::unique_ptr<WebSocketConnection> socket;
        QString userId;    // set once joined
        Identity identity; // from the CONNECT's token, checked again with every pong
        // Heartbeat deadlines on the engine's monotonic clock, 0 when none.
        qint64 pingAt = 0;
        qint64 pongBy = 0;  // a ping is out and unanswered
        qint64 pingEnd = 0; // the socket's deliveredTotal() once the ping has arrived
        qint64 joinBy = 0;  // not joined yet: the deadline
        QString address;    // the peer's, for the unjoined counts
        bool closing = false;
        double eventTokens = 0;
        qint64 tokensAt = 0;
        bool throttleLogged = false;
        int refusedConnects = 0;
        bool flushQueued = false;
    };

    void accept(QTcpSocket *socket, const QByteArray &pending, const QHostAddress &client);
    void onFrame(ConnectionId id, const QByteArray &frame);
    void onSocketIo(Connection *c, QByteArrayView text);
    void onConnect(Connection *c, const QJsonValue &auth);
    bool takeBudget(Connection *c, qsizetype frameBytes);
    // Queues a WebSocket frame; sendText() makes one of an Engine.IO packet.
    void sendFrame(Connection *c, const QByteArray &frame);
    void sendText(Connection *c, const QString &text);
    void flushQueued();
    // Closes the connection; `c` may be gone when it returns.
    void close(Connection *c, const QString &why);
    void closeLater(Connection *c, const QString &why);
    // Tells a joined socket its session is over (a DISCONNECT), then closes it.
    void endSession(Connection *c, const QString &why);
    void drop(ConnectionId id);
    // The unjoined counts: one more for `c`, or (once joined or gone) one fewer.
    void countUnjoined(Connection *c);
    void uncountUnjoined(Connection *c);
    void makeRoomForUnjoined(const QString &address);
    void leave(Connection *c);
    // One timer for every connection's pings, pong and join deadlines.
    void heartbeat();
    void armHeartbeat();

    EngineSettings m_settings;
    AccessTokens &m_tokens;
    QElapsedTimer m_monotonic;
    QTimer m_heartbeat;
    ConnectionId m_nextId = 1;
    std::unordered_map<ConnectionId, std::unique_ptr<Connection>> m_connections;
    std::vector<ConnectionId> m_toFlush;
    int m_unjoined = 0;
    RateLimiter m_userBudget;
    QHash<QString, int> m_unjoinedByAddress;
    QHash<QString, QList<ConnectionId>> m_byUser;
};

} // namespace devserver::sio
