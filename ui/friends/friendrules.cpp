/*
 * Turns the server's answer and later updates into friend records, then derives from those records
 * the rows, texts, flags and menu items to show. Nothing is remembered here: the member list and
 * the avatar overrides belong to the caller, and the apply functions change them in place. Loaded
 * members are filtered, patched with the overrides and sorted; presence and avatar events then
 * edit single memberships, while a table row edits every membership of one user. The layout and
 * label functions only read the records, so they reflect an update once they are called again.
 */
#include "ui/friends/friendrules.h"

#include "core/contract/socketevents.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace nookling::ui::friends {

namespace {

// A missing key or a value that is not a string reads as an empty string, so callers test for
// empty instead of checking types.
QString text(const QJsonObject &o, const char *key) {
    return o.value(QLatin1String(key)).toString();
}

bool isSlotZero(const QJsonObject &avatar) {
    const QJsonValue slot = avatar.value(QLatin1String("slot_index"));
    return slot.isDouble() && slot.toDouble() == 0;
}

// Text order of `joined_at`, as the server's timestamps sort chronologically.
bool joinedBefore(const FriendRecord &a, const FriendRecord &b) {
    return QString::localeAwareCompare(text(a, "joined_at"), text(b, "joined_at")) < 0;
}

// The layers that are off here are the ones whose ids defaultAvatarFrom sets to null; received
// flags can still turn them on.
QJsonObject defaultVisibility() {
    return QJsonObject{{"pet", false},   {"body", true},      {"pants", true}, {"shirt", true},
                       {"shoes", true},  {"hair", true},      {"hat", false},  {"accessory", false},
                       {"weapon", true}, {"expression", true}};
}

// `base` overlaid with the received flags; body and expression are always drawn.
QJsonObject overlaidVisibility(QJsonObject base, const QJsonValue &received) {
    // Anything but an object becomes an empty one here, which leaves the base flags as they are.
    const QJsonObject over = received.toObject();
    for (auto it = over.begin(); it != over.end(); ++it)
        base.insert(it.key(), it.value());
    // These two go in after the loop so that a received false cannot win.
    base.insert(QStringLiteral("body"), true);
    base.insert(QStringLiteral("expression"), true);
    return base;
}

bool hasValue(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return !v.isUndefined() && !v.isNull();
}

} // namespace

// The key names a membership, not a person: a user in two groups has two records with different
// keys.
QString recordKey(const FriendRecord &record) {
    return friendKey(text(record, "group_id"), text(record, "user_id"));
}

std::optional<QList<FriendRecord>>
membersFromResponse(const QJsonValue &answer, const QStringList &requested,
                    const QHash<QString, QJsonObject> &avatarOverrides) {
    // A wrong shape ends as an undefined value and gives no result, whereas an empty array gives
    // an empty list; the caller can tell a bad answer from a group without members.
    const QJsonValue list = answer.toObject().value(QLatin1String("members"));
    if (!list.isArray())
        return std::nullopt;
    QList<FriendRecord> kept;
    for (const QJsonValue &v : list.toArray()) {
        FriendRecord record = v.toObject();
        if (!v.isObject() || !requested.contains(text(record, "group_id")))
            continue;
        // Avatar events taken by applyAvatarChange before this load are laid over the loaded
        // records here, so a reload does not undo them.
        const auto override = avatarOverrides.constFind(recordKey(record));
        if (override != avatarOverrides.cend())
            record.insert(QStringLiteral("avatar"),
                          mergeAvatar(record.value(QLatin1String("avatar")), *override));
        kept.append(record);
    }
    // Every kept group is in the requested list, so neither index is -1. The stable sort leaves
    // members with equal joining times in the order of the answer.
    std::stable_sort(kept.begin(), kept.end(), [&](const FriendRecord &a, const FriendRecord &b) {
        const qsizetype ga = requested.indexOf(text(a, "group_id"));
        const qsizetype gb = requested.indexOf(text(b, "group_id"));
        if (ga != gb)
            return ga < gb;
        return joinedBefore(a, b);
    });
    return kept;
}

QJsonObject defaultAvatarFrom(const QJsonObject &received) {
    const QString dflt = QStringLiteral("default");
    return QJsonObject{
        {"slot_index", received.value(QLatin1String("slot_index"))},
        {"body_id", dflt},
        {"hair_id", dflt},
        {"shirt_id", dflt},
        {"pants_id", dflt},
        {"shoes_id", dflt},
        {"weapon_id", dflt},
        {"hat_id", QJsonValue::Null},
        {"accessory_id", QJsonValue::Null},
        {"pet_id", QJsonValue::Null},
        {"expression", hasValue(received, "expression")
                           ? received.value(QLatin1String("expression"))
                           : QJsonValue(QStringLiteral("neutral"))},
        {"layer_visibility", overlaidVisibility(defaultVisibility(),
                                                received.value(QLatin1String("layer_visibility")))},
    };
}

// Example: a record with hat_id "h1" and the hat flag false, given slot 0 and the hat flag true,
// keeps "h1" and all its other flags; only the hat flag changes. Without a record avatar the start
// is the default one, and overlaying the same flags a second time changes nothing.
QJsonObject mergeAvatar(const QJsonValue &recordAvatar, const QJsonObject &received) {
    QJsonObject out =
        recordAvatar.isObject() ? recordAvatar.toObject() : defaultAvatarFrom(received);
    out.insert(QStringLiteral("slot_index"), received.value(QLatin1String("slot_index")));
    // A missing or null expression leaves the one already there.
    if (hasValue(received, "expression"))
        out.insert(QStringLiteral("expression"), received.value(QLatin1String("expression")));
    out.insert(QStringLiteral("layer_visibility"),
               overlaidVisibility(out.value(QLatin1String("layer_visibility")).toObject(),
                                  received.value(QLatin1String("layer_visibility"))));
    return out;
}

bool applyPresenceChange(QList<FriendRecord> &members, const QJsonValue &detail) {
    if (!detail.isObject())
        return false;
    const QJsonObject d = detail.toObject();
    const QJsonObject user = d.value(QLatin1String("user")).toObject();
    const QString state = text(user, "state");
    // An unknown state is refused before any record is touched.
    if (state != kOnline && state != kAway && state != kOffline)
        return false;
    const QString key = friendKey(text(d, "group_id"), text(user, "user_id"));
    for (FriendRecord &record : members) {
        if (recordKey(record) != key)
            continue;
        record.insert(QStringLiteral("presence"), state);
        const QJsonValue status = user.value(QLatin1String("status"));
        // Without a status object the old status stays in the record, even when the friend goes
        // offline; presenceLabel tests for offline before it reads the status.
        if (status.isObject()) {
            QJsonObject stamped = status.toObject();
            const QJsonValue updatedAt = user.value(QLatin1String("updated_at"));
            // A time inside the status itself must not survive, because the stamp may only come
            // from the event.
            if (updatedAt.isUndefined())
                stamped.remove(QStringLiteral("updated_at"));
            else
                stamped.insert(QStringLiteral("updated_at"), updatedAt);
            record.insert(QStringLiteral("status"), stamped);
        }
        return true;
    }
    return false;
}

std::optional<QString> newcomerKey(const QList<FriendRecord> &members,
                                   const QStringList &shownGroups, const QJsonValue &detail) {
    const QJsonObject d = detail.toObject();
    const QJsonObject user = d.value(QLatin1String("user")).toObject();
    const QString state = text(user, "state");
    const QString groupId = text(d, "group_id");
    const QString userId = text(user, "user_id");
    // A missing id reads as empty and is refused here, so no key is built from half an identity.
    if ((state != kOnline && state != kAway) || groupId.isEmpty() || userId.isEmpty() ||
        !shownGroups.contains(groupId))
        return std::nullopt;
    const QString key = friendKey(groupId, userId);
    for (const FriendRecord &record : members)
        if (recordKey(record) == key)
            return std::nullopt;
    return key;
}

bool isOfflineChange(const QJsonValue &detail) {
    return text(detail.toObject().value(QLatin1String("user")).toObject(), "state") == kOffline;
}

bool applyAvatarChange(QList<FriendRecord> &members, QHash<QString, QJsonObject> &overrides,
                       const QJsonValue &detail) {
    if (!detail.isObject())
        return false;
    const QJsonObject d = detail.toObject();
    const QJsonObject avatar = d.value(QLatin1String("avatar")).toObject();
    if (!isSlotZero(avatar))
        return false;
    const QString key = friendKey(text(d, "group_id"), text(d, "user_id"));
    // Stored before the search, so a change for a member who is not loaded yet is kept for
    // membersFromResponse even though the result is then false. A later change for the same key
    // replaces this one whole.
    overrides.insert(key, avatar);
    for (FriendRecord &record : members) {
        if (recordKey(record) != key)
            continue;
        record.insert(QStringLiteral("avatar"),
                      mergeAvatar(record.value(QLatin1String("avatar")), avatar));
        return true;
    }
    return false;
}

bool applyAvatarRow(QList<FriendRecord> &members, const QString &eventType,
                    const QJsonObject &newRow) {
    if (eventType == QLatin1String("DELETE") || !isSlotZero(newRow))
        return false;
    const QJsonValue userId = newRow.value(QLatin1String("user_id"));
    // A missing id would otherwise equal the missing id of a record that has none.
    if (!userId.isString())
        return false;
    QJsonObject avatar = newRow;
    avatar.remove(QStringLiteral("user_id"));
    bool changed = false;
    for (FriendRecord &record : members) {
        // The loop goes on after a match because the same user can be in several groups.
        if (record.value(QLatin1String("user_id")) != userId)
            continue;
        record.insert(QStringLiteral("avatar"), avatar);
        changed = true;
    }
    return changed;
}

// Members b, a and b again give "friend-avatar-sync:a,b". Sorting makes the name depend only on
// who is present, not on the order of the records.
QString avatarChannelName(const QList<FriendRecord> &members) {
    QSet<QString> seen;
    QStringList ids;
    for (const FriendRecord &record : members) {
        const QString id = text(record, "user_id");
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    }
    if (ids.isEmpty())
        return {};
    std::sort(ids.begin(), ids.end()); // by UTF-16 code unit
    return QStringLiteral("friend-avatar-sync:") + ids.join(QLatin1Char(','));
}

// An empty row still measures 76 px; three friends measure 228.
int RowRecord::width() const {
    return int(std::max<qsizetype>(1, members.size())) * layout::kColumnWidth;
}

namespace {
// A group's visible members in the user's order: listed ones first, in the
// listed order, the rest after them; ties by joining time.
QList<FriendRecord> orderedRow(const QList<FriendRecord> &members, const QString &groupId,
                               const MemberOrders &memberOrders, const QSet<QString> &hidden) {
    QList<FriendRecord> row;
    for (const FriendRecord &r : members)
        if (text(r, "group_id") == groupId && !hidden.contains(recordKey(r)))
            row.append(r);
    const auto order = memberOrders.constFind(groupId);
    if (order == memberOrders.cend()) {
        std::stable_sort(row.begin(), row.end(), joinedBefore);
        return row;
    }
    const QStringList &ids = *order;
    auto rank = [&](const FriendRecord &r) {
        const qsizetype i = ids.indexOf(text(r, "user_id"));
        // Unlisted members share the rank just past the list, so joining time decides among them.
        // With the list [u2, u1], members u3, u1, u2 get ranks 2, 1, 0 and come out as u2, u1, u3.
        return i < 0 ? ids.size() : i;
    };
    std::stable_sort(row.begin(), row.end(), [&](const FriendRecord &a, const FriendRecord &b) {
        const qsizetype ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : joinedBefore(a, b);
    });
    return row;
}
} // namespace

QList<RowRecord> layoutRows(const QList<FriendRecord> &members, const QStringList &visibleGroupIds,
                            const MemberOrders &memberOrders, const QStringList &hiddenFriendKeys,
                            QPointF selfPos, QSize viewport) {
    using namespace layout;
    const QStringList shown = visibleGroupIds.mid(0, kMaxRows);

    // Hidden members count too, so hiding one does not shift the rows.
    qsizetype widest = 1;
    for (const QString &groupId : shown) {
        const auto n = std::count_if(members.cbegin(), members.cend(), [&](const FriendRecord &r) {
            return text(r, "group_id") == groupId;
        });
        widest = std::max<qsizetype>(widest, n);
    }
    const double widestPx = double(widest * kColumnWidth);
    const double x = selfPos.x();
    const double edge =
        x + kGapRight + widestPx < viewport.width() ? x + kGapRight : x - widestPx - kGapLeft;
    // Lower bound first: in a tiny window the upper bound wins. A one-friend
    // row keeps the 72 px on the right; each further friend needs a column more.
    const double rightmost =
        viewport.width() - std::max<double>(kRightReserve, widestPx - kColumnWidth + kRightReserve);
    // Example: viewport 1000 wide, cat at x 700, widest group of 3 (228 px). The right side would
    // end at 1044, so the rows go left to 700 - 228 - 20 = 452, which is within the limits 12 and
    // 776.
    const int left = int(std::min(std::max(edge, double(kMinLeft)), rightmost));

    const QSet<QString> hidden(hiddenFriendKeys.cbegin(), hiddenFriendKeys.cend());
    QList<RowRecord> rows;
    for (int slot = 0; slot < shown.size(); ++slot) {
        QList<FriendRecord> row = orderedRow(members, shown[slot], memberOrders, hidden);
        // A skipped group still uses up its slot, so the rows below keep their places and a gap
        // remains.
        if (row.isEmpty())
            continue;
        RowRecord rec;
        rec.slot = slot;
        rec.groupId = shown[slot];
        const QJsonValue name = row.first().value(QLatin1String("group_name"));
        rec.groupName = name.isString() ? name.toString() : QStringLiteral("Group");
        rec.members = row;
        rows.append(rec);
    }
    // The clamp below reads the last row, so the list must not be empty there.
    if (rows.isEmpty())
        return rows;

    // The block from the first slot to the last drawn row is clamped as one.
    const double wanted = selfPos.y() + kCatBox - (kCatBox + kStartAbove);
    // Example: height 800, last drawn slot 2, pitch 144. The top may be at most 800 - 110 - 288 =
    // 402, so a cat at y 600 (wanted 598) gives rows at 402, 546 and 690, and the last names end
    // exactly at 800.
    const double lowest = viewport.height() - kBottomReserve - rows.last().slot * kRowPitch;
    // The upper bound is applied last, so in a short window the block may start above the 32 px
    // minimum.
    const double top = std::min(std::max(wanted, double(kMinTop)), lowest);
    for (RowRecord &rec : rows)
        rec.position = QPoint(left, int(top) + rec.slot * kRowPitch);
    return rows;
}

// A missing or unknown presence sets neither offline nor away, so such a friend is treated as
// present. Working requires that presence, and is cancelled by a status that says AFK.
FriendFlags friendFlags(const FriendRecord &record) {
    FriendFlags f;
    const QString presence = text(record, "presence");
    f.offline = presence == kOffline;
    f.away = presence == kAway;
    const QJsonObject status = record.value(QLatin1String("status")).toObject();
    f.working = !f.offline && !f.away && text(status, "motion") == QLatin1String("working") &&
                status.value(QLatin1String("is_afk")) != QJsonValue(true);
    return f;
}

QString presenceLabel(const FriendRecord &record) {
    const FriendFlags f = friendFlags(record);
    if (f.offline)
        return {};
    const QJsonObject status = record.value(QLatin1String("status")).toObject();
    // Only a real true counts as AFK. Such a friend reads "AFK" but can still be chatted with,
    // since canChat looks at the presence alone.
    if (f.away || status.value(QLatin1String("is_afk")) == QJsonValue(true))
        return QStringLiteral("AFK");
    const QString message = text(status, "message").trimmed();
    return message.isEmpty() ? QStringLiteral("Online") : message;
}

// The nudge text comes first, so even an offline friend, whose label is empty, shows a bubble
// while nudged.
QString bubbleText(const FriendRecord &record, bool nudged) {
    return nudged ? QStringLiteral("야!") : presenceLabel(record);
}

QString friendTooltip(const FriendRecord &record) {
    return text(record, "group_name") + QStringLiteral(": ") + text(record, "display_name");
}

QString spriteMotion(bool away, bool working) {
    if (away)
        return QStringLiteral("sleep");
    return working ? QStringLiteral("working") : QStringLiteral("idle");
}

bool canChat(const FriendRecord &record) {
    const FriendFlags f = friendFlags(record);
    return !f.offline && !f.away;
}

bool canNudge(const FriendRecord &record) {
    return !friendFlags(record).offline;
}

// In an 800 x 600 window a request at (700, 590) moves to (610, 460). In a window narrower than
// 190 px the x becomes negative, because the upper bound is applied last.
QPoint menuPosition(QPoint requested, QSize window) {
    using namespace menulayout;
    return QPoint(std::min(std::max(requested.x(), kMargin), window.width() - kRightReserve),
                  std::min(std::max(requested.y(), kMargin), window.height() - kBottomReserve));
}

// Actions that are not allowed stay in the list as disabled items, so the menu keeps its length
// and order whatever the friend's presence.
QList<MenuItem> friendMenuItems(const FriendRecord &record) {
    return {{MenuAction::Chat, QStringLiteral("Chat"), canChat(record)},
            {MenuAction::Nudge, QStringLiteral("Nudge"), canNudge(record)},
            {MenuAction::Hide, QStringLiteral("Hide"), true}};
}

QList<MenuItem> groupMenuItems() {
    return {{MenuAction::GroupChat, QStringLiteral("Group chat"), true}};
}

QJsonObject directChatDetail(const FriendRecord &record) {
    return QJsonObject{{"group_id", record.value(QLatin1String("group_id"))},
                       {"to_user_id", record.value(QLatin1String("user_id"))}};
}

// The payload has the same two ids as a direct chat, wrapped with the name of the socket event to
// send.
QJsonObject nudgeEmitDetail(const FriendRecord &record) {
    return QJsonObject{{"eventName", contract::socketevent::kNudgeSend},
                       {"payload", directChatDetail(record)}};
}

QJsonObject groupChatDetail(const QString &groupId) {
    return QJsonObject{{"group_id", groupId}};
}

} // namespace nookling::ui::friends
