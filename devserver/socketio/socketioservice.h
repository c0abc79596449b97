#pragma once

#include "devserver/socketio/chathub.h"
#include "devserver/socketio/delivery.h"
#include "devserver/socketio/engine.h"
#include "devserver/socketio/nudges.h"
#include "devserver/socketio/presencehub.h"

#include <QObject>

namespace devserver::sio {

struct SocketIoSettings {
    EngineSettings engine;
    ChatSettings chat;
    int nudgeCooldownMs = 5000;
};

// The whole Socket.IO side: the endpoint and the three hubs its events go to.
class SocketIoService : public QObject {
    Q_OBJECT
public:
    SocketIoService(const SocketIoSettings &settings, AccessTokens &tokens, GroupStore &groups,
                    RowStore &rows, PresenceRegistry &registry, const Clock &clock,
                    Relay *relay = nullptr, QObject *parent = nullptr);

    void registerOn(HttpServer &server) { m_engine.registerOn(server); }
    // A group changed over HTTP: its members online hear of it.
    void groupChanged(const QString &groupId) { m_presence.onGroupChanged(groupId); }
    void endStaleSessions() { m_engine.endStaleSessions(); }

    // What other nodes send this one.
    void deliverToGroup(const QString &groupId, const QString &exceptUser,
                        const QByteArray &frame) {
        m_presence.deliverToGroup(groupId, exceptUser, frame);
    }
    void deliverToUser(const QString &userId, const QByteArray &frame) {
        m_engine.sendFrameToUser(userId, frame);
    }
    void deliverTo(ConnectionId connection, const QByteArray &frame) {
        m_engine.sendFrameTo(connection, frame);
    }
    void membershipsChanged(const QStringList &userIds) { m_presence.membershipsChanged(userIds); }
    void announceOffline(const QString &userId) { m_presence.announceOffline(userId); }
    // This node keeps the chats: an event another node forwarded, or a user
    // who went offline everywhere.
    void handleForwardedChat(const QString &node, ConnectionId connection, const QString &userId,
                             const QString &name, const QJsonValue &payload);
    void chatUserGone(const QString &userId) { m_chats.onOffline(userId); }
    // A row changed on another node (a saved mood, say).
    void rowChanged(const RowChange &change) { m_presence.onRowChanged(change); }

private:
    void onEvent(ConnectionId connection, const QString &userId, const QString &name,
                 const QJsonValue &payload);

    SocketIoEngine m_engine;
    Relay *m_relay;
    Delivery m_delivery;
    PresenceHub m_presence;
    ChatHub m_chats;
    Nudges m_nudges;
};

} // namespace devserver::sio
