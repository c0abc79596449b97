#include "devserver/presence/presenceregistry.h"

namespace devserver {

QString PresenceRegistry::presenceOf(const QString &userId) const {
    return m_presence.value(userId, QStringLiteral("offline"));
}

void PresenceRegistry::set(const QString &userId, const QString &presence) {
    if (presence == QLatin1String("offline")) {
        remove(userId);
        return;
    }
    if (m_presence.value(userId) == presence)
        return;
    m_presence.insert(userId, presence);
    emit presenceChanged(userId, presence);
}

void PresenceRegistry::remove(const QString &userId) {
    if (m_presence.remove(userId) > 0)
        emit presenceChanged(userId, QStringLiteral("offline"));
}

} // namespace devserver
