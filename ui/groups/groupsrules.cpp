/*
 * Turns the server's group answers into records and works out the next list, order, selection or
 * text from the values passed in. Nothing is kept between calls: the list functions return new
 * lists, so a caller has to store the result for a change to take effect. JSON enters through the
 * fromJson functions, which give nullopt for an unusable record, and the loading and action
 * functions then work on those records or on plain id lists. Which groups are shown, and in what
 * order, is a separate id list, so adding or removing a group can mean updating both.
 */
#include "ui/groups/groupsrules.h"

#include <QJsonArray>

#include <algorithm>
#include <climits>

namespace nookling::ui::groups {

namespace {

// Gives an empty string for a missing key and for a value of another type: a number 7 becomes "",
// not "7".
QString textField(const QJsonObject &o, const char *name) {
    const QJsonValue v = o.value(QLatin1String(name));
    return v.isString() ? v.toString() : QString();
}

} // namespace

// --- records -----------------------------------------------------------------

std::optional<GroupSummary> GroupSummary::fromJson(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // The id is the only required field, because all later lookups compare by it. The other fields
    // fall back to empty text or 0.
    if (!o.value(QStringLiteral("id")).isString() ||
        o.value(QStringLiteral("id")).toString().isEmpty())
        return std::nullopt;
    GroupSummary g;
    g.fields = o;
    g.id = textField(o, "id");
    g.name = textField(o, "name");
    // Falls back to 0 when the value is missing, not a number or not a whole number, such as 2.5.
    g.memberCount = o.value(QStringLiteral("member_count")).toInt(0);
    g.myRole = textField(o, "my_role");
    return g;
}

// Both copies must change together: withRenamedGroup rebuilds the typed members from `fields`, so
// a count written only to the member would be lost at the next rename.
void GroupSummary::setMemberCount(int count) {
    memberCount = count;
    fields.insert(QStringLiteral("member_count"), count);
}

void GroupSummary::setMyRole(const QString &role) {
    myRole = role;
    fields.insert(QStringLiteral("my_role"), role);
}

std::optional<GroupDetail> GroupDetail::fromJson(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // The embedded group has to pass the same id check, or the whole detail is refused. A missing
    // member list is accepted and leaves `members` empty.
    const auto group = GroupSummary::fromJson(o.value(QStringLiteral("group")));
    if (!group)
        return std::nullopt;
    GroupDetail d;
    d.group = *group;
    for (const QJsonValue &m : o.value(QStringLiteral("members")).toArray()) {
        // An entry that is not an object becomes an empty object here, so it has no user id and is
        // skipped below.
        const QJsonObject mo = m.toObject();
        const QString userId = textField(mo, "user_id");
        if (userId.isEmpty())
            continue;
        d.members << GroupMember{userId, textField(mo, "display_name"), textField(mo, "role"),
                                 textField(mo, "joined_at")};
    }
    // A null or missing invite leaves inviteCode unset, and ManageSection then hides its invite
    // block.
    const QJsonValue invite = o.value(QStringLiteral("active_invite"));
    if (invite.isObject() && invite.toObject().value(QStringLiteral("code")).isString())
        d.inviteCode = invite.toObject().value(QStringLiteral("code")).toString();
    return d;
}

// The pointer leads into `members`, so it is valid only while this detail exists and its list is
// unchanged.
const GroupMember *GroupDetail::member(const QString &userId) const {
    for (const GroupMember &m : members)
        if (m.userId == userId)
            return &m;
    return nullptr;
}

// Reads the role from the member record, not from group.myRole, so someone who is not in `members`
// does not count as owner.
bool GroupDetail::isOwner(const QString &userId) const {
    const GroupMember *me = member(userId);
    return me && me->role == kRoleOwner;
}

std::optional<QList<GroupSummary>> groupListFromJson(const QJsonValue &value) {
    if (!value.isArray())
        return std::nullopt;
    QList<GroupSummary> out;
    // An empty array gives an empty list, which callers can tell apart from the nullopt of a
    // malformed answer.
    for (const QJsonValue &v : value.toArray())
        if (auto g = GroupSummary::fromJson(v))
            out << *g;
    return out;
}

QStringList groupIds(const QList<GroupSummary> &groups) {
    QStringList ids;
    for (const GroupSummary &g : groups)
        ids << g.id;
    return ids;
}

// The result points into `groups`, so the list must outlive it and stay unchanged meanwhile.
const GroupSummary *findGroup(const QList<GroupSummary> &groups, const QString &id) {
    for (const GroupSummary &g : groups)
        if (g.id == id)
            return &g;
    return nullptr;
}

// --- loading -----------------------------------------------------------------

std::optional<QString> selectionAfterLoad(const QStringList &ids,
                                          const std::optional<QString> &preferred,
                                          const std::optional<QString> &current) {
    // With ids {A, B}, a preferred C and a current B give B; a preferred C and no current one give
    // A.
    if (preferred && ids.contains(*preferred))
        return preferred;
    if (current && ids.contains(*current))
        return current;
    if (!ids.isEmpty())
        return ids.first();
    return std::nullopt;
}

// Repeated ids are dropped too: shown {C, X, A, C} with ids {A, B, C} gives {C, A}.
QStringList shownAfterLoad(const QStringList &shown, const QStringList &ids) {
    QStringList kept;
    for (const QString &id : shown)
        if (ids.contains(id) && !kept.contains(id))
            kept << id;
    if (!kept.isEmpty())
        return kept;
    return ids.mid(0, kMaxShownGroups);
}

// Stored {C, X, A} with members A, B, C gives {C, A, B}. Without a stored order the result is the
// members' own order.
QStringList cleanedMemberOrder(const std::optional<QStringList> &stored,
                               const QList<GroupMember> &members) {
    QStringList memberIds;
    for (const GroupMember &m : members)
        memberIds << m.userId;
    QStringList out;
    if (stored)
        for (const QString &id : *stored)
            if (memberIds.contains(id) && !out.contains(id))
                out << id;
    for (const QString &id : memberIds)
        if (!out.contains(id))
            out << id;
    return out;
}

QList<GroupSummary> withDetailCounts(QList<GroupSummary> groups, const GroupDetail &detail,
                                     const QString &myUserId) {
    const GroupMember *me = detail.member(myUserId);
    for (GroupSummary &g : groups) {
        if (g.id != detail.group.id)
            continue;
        // Counts the parsed member records, not the detail's own member_count field.
        g.setMemberCount(int(detail.members.size()));
        if (me)
            g.setMyRole(me->role);
    }
    return groups;
}

// Shown ids without a matching group are skipped. Groups A, B, C with shown {C, A} come out as C,
// A, B.
QList<GroupSummary> orderedGroups(const QList<GroupSummary> &groups, const QStringList &shown) {
    QList<GroupSummary> out;
    for (const QString &id : shown)
        if (const GroupSummary *g = findGroup(groups, id))
            out << *g;
    for (const GroupSummary &g : groups)
        if (!shown.contains(g.id))
            out << g;
    return out;
}

QList<GroupMember> orderedMembers(const QList<GroupMember> &members,
                                  const std::optional<QStringList> &order) {
    // No order and an empty order differ: an empty one still sorts, with all members tied on place
    // and so ordered by joinedAt.
    if (!order)
        return members;
    QList<GroupMember> out = members;
    auto place = [&](const GroupMember &m) {
        const qsizetype i = order->indexOf(m.userId);
        // indexOf gives -1 for an unlisted member, which would sort to the front; the largest
        // value sends it to the end.
        return i < 0 ? LLONG_MAX : qint64(i);
    };
    // The stable sort keeps members with equal place and equal joinedAt in the order given.
    std::stable_sort(out.begin(), out.end(), [&](const GroupMember &a, const GroupMember &b) {
        const qint64 pa = place(a);
        const qint64 pb = place(b);
        if (pa != pb)
            return pa < pb;
        return a.joinedAt < b.joinedAt;
    });
    return out;
}

// --- actions -----------------------------------------------------------------

QList<GroupSummary> withCreatedGroup(QList<GroupSummary> groups, GroupSummary created) {
    created.setMemberCount(1);
    created.setMyRole(kRoleOwner);
    // Removes an entry with the same id first, so the group cannot appear twice.
    groups.removeIf([&](const GroupSummary &g) { return g.id == created.id; });
    groups.prepend(created);
    return groups;
}

QList<GroupSummary> withJoinedGroup(QList<GroupSummary> groups, GroupSummary joined) {
    for (GroupSummary &g : groups) {
        if (g.id == joined.id) {
            // A count of 0 becomes 1 and a count of 5 stays 5. The role already held is kept, so
            // joining again does not demote an owner.
            g.setMemberCount(std::max(1, g.memberCount));
            return groups;
        }
    }
    joined.setMemberCount(1);
    joined.setMyRole(kRoleMember);
    groups.prepend(joined);
    return groups;
}

QStringList shownWithRoom(QStringList shown, const QString &groupId) {
    if (shown.size() < kMaxShownGroups && !shown.contains(groupId))
        shown << groupId;
    return shown;
}

QList<GroupSummary> withRenamedGroup(QList<GroupSummary> groups, const QJsonObject &answer) {
    // A missing id reads as empty text, which matches no entry made by fromJson, so the list comes
    // back unchanged.
    const QString id = answer.value(QStringLiteral("id")).toString();
    for (GroupSummary &g : groups) {
        if (g.id != id)
            continue;
        // Starts from the stored fields so that keys absent from the answer survive: name "Old"
        // with member_count 3, merged with name "New", keeps the 3.
        QJsonObject merged = g.fields;
        for (auto it = answer.begin(); it != answer.end(); ++it)
            merged.insert(it.key(), it.value());
        if (auto next = GroupSummary::fromJson(merged))
            g = *next;
    }
    return groups;
}

LeaveOutcome afterLeave(const QList<GroupSummary> &groups, const QStringList &shown,
                        const QString &groupId) {
    LeaveOutcome out;
    for (const GroupSummary &g : groups)
        if (g.id != groupId)
            out.groups << g;
    if (!out.groups.isEmpty())
        out.selected = out.groups.first().id;
    out.shown = shown;
    // The shown list is not refilled here and may end empty while groups remain; the default
    // choice is made in shownAfterLoad.
    out.shown.removeAll(groupId);
    return out;
}

// isOwner requires me to be among the members, so a size of 1 means that the one member is me.
LeaveKind leaveKind(const GroupDetail &detail, const QString &myUserId) {
    return detail.isOwner(myUserId) && detail.members.size() == 1 ? LeaveKind::Delete
                                                                  : LeaveKind::Leave;
}

QString leaveButtonText(LeaveKind kind) {
    return kind == LeaveKind::Delete ? QStringLiteral("Delete") : QStringLiteral("Leave");
}

QString confirmTitle(LeaveKind kind, const QString &groupName) {
    return leaveButtonText(kind) + QStringLiteral(" \"") + groupName + QStringLiteral("\"?");
}

// `owner` matters only for Leave, since Delete already implies a sole owner.
QString confirmText(LeaveKind kind, bool owner) {
    if (kind == LeaveKind::Delete)
        return QStringLiteral("You are the only member. This group will be deleted.");
    if (owner)
        return QStringLiteral("Ownership will move to the next member who joined this group.");
    return QStringLiteral("You can rejoin later with a valid invite code.");
}

QString confirmButtonText(LeaveKind kind) {
    return kind == LeaveKind::Delete ? QStringLiteral("Delete group")
                                     : QStringLiteral("Leave group");
}

ToggleOutcome toggleShown(const QStringList &shown, const QString &groupId) {
    ToggleOutcome out;
    out.shown = shown;
    // Tested before the limit, so a shown group can still be switched off when four are shown.
    if (shown.contains(groupId)) {
        out.shown.removeAll(groupId);
        out.notice = ToggleOutcome::Notice::Keep;
    } else if (shown.size() >= kMaxShownGroups) {
        out.notice = ToggleOutcome::Notice::ShownLimit;
    } else {
        out.shown << groupId;
        out.notice = ToggleOutcome::Notice::Clear;
    }
    return out;
}

// The exact middle counts as After: with top 100 and height 40, a pointer at 119 gives Before and
// one at 120 gives After.
DropPosition dropPositionAt(double pointerY, double rowTop, double rowHeight) {
    return pointerY < rowTop + rowHeight / 2 ? DropPosition::Before : DropPosition::After;
}

QStringList movedGroup(const QStringList &shown, const QString &source, const QString &target,
                       DropPosition position) {
    if (source == target || !shown.contains(source) || !shown.contains(target))
        return shown;
    QStringList out = shown;
    out.removeAll(source);
    // Looked up after the removal, because taking out an earlier source shifts the target. Moving
    // A after C in {A, B, C} finds C at 1 in {B, C} and inserts at 2, giving {B, C, A}.
    const qsizetype at = out.indexOf(target);
    out.insert(position == DropPosition::After ? at + 1 : at, source);
    return out;
}

QStringList movedMember(const QStringList &ordered, const QString &source, const QString &target) {
    const qsizetype from = ordered.indexOf(source);
    // Taken before the removal, unlike in movedGroup. In {A, B, C, D}, A dropped on C goes to
    // index 2 and gives {B, C, A, D}; D dropped on B gives {A, D, B, C}.
    const qsizetype to = ordered.indexOf(target);
    if (source == target || from < 0 || to < 0)
        return ordered;
    QStringList out = ordered;
    out.removeAt(from);
    out.insert(to, source);
    return out;
}

QStringList toggledHidden(const QStringList &hidden, const QString &groupId,
                          const QString &userId) {
    // ManageSection looks up hidden members with the same friendKey, so hiding a user in one group
    // is stored under that group and user together.
    const QString key = friendKey(groupId, userId);
    QStringList out = hidden;
    if (out.contains(key))
        out.removeAll(key);
    else
        out << key;
    return out;
}

QString typedInviteCode(const QString &text) {
    return text.toUpper();
}

QPoint defaultPanelPosition(int windowWidth) {
    // A window 800 wide gives x = 800 - 286 - 20 = 494; one 300 wide would give -6 and is held at
    // 20.
    return QPoint(std::max(20, windowWidth - kPanelWidth - 20), 20);
}

// --- texts -------------------------------------------------------------------

QString accountLabel(const QString &email) {
    return email.isEmpty() ? QStringLiteral("Unknown account") : email;
}

QString shortUserId(const QString &userId) {
    return userId.left(8);
}

QString groupCountText(bool loading, int count) {
    return loading ? QStringLiteral("Loading") : QString::number(count);
}

QString membersLine(int memberCount, const QString &role) {
    // One pass, so a "%1" inside the role is not replaced again.
    return QStringLiteral("%1/%2 members \u00b7 %3")
        .arg(QString::number(memberCount), QString::number(kMaxShownGroups), role);
}

QString listToggleText(bool open, const std::optional<QString> &selectedName, int shownCount) {
    if (open)
        return QStringLiteral("Hide group list");
    // The values are filled in one pass, so a "%2" inside a group name stays as typed. Only a
    // missing name becomes "No group"; an empty one stays empty.
    return QStringLiteral("Current: %1 \u00b7 %2/%3 shown")
        .arg(selectedName.value_or(QStringLiteral("No group")), QString::number(shownCount),
             QString::number(kMaxShownGroups));
}

QString shownRowTooltip(int place) {
    return QStringLiteral("Shown #%1. Drag visible groups to change desktop row order.").arg(place);
}

QString memberRowText(const GroupMember &member, bool mine) {
    return mine ? member.displayName + QStringLiteral(" (You)") : member.displayName;
}

} // namespace nookling::ui::groups
