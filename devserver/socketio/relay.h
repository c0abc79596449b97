#pragma once

#include "devserver/socketio/engine.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace devserver::sio {

// What the hubs need of the other nodes when the server runs as several:
// frames for users and groups held elsewhere, who is online anywhere, the
// one nudge cooldown, and the one node that keeps the chats. A single node
// has none (the hubs then keep to their own sockets).
class Relay {
public:
    virtual ~Relay() = default;

    // A frame for the group's members on the other nodes, all but `exceptUser`.
    virtual void toGroup(const QString &groupId, const QString &exceptUser,
                         const QByteArray &frame) = 0;
    // A frame for every socket of the user on the other nodes.
    virtual void toUser(const QString &userId, const QByteArray &frame) = 0;
    // A frame for one socket of another node.
    virtual void toConnection(const QString &node, ConnectionId connection,
                              const QByteArray &frame) = 0;
    // `group:updated` for the members on the other nodes.
    virtual void groupChanged(const QString &groupId, const QByteArray &frame) = 0;
    // The user has a socket on another node.
    virtual bool onlineElsewhere(const QString &userId) = 0;
    // The local user's groups now (none: gone), so the node hears those groups.
    virtual void setGroupsOf(const QString &userId, const QStringList &groupIds) = 0;
    // The user's first socket here opened, or its last one here closed;
    // false when the user is still online on another node.
    virtual void cameOnline(const QString &userId) = 0;
    virtual bool wentOffline(const QString &userId) = 0;
    // Starts the sender's cooldown towards the target unless one runs: false
    // then. Empty when the shared store cannot say (the node decides alone).
    virtual std::optional<bool> claimCooldown(const QString &from, const QString &to, int ms) = 0;
    // Chats live on one node at a time: events of others go there.
    virtual bool keepsChats() const = 0;
    virtual void forwardChat(ConnectionId connection, const QString &userId, const QString &name,
                             const QJsonValue &payload) = 0;
    // The user is offline on every node now: the chat node ends its chats.
    virtual void userGone(const QString &userId) = 0;
};

} // namespace devserver::sio
