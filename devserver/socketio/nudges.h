#pragma once

#include "devserver/presence/groups.h"
#include "devserver/socketio/delivery.h"
#include "devserver/socketio/rules.h"

#include <QElapsedTimer>
#include <QJsonValue>

namespace devserver::sio {

// `nudge:send` → `nudge:received` to every socket of the target, `nudge:sent`
// to the sender, or `nudge:rejected` with "self_nudge", "offline",
// "cooldown" (per sender and target) or "not_allowed" (not both members).
class Nudges {
public:
    Nudges(int cooldownMs, Delivery &delivery, GroupStore &groups);

    bool handle(ConnectionId connection, const QString &userId, const QString &name,
                const QJsonValue &payload);

private:
    // Starts the cooldown of `from` towards `to`; false while one runs.
    bool claimCooldown(const QString &from, const QString &to);

    Delivery &m_delivery;
    GroupStore &m_groups;
    int m_cooldownMs;
    NudgeCooldowns m_cooldowns;
    QElapsedTimer m_monotonic;
};

} // namespace devserver::sio
