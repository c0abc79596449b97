#pragma once

#include "devserver/database/clock.h"
#include "devserver/database/database.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace devserver {

// Groups, memberships and invite codes. Reads are plain; every change runs in
// one transaction. Used by the HTTP interface and by the realtime parts to
// decide who may see whom. Who is in which group is also kept in memory
// (filled on first use, dropped for whatever a change touches), so the
// realtime parts can ask on every event without a query.
class GroupStore {
public:
    static constexpr int kMaxMembers = 4;
    static constexpr int kMaxGroupsPerUser = 50;

    GroupStore(Database &db, const Clock &clock, qint64 inviteLifetimeSeconds = 7 * 24 * 3600);

    // "owner", "member", or empty when the user is not in the group.
    QString roleOf(const QString &groupId, const QString &userId);
    // Group summaries of the user's groups, in the order the user joined them.
    QJsonArray groupsOf(const QString &userId);
    // The group record (id, name, created_at, member_count, my_role) as `userId` sees it.
    std::optional<QJsonObject> group(const QString &groupId, const QString &userId);
    // Members ordered by joining: user_id, display_name, role, joined_at.
    QJsonArray members(const QString &groupId);
    // Member ids in joining order, and the user's group ids in joining order:
    // both answered from memory.
    QStringList memberIds(const QString &groupId);
    QStringList groupIdsOf(const QString &userId);
    bool isMember(const QString &groupId, const QString &userId);
    // Everyone who shares at least one group with the user (the user excluded).
    QStringList groupMatesOf(const QString &userId);
    bool shareGroup(const QString &a, const QString &b);
    // The active invite {code, group_id, created_at}, if any: a code older
    // than the invite lifetime is no longer active.
    std::optional<QJsonObject> activeInvite(const QString &groupId);

    // Returns the new group's id, or empty on failure.
    QString create(const QString &userId, const QString &name, const QString &displayName);
    bool rename(const QString &groupId, const QString &name);
    // Makes a fresh code (the old one stops working); empty on failure.
    QString newInvite(const QString &groupId);

    enum class JoinResult { Joined, AlreadyMember, NoSuchCode, Full, TooManyGroups, Failed };
    JoinResult join(const QString &code, const QString &userId, const QString &displayName,
                    QString *groupId);
    bool setNickname(const QString &groupId, const QString &userId, const QString &displayName);

    enum class LeaveResult { Left, GroupDeleted, LastMember, NotMember, Failed };
    LeaveResult leave(const QString &groupId, const QString &userId, bool deleteIfLast);
    // Leaves every group (handing ownership on, deleting emptied groups);
    // meant to run inside the caller's transaction.
    bool leaveAll(const QString &userId);

    // Told whenever memory drops a group (a create, join or leave touched
    // it), with its members before and whoever else changed: other nodes
    // holding the same memberships in memory drop them too.
    using Forgotten = std::function<void(const QString &groupId, const QStringList &users)>;
    void setForgotten(Forgotten forgotten) { m_forgotten = std::move(forgotten); }
    // Another node changed the group: drop what memory holds about it.
    void forgetFromElsewhere(const QString &groupId, const QStringList &users);

private:
    bool inviteCurrent(const QString &createdAt) const;
    bool leaveInTransaction(const QString &groupId, const QString &userId, bool deleteIfLast,
                            LeaveResult *result);
    QString nextJoinedAt(const QString &groupId);
    QStringList queryMemberIds(const QString &groupId);
    // Drops what memory holds about the group and everyone in it.
    void forgetGroup(const QString &groupId, const QStringList &alsoUsers = {});

    Database &m_db;
    const Clock &m_clock;
    qint64 m_inviteLifetimeSeconds;
    QHash<QString, QStringList> m_membersByGroup;
    QHash<QString, QStringList> m_groupsByUser;
    Forgotten m_forgotten;
};

} // namespace devserver
