/*
 * Routes an outgoing event to sockets on this node through the engine, and through the relay to
 * users on other nodes or to the socket a forwarded event came from.
 */
#include "devserver/socketio/delivery.h"

namespace devserver::sio {

void Delivery::send(ConnectionId connection, const QString &event, const QJsonValue &payload) {
    if (connection != kForwarded)
        return m_engine.send(connection, event, payload);
    if (m_relay && !m_forwardedNode.isEmpty())
        m_relay->toConnection(m_forwardedNode, m_forwardedConnection,
                              SocketIoEngine::encodeEvent(event, payload));
}

void Delivery::sendToUser(const QString &userId, const QString &event, const QJsonValue &payload) {
    if (!m_relay)
        return m_engine.sendToUser(userId, event, payload);
    const QByteArray frame = SocketIoEngine::encodeEvent(event, payload);
    if (m_engine.isOnline(userId))
        m_engine.sendFrameToUser(userId, frame);
    // Sent even when the user is online here, since the same user may hold sockets on other nodes
    // too.
    m_relay->toUser(userId, frame);
}

bool Delivery::isOnline(const QString &userId) const {
    return m_engine.isOnline(userId) || (m_relay && m_relay->onlineElsewhere(userId));
}

} // namespace devserver::sio
