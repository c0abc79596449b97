#pragma once

#include "devserver/socketio/chathub.h"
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
                    QObject *parent = nullptr);

    void registerOn(HttpServer &server) { m_engine.registerOn(server); }
    // A group changed over HTTP: its members online hear of it.
    void groupChanged(const QString &groupId) { m_presence.onGroupChanged(groupId); }
    void endStaleSessions() { m_engine.endStaleSessions(); }

private:
    void onEvent(ConnectionId connection, const QString &userId, const QString &name,
                 const QJsonValue &payload);

    SocketIoEngine m_engine;
    PresenceHub m_presence;
    ChatHub m_chats;
    Nudges m_nudges;
};

} // namespace devserver::sio
