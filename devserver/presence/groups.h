#pragma once

#include "devserver/database/clock.h"
#include "devserver/database/database.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace devserver {

// Groups, memberships and invite codes. Reads are plain; every change runs in
// one transaction. Used by the HTTP interface and by the realtime parts to
// decide who may see whom.
class GroupStore {
public:
    static constexpr int kMaxMembers = 4;

    GroupStore(Database &db, const Clock &clock);

    // "owner", "member", or empty when the user is not in the group.
    QString roleOf(const QString &groupId, const QString &userId);
    // Group summaries of the user's groups, in the order the user joined them.
    QJsonArray groupsOf(const QString &userId);
    // The group record (id, name, created_at, member_count, my_role) as `userId` sees it.
    std::optional<QJsonObject> group(const QString &groupId, const QString &userId);
    // Members ordered by joining: user_id, display_name, role, joined_at.
    QJsonArray members(const QString &groupId);
    QStringList memberIds(const QString &groupId);
    // Everyone who shares at least one group with the user (the user excluded).
    QStringList groupMatesOf(const QString &userId);
    bool shareGroup(const QString &a, const QString &b);
    // The active invite {code, group_id, created_at}, if any.
    std::optional<QJsonObject> activeInvite(const QString &groupId);

    // Returns the new group's id, or empty on failure.
    QString create(const QString &userId, const QString &name, const QString &displayName);
    bool rename(const QString &groupId, const QString &name);
    // Makes a fresh code (the old one stops working); empty on failure.
    QString newInvite(const QString &groupId);

    enum class JoinResult { Joined, AlreadyMember, NoSuchCode, Full, Failed };
    JoinResult join(const QString &code, const QString &userId, const QString &displayName,
                    QString *groupId);
    bool setNickname(const QString &groupId, const QString &userId, const QString &displayName);

    enum class LeaveResult { Left, GroupDeleted, LastMember, NotMember, Failed };
    LeaveResult leave(const QString &groupId, const QString &userId, bool deleteIfLast);
    // Leaves every group (handing ownership on, deleting emptied groups);
    // meant to run inside the caller's transaction.
    bool leaveAll(const QString &userId);

private:
    bool leaveInTransaction(const QString &groupId, const QString &userId, bool deleteIfLast,
                            LeaveResult *result);
    QString nextJoinedAt(const QString &groupId);

    Database &m_db;
    const Clock &m_clock;
};

} // namespace devserver
