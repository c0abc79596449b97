/*
 * Handles the nudge event: the payload is checked first, then the rules one by one, and replies go
 * out through Delivery. An event without its ids is only logged, while one that breaks a rule is
 * answered with a reason. The cooldown is decided by the relay when it can answer, otherwise by a
 * table in this process.
 */
#include "devserver/socketio/nudges.h"

#include "core/contract/socketevents.h"
#include "core/logcategories.h"
#include "devserver/socketio/people.h"

namespace devserver::sio {

namespace ev = nookling::contract::socketevent;

Nudges::Nudges(int cooldownMs, Delivery &delivery, GroupStore &groups)
    : m_delivery(delivery), m_groups(groups), m_cooldownMs(cooldownMs), m_cooldowns(cooldownMs) {
    m_monotonic.start();
}

// Checks and starts in one step, so a true result has already used up the pair's turn. An answer
// from the relay is not copied into the local table.
bool Nudges::claimCooldown(const QString &from, const QString &to) {
    // One rule for every node: the shared store decides while it answers.
    if (Relay *relay = m_delivery.relay(); relay && m_cooldownMs > 0)
        if (const auto claimed = relay->claimCooldown(from, to, m_cooldownMs))
            return *claimed;
    const qint64 now = m_monotonic.elapsed();
    if (m_cooldowns.isCooling(from, to, now))
        return false;
    // Expired entries go before the new one is added, so finished pairs do not pile up.
    m_cooldowns.prune(now);
    m_cooldowns.start(from, to, now);
    return true;
}

bool Nudges::handle(ConnectionId c, const QString &userId, const QString &name,
                    const QJsonValue &payload) {
    if (name != ev::kNudgeSend)
        return false;
    const auto groupId = stringField(payload, QStringLiteral("group_id"));
    const auto to = stringField(payload, QStringLiteral("to_user_id"));
    if (!groupId || !to) {
        qCWarning(nookling::log::lcSocketIo).noquote()
            << QStringLiteral("[socket.io] nudge:send without group_id or "
                              "to_user_id ignored");
        return true;
    }
    auto reject = [&](const char *reason) {
        m_delivery.send(
            c, ev::kNudgeRejected,
            echoable(QJsonObject{{"reason", reason}, {"group_id", *groupId}, {"to_user_id", *to}}));
    };
    if (*to == userId) {
        reject("self_nudge");
        return true;
    }
    if (!bothMembers(m_groups, *groupId, userId, *to)) {
        reject("not_allowed");
        return true;
    }
    if (!m_delivery.isOnline(*to)) {
        reject("offline");
        return true;
    }
    // Comes last because it has a side effect: a nudge refused for another reason must not start
    // the cooldown.
    if (!claimCooldown(userId, *to)) {
        reject("cooldown");
        return true;
    }
    m_delivery.sendToUser(
        *to, ev::kNudgeReceived,
        QJsonObject{{"group_id", *groupId}, {"from", personIn(m_groups, *groupId, userId)}});
    m_delivery.send(c, ev::kNudgeSent,
                    QJsonObject{{"group_id", *groupId}, {"to", personIn(m_groups, *groupId, *to)}});
    return true;
}

} // namespace devserver::sio
