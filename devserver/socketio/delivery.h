#pragma once

#include "devserver/socketio/engine.h"
#include "devserver/socketio/relay.h"

namespace devserver::sio {

// Sends events to users and sockets wherever they are connected: on this
// node through the engine, elsewhere through the relay (when there is one).
// A chat event another node forwarded is answered on its socket there.
class Delivery {
public:
    // The connection id that stands for the forwarded event's socket.
    static constexpr ConnectionId kForwarded = ~ConnectionId(0);

    Delivery(SocketIoEngine &engine, Relay *relay) : m_engine(engine), m_relay(relay) {}

    void send(ConnectionId connection, const QString &event, const QJsonValue &payload);
    void sendToUser(const QString &userId, const QString &event, const QJsonValue &payload);
    bool isOnline(const QString &userId) const;
    Relay *relay() const { return m_relay; }

    // While a forwarded event is handled, kForwarded is its socket on `node`.
    void setForwarded(const QString &node, ConnectionId connection) {
        m_forwardedNode = node;
        m_forwardedConnection = connection;
    }

private:
    SocketIoEngine &m_engine;
    Relay *m_relay;
    QString m_forwardedNode;
    ConnectionId m_forwardedConnection = 0;
};

} // namespace devserver::sio
