#pragma once

#include "ui/scene/friendlists.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

// The groups panel's rules as plain functions over its records, so they are
// tested without a display or a server.
namespace nookling::ui::groups {

inline constexpr int kMaxShownGroups = 4;
inline constexpr int kGroupNameLimit = 40; // UTF-16 code units
inline constexpr int kNicknameLimit = 20;  // UTF-16 code units
inline constexpr int kPanelWidth = 286;

inline const QString kRoleOwner = QStringLiteral("owner");
inline const QString kRoleMember = QStringLiteral("member");
inline const QString kShownLimitNotice = QStringLiteral("Up to 4 groups can be shown at once");

// An entry of the groups list. `fields` keeps everything the server sent, so
// a rename's answer can be merged into it; the typed members mirror it.
struct GroupSummary {
    QString id;
    QString name;
    int memberCount = 0;
    QString myRole;
    QJsonObject fields;

    static std::optional<GroupSummary> fromJson(const QJsonValue &value);
    // Sets count and role in both the typed members and `fields`.
    void setMemberCount(int count);
    void setMyRole(const QString &role);
    bool operator==(const GroupSummary &) const = default;
};

struct GroupMember {
    QString userId;
    QString displayName;
    QString role;
    QString joinedAt;
    bool operator==(const GroupMember &) const = default;
};

struct GroupDetail {
    GroupSummary group;
    QList<GroupMember> members;
    std::optional<QString> inviteCode; // the active invite's code

    static std::optional<GroupDetail> fromJson(const QJsonValue &value);
    const GroupMember *member(const QString &userId) const;
    bool isOwner(const QString &userId) const;
    bool operator==(const GroupDetail &) const = default;
};

// The groups list answer: nullopt unless it is an array; entries without a
// text id are dropped.
std::optional<QList<GroupSummary>> groupListFromJson(const QJsonValue &value);
QStringList groupIds(const QList<GroupSummary> &groups);
const GroupSummary *findGroup(const QList<GroupSummary> &groups, const QString &id);

// --- loading ---------------------------------------------------------------

// The group to select after a list load: the preferred one when it is in the
// list, else the current one when it still is, else the first, else none.
std::optional<QString> selectionAfterLoad(const QStringList &ids,
                                          const std::optional<QString> &preferred,
                                          const std::optional<QString> &current);

// The shown groups after a list load: those still in the list, in their
// order; when none is left (nothing stored, or all gone), the first four of
// the list in list order.
QStringList shownAfterLoad(const QStringList &shown, const QStringList &ids);

// A group's member order after a detail load: the stored order without those
// who left, then the members missing from it in the answer's order.
QStringList cleanedMemberOrder(const std::optional<QStringList> &stored,
                               const QList<GroupMember> &members);

// The list entry of a loaded group: member count from the detail, my role
// from my member record (unchanged when I am not among the members).
QList<GroupSummary> withDetailCounts(QList<GroupSummary> groups, const GroupDetail &detail,
                                     const QString &myUserId);

// Shown groups first, in their order, then the others in the list's order.
QList<GroupSummary> orderedGroups(const QList<GroupSummary> &groups, const QStringList &shown);

// Members sorted by their place in `order` (those not in it after all listed
// ones), ties by joined_at compared as text; without an order, as given.
QList<GroupMember> orderedMembers(const QList<GroupMember> &members,
                                  const std::optional<QStringList> &order);

// --- actions ---------------------------------------------------------------

// After a create: the new group first, with one member and me as owner.
QList<GroupSummary> withCreatedGroup(QList<GroupSummary> groups, GroupSummary created);
// After a join: a known group keeps its place with at least one member; an
// unknown one goes first with one member and me as member.
QList<GroupSummary> withJoinedGroup(QList<GroupSummary> groups, GroupSummary joined);
// A group is added at the end of the shown groups when fewer than four are shown.
QStringList shownWithRoom(QStringList shown, const QString &groupId);
// The answer of a rename merged into the entry with the answer's id.
QList<GroupSummary> withRenamedGroup(QList<GroupSummary> groups, const QJsonObject &answer);

struct LeaveOutcome {
    QList<GroupSummary> groups;
    std::optional<QString> selected;
    QStringList shown;
};
// After leaving: the group gone from the list and from the shown groups; the
// first remaining group (in the list's order) selected, or none.
LeaveOutcome afterLeave(const QList<GroupSummary> &groups, const QStringList &shown,
                        const QString &groupId);

enum class LeaveKind { Leave, Delete };
// Delete exactly when I am the owner and the only member.
LeaveKind leaveKind(const GroupDetail &detail, const QString &myUserId);
QString leaveButtonText(LeaveKind kind);
QString confirmTitle(LeaveKind kind, const QString &groupName);
QString confirmText(LeaveKind kind, bool owner);
QString confirmButtonText(LeaveKind kind);

// The On/Off button of a group row.
struct ToggleOutcome {
    enum class Notice { Keep, Clear, ShownLimit };
    QStringList shown;
    Notice notice = Notice::Keep;
};
ToggleOutcome toggleShown(const QStringList &shown, const QString &groupId);

enum class DropPosition { Before, After };
// "before" when the pointer is above the row's vertical middle.
DropPosition dropPositionAt(double pointerY, double rowTop, double rowHeight);

// A shown group moved before or after another shown one; otherwise unchanged.
QStringList movedGroup(const QStringList &shown, const QString &source, const QString &target,
                       DropPosition position);
// A member taken out and put at the target's index (so moved down it lands
// behind the target, moved up in front of it); unchanged when either is missing.
QStringList movedMember(const QStringList &ordered, const QString &source, const QString &target);

// The friend key toggled in the hidden set.
QStringList toggledHidden(const QStringList &hidden, const QString &groupId, const QString &userId);

// The join form's code as typed: every letter upper case.
QString typedInviteCode(const QString &text);

// Where the panel opens without a given place: 20 px from the window's right
// edge and top, never left of x = 20.
QPoint defaultPanelPosition(int windowWidth);

// --- texts -----------------------------------------------------------------

QString accountLabel(const QString &email); // the email, or "Unknown account"
QString shortUserId(const QString &userId); // the first 8 characters
QString groupCountText(bool loading, int count);
// "<n>/4 members · <role>"
QString membersLine(int memberCount, const QString &role);
// "Hide group list" while open; else "Current: <name or No group> · <n>/4 shown".
QString listToggleText(bool open, const std::optional<QString> &selectedName, int shownCount);
// The tooltip of a shown group's row at its 1-based place.
QString shownRowTooltip(int place);
QString memberRowText(const GroupMember &member, bool mine);

} // namespace nookling::ui::groups
