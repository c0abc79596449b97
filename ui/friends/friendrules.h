#pragma once

#include "core/contract/pageeventnames.h"
#include "ui/scene/friendlists.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

// The friend rows' pure rules: which members are kept from the server's
// answer, how socket and database updates change them, where the rows go,
// what each friend shows and which menu items it allows. A friend is kept as
// the server's JSON object, so fields the client does not read survive.
namespace nookling::ui::friends {

using FriendRecord = QJsonObject;

namespace layout {
constexpr int kColumnWidth = 76;  // between friends in a row
constexpr int kRowStep = 108;     // between row slots, as first drawn (see kRowPitch)
constexpr int kGapRight = 116;    // from the cat box's left edge to rows on its right
constexpr int kGapLeft = 20;      // between rows on the left and the cat box
constexpr int kStartAbove = 2;    // the first slot starts this far above the cat box
constexpr int kCatBox = 96;       // the user's cat box is this square
constexpr int kMinLeft = 12;      // row left edge: 12 .. width - 72 (one column)
constexpr int kRightReserve = 72; // a one-friend row's left edge stays this far from the right
constexpr int kMinTop = 32;       // row top edge: 32 .. height - kBottomReserve
constexpr int kMaxRows = 4;

// What a row draws beyond its box: the group label starts 30 px above it and
// the friends' names (shadow included) end 110 px below its top (a 92-px
// figure scaled by 0.92 about its bottom, the name 16 px below it, a 3-px
// shadow). Slots 108 apart would put each label and bubble on the names of
// the row above, so the slots are as far apart as a row is tall, plus a gap.
constexpr int kLabelAbove = 30;
constexpr int kNamesBelow = 110;
constexpr int kRowGap = 4;
constexpr int kRowPitch = std::max(kRowStep, kLabelAbove + kNamesBelow + kRowGap);
// The lowest row top that keeps the names on screen (98 would cut them).
constexpr int kBottomReserve = std::max(98, kNamesBelow);
} // namespace layout

namespace menulayout {
constexpr int kMargin = 8;
constexpr int kRightReserve = 190;
constexpr int kBottomReserve = 140;
constexpr int kWidth = 172;
} // namespace menulayout

inline constexpr int kNudgedLookMs = 1600;
inline constexpr int kRefreshDelayMs = 400;

// Presence values a friend can have.
inline const QString kOnline = QStringLiteral("online");
inline const QString kAway = QStringLiteral("afk");
inline const QString kOffline = QStringLiteral("offline");

// The friend key of a record ("<group id>:<user id>").
QString recordKey(const FriendRecord &record);

// The members to show from a visible-members answer: none when the answer is
// not an object with a `members` array. Records of groups outside `requested`
// are dropped; a record whose key has an override gets its avatar merged with
// it; the rest are ordered by their group's place in `requested`, then by
// `joined_at` (text order).
std::optional<QList<FriendRecord>>
membersFromResponse(const QJsonValue &answer, const QStringList &requested,
                    const QHash<QString, QJsonObject> &avatarOverrides);

// The avatar a member without one starts from when an update arrives.
QJsonObject defaultAvatarFrom(const QJsonObject &received);

// A received avatar laid over a record's (null: the default built from the
// received one): slot and expression from the received one (expression only
// when it has one), layer flags overlaid with `body` and `expression` forced
// on; the item ids stay.
QJsonObject mergeAvatar(const QJsonValue &recordAvatar, const QJsonObject &received);

// nookling:presence-changed: the one matching membership takes the state and,
// when given, the status stamped with the event's `updated_at`. Returns
// whether a record changed.
bool applyPresenceChange(QList<FriendRecord> &members, const QJsonValue &detail);
// The friend key of a presence change about someone the members list does not
// hold yet in one of the shown groups (a member who just joined), or none.
std::optional<QString> newcomerKey(const QList<FriendRecord> &members,
                                   const QStringList &shownGroups, const QJsonValue &detail);
// Whether a presence change says "offline". The server says so when the
// member's last connection closes, and also when the member leaves the group
// or deletes the account: only a new load of the members tells them apart.
bool isOfflineChange(const QJsonValue &detail);

// nookling:avatar-changed for slot 0: remembered in `overrides` and merged
// into the matching membership. Returns whether the event was taken.
bool applyAvatarChange(QList<FriendRecord> &members, QHash<QString, QJsonObject> &overrides,
                       const QJsonValue &detail);

// A change of the avatars table: every membership of the row's user takes the
// row (without `user_id`) whole. Deletions, other slots and strangers change
// nothing. Returns whether a record changed.
bool applyAvatarRow(QList<FriendRecord> &members, const QString &eventType,
                    const QJsonObject &newRow);

// "friend-avatar-sync:" and the distinct user ids, sorted, joined by ","; empty
// when there is no member.
QString avatarChannelName(const QList<FriendRecord> &members);

struct RowRecord {
    int slot = 0;
    QString groupId;
    QString groupName;
    QList<FriendRecord> members;
    QPoint position; // top-left of the row box in the window

    // Width of the row box: one column per friend, at least one.
    int width() const;
};

// The rows beside the cat whose box has its top-left at `selfPos`. Only the
// first four shown groups get a slot; a slot without a visible member stays
// empty. Hidden members still count for the width kept free beside the cat.
// The rows move as one block: where the cat is too low (or the viewport too
// small) for all of them, the block is lifted whole, so rows never land on
// one another; the widest row stays inside the viewport on the right.
QList<RowRecord> layoutRows(const QList<FriendRecord> &members, const QStringList &visibleGroupIds,
                            const MemberOrders &memberOrders, const QStringList &hiddenFriendKeys,
                            QPointF selfPos, QSize viewport);

struct FriendFlags {
    bool offline = false;
    bool away = false;
    bool working = false;
};
FriendFlags friendFlags(const FriendRecord &record);

// The bubble's text: empty when offline (no bubble), "AFK" when away or when
// the status says so, else the trimmed status message or "Online".
QString presenceLabel(const FriendRecord &record);

// What the bubble shows: "야!" while nudged, else the presence label.
QString bubbleText(const FriendRecord &record, bool nudged);

// "<group name>: <display name>".
QString friendTooltip(const FriendRecord &record);

// "sleep" when away, "working" when working, else "idle".
QString spriteMotion(bool away, bool working);

// Double click and "Chat" start a direct chat only with a friend who is
// neither offline nor away; anyone but an offline friend can be nudged.
bool canChat(const FriendRecord &record);
bool canNudge(const FriendRecord &record);

// The menu's top-left for a request at `requested` in a window of `window`:
// clamped to 8 .. width - 190 and 8 .. height - 140, the upper bound winning.
QPoint menuPosition(QPoint requested, QSize window);

enum class MenuAction { Chat, Nudge, Hide, GroupChat };
struct MenuItem {
    MenuAction action;
    QString text;
    bool enabled = true;
};
QList<MenuItem> friendMenuItems(const FriendRecord &record);
QList<MenuItem> groupMenuItems();

// Details of the events a friend's actions dispatch.
QJsonObject directChatDetail(const FriendRecord &record);
QJsonObject nudgeEmitDetail(const FriendRecord &record);
QJsonObject groupChatDetail(const QString &groupId);

// Window events of the friend rows.
inline const QString &kPresenceChangedEvent = contract::pageevent::kPresenceChanged;
inline const QString &kAvatarChangedEvent = contract::pageevent::kAvatarChanged;
inline const QString &kNudgeReceivedEvent = contract::pageevent::kNudgeReceived;
inline const QString &kStartDirectChatEvent = contract::pageevent::kStartDirectChat;
inline const QString &kOpenGroupChatEvent = contract::pageevent::kOpenGroupChat;

} // namespace nookling::ui::friends
