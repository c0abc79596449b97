/*
 * Keeps the last announced presence of locally connected users in a hash and signals changes to
 * it. Each change is stored first, then shared with other nodes, then signalled, so listeners find
 * the new state. Reads prefer the local entry and ask the other nodes only when there is none.
 */
#include "devserver/presence/presenceregistry.h"

namespace devserver {

QJsonObject LiveStatus::toJson() const {
    QJsonObject out{{"message", message}, {"motion", motion}, {"is_afk", isAfk}};
    if (!mood.isUndefined())
        out.insert(QStringLiteral("mood"), mood);
    return out;
}

QString PresenceRegistry::presenceOf(const QString &userId) const {
    const auto it = m_presence.constFind(userId);
    if (it != m_presence.constEnd())
        return it->presence;
    const auto elsewhere = m_sharing.lookup ? m_sharing.lookup(userId) : std::nullopt;
    return elsewhere ? elsewhere->presence : QStringLiteral("offline");
}

bool PresenceRegistry::appearsOffline(const QString &userId) const {
    // Looks at local entries only: a user connected to another node gives false.
    const auto it = m_presence.constFind(userId);
    return it != m_presence.constEnd() && it->presence == QLatin1String("offline");
}

std::optional<LivePresence> PresenceRegistry::liveOf(const QString &userId) const {
    const auto it = m_presence.constFind(userId);
    if (it == m_presence.constEnd())
        return m_sharing.lookup ? m_sharing.lookup(userId) : std::nullopt;
    return *it;
}

void PresenceRegistry::share(const QString &userId) const {
    if (!m_sharing.publish)
        return;
    // Reads the hash as it is now, so callers must change it first; a removed user is published as
    // nullopt.
    const auto it = m_presence.constFind(userId);
    m_sharing.publish(userId, it == m_presence.constEnd() ? std::nullopt
                                                          : std::optional<LivePresence>(*it));
}

void PresenceRegistry::set(const QString &userId, const QString &presence) {
    if (presence == QLatin1String("offline")) {
        remove(userId);
        return;
    }
    // Works on a copy, so the announced status and its time survive a switch from "online" to
    // "afk".
    LivePresence live = m_presence.value(userId);
    if (live.presence == presence)
        return;
    live.presence = presence;
    m_presence.insert(userId, live);
    share(userId);
    emit presenceChanged(userId, presence);
}

void PresenceRegistry::setLive(const QString &userId, const LivePresence &live) {
    // Taken before insert() overwrites the entry. A new user who starts as "offline" is stored and
    // shared, but causes no signal.
    const auto known = m_presence.constFind(userId);
    const QString before =
        known == m_presence.constEnd() ? QStringLiteral("offline") : known->presence;
    m_presence.insert(userId, live);
    share(userId);
    if (before != live.presence)
        emit presenceChanged(userId, live.presence);
}

void PresenceRegistry::remove(const QString &userId) {
    if (m_presence.remove(userId) > 0) {
        share(userId);
        emit presenceChanged(userId, QStringLiteral("offline"));
    }
}

void PresenceRegistry::endMemberships(const QString &userId, const QStringList &groupIds) {
    if (!groupIds.isEmpty())
        emit membershipsEnded(userId, groupIds);
}

} // namespace devserver
