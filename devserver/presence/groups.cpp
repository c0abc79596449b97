/*
 * Keeps groups, their members and roles, and invite codes in the database, with two in-memory
 * indexes over the memberships: group to member ids and user to group ids. Lookups of ids fill the
 * indexes on demand, while roles, names, invites and counts are read from the tables. Changes to
 * who belongs where run their SQL and call forgetGroup(), so the next lookup reads the rows again
 * and the m_forgotten callback, if set, hears which users were affected. Leaving is split so that
 * leave() opens its own write, whereas leaveAll() works inside one its caller already holds.
 */
#include "devserver/presence/groups.h"

#include <QRandomGenerator>
#include <QSqlQuery>
#include <QUuid>

namespace devserver {

namespace {
// No 0/O or 1/I: codes are read out and typed by people.
constexpr char kCodeAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// The alphabet has 24 letters and 8 digits, so 8 characters give 32^8, about 1.1 trillion,
// possible codes.
constexpr int kCodeLength = 8;

// A group as its members see it, from "id, name, created_at, role, count".
QJsonObject groupFromQuery(const QSqlQuery &q) {
    // Columns are read by position, so the SELECT lists in groupsOf() and group() must keep this
    // order.
    return QJsonObject{{"id", q.value(0).toString()},
                       {"name", q.value(1).toString()},
                       {"created_at", q.value(2).toString()},
                       {"my_role", q.value(3).toString()},
                       {"member_count", q.value(4).toInt()}};
}

} // namespace

GroupStore::GroupStore(Database &db, const Clock &clock, qint64 inviteLifetimeSeconds)
    : m_db(db), m_clock(clock), m_inviteLifetimeSeconds(inviteLifetimeSeconds) {}

// Lifetime is in seconds and stamps are in microseconds, hence the factor: 604800 s becomes
// 604,800,000,000 µs. The comparison is strict, so an invite has already expired at exactly
// creation plus lifetime. A stamp that does not parse counts as expired.
bool GroupStore::inviteCurrent(const QString &createdAt) const {
    const auto made = parseTimestamp(createdAt);
    return made && *made + m_inviteLifetimeSeconds * 1000000 > m_clock.nowMicros();
}

// An empty string means "not a member"; join() and leaveInTransaction() test for exactly that.
QString GroupStore::roleOf(const QString &groupId, const QString &userId) {
    const auto role = m_db.scalar(
        QStringLiteral("SELECT role FROM memberships WHERE group_id = ? AND user_id = ?"),
        {groupId, userId});
    return role ? role->toString() : QString();
}

// The member count needs its own subquery because the outer join keeps just this user's membership
// row in each group. A failed query gives an empty array, the same as having no groups.
QJsonArray GroupStore::groupsOf(const QString &userId) {
    QJsonArray out;
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT g.id, g.name, g.created_at, m.role, (SELECT COUNT(*) FROM "
                       "memberships c WHERE c.group_id = g.id) FROM memberships m JOIN groups g "
                       "ON g.id = m.group_id WHERE m.user_id = ? ORDER BY m.seq"),
        {userId});
    while (q.isActive() && q.next())
        out.append(groupFromQuery(q));
    return out;
}

// The inner join on the user's own membership makes an unknown group and a group the user is not
// in look alike: both give nullopt.
std::optional<QJsonObject> GroupStore::group(const QString &groupId, const QString &userId) {
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT g.id, g.name, g.created_at, m.role, (SELECT COUNT(*) FROM "
                       "memberships c WHERE c.group_id = g.id) FROM groups g JOIN memberships m "
                       "ON m.group_id = g.id AND m.user_id = ? WHERE g.id = ?"),
        {userId, groupId});
    if (!q.isActive() || !q.next())
        return std::nullopt;
    return groupFromQuery(q);
}

QJsonArray GroupStore::members(const QString &groupId) {
    QJsonArray out;
    QSqlQuery q = m_db.run(QStringLiteral("SELECT user_id, display_name, role, joined_at FROM "
                                          "memberships WHERE group_id = ? ORDER BY joined_at, "
                                          "seq"),
                           {groupId});
    while (q.isActive() && q.next())
        out.append(QJsonObject{{"user_id", q.value(0).toString()},
                               {"display_name", q.value(1).toString()},
                               {"role", q.value(2).toString()},
                               {"joined_at", q.value(3).toString()}});
    return out;
}

// Answers from the index when it can. The returned list may therefore predate a membership change
// until forgetGroup() or forgetFromElsewhere() has run for the group, so code that changes
// memberships must call one of them.
QStringList GroupStore::memberIds(const QString &groupId) {
    const auto it = m_membersByGroup.constFind(groupId);
    if (it != m_membersByGroup.constEnd())
        return *it;
    const QStringList ids = queryMemberIds(groupId);
    // Only groups that exist are kept: a made-up id must not grow the index.
    if (!ids.isEmpty())
        m_membersByGroup.insert(groupId, ids);
    return ids;
}

QStringList GroupStore::groupIdsOf(const QString &userId) {
    const auto it = m_groupsByUser.constFind(userId);
    if (it != m_groupsByUser.constEnd())
        return *it;
    QStringList ids;
    QSqlQuery q =
        m_db.run(QStringLiteral("SELECT group_id FROM memberships WHERE user_id = ? ORDER BY seq"),
                 {userId});
    while (q.isActive() && q.next())
        ids.append(q.value(0).toString());
    // An empty result is not kept, so a user without groups is queried again on each call.
    if (!ids.isEmpty())
        m_groupsByUser.insert(userId, ids);
    return ids;
}

bool GroupStore::isMember(const QString &groupId, const QString &userId) {
    return memberIds(groupId).contains(userId);
}

// The affected users are collected before the index entry is dropped, because afterwards the list
// would be gone. `alsoUsers` covers people the index does not know under this group, such as
// someone who has just joined, or everyone when the group was not cached.
void GroupStore::forgetGroup(const QString &groupId, const QStringList &alsoUsers) {
    QStringList users = m_membersByGroup.value(groupId);
    for (const QString &u : alsoUsers)
        if (!users.contains(u))
            users.append(u);
    forgetFromElsewhere(groupId, alsoUsers);
    if (m_forgotten)
        m_forgotten(groupId, users);
}

// Drops the entries without calling m_forgotten; forgetGroup() is the variant that also announces
// the change. Both directions go together: the group's list and the group lists of the users in
// it.
void GroupStore::forgetFromElsewhere(const QString &groupId, const QStringList &users) {
    for (const QString &u : m_membersByGroup.take(groupId))
        m_groupsByUser.remove(u);
    for (const QString &u : users)
        m_groupsByUser.remove(u);
}

// Bypasses the index, which leaveInTransaction() needs in order to see rows already changed in the
// current transaction.
QStringList GroupStore::queryMemberIds(const QString &groupId) {
    QStringList out;
    QSqlQuery q =
        m_db.run(QStringLiteral("SELECT user_id FROM memberships WHERE group_id = ? ORDER BY seq"),
                 {groupId});
    while (q.isActive() && q.next())
        out.append(q.value(0).toString());
    return out;
}

// DISTINCT matters when two people share several groups: a mate met in two of them is still listed
// once. The user is left out of the result.
QStringList GroupStore::groupMatesOf(const QString &userId) {
    QStringList out;
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT DISTINCT o.user_id FROM memberships m JOIN memberships o ON "
                       "o.group_id = m.group_id WHERE m.user_id = ? AND o.user_id <> ?"),
        {userId, userId});
    while (q.isActive() && q.next())
        out.append(q.value(0).toString());
    return out;
}

bool GroupStore::shareGroup(const QString &a, const QString &b) {
    return m_db
        .scalar(QStringLiteral("SELECT 1 FROM memberships m JOIN memberships o ON o.group_id = "
                               "m.group_id WHERE m.user_id = ? AND o.user_id = ? LIMIT 1"),
                {a, b})
        .has_value();
}

// An expired invite is merely hidden here; its row stays until newInvite() replaces it.
std::optional<QJsonObject> GroupStore::activeInvite(const QString &groupId) {
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT code, created_at FROM invites WHERE group_id = ?"), {groupId});
    if (!q.isActive() || !q.next() || !inviteCurrent(q.value(1).toString()))
        return std::nullopt;
    return QJsonObject{{"code", q.value(0).toString()},
                       {"group_id", groupId},
                       {"created_at", q.value(1).toString()}};
}

QString GroupStore::nextJoinedAt(const QString &groupId) {
    const auto last = m_db.scalar(
        QStringLiteral("SELECT MAX(joined_at) FROM memberships WHERE group_id = ?"), {groupId});
    // MAX over no rows still yields one row holding NULL, as when create() adds the owner, so a
    // null value has to leave `prev` unset. Otherwise stampAfter() gets the group's latest join
    // time, since members() and the choice of a new owner both sort by joined_at.
    std::optional<qint64> prev;
    if (last && !last->isNull())
        prev = parseTimestamp(last->toString());
    return formatTimestamp(stampAfter(m_clock.nowMicros(), prev));
}

QString GroupStore::create(const QString &userId, const QString &name, const QString &displayName) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool ok = m_db.write([&] {
        const QString now = formatTimestamp(m_clock.nowMicros());
        return m_db.exec(QStringLiteral("INSERT INTO groups (id, name, created_at) VALUES (?, ?, "
                                        "?)"),
                         {id, name, now}) &&
               m_db.exec(QStringLiteral("INSERT INTO memberships (group_id, user_id, "
                                        "display_name, role, joined_at) VALUES (?, ?, ?, "
                                        "'owner', ?)"),
                         {id, userId, displayName, nextJoinedAt(id)});
    });
    forgetGroup(id, {userId});
    return ok ? id : QString();
}

// The indexes hold ids and no names, so nothing has to be forgotten here or in setNickname().
bool GroupStore::rename(const QString &groupId, const QString &name) {
    return m_db.write([&] {
        return m_db.exec(QStringLiteral("UPDATE groups SET name = ? WHERE id = ?"),
                         {name, groupId});
    });
}

// Replaces the group's invite: the old row is deleted in the same write as the insert, so the
// previous code stops working once the new one exists.
QString GroupStore::newInvite(const QString &groupId) {
    QString code;
    const bool ok = m_db.write([&] {
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Without this, a retry after a collision would append to the rejected code and give
            // 16 characters.
            code.clear();
            for (int i = 0; i < kCodeLength; ++i)
                code += QLatin1Char(kCodeAlphabet[QRandomGenerator::system()->bounded(
                    int(sizeof(kCodeAlphabet) - 1))]);
            if (!m_db.scalar(QStringLiteral("SELECT 1 FROM invites WHERE code = ?"), {code}))
                break;
        }
        return m_db.exec(QStringLiteral("DELETE FROM invites WHERE group_id = ?"), {groupId}) &&
               m_db.exec(QStringLiteral("INSERT INTO invites (code, group_id, created_at) VALUES "
                                        "(?, ?, ?)"),
                         {code, groupId, formatTimestamp(m_clock.nowMicros())});
    });
    return ok ? code : QString();
}

// Returning false from the lambda ends the write, while `result` keeps the reason. The order of
// the checks decides which reason is reported: a member who reuses the code of a full group gets
// AlreadyMember, not Full. `groupId` must not be null and should come in empty; it is filled as
// soon as the code is found, even if joining is then refused.
GroupStore::JoinResult GroupStore::join(const QString &code, const QString &userId,
                                        const QString &displayName, QString *groupId) {
    JoinResult result = JoinResult::Failed;
    const bool ok = m_db.write([&] {
        // Codes are generated in upper case, so typed input is raised to match: "abcd2345" finds
        // "ABCD2345".
        QSqlQuery invite =
            m_db.run(QStringLiteral("SELECT group_id, created_at FROM invites WHERE code = ?"),
                     {code.toUpper()});
        if (!invite.isActive() || !invite.next() || !inviteCurrent(invite.value(1).toString())) {
            result = JoinResult::NoSuchCode;
            return false;
        }
        *groupId = invite.value(0).toString();
        if (!roleOf(*groupId, userId).isEmpty()) {
            result = JoinResult::AlreadyMember;
            return false;
        }
        const int count = m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM memberships WHERE "
                                                     "group_id = ?"),
                                      {*groupId})
                              .value_or(0)
                              .toInt();
        if (count >= kMaxMembers) {
            result = JoinResult::Full;
            return false;
        }
        if (groupIdsOf(userId).size() >= kMaxGroupsPerUser) {
            result = JoinResult::TooManyGroups;
            return false;
        }
        result = JoinResult::Joined;
        return m_db.exec(QStringLiteral("INSERT INTO memberships (group_id, user_id, "
                                        "display_name, role, joined_at) VALUES (?, ?, ?, "
                                        "'member', ?)"),
                         {*groupId, userId, displayName, nextJoinedAt(*groupId)});
    });
    // Needed after a successful insert because groupIdsOf() above may just have cached the user's
    // list without the new group.
    if (!groupId->isEmpty())
        forgetGroup(*groupId, {userId});
    // Joined is set before the insert runs, so a failed write has to be turned into Failed here.
    if (result == JoinResult::Joined && !ok)
        return JoinResult::Failed;
    return result;
}

bool GroupStore::setNickname(const QString &groupId, const QString &userId,
                             const QString &displayName) {
    return m_db.write([&] {
        return m_db.exec(QStringLiteral("UPDATE memberships SET display_name = ? WHERE group_id "
                                        "= ? AND user_id = ?"),
                         {displayName, groupId, userId});
    });
}

// Must run inside a write held by the caller, since it can stop after some statements have taken
// effect. `result` is left untouched when removing the membership or handing over ownership fails,
// so a caller that reads it must set it beforehand.
bool GroupStore::leaveInTransaction(const QString &groupId, const QString &userId,
                                    bool deleteIfLast, LeaveResult *result) {
    const QString role = roleOf(groupId, userId);
    if (role.isEmpty()) {
        *result = LeaveResult::NotMember;
        return false;
    }
    const QStringList ids = queryMemberIds(groupId);
    // The role check has shown that the user belongs to the group, so a single id here is the
    // user's own.
    if (ids.size() <= 1) {
        if (!deleteIfLast) {
            *result = LeaveResult::LastMember;
            return false;
        }
        *result = LeaveResult::GroupDeleted;
        return m_db.exec(QStringLiteral("DELETE FROM groups WHERE id = ?"), {groupId});
    }
    if (!m_db.exec(QStringLiteral("DELETE FROM memberships WHERE group_id = ? AND user_id = ?"),
                   {groupId, userId}))
        return false;
    // The leaver's row is already gone, so the earliest remaining join wins: if A owns the group
    // and B joined before C, A leaving makes B the owner.
    if (role == QLatin1String("owner")) {
        // Ownership passes to whoever joined next after the owner.
        const auto heir = m_db.scalar(QStringLiteral("SELECT user_id FROM memberships WHERE "
                                                     "group_id = ? ORDER BY joined_at, seq "
                                                     "LIMIT 1"),
                                      {groupId});
        if (!heir || !m_db.exec(QStringLiteral("UPDATE memberships SET role = 'owner' WHERE "
                                               "group_id = ? AND user_id = ?"),
                                {groupId, heir->toString()}))
            return false;
    }
    *result = LeaveResult::Left;
    return true;
}

GroupStore::LeaveResult GroupStore::leave(const QString &groupId, const QString &userId,
                                          bool deleteIfLast) {
    LeaveResult result = LeaveResult::Failed;
    // Everyone in the group now, so a deleted group leaves no one pointing at it.
    const QStringList before = memberIds(groupId);
    const bool ok =
        m_db.write([&] { return leaveInTransaction(groupId, userId, deleteIfLast, &result); });
    forgetGroup(groupId, before + QStringList{userId});
    // GroupDeleted is set before its DELETE runs, and Left before the write finishes, so neither
    // holds if the write failed. NotMember and LastMember also come with a false write but are
    // real answers and pass through.
    if (!ok && (result == LeaveResult::Left || result == LeaveResult::GroupDeleted))
        return LeaveResult::Failed;
    return result;
}

// Opens no write of its own: the caller must hold one and undo it on false, because groups handled
// before the failure have already been changed. The ids are gathered first, so no membership is
// removed while they are still being read.
bool GroupStore::leaveAll(const QString &userId) {
    QStringList groups;
    QSqlQuery q =
        m_db.run(QStringLiteral("SELECT group_id FROM memberships WHERE user_id = ?"), {userId});
    while (q.isActive() && q.next())
        groups.append(q.value(0).toString());
    // Whether the caller commits or not, the memory is read again.
    for (const QString &g : groups)
        forgetGroup(g, memberIds(g) + QStringList{userId});
    m_groupsByUser.remove(userId);
    for (const QString &g : groups) {
        LeaveResult r;
        // Groups in which the user is the last member are deleted, so LastMember cannot stop the
        // loop.
        if (!leaveInTransaction(g, userId, true, &r))
            return false;
    }
    return true;
}

} // namespace devserver
