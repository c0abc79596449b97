#pragma once

#include "devserver/database/clock.h"
#include "devserver/presence/groups.h"
#include "devserver/presence/presenceregistry.h"
#include "devserver/rows/rowstore.h"
#include "devserver/socketio/engine.h"
#include "devserver/socketio/relay.h"
#include "devserver/socketio/rules.h"

#include <QHash>
#include <QJsonValue>
#include <QStringList>

#include <optional>

namespace devserver::sio {

// Presence and avatars over the socket: `presence:update` and `avatar:update`
// go to the other members of each of the sender's groups, one event per
// shared membership; a user whose last socket closes, or who leaves a group,
// goes "offline" there; `groups:refresh` re-reads the sender's memberships; a
// change of a group over HTTP reaches its members as `group:updated`. Live
// status stays in memory (PresenceRegistry), never in the `status` row.
class PresenceHub {
public:
    PresenceHub(SocketIoEngine &engine, GroupStore &groups, RowStore &rows,
                PresenceRegistry &registry, const Clock &clock, Relay *relay = nullptr);

    void onJoined(const QString &userId, bool first);
    // The user's last socket here closed. False when it still has one on
    // another node (its mates see it online still).
    bool onLeft(const QString &userId);
    // The user is offline everywhere (its node is gone): its mates hear it.
    void announceOffline(const QString &userId);
    // Frames other nodes sent: to the group's members here, all but one.
    void deliverToGroup(const QString &groupId, const QString &exceptUser, const QByteArray &frame);
    // Memberships of these users changed on another node: those online here
    // have their groups read again.
    void membershipsChanged(const QStringList &userIds);
    // The user left these groups over HTTP (or the account went): the
    // members still in them hear "offline" for that membership, whether or
    // not the user is connected, so nobody keeps the user in a row.
    void onMembershipsEnded(const QString &userId, const QStringList &groupIds);
    // False when the event is not one of ours.
    bool handle(const QString &userId, const QString &name, const QJsonValue &payload);
    // The group's name, members or nicknames changed: `group:updated` with
    // its id goes to every member online, the one who changed it too.
    void onGroupChanged(const QString &groupId);
    // Drops the remembered mood when the user's status row changes.
    void onRowChanged(const RowChange &change);

    // `status` as compact JSON, as QJsonDocument writes status.toJson().
    static void appendStatusJson(QByteArray &out, const LiveStatus &status);

private:
    void presenceUpdate(const QString &userId, const QJsonValue &payload);
    void avatarUpdate(const QString &userId, const QJsonValue &payload);
    // A connected user's "offline": kept as appearing offline, told to friends once.
    void appearOffline(const QString &userId, const PresenceInput &input);
    // Reads the user's groups, and the members of each, into memory.
    void rememberGroupsOf(const QString &userId);
    // `presence:changed` saying the user is offline in the group.
    QByteArray offlineFrame(const QString &groupId, const QString &userId) const;
    // The mood in the user's status row, remembered while the user is online.
    std::optional<QJsonValue> savedMood(const QString &userId);
    // Sends an event to the other members of each group the user is still
    // in; `frameFor` makes one group's frame (SocketIoEngine::encodeEvent).
    template <typename F> void fanOut(const QString &userId, F frameFor);

    SocketIoEngine &m_engine;
    GroupStore &m_groups;
    RowStore &m_rows;
    PresenceRegistry &m_registry;
    const Clock &m_clock;
    Relay *m_relay;
    QHash<QString, QStringList> m_memberships; // by user, read at join and refresh
    QHash<QString, std::optional<QJsonValue>> m_moods;
};

} // namespace devserver::sio
