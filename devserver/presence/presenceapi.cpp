#include "devserver/presence/presenceapi.h"

#include "devserver/http/jsonbody.h"

#include <QUuid>

namespace devserver {

namespace {

// Ids in paths are ones this server made: canonical lower-case UUIDs.
bool isOurId(const QString &s) {
    const QUuid id = QUuid::fromString(s);
    return !id.isNull() && id.toString(QUuid::WithoutBraces) == s;
}

HttpReply notFound() {
    return errorReply(404, QStringLiteral("Group not found."));
}

// Reads an optional nickname: absent is fine; present must be a short text.
bool readDisplayName(const QJsonObject &body, QString *out, HttpReply *error) {
    const QJsonValue v = body.value(QStringLiteral("displayName"));
    if (v.isUndefined())
        return true;
    if (!v.isString()) {
        *error = errorReply(400, QStringLiteral("The nickname must be text."));
        return false;
    }
    const QString name = v.toString().trimmed();
    if (checkText(name, PresenceApi::kMaxDisplayName, true) == TextCheck::TooLong) {
        *error = errorReply(400, QStringLiteral("Nicknames can be at most 20 characters."));
        return false;
    }
    *out = name;
    return true;
}

bool readGroupName(const QJsonObject &body, QString *out, HttpReply *error) {
    const auto name = stringField(body, QStringLiteral("name"));
    if (!name) {
        *error = errorReply(400, QStringLiteral("The group needs a name."));
        return false;
    }
    const QString trimmed = name->trimmed();
    switch (checkText(trimmed, PresenceApi::kMaxGroupName)) {
    case TextCheck::Empty:
        *error = errorReply(400, QStringLiteral("The group needs a name."));
        return false;
    case TextCheck::TooLong:
        *error = errorReply(400, QStringLiteral("Group names can be at most 40 characters."));
        return false;
    case TextCheck::Ok:
        break;
    }
    *out = trimmed;
    return true;
}

} // namespace

PresenceApi::PresenceApi(Database &db, AccessTokens &tokens, AuthStore &auth, GroupStore &groups,
                         RowStore &rows, PresenceRegistry &presence)
    : m_db(db), m_tokens(tokens), m_auth(auth), m_groups(groups), m_rows(rows),
      m_presence(presence) {}

HttpHandler PresenceApi::authed(Handler handler) {
    return [this, handler](const HttpRequest &request) {
        const TokenCheck check = m_tokens.verify(request.bearer());
        if (!check.identity)
            return errorReply(401, check.problem == TokenProblem::Missing
                                       ? QStringLiteral("Sign in first.")
                                       : QStringLiteral("Your session has ended. Sign in again."));
        return (this->*handler)(request, *check.identity);
    };
}

void PresenceApi::registerRoutes(HttpServer &server) {
    server.route("GET", QStringLiteral("/groups"), authed(&PresenceApi::listGroups));
    server.route("POST", QStringLiteral("/groups"), authed(&PresenceApi::createGroup));
    // literal paths before the /groups/{groupId} pattern
    server.route("GET", QStringLiteral("/groups/visible-members"),
                 authed(&PresenceApi::visibleMembers));
    server.route("POST", QStringLiteral("/groups/join"), authed(&PresenceApi::joinGroup));
    server.route("GET", QStringLiteral("/groups/:groupId"), authed(&PresenceApi::groupDetail));
    server.route("PATCH", QStringLiteral("/groups/:groupId"), authed(&PresenceApi::renameGroup));
    server.route("POST", QStringLiteral("/groups/:groupId/invites"),
                 authed(&PresenceApi::createInvite));
    server.route("PATCH", QStringLiteral("/groups/:groupId/members/me"),
                 authed(&PresenceApi::setNickname));
    server.route("DELETE", QStringLiteral("/groups/:groupId/members/me"),
                 authed(&PresenceApi::leaveGroup));
    server.route("POST", QStringLiteral("/status"), authed(&PresenceApi::postStatus));
    server.route("PUT", QStringLiteral("/avatar"), authed(&PresenceApi::putAvatar));
    server.route("DELETE", QStringLiteral("/me"), authed(&PresenceApi::deleteMe));
}

std::optional<QString> PresenceApi::ownGroup(const HttpRequest &request, const Identity &who) {
    const QString id = request.params.value(QStringLiteral("groupId"));
    if (!isOurId(id) || m_groups.roleOf(id, who.userId).isEmpty())
        return std::nullopt;
    return id;
}

QString PresenceApi::defaultNickname(const Identity &who) const {
    QString name = who.email.section(u'@', 0, 0).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Friend");
    const QList<uint> chars = name.toUcs4();
    if (chars.size() > kMaxDisplayName)
        name = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()),
                                 kMaxDisplayName);
    return name;
}

HttpReply PresenceApi::listGroups(const HttpRequest &, const Identity &who) {
    return HttpReply::json(200, m_groups.groupsOf(who.userId));
}

HttpReply PresenceApi::groupDetail(const HttpRequest &request, const Identity &who) {
    const auto id = ownGroup(request, who);
    if (!id)
        return notFound();
    const auto group = m_groups.group(*id, who.userId);
    if (!group)
        return notFound();
    const auto invite = m_groups.activeInvite(*id);
    return HttpReply::json(
        200, QJsonObject{{"group", *group},
                         {"members", m_groups.members(*id)},
                         {"active_invite", invite ? QJsonValue(*invite) : QJsonValue()}});
}

HttpReply PresenceApi::createGroup(const HttpRequest &request, const Identity &who) {
    HttpReply error;
    const auto body = readJsonObject(request, &error);
    if (!body)
        return error;
    QString name, nick;
    if (!readGroupName(*body, &name, &error) || !readDisplayName(*body, &nick, &error))
        return error;
    if (nick.isEmpty())
        nick = defaultNickname(who);
    const QString id = m_groups.create(who.userId, name, nick);
    const auto group = id.isEmpty() ? std::nullopt : m_groups.group(id, who.userId);
    if (!group)
        return errorReply(500, QStringLiteral("The group could not be created."));
    return HttpReply::json(200, *group);
}

HttpReply PresenceApi::renameGroup(const HttpRequest &request, const Identity &who) {
    const auto id = ownGroup(request, who);
    if (!id)
        return notFound();
    HttpReply error;
    const auto body = readJsonObject(request, &error);
    if (!body)
        return error;
    QString name;
    if (!readGroupName(*body, &name, &error))
        return error;
    if (m_groups.roleOf(*id, who.userId) != QLatin1String("owner"))
        return errorReply(403, QStringLiteral("Only the group's owner can rename it."));
    if (!m_groups.rename(*id, name))
        return errorReply(500, QStringLiteral("The group could not be renamed."));
    return HttpReply::json(200, m_groups.group(*id, who.userId).value_or(QJsonObject{}));
}

HttpReply PresenceApi::createInvite(const HttpRequest &request, const Identity &who) {
    const auto id = ownGroup(request, who);
    if (!id)
        return notFound();
    HttpReply error;
    if (!request.body.trimmed().isEmpty() && !readJsonObject(request, &error))
        return error;
    if (m_groups.roleOf(*id, who.userId) != QLatin1String("owner"))
        return errorReply(403, QStringLiteral("Only the group's owner can make invite codes."));
    if (m_groups.newInvite(*id).isEmpty())
        return errorReply(500, QStringLiteral("The invite could not be made."));
    return HttpReply::json(200, QJsonObject{{"invite", *m_groups.activeInvite(*id)}});
}

HttpReply PresenceApi::joinGroup(const HttpRequest &request, const Identity &who) {
    HttpReply error;
    const auto body = readJsonObject(request, &error);
    if (!body)
        return error;
    const auto code = stringField(*body, QStringLiteral("code"));
    if (!code || code->trimmed().isEmpty())
        return errorReply(400, QStringLiteral("Enter an invite code."));
    if (code->trimmed().size() > 64)
        return errorReply(404, QStringLiteral("That invite code is not valid."));
    QString nick;
    if (!readDisplayName(*body, &nick, &error))
        return error;
    if (nick.isEmpty())
        nick = defaultNickname(who);
    QString groupId;
    switch (m_groups.join(code->trimmed(), who.userId, nick, &groupId)) {
    case GroupStore::JoinResult::NoSuchCode:
        return errorReply(404, QStringLiteral("That invite code is not valid."));
    case GroupStore::JoinResult::Full:
        return errorReply(409, QStringLiteral("This group is full: it already has 4 members."));
    case GroupStore::JoinResult::Failed:
        return errorReply(500, QStringLiteral("Could not join the group."));
    case GroupStore::JoinResult::Joined:
    case GroupStore::JoinResult::AlreadyMember:
        break;
    }
    return HttpReply::json(200, QJsonObject{{"group", *m_groups.group(groupId, who.userId)}});
}

HttpReply PresenceApi::setNickname(const HttpRequest &request, const Identity &who) {
    const auto id = ownGroup(request, who);
    if (!id)
        return notFound();
    HttpReply error;
    const auto body = readJsonObject(request, &error);
    if (!body)
        return error;
    const auto nick = stringField(*body, QStringLiteral("displayName"));
    if (!nick)
        return errorReply(400, QStringLiteral("Enter a nickname."));
    const QString trimmed = nick->trimmed();
    switch (checkText(trimmed, kMaxDisplayName)) {
    case TextCheck::Empty:
        return errorReply(400, QStringLiteral("Enter a nickname."));
    case TextCheck::TooLong:
        return errorReply(400, QStringLiteral("Nicknames can be at most 20 characters."));
    case TextCheck::Ok:
        break;
    }
    if (!m_groups.setNickname(*id, who.userId, trimmed))
        return errorReply(500, QStringLiteral("The nickname could not be saved."));
    return HttpReply::noContent();
}

HttpReply PresenceApi::leaveGroup(const HttpRequest &request, const Identity &who) {
    const auto id = ownGroup(request, who);
    if (!id)
        return notFound();
    HttpReply error;
    const auto body = readJsonObject(request, &error);
    if (!body)
        return error;
    const auto deleteIfLast = boolField(*body, QStringLiteral("deleteGroupIfLastOwner"));
    if (!deleteIfLast)
        return errorReply(400, QStringLiteral("deleteGroupIfLastOwner must be true or false."));
    switch (m_groups.leave(*id, who.userId, *deleteIfLast)) {
    case GroupStore::LeaveResult::Left:
    case GroupStore::LeaveResult::GroupDeleted:
        return HttpReply::noContent();
    case GroupStore::LeaveResult::LastMember:
        return errorReply(409, QStringLiteral("You are the last member. Delete the group to "
                                              "leave it."));
    case GroupStore::LeaveResult::NotMember:
        return notFound();
    case GroupStore::LeaveResult::Failed:
        break;
    }
    return errorReply(500, QStringLiteral("Could not leave the group."));
}

namespace {

// The stored row with the motion and away flag of the user's last presence
// update; without a row, the announced status stamped with its time.
QJsonValue liveStatus(const std::optional<QJsonObject> &row,
                      const std::optional<LivePresence> &live) {
    const bool announced = live && !live->status.isEmpty();
    if (row) {
        QJsonObject out = *row;
        if (announced) {
            out.insert(QStringLiteral("motion"), live->status.value(QStringLiteral("motion")));
            out.insert(QStringLiteral("is_afk"), live->status.value(QStringLiteral("is_afk")));
        }
        return out;
    }
    if (!announced)
        return QJsonValue();
    QJsonObject out = live->status;
    out.insert(QStringLiteral("updated_at"), live->updatedAt);
    return out;
}

} // namespace

HttpReply PresenceApi::visibleMembers(const HttpRequest &request, const Identity &who) {
    const QString raw = request.queryValue(QStringLiteral("groupIds")).value_or(QString());
    const QStringList ids = raw.split(u',', Qt::SkipEmptyParts);
    if (ids.isEmpty())
        return errorReply(400, QStringLiteral("groupIds is required."));
    if (ids.size() > kMaxVisibleGroups)
        return errorReply(400, QStringLiteral("Too many groups asked for."));
    QJsonArray out;
    QStringList seen;
    for (const QString &rawId : ids) {
        const QString id = rawId.trimmed();
        if (seen.contains(id) || !isOurId(id))
            continue;
        seen.append(id);
        const auto group = m_groups.group(id, who.userId);
        if (!group) // only groups the caller belongs to
            continue;
        const QString groupName = group->value(QStringLiteral("name")).toString();
        const QJsonArray members = m_groups.members(id);
        for (const QJsonValue &m : members) {
            QJsonObject member = m.toObject();
            const QString uid = member.value(QStringLiteral("user_id")).toString();
            if (uid == who.userId)
                continue;
            const auto status = m_rows.status(uid);
            const auto avatar = m_rows.avatar(uid);
            member.insert(QStringLiteral("group_id"), id);
            member.insert(QStringLiteral("group_name"), groupName);
            member.insert(QStringLiteral("presence"), m_presence.presenceOf(uid));
            member.insert(QStringLiteral("status"), liveStatus(status, m_presence.liveOf(uid)));
            member.insert(QStringLiteral("avatar"), avatar ? QJsonValue(*avatar) : QJsonValue());
            out.append(member);
        }
    }
    return HttpReply::json(200, QJsonObject{{"members", out}});
}

HttpReply PresenceApi::postStatus(const HttpRequest &request, const Identity &who) {
    HttpReply error;
    const auto body = readJsonObject(request, &error);
    if (!body)
        return error;
    const auto message = stringField(*body, QStringLiteral("message"));
    const auto mood = stringField(*body, QStringLiteral("mood"));
    if (!message)
        return errorReply(400, QStringLiteral("The status message must be text."));
    if (checkText(*message, kMaxStatusMessage, true) == TextCheck::TooLong)
        return errorReply(400, QStringLiteral("The status message is too long."));
    if (!mood || !kMoods.contains(*mood))
        return errorReply(400, QStringLiteral("Unknown mood."));
    const auto row = m_rows.writeStatus(who.userId, *message, *mood);
    if (!row)
        return errorReply(500, QStringLiteral("The status could not be saved."));
    return HttpReply::json(200, *row);
}

HttpReply PresenceApi::putAvatar(const HttpRequest &request, const Identity &who) {
    HttpReply error;
    const auto body = readJsonObject(request, &error);
    if (!body)
        return error;
    const auto hair = stringField(*body, QStringLiteral("hairId"));
    const auto weapon = stringField(*body, QStringLiteral("weaponId"));
    if (!hair || !kHairIds.contains(*hair))
        return errorReply(400, QStringLiteral("Unknown hair."));
    if (!weapon || !kWeaponIds.contains(*weapon))
        return errorReply(400, QStringLiteral("Unknown weapon."));
    const QJsonValue layersValue = body->value(QStringLiteral("layerVisibility"));
    if (!layersValue.isObject())
        return errorReply(400, QStringLiteral("layerVisibility must be an object."));
    const QJsonObject layers = layersValue.toObject();
    for (auto it = layers.begin(); it != layers.end(); ++it) {
        if (!kLayerNames.contains(it.key()))
            return errorReply(400, QStringLiteral("Unknown layer."));
    }
    for (const QString &name : kLayerNames) {
        if (!layers.value(name).isBool())
            return errorReply(400, QStringLiteral("Every layer must be true or false."));
    }
    const auto row = m_rows.writeAvatar(who.userId, *hair, *weapon, layers);
    if (!row)
        return errorReply(500, QStringLiteral("The avatar could not be saved."));
    return HttpReply::json(200, *row);
}

HttpReply PresenceApi::deleteMe(const HttpRequest &, const Identity &who) {
    const bool ok = m_db.write([&] {
        return m_groups.leaveAll(who.userId) && m_rows.deleteRowsOf(who.userId) &&
               m_auth.deleteUserAuth(who.userId);
    });
    if (!ok) {
        m_rows.discard();
        return errorReply(500, QStringLiteral("The account could not be deleted."));
    }
    m_rows.flush();
    m_presence.remove(who.userId);
    return HttpReply::noContent();
}

} // namespace devserver
