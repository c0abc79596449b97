#pragma once

#include "devserver/presence/groups.h"

#include <QJsonObject>
#include <QString>

namespace devserver::sio {

// The person record of a member as the group knows it: `user_id` and the
// nickname in that group as `display_name`.
QJsonObject personIn(GroupStore &groups, const QString &groupId, const QString &userId);

// Both users are members of the group (read from the database, so joins and
// leaves made over HTTP count at once).
bool bothMembers(GroupStore &groups, const QString &groupId, const QString &a, const QString &b);

} // namespace devserver::sio
