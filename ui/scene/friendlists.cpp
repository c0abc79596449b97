/*
 * Keeps three lists of friend choices in memory and mirrors them as JSON text in the local store.
 * The read functions turn stored text into clean lists, falling back to empty on unusable input,
 * and the text functions turn lists back into compact JSON. FriendLists runs that round trip once
 * in its constructor; after that its setters compare, update the member, write and then emit, in
 * that order.
 */
#include "ui/scene/friendlists.h"

#include "core/localstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace nookling::ui {

namespace {

// Gives the single JSON value in the text, or nothing when there is no text or it doesn't parse.
std::optional<QJsonValue> parse(const std::optional<QString> &text) {
    if (!text)
        return std::nullopt;
    // Wrap in an array so that any JSON value (not only objects/arrays) parses.
    QJsonParseError err{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + text->toUtf8() + QByteArray("]"), &err);
    // The size check rejects text that is valid only because of the added brackets: 1,2 becomes
    // [1,2], which parses but holds two values.
    if (err.error != QJsonParseError::NoError || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().first();
}

// With unique set, ["b",3,"a","b"] gives b, a; without it, b, a, b. The search through the output
// is linear, so the cost grows with the square of the length, which suits short lists.
QStringList textElements(const QJsonArray &array, bool unique) {
    QStringList out;
    for (const QJsonValue &v : array) {
        if (!v.isString())
            continue;
        if (unique && out.contains(v.toString()))
            continue;
        out << v.toString();
    }
    return out;
}

QStringList uniqueInOrder(const QStringList &ids) {
    QStringList out;
    for (const QString &id : ids)
        if (!out.contains(id))
            out << id;
    return out;
}

} // namespace

QString friendKey(const QString &groupId, const QString &userId) {
    return groupId + QLatin1Char(':') + userId;
}

QStringList readStoredIdSet(const std::optional<QString> &text) {
    const auto value = parse(text);
    if (!value || !value->isArray())
        return {};
    return textElements(value->toArray(), true);
}

MemberOrders readStoredMemberOrders(const std::optional<QString> &text) {
    const auto value = parse(text);
    if (!value || !value->isObject())
        return {};
    MemberOrders orders;
    const QJsonObject obj = value->toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (it.value().isArray())
            orders.insert(it.key(), textElements(it.value().toArray(), false));
    return orders;
}

// The inverse of readStoredIdSet() for a list without duplicates: the array keeps the order.
QString storedIdSetText(const QStringList &ids) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
}

QString storedMemberOrdersText(const MemberOrders &orders) {
    QJsonObject obj;
    for (auto it = orders.begin(); it != orders.end(); ++it)
        obj.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

FriendLists::FriendLists(LocalStore &store, QObject *parent)
    : QObject(parent), m_store(store),
      m_visibleGroupIds(readStoredIdSet(store.get(friendlistkeys::kVisibleGroupIds))),
      m_memberOrders(readStoredMemberOrders(store.get(friendlistkeys::kMemberOrders))),
      m_hiddenFriendKeys(readStoredIdSet(store.get(friendlistkeys::kHiddenFriends))) {
    // Each list was already read by the initialisers, so these writes can't affect what was
    // loaded. No signal goes out, as nobody can be connected yet.
    m_store.set(friendlistkeys::kVisibleGroupIds, storedIdSetText(m_visibleGroupIds));
    m_store.set(friendlistkeys::kMemberOrders, storedMemberOrdersText(m_memberOrders));
    m_store.set(friendlistkeys::kHiddenFriends, storedIdSetText(m_hiddenFriendKeys));
}

void FriendLists::setVisibleGroupIds(const QStringList &ids) {
    // Collapsing before the comparison means that a, b, a set over a stored a, b counts as no
    // change. The comparison respects order, so b, a does count as one.
    const QStringList next = uniqueInOrder(ids);
    if (next == m_visibleGroupIds)
        return;
    m_visibleGroupIds = next;
    m_store.set(friendlistkeys::kVisibleGroupIds, storedIdSetText(next));
    emit visibleGroupIdsChanged(next);
}

void FriendLists::setMemberOrders(const MemberOrders &orders) {
    if (orders == m_memberOrders)
        return;
    m_memberOrders = orders;
    m_store.set(friendlistkeys::kMemberOrders, storedMemberOrdersText(orders));
    // Emitted after the member and the store are updated, so a listener that calls memberOrders()
    // gets the new value.
    emit memberOrdersChanged(orders);
}

void FriendLists::setHiddenFriendKeys(const QStringList &keys) {
    const QStringList next = uniqueInOrder(keys);
    if (next == m_hiddenFriendKeys)
        return;
    m_hiddenFriendKeys = next;
    m_store.set(friendlistkeys::kHiddenFriends, storedIdSetText(next));
    emit hiddenFriendKeysChanged(next);
}

} // namespace nookling::ui
