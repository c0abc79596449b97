/*
 * Routes what the engine reports to the hubs: joins and leaves go to presence, and a client event
 * goes to the first hub that accepts it. With a relay, chat work may leave this node, because one
 * node keeps the chats. Chat events coming from another node enter through handleForwardedChat and
 * bypass onEvent.
 */
#include "devserver/socketio/socketioservice.h"

#include "core/logcategories.h"

namespace devserver::sio {

// Members are built in the header's order: m_delivery takes m_engine and the hubs take one or
// both, so those two must stay declared ahead of them.
SocketIoService::SocketIoService(const SocketIoSettings &settings, AccessTokens &tokens,
                                 GroupStore &groups, RowStore &rows, PresenceRegistry &registry,
                                 const Clock &clock, Relay *relay, QObject *parent)
    : QObject(parent), m_engine(settings.engine, tokens), m_relay(relay),
      m_delivery(m_engine, relay), m_presence(m_engine, groups, rows, registry, clock, relay),
      m_chats(settings.chat, m_delivery, groups),
      m_nudges(settings.nudgeCooldownMs, m_delivery, groups) {
    connect(&m_engine, &SocketIoEngine::joined, this,
            [this](ConnectionId, const QString &userId, bool first) {
                m_presence.onJoined(userId, first);
            });
    connect(&m_engine, &SocketIoEngine::left, this,
            [this](ConnectionId, const QString &userId, bool last) {
                // onLeft runs only when `last` is set, and a false result from it also ends the
                // handling here, before the chats hear of it.
                if (!last || !m_presence.onLeft(userId))
                    return;
                if (m_relay)
                    m_relay->userGone(userId);
                else
                    m_chats.onOffline(userId);
            });
    connect(&m_engine, &SocketIoEngine::eventReceived, this, &SocketIoService::onEvent);
    connect(&registry, &PresenceRegistry::membershipsEnded, this,
            [this](const QString &userId, const QStringList &groupIds) {
                m_presence.onMembershipsEnded(userId, groupIds);
            });
    connect(&rows, &RowStore::rowChanged, this,
            [this](const RowChange &change) { m_presence.onRowChanged(change); });
}

void SocketIoService::onEvent(ConnectionId c, const QString &userId, const QString &name,
                              const QJsonValue &payload) {
    // The || stops at the first hub that returns true, so nudges see only what presence declined.
    if (m_presence.handle(userId, name, payload) || m_nudges.handle(c, userId, name, payload))
        return;
    // Chats are kept by one node: another one's are sent there.
    if (m_relay && !m_relay->keepsChats() && ChatHub::isChatEvent(name))
        return m_relay->forwardChat(c, userId, name, payload);
    if (m_chats.handle(c, userId, name, payload))
        return;
    qCWarning(nookling::log::lcSocketIo).noquote()
        << QStringLiteral("[socket.io] unknown event ignored: %1").arg(name.left(64));
}

void SocketIoService::handleForwardedChat(const QString &node, ConnectionId connection,
                                          const QString &userId, const QString &name,
                                          const QJsonValue &payload) {
    // The sender's node and connection are set for this one call and reset after it, so a later
    // event cannot inherit them. kForwarded stands in for a local connection id.
    m_delivery.setForwarded(node, connection);
    m_chats.handle(Delivery::kForwarded, userId, name, payload);
    m_delivery.setForwarded({}, 0);
}

} // namespace devserver::sio
