/*
 * Reads a group's members through GroupStore to build person records and to check that two users
 * share the group.
 */
#include "devserver/socketio/people.h"

#include <QJsonArray>

namespace devserver::sio {

QJsonObject personIn(GroupStore &groups, const QString &groupId, const QString &userId) {
    const QJsonArray members = groups.members(groupId);
    for (const QJsonValue &m : members) {
        const QJsonObject o = m.toObject();
        if (o.value(QStringLiteral("user_id")).toString() == userId)
            return QJsonObject{{"user_id", userId},
                               {"display_name", o.value(QStringLiteral("display_name"))}};
    }
    // A user not in the list still gets a record, with an empty name, so callers have no missing
    // case to handle.
    return QJsonObject{{"user_id", userId}, {"display_name", QString()}};
}

bool bothMembers(GroupStore &groups, const QString &groupId, const QString &a, const QString &b) {
    return groups.isMember(groupId, a) && groups.isMember(groupId, b);
}

} // namespace devserver::sio
