/*
 * Turns signed-in HTTP requests into calls on the group, row and auth stores, and their results
 * into JSON replies. Each route wraps its handler in handle(), which checks the token, the group
 * in the path and the body, in that order, and passes the outcome on in a Call. Handlers then
 * check the fields, change a store, and only after success tell the realtime side, through
 * groupChanged() or the presence registry. Between requests the class itself keeps only its rate
 * limiters and that callback. Account deletion is the one handler that opens a transaction itself,
 * because it spans several stores.
 */
#include "devserver/presence/presenceapi.h"

#include "devserver/http/jsonbody.h"

#include <QUuid>

namespace devserver {

namespace {

// Ids in paths are ones this server made: canonical lower-case UUIDs.
bool isOurId(const QString &s) {
    // fromString() also takes braces and upper-case digits, so the id is written out again and
    // compared. Only one spelling of an id gets through, which lets visibleMembers() find repeats
    // by comparing strings.
    const QUuid id = QUuid::fromString(s);
    return !id.isNull() && id.toString(QUuid::WithoutBraces) == s;
}

// Used alike for a malformed id, an unknown group and a group the caller is not in, so the reply
// does not tell which of these it was.
HttpReply notFound() {
    return errorReply(404, QStringLiteral("Group not found."));
}

HttpReply tooManyGroups() {
    return errorReply(
        409, QStringLiteral("You can be in at most %1 groups.").arg(GroupStore::kMaxGroupsPerUser));
}

// Reads an optional nickname: absent is fine; present must be a short text.
bool readDisplayName(const QJsonObject &body, QString *out, HttpReply *error) {
    // Only a missing key counts as absent. An explicit JSON null is not undefined and gets the 400
    // below.
    const QJsonValue v = body.value(QStringLiteral("displayName"));
    if (v.isUndefined())
        return true;
    if (!v.isString()) {
        *error = errorReply(400, QStringLiteral("The nickname must be text."));
        return false;
    }
    const QString name = v.toString().trimmed();
    // Only TooLong is acted on, so a blank nickname passes and leaves *out empty. createGroup()
    // and joinGroup() then use defaultNickname(). The 20 in the message is written out and has to
    // follow kMaxDisplayName.
    if (checkText(name, PresenceApi::kMaxDisplayName, true) == TextCheck::TooLong) {
        *error = errorReply(400, QStringLiteral("Nicknames can be at most 20 characters."));
        return false;
    }
    *out = name;
    return true;
}

// The name is trimmed before it is measured, so outer blanks neither count towards the limit nor
// reach the store. *out is written only on success, *error only on failure.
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

// The stores, the registry and the clock are held by reference and must outlive this object. For
// deleteMe() to be one transaction, the database has to be the one the stores write to.
PresenceApi::PresenceApi(Database &db, AccessTokens &tokens, AuthStore &auth, GroupStore &groups,
                         RowStore &rows, PresenceRegistry &presence, const Clock &clock)
    : m_db(db), m_tokens(tokens), m_auth(auth), m_groups(groups), m_rows(rows),
      m_presence(presence), m_clock(clock) {}

// The returned closure captures this, so the PresenceApi must outlive the server its routes are
// registered with. A handler runs only when every check before it has passed.
HttpHandler PresenceApi::handle(Handler handler, Prelude prelude) {
    return [this, handler, prelude](const HttpRequest &request) {
        // A flood is refused on the token's signature alone, before the
        // session is looked up or the body read.
        if (const TokenCheck signed_ = m_tokens.verifySignature(request.bearer());
            signed_.identity) {
            // This spends from the user's allowance even when the request later ends in 401, 404
            // or 400. A token without a valid signature names no user, so it skips this step and
            // is refused by verify() below.
            if (auto refused = refuseWriteFlood(request, signed_.identity->userId))
                return *refused;
        }
        const TokenCheck check = m_tokens.verify(request.bearer());
        if (!check.identity)
            return errorReply(401, check.problem == TokenProblem::Missing
                                       ? QStringLiteral("Sign in first.")
                                       : QStringLiteral("Your session has ended. Sign in again."));
        // Call refers to the request and to the identity inside check, both of which live only
        // until this closure returns. A handler must not keep the Call or those references for
        // later.
        Call call{request, *check.identity, {}, {}};
        // A group the caller is not in is 404 before anything about the body.
        if (prelude.ownGroup) {
            const auto id = ownGroup(request, call.who);
            if (!id)
                return notFound();
            call.groupId = *id;
        }
        // With Body::Optional, a body of nothing but white space counts as none, and the handler
        // sees an empty object. With Body::Required, it goes to readJsonObject() like any other
        // body.
        const bool readBody = prelude.body == Body::Required ||
                              (prelude.body == Body::Optional && !request.body.trimmed().isEmpty());
        if (readBody) {
            HttpReply error;
            const auto body = readJsonObject(request, &error);
            if (!body)
                return error;
            call.body = *body;
        }
        return (this->*handler)(call);
    };
}

// An empty Prelude asks for neither group nor body, but the flood check still applies: DELETE /me
// counts as a write, GET /groups does not.
HttpHandler PresenceApi::handle(Handler handler) {
    return handle(handler, Prelude{});
}

void PresenceApi::registerRoutes(HttpServer &server) {
    constexpr Prelude body{.body = Body::Required};
    constexpr Prelude group{.ownGroup = true};
    constexpr Prelude groupAndBody{.ownGroup = true, .body = Body::Required};
    server.route("GET", QStringLiteral("/groups"), handle(&PresenceApi::listGroups));
    server.route("POST", QStringLiteral("/groups"), handle(&PresenceApi::createGroup, body));
    // literal paths before the /groups/{groupId} pattern
    server.route("GET", QStringLiteral("/groups/visible-members"),
                 handle(&PresenceApi::visibleMembers));
    server.route("POST", QStringLiteral("/groups/join"), handle(&PresenceApi::joinGroup, body));
    server.route("GET", QStringLiteral("/groups/:groupId"),
                 handle(&PresenceApi::groupDetail, group));
    server.route("PATCH", QStringLiteral("/groups/:groupId"),
                 handle(&PresenceApi::renameGroup, groupAndBody));
    // An invite needs no body, but one that is sent must be a JSON object.
    server.route("POST", QStringLiteral("/groups/:groupId/invites"),
                 handle(&PresenceApi::createInvite, {.ownGroup = true, .body = Body::Optional}));
    server.route("PATCH", QStringLiteral("/groups/:groupId/members/me"),
                 handle(&PresenceApi::setNickname, groupAndBody));
    server.route("DELETE", QStringLiteral("/groups/:groupId/members/me"),
                 handle(&PresenceApi::leaveGroup, groupAndBody));
    server.route("POST", QStringLiteral("/status"), handle(&PresenceApi::postStatus, body));
    server.route("PUT", QStringLiteral("/avatar"), handle(&PresenceApi::putAvatar, body));
    server.route("DELETE", QStringLiteral("/me"), handle(&PresenceApi::deleteMe));
}

// Does nothing until setGroupChanged() has been called. Handlers call it after the store has taken
// the change, so a listener that reads the group back finds the new state.
void PresenceApi::groupChanged(const QString &groupId) {
    if (m_groupChanged)
        m_groupChanged(groupId);
}

std::optional<QString> PresenceApi::ownGroup(const HttpRequest &request, const Identity &who) {
    const QString id = request.params.value(QStringLiteral("groupId"));
    // The shape of the id is tested first, so a malformed segment never reaches the store. A
    // missing parameter is an empty string, which is no UUID and fails here too.
    if (!isOurId(id) || m_groups.roleOf(id, who.userId).isEmpty())
        return std::nullopt;
    return id;
}

QString PresenceApi::defaultNickname(const Identity &who) const {
    // The part before the @ becomes the nickname. If it is missing or blank, "Friend" takes its
    // place, so the result is never empty.
    QString name = who.email.section(u'@', 0, 0).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Friend");
    // Counted in code points, not UTF-16 units, so the cut cannot split a surrogate pair. A name
    // of 25 code points keeps its first 20, even if some of them take two units.
    const QList<uint> chars = name.toUcs4();
    if (chars.size() > kMaxDisplayName)
        name = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()),
                                 kMaxDisplayName);
    return name;
}

HttpReply PresenceApi::listGroups(const Call &call) {
    return HttpReply::json(200, m_groups.groupsOf(call.who.userId));
}

HttpReply PresenceApi::groupDetail(const Call &call) {
    const auto group = m_groups.group(call.groupId, call.who.userId);
    // The prelude has already found the caller in the group, but the record is read separately and
    // may still come back empty.
    if (!group)
        return notFound();
    const auto invite = m_groups.activeInvite(call.groupId);
    return HttpReply::json(
        200, QJsonObject{{"group", *group},
                         {"members", m_groups.members(call.groupId)},
                         {"active_invite", invite ? QJsonValue(*invite) : QJsonValue()}});
}

HttpReply PresenceApi::createGroup(const Call &call) {
    HttpReply error;
    QString name, nick;
    if (!readGroupName(call.body, &name, &error) || !readDisplayName(call.body, &nick, &error))
        return error;
    if (nick.isEmpty())
        nick = defaultNickname(call.who);
    // create() reports failure only as an empty id, so the limit is tested here to answer 409
    // instead of 500. A user in 49 groups may make one more; at 50 the request is refused.
    if (m_groups.groupIdsOf(call.who.userId).size() >= GroupStore::kMaxGroupsPerUser)
        return tooManyGroups();
    const QString id = m_groups.create(call.who.userId, name, nick);
    const auto group = id.isEmpty() ? std::nullopt : m_groups.group(id, call.who.userId);
    if (!group)
        return errorReply(500, QStringLiteral("The group could not be created."));
    return HttpReply::json(200, *group);
}

HttpReply PresenceApi::renameGroup(const Call &call) {
    HttpReply error;
    QString name;
    if (!readGroupName(call.body, &name, &error))
        return error;
    // The role is looked at after the name, so a member who is not the owner gets 400 for a bad
    // name and 403 for a good one.
    if (m_groups.roleOf(call.groupId, call.who.userId) != QLatin1String("owner"))
        return errorReply(403, QStringLiteral("Only the group's owner can rename it."));
    if (!m_groups.rename(call.groupId, name))
        return errorReply(500, QStringLiteral("The group could not be renamed."));
    groupChanged(call.groupId);
    return HttpReply::json(200,
                           m_groups.group(call.groupId, call.who.userId).value_or(QJsonObject{}));
}

HttpReply PresenceApi::createInvite(const Call &call) {
    if (m_groups.roleOf(call.groupId, call.who.userId) != QLatin1String("owner"))
        return errorReply(403, QStringLiteral("Only the group's owner can make invite codes."));
    // The returned code is only tested for success. The reply is read back through activeInvite(),
    // which also gives group_id and created_at.
    if (m_groups.newInvite(call.groupId).isEmpty())
        return errorReply(500, QStringLiteral("The invite could not be made."));
    return HttpReply::json(200, QJsonObject{{"invite", *m_groups.activeInvite(call.groupId)}});
}

std::optional<HttpReply> PresenceApi::refuseWriteFlood(const HttpRequest &request,
                                                       const QString &userId) {
    if (request.method == "GET")
        return std::nullopt;
    // take() and retryAfterSeconds() get the same instant, so the wait is worked out for the
    // moment of the refusal. The floor of 1 keeps the reply from telling a refused client to retry
    // after 0 seconds.
    const qint64 now = m_clock.nowMicros();
    if (m_writesByUser.take(userId, now))
        return std::nullopt;
    const int wait = m_writesByUser.retryAfterSeconds(userId, now);
    HttpReply reply =
        errorReply(429, QStringLiteral("Too many changes at once. Try again in %1 seconds.")
                            .arg(std::max(1, wait)));
    reply.setHeader("Retry-After", QByteArray::number(std::max(1, wait)));
    return reply;
}

std::optional<HttpReply> PresenceApi::refuseJoinGuesses(const Call &call) const {
    const qint64 now = m_clock.nowMicros();
    // This only asks and spends nothing; noteWrongCode() does the spending. The longer of the two
    // waits counts, so waits of 4 and 0 seconds give 4, and only two zeros let the request on. By
    // the limiter settings, a user has ten wrong codes at once and then one more every six
    // seconds.
    const int wait =
        std::max(m_wrongCodesByUser.retryAfterSeconds(call.who.userId, now),
                 m_wrongCodesByAddress.retryAfterSeconds(call.request.remote.toString(), now));
    if (wait == 0)
        return std::nullopt;
    HttpReply reply = errorReply(
        429, QStringLiteral("Too many wrong invite codes. Try again in %1 seconds.").arg(wait));
    reply.setHeader("Retry-After", QByteArray::number(wait));
    return reply;
}

void PresenceApi::noteWrongCode(const Call &call) {
    const qint64 now = m_clock.nowMicros();
    // The results of take() are not needed: the code at hand has already been judged, and an
    // exhausted allowance shows in refuseJoinGuesses() on the next request.
    m_wrongCodesByUser.take(call.who.userId, now);
    m_wrongCodesByAddress.take(call.request.remote.toString(), now);
}

HttpReply PresenceApi::joinGroup(const Call &call) {
    // Comes before the code is looked at, so during a wait even a right code is refused and the
    // reply gives no hint about it.
    if (auto refused = refuseJoinGuesses(call))
        return *refused;
    const auto code = stringField(call.body, QStringLiteral("code"));
    if (!code || code->trimmed().isEmpty())
        return errorReply(400, QStringLiteral("Enter an invite code."));
    // An overlong code is turned away without asking the store, but it is counted and answered
    // exactly like any other wrong code. A missing or blank one gets 400 above and is not counted.
    if (code->trimmed().size() > 64) {
        noteWrongCode(call);
        return errorReply(404, QStringLiteral("That invite code is not valid."));
    }
    HttpReply error;
    QString nick;
    // Read before the join, so a bad nickname ends the request with no membership made and no
    // guess counted.
    if (!readDisplayName(call.body, &nick, &error))
        return error;
    if (nick.isEmpty())
        nick = defaultNickname(call.who);
    QString groupId;
    switch (m_groups.join(code->trimmed(), call.who.userId, nick, &groupId)) {
    case GroupStore::JoinResult::NoSuchCode:
        noteWrongCode(call);
        return errorReply(404, QStringLiteral("That invite code is not valid."));
    case GroupStore::JoinResult::Full:
        // The 4 is written out and has to follow GroupStore::kMaxMembers.
        return errorReply(409, QStringLiteral("This group is full: it already has 4 members."));
    case GroupStore::JoinResult::TooManyGroups:
        return tooManyGroups();
    case GroupStore::JoinResult::Failed:
        return errorReply(500, QStringLiteral("Could not join the group."));
    case GroupStore::JoinResult::Joined:
        groupChanged(groupId);
        break;
    // Joining again is a success with the same reply, but nothing changed, so the members are not
    // told. The reply below needs join() to have filled groupId in this case as well as for
    // Joined.
    case GroupStore::JoinResult::AlreadyMember:
        break;
    }
    return HttpReply::json(200, QJsonObject{{"group", *m_groups.group(groupId, call.who.userId)}});
}

HttpReply PresenceApi::setNickname(const Call &call) {
    const auto nick = stringField(call.body, QStringLiteral("displayName"));
    if (!nick)
        return errorReply(400, QStringLiteral("Enter a nickname."));
    const QString trimmed = nick->trimmed();
    // Unlike the optional nickname of create and join, a blank one is refused here: there is no
    // fallback to defaultNickname().
    switch (checkText(trimmed, kMaxDisplayName)) {
    case TextCheck::Empty:
        return errorReply(400, QStringLiteral("Enter a nickname."));
    case TextCheck::TooLong:
        return errorReply(400, QStringLiteral("Nicknames can be at most 20 characters."));
    case TextCheck::Ok:
        break;
    }
    if (!m_groups.setNickname(call.groupId, call.who.userId, trimmed))
        return errorReply(500, QStringLiteral("The nickname could not be saved."));
    groupChanged(call.groupId);
    return HttpReply::noContent();
}

HttpReply PresenceApi::leaveGroup(const Call &call) {
    const auto deleteIfLast = boolField(call.body, QStringLiteral("deleteGroupIfLastOwner"));
    if (!deleteIfLast)
        return errorReply(400, QStringLiteral("deleteGroupIfLastOwner must be true or false."));
    // The flag matters when nobody else is left: false gives LastMember and a 409, true lets the
    // group be deleted.
    switch (m_groups.leave(call.groupId, call.who.userId, *deleteIfLast)) {
    case GroupStore::LeaveResult::Left:
        // Ends this one membership only. The user's presence entry stays, so the other groups
        // still see the user as connected.
        m_presence.endMemberships(call.who.userId, {call.groupId});
        groupChanged(call.groupId); // the remaining members
        return HttpReply::noContent();
    case GroupStore::LeaveResult::GroupDeleted:
        // No groupChanged() here, since no member is left to tell.
        m_presence.endMemberships(call.who.userId, {call.groupId});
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
    // A connected user may have a presence but no status yet. The stored row then goes out as it
    // is, and without a row the result is null.
    const bool announced = live && live->status;
    if (row) {
        QJsonObject out = *row;
        // Only these two fields are replaced: message, mood and updated_at stay as stored. A row
        // saying "hi" with a live away flag gives "hi" with is_afk true.
        if (announced) {
            out.insert(QStringLiteral("motion"), live->status->motion);
            out.insert(QStringLiteral("is_afk"), live->status->isAfk);
        }
        return out;
    }
    if (!announced)
        return QJsonValue();
    QJsonObject out = live->status->toJson();
    out.insert(QStringLiteral("updated_at"), live->updatedAt);
    return out;
}

} // namespace

HttpReply PresenceApi::visibleMembers(const Call &call) {
    const QString raw = call.request.queryValue(QStringLiteral("groupIds")).value_or(QString());
    const QStringList ids = raw.split(u',', Qt::SkipEmptyParts);
    if (ids.isEmpty())
        return errorReply(400, QStringLiteral("groupIds is required."));
    // Counted before repeats and malformed ids are dropped, so 17 copies of one id are refused
    // although they name a single group.
    if (ids.size() > kMaxVisibleGroups)
        return errorReply(400, QStringLiteral("Too many groups asked for."));
    QJsonArray out;
    QStringList seen;
    for (const QString &rawId : ids) {
        const QString id = rawId.trimmed();
        // Repeated and malformed ids are skipped, as are groups the caller is not in. One stale id
        // thus does not cost the caller the rest of the list.
        if (seen.contains(id) || !isOurId(id))
            continue;
        seen.append(id);
        const auto group = m_groups.group(id, call.who.userId);
        if (!group) // only groups the caller belongs to
            continue;
        const QString groupName = group->value(QStringLiteral("name")).toString();
        const QJsonArray members = m_groups.members(id);
        // One entry is made per group and member: somebody who shares two of the requested groups
        // with the caller appears twice, with different group_id values.
        for (const QJsonValue &m : members) {
            QJsonObject member = m.toObject();
            const QString uid = member.value(QStringLiteral("user_id")).toString();
            if (uid == call.who.userId)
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

HttpReply PresenceApi::postStatus(const Call &call) {
    const auto message = stringField(call.body, QStringLiteral("message"));
    const auto mood = stringField(call.body, QStringLiteral("mood"));
    if (!message)
        return errorReply(400, QStringLiteral("The status message must be text."));
    // An empty message is allowed, which is how a status text is cleared. The message is stored as
    // sent, without the trimming that names get.
    if (checkText(*message, kMaxStatusMessage, true) == TextCheck::TooLong)
        return errorReply(400, QStringLiteral("The status message is too long."));
    if (!mood || !kMoods.contains(*mood))
        return errorReply(400, QStringLiteral("Unknown mood."));
    const auto row = m_rows.writeStatus(call.who.userId, *message, *mood);
    if (!row)
        return errorReply(500, QStringLiteral("The status could not be saved."));
    return HttpReply::json(200, *row);
}

HttpReply PresenceApi::putAvatar(const Call &call) {
    const auto hair = stringField(call.body, QStringLiteral("hairId"));
    const auto weapon = stringField(call.body, QStringLiteral("weaponId"));
    if (!hair || !kHairIds.contains(*hair))
        return errorReply(400, QStringLiteral("Unknown hair."));
    if (!weapon || !kWeaponIds.contains(*weapon))
        return errorReply(400, QStringLiteral("Unknown weapon."));
    const QJsonValue layersValue = call.body.value(QStringLiteral("layerVisibility"));
    if (!layersValue.isObject())
        return errorReply(400, QStringLiteral("layerVisibility must be an object."));
    const QJsonObject layers = layersValue.toObject();
    // The two loops together demand exactly the names in kLayerNames. This one refuses extra keys;
    // the next refuses missing ones too, because an absent key reads as undefined, which is not a
    // bool.
    for (auto it = layers.begin(); it != layers.end(); ++it) {
        if (!kLayerNames.contains(it.key()))
            return errorReply(400, QStringLiteral("Unknown layer."));
    }
    for (const QString &name : kLayerNames) {
        if (!layers.value(name).isBool())
            return errorReply(400, QStringLiteral("Every layer must be true or false."));
    }
    const auto row = m_rows.writeAvatar(call.who.userId, *hair, *weapon, layers);
    if (!row)
        return errorReply(500, QStringLiteral("The avatar could not be saved."));
    return HttpReply::json(200, *row);
}

HttpReply PresenceApi::deleteMe(const Call &call) {
    // Read before they go: the mates in each are told the account left.
    const QStringList groups = m_groups.groupIdsOf(call.who.userId);
    // The lambda may run more than once, so each run starts by dropping what an earlier one
    // queued. The three deletions stop at the first failure, and the false result makes the whole
    // write fail.
    const bool ok = m_db.write([&] {
        m_rows.discard(); // from an attempt that lost a race, if any
        // Rows first: their deletion goes to whoever could read them before
        // the account left its groups.
        return m_rows.deleteRowsOf(call.who.userId) && m_groups.leaveAll(call.who.userId) &&
               m_auth.deleteUserAuth(call.who.userId);
    });
    if (!ok) {
        m_rows.discard();
        return errorReply(500, QStringLiteral("The account could not be deleted."));
    }
    // Only now is the deletion final, so the queued row changes go out here and are discarded on
    // failure instead. If the user is not connected here, remove() signals nothing, and
    // endMemberships() with the ids read earlier still tells the group mates.
    m_rows.flush();
    m_presence.remove(call.who.userId);
    m_presence.endMemberships(call.who.userId, groups);
    return HttpReply::noContent();
}

} // namespace devserver
