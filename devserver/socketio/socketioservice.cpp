#include "devserver/socketio/socketioservice.h"

#include "core/logcategories.h"

namespace devserver::sio {

SocketIoService::SocketIoService(const SocketIoSettings &settings, AccessTokens &tokens,
                                 GroupStore &groups, RowStore &rows, PresenceRegistry &registry,
                                 const Clock &clock, QObject *parent)
    : QObject(parent), m_engine(settings.engine, tokens),
      m_presence(m_engine, groups, rows, registry, clock), m_chats(settings.chat, m_engine, groups),
      m_nudges(settings.nudgeCooldownMs, m_engine, groups) {
    connect(&m_engine, &SocketIoEngine::joined, this,
            [this](ConnectionId, const QString &userId, bool first) {
                m_presence.onJoined(userId, first);
            });
    connect(&m_engine, &SocketIoEngine::left, this,
            [this](ConnectionId, const QString &userId, bool last) {
                if (!last)
                    return;
                m_chats.onOffline(userId);
                m_presence.onLeft(userId, last);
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
    if (m_presence.handle(userId, name, payload) || m_chats.handle(c, userId, name, payload) ||
        m_nudges.handle(c, userId, name, payload))
        return;
    qCWarning(nookling::log::lcSocketIo).noquote()
        << QStringLiteral("[socket.io] unknown event ignored: %1").arg(name.left(64));
}

} // namespace devserver::sio
