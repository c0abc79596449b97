#include "devserver/socketio/nudges.h"

#include "core/contract/socketevents.h"
#include "core/logcategories.h"
#include "devserver/socketio/people.h"

namespace devserver::sio {

namespace ev = nookling::contract::socketevent;

Nudges::Nudges(int cooldownMs, SocketIoEngine &engine, GroupStore &groups)
    : m_engine(engine), m_groups(groups), m_cooldowns(cooldownMs) {
    m_monotonic.start();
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
        m_engine.send(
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
    if (!m_engine.isOnline(*to)) {
        reject("offline");
        return true;
    }
    const qint64 now = m_monotonic.elapsed();
    if (m_cooldowns.isCooling(userId, *to, now)) {
        reject("cooldown");
        return true;
    }
    m_cooldowns.prune(now);
    m_cooldowns.start(userId, *to, now);
    m_engine.sendToUser(
        *to, ev::kNudgeReceived,
        QJsonObject{{"group_id", *groupId}, {"from", personIn(m_groups, *groupId, userId)}});
    m_engine.send(c, ev::kNudgeSent,
                  QJsonObject{{"group_id", *groupId}, {"to", personIn(m_groups, *groupId, *to)}});
    return true;
}

} // namespace devserver::sio
