#include "devserver/socketio/presencehub.h"

#include "core/contract/socketevents.h"
#include "core/logcategories.h"
#include "devserver/socketio/rules.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace devserver::sio {

namespace ev = nookling::contract::socketevent;

PresenceHub::PresenceHub(SocketIoEngine &engine, GroupStore &groups, RowStore &rows,
                         PresenceRegistry &registry, const Clock &clock, Relay *relay)
    : m_engine(engine), m_groups(groups), m_rows(rows), m_registry(registry), m_clock(clock),
      m_relay(relay) {}

void PresenceHub::rememberGroupsOf(const QString &userId) {
    const QStringList groups = m_groups.groupIdsOf(userId);
    // Who is in each is read now too, so no update waits on the database.
    for (const QString &groupId : groups)
        m_groups.memberIds(groupId);
    m_memberships.insert(userId, groups);
    if (m_relay)
        m_relay->setGroupsOf(userId, groups);
}

void PresenceHub::onJoined(const QString &userId, bool first) {
    rememberGroupsOf(userId);
    // Online from the handshake on; friends hear about it with the
    // presence update every client sends right after connecting.
    if (first) {
        if (m_relay)
            m_relay->cameOnline(userId);
        m_registry.set(userId, QStringLiteral("online"));
        // Read once now, so no update of the session waits on the database.
        savedMood(userId);
    }
}

bool PresenceHub::onLeft(const QString &userId) {
    const bool gone = !m_relay || m_relay->wentOffline(userId);
    // Every group the user is in now hears it, refreshed or not: nobody may
    // be left showing the user online.
    if (gone)
        announceOffline(userId);
    m_registry.remove(userId);
    m_memberships.remove(userId);
    m_moods.remove(userId);
    if (m_relay)
        m_relay->setGroupsOf(userId, {});
    return gone;
}

void PresenceHub::announceOffline(const QString &userId) {
    const auto known = m_memberships.constFind(userId);
    const QStringList before = known == m_memberships.constEnd() ? QStringList() : *known;
    m_memberships.insert(userId, m_groups.groupIdsOf(userId));
    fanOut(userId, [&](const QString &groupId) { return offlineFrame(groupId, userId); });
    if (known == m_memberships.constEnd() || !m_engine.isOnline(userId))
        m_memberships.remove(userId);
    else
        m_memberships.insert(userId, before);
}

void PresenceHub::deliverToGroup(const QString &groupId, const QString &exceptUser,
                                 const QByteArray &frame) {
    for (const QString &member : m_groups.memberIds(groupId))
        if (member != exceptUser && m_engine.isOnline(member))
            m_engine.sendFrameToUser(member, frame);
}

void PresenceHub::membershipsChanged(const QStringList &userIds) {
    for (const QString &userId : userIds)
        if (m_engine.isOnline(userId))
            rememberGroupsOf(userId);
}

void PresenceHub::onMembershipsEnded(const QString &userId, const QStringList &groupIds) {
    for (const QString &groupId : groupIds) {
        QByteArray frame;
        // The store has already forgotten the user here; a deleted group has no one.
        for (const QString &member : m_groups.memberIds(groupId)) {
            if (member == userId || !m_engine.isOnline(member))
                continue;
            if (frame.isEmpty())
                frame = offlineFrame(groupId, userId);
            m_engine.sendFrameToUser(member, frame);
        }
        if (m_relay)
            m_relay->toGroup(groupId, userId, offlineFrame(groupId, userId));
    }
    if (const auto it = m_memberships.find(userId); it != m_memberships.end()) {
        for (const QString &groupId : groupIds)
            it->removeAll(groupId);
        if (m_relay)
            m_relay->setGroupsOf(userId, *it);
    }
}

QByteArray PresenceHub::offlineFrame(const QString &groupId, const QString &userId) const {
    return SocketIoEngine::encodeEvent(
        ev::kPresenceChanged,
        QJsonObject{{"group_id", groupId},
                    {"user", QJsonObject{{"user_id", userId},
                                         {"state", "offline"},
                                         {"updated_at", formatTimestamp(m_clock.nowMicros())}}}});
}

bool PresenceHub::handle(const QString &userId, const QString &name, const QJsonValue &payload) {
    if (name == ev::kPresenceUpdate)
        presenceUpdate(userId, payload);
    else if (name == ev::kAvatarUpdate)
        avatarUpdate(userId, payload);
    else if (name == ev::kGroupsRefresh)
        rememberGroupsOf(userId);
    else
        return false;
    return true;
}

void PresenceHub::presenceUpdate(const QString &userId, const QJsonValue &payload) {
    auto input = parsePresenceUpdate(payload);
    if (!input) {
        qCWarning(nookling::log::lcSocketIo).noquote()
            << QStringLiteral("[socket.io] malformed presence:update ignored");
        return;
    }
    if (input->state == QLatin1String("offline")) {
        appearOffline(userId, *input);
        return;
    }
    // Friends see the mood the user saved, not the neutral placeholder the
    // snapshot carries.
    if (const auto mood = savedMood(userId))
        input->status.mood = *mood;
    LivePresence live{input->state, input->status, formatTimestamp(m_clock.nowMicros())};
    m_registry.setLive(userId, live);
    // The most frequent event: its JSON is put together as text, the user
    // part once for all groups, with keys in the order Qt's writer uses.
    QByteArray user;
    fanOut(userId, [&](const QString &groupId) {
        if (user.isEmpty()) {
            user.append(R"({"state":)");
            SocketIoEngine::appendJsonString(user, live.presence);
            user.append(R"(,"status":)");
            appendStatusJson(user, *live.status);
            user.append(R"(,"updated_at":)");
            SocketIoEngine::appendJsonString(user, live.updatedAt);
            user.append(R"(,"user_id":)");
            SocketIoEngine::appendJsonString(user, userId);
            user.append('}');
        }
        QByteArray changed(R"({"group_id":)");
        SocketIoEngine::appendJsonString(changed, groupId);
        changed.append(R"(,"user":)").append(user).append('}');
        static const QByteArray name = ev::kPresenceChanged.toLatin1();
        return SocketIoEngine::encodeEventJson(QLatin1StringView(name), changed);
    });
}

void PresenceHub::appearOffline(const QString &userId, const PresenceInput &input) {
    const bool already = m_registry.appearsOffline(userId);
    m_registry.setLive(
        userId, LivePresence{input.state, input.status, formatTimestamp(m_clock.nowMicros())});
    // Friends hear "offline" once, as when the last socket closes, and
    // nothing more until the user shows again.
    if (!already)
        fanOut(userId, [&](const QString &groupId) { return offlineFrame(groupId, userId); });
}

void PresenceHub::appendStatusJson(QByteArray &out, const LiveStatus &status) {
    // A mood that is not text (a row edited by hand) takes the slow road.
    if (!status.mood.isString()) {
        out.append(QJsonDocument(status.toJson()).toJson(QJsonDocument::Compact));
        return;
    }
    // Keys in the order Qt's writer uses, so the text is the one it would make.
    out.append(status.isAfk ? R"({"is_afk":true,"message":)" : R"({"is_afk":false,"message":)");
    SocketIoEngine::appendJsonString(out, status.message);
    out.append(R"(,"mood":)");
    SocketIoEngine::appendJsonString(out, status.mood.toString());
    out.append(R"(,"motion":)");
    SocketIoEngine::appendJsonString(out, status.motion);
    out.append('}');
}

void PresenceHub::avatarUpdate(const QString &userId, const QJsonValue &payload) {
    const auto avatar = parseAvatarUpdate(payload);
    if (!avatar) {
        qCWarning(nookling::log::lcSocketIo).noquote()
            << QStringLiteral("[socket.io] malformed avatar:update ignored");
        return;
    }
    // A user appearing offline shows friends no avatar change; the one
    // announced on showing again carries it.
    if (m_registry.appearsOffline(userId))
        return;
    fanOut(userId, [&](const QString &groupId) {
        return SocketIoEngine::encodeEvent(
            ev::kAvatarChanged,
            QJsonObject{{"group_id", groupId}, {"user_id", userId}, {"avatar", *avatar}});
    });
}

std::optional<QJsonValue> PresenceHub::savedMood(const QString &userId) {
    const auto it = m_moods.constFind(userId);
    if (it != m_moods.constEnd())
        return *it;
    std::optional<QJsonValue> mood;
    if (const auto row = m_rows.status(userId))
        mood = row->value(QStringLiteral("mood"));
    // Only users online are kept; onLeft forgets them.
    if (m_engine.isOnline(userId))
        m_moods.insert(userId, mood);
    return mood;
}

void PresenceHub::onGroupChanged(const QString &groupId) {
    QByteArray frame;
    for (const QString &member : m_groups.memberIds(groupId)) {
        if (!m_engine.isOnline(member))
            continue;
        if (frame.isEmpty())
            frame =
                SocketIoEngine::encodeEvent(ev::kGroupUpdated, QJsonObject{{"group_id", groupId}});
        m_engine.sendFrameToUser(member, frame);
    }
    if (m_relay)
        m_relay->groupChanged(groupId, SocketIoEngine::encodeEvent(
                                           ev::kGroupUpdated, QJsonObject{{"group_id", groupId}}));
}

void PresenceHub::onRowChanged(const RowChange &change) {
    if (change.table == QLatin1String("status"))
        m_moods.remove(change.ownerId);
}

template <typename F> void PresenceHub::fanOut(const QString &userId, F frameFor) {
    const QStringList groups = m_memberships.value(userId);
    for (const QString &groupId : groups) {
        const QStringList members = m_groups.memberIds(groupId);
        // A group left over HTTP stops hearing from the user at once.
        if (!members.contains(userId))
            continue;
        // One frame per group, made only if someone is there to hear it.
        QByteArray frame;
        for (const QString &member : members) {
            if (member == userId || !m_engine.isOnline(member))
                continue;
            if (frame.isEmpty())
                frame = frameFor(groupId);
            m_engine.sendFrameToUser(member, frame);
        }
        // Published once per group; each node hands it to its own members.
        if (m_relay)
            m_relay->toGroup(groupId, userId, frame.isEmpty() ? frameFor(groupId) : frame);
    }
}

} // namespace devserver::sio
