#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace nookling {
class LocalStore;
}

namespace nookling::ui {

namespace friendlistkeys {
inline const QString kVisibleGroupIds = QStringLiteral("nookling.visibleGroupIds.v1");
inline const QString kMemberOrders = QStringLiteral("nookling.memberOrders.v1");
inline const QString kHiddenFriends = QStringLiteral("nookling.hiddenFriends.v1");
} // namespace friendlistkeys

using MemberOrders = QMap<QString, QStringList>; // group id -> member user ids in order

// "<group id>:<user id>": hides that person in that one group's row only.
QString friendKey(const QString &groupId, const QString &userId);

// An ordered set of texts from a stored JSON array: anything that is not an
// array reads as empty; non-text elements are dropped; a duplicate keeps its
// first place.
QStringList readStoredIdSet(const std::optional<QString> &text);
// Group id -> ids from a stored JSON object: anything but an object reads as
// empty; members whose value is not an array are dropped; arrays keep their
// text elements in order.
MemberOrders readStoredMemberOrders(const std::optional<QString> &text);

QString storedIdSetText(const QStringList &ids);
QString storedMemberOrdersText(const MemberOrders &orders);

// The three stored lists of the user's friend choices, read once at creation
// and written back as JSON once right after (so a cleaned copy replaces what
// was stored) and on every change. Failed writes are ignored.
class FriendLists : public QObject {
    Q_OBJECT
public:
    explicit FriendLists(LocalStore &store, QObject *parent = nullptr);

    const QStringList &visibleGroupIds() const { return m_visibleGroupIds; }
    const MemberOrders &memberOrders() const { return m_memberOrders; }
    const QStringList &hiddenFriendKeys() const { return m_hiddenFriendKeys; }

    // Setters keep the set semantics (duplicates collapse to their first place).
    void setVisibleGroupIds(const QStringList &ids);
    void setMemberOrders(const MemberOrders &orders);
    void setHiddenFriendKeys(const QStringList &keys);

signals:
    void visibleGroupIdsChanged(const QStringList &ids);
    void memberOrdersChanged(const nookling::ui::MemberOrders &orders);
    void hiddenFriendKeysChanged(const QStringList &keys);

private:
    LocalStore &m_store;
    QStringList m_visibleGroupIds;
    MemberOrders m_memberOrders;
    QStringList m_hiddenFriendKeys;
};

} // namespace nookling::ui
