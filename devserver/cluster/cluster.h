#pragma once

#include "devserver/cluster/redislink.h"
#include "devserver/presence/presenceregistry.h"
#include "devserver/rows/rowstore.h"
#include "devserver/socketio/relay.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace devserver {

struct ClusterSettings {
    QString nodeId;
    // A live node renews its key every beat; a node whose key has lapsed
    // (ttl) is dead, and the first node to notice takes its users offline.
    int beatMs = 2000;
    int nodeTtlMs = 6000;
};

// One node of several sharing a Redis. In Redis: which node each user is
// online on (`u:USER` → nodes, `nu:NODE` → users), each node's heartbeat key
// (`alive:NODE`), the nudge cooldowns (`cool:FROM:TO`, set NX with their
// expiry) and which node keeps the chats (`chats`, held like a lease).
// Over pub/sub: a channel per group (`g:GROUP`; a node listens only to the
// groups of its own users) carrying ready frames, and one channel for all
// (`all`) with frames for users and sockets, forwarded chat events, cache
// invalidations, row changes and ended sessions. Every message names the
// node that sent it; a node skips its own.
class Cluster : public QObject, public sio::Relay {
    Q_OBJECT
public:
    Cluster(ClusterSettings settings, RedisLink &link, int db, QObject *parent = nullptr);
    // A node that stops cleanly drops its heartbeat key, so the others take
    // its users offline at their next beat instead of after the whole ttl.
    ~Cluster() override;

    void start();
    QString nodeId() const { return m_settings.nodeId; }

    // sio::Relay
    void toGroup(const QString &groupId, const QString &exceptUser,
                 const QByteArray &frame) override;
    void toUser(const QString &userId, const QByteArray &frame) override;
    void toConnection(const QString &node, sio::ConnectionId connection,
                      const QByteArray &frame) override;
    void groupChanged(const QString &groupId, const QByteArray &frame) override;
    bool onlineElsewhere(const QString &userId) override;
    void setGroupsOf(const QString &userId, const QStringList &groupIds) override;
    void cameOnline(const QString &userId) override;
    bool wentOffline(const QString &userId) override;
    std::optional<bool> claimCooldown(const QString &from, const QString &to, int ms) override;
    bool keepsChats() const override { return m_keepsChats || !m_link.isUp(); }
    void forwardChat(sio::ConnectionId connection, const QString &userId, const QString &name,
                     const QJsonValue &payload) override;
    void userGone(const QString &userId) override;

    // What this node changed, for the others.
    void membershipChanged(const QString &groupId, const QStringList &users);
    void sessionsEnded();
    void rowChanged(const RowChange &change);
    // Live presence in Redis (`live:USER`), for member lists asked on any node.
    void shareLive(const QString &userId, const std::optional<LivePresence> &live);
    std::optional<LivePresence> liveElsewhere(const QString &userId);

signals:
    void groupFrame(const QString &groupId, const QString &exceptUser, const QByteArray &frame);
    void userFrame(const QString &userId, const QByteArray &frame);
    void connectionFrame(sio::ConnectionId connection, const QByteArray &frame);
    void groupUpdated(const QString &groupId, const QByteArray &frame);
    void membershipsChangedElsewhere(const QString &groupId, const QStringList &users);
    void sessionsEndedElsewhere();
    void rowChangedElsewhere(const devserver::RowChange &change);
    void chatEvent(const QString &node, sio::ConnectionId connection, const QString &userId,
                   const QString &name, const QJsonValue &payload);
    void chatUserGone(const QString &userId);
    // The user was online only on a node that died.
    void offlineEverywhere(const QString &userId);

private:
    QByteArray key(const QString &name) const { return m_prefix + name.toUtf8(); }
    void publish(const QByteArray &channel, char kind, const QString &a, const QByteArray &b,
                 const QByteArray &body);
    void onMessage(const QByteArray &channel, const QByteArray &payload);
    void beat();
    void announce();
    void claimChats();
    void reapDeadNodes();
    void reap(const QString &node);
    // Removes the node from the user's nodes; true when none is left.
    bool dropNode(const QString &userId, const QString &node);
    void flushMemberships();
    void flushLive();

    ClusterSettings m_settings;
    RedisLink &m_link;
    QByteArray m_prefix;
    QByteArray m_node;
    QTimer m_beat;
    bool m_keepsChats = false;
    QSet<QString> m_local;                      // users with a socket here
    QHash<QString, QStringList> m_groupsOfUser; // local users' groups
    QHash<QString, int> m_listeners;            // group → local users in it
    QList<QPair<QString, QStringList>> m_pendingMemberships;
    QHash<QString, std::optional<LivePresence>> m_pendingLive;
};

} // namespace devserver
