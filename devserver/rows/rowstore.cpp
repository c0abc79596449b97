/*
 * Reads and writes the `status` and `avatars` tables and announces each change once it is stored.
 * Both write methods go through upsert(), which runs one transaction, queues a RowChange in
 * m_pending and calls flush() after the commit. deleteRowsOf() queues its changes too but leaves
 * the transaction to its caller, who then calls flush() after a commit or discard() otherwise.
 * Rows leave as JSON objects whose keys are the names that columns() lists.
 */
#include "devserver/rows/rowstore.h"

#include <QJsonDocument>
#include <QSqlQuery>

namespace devserver {

namespace {

// Cells are read by position, so the numbers must follow the column order of the SELECT in
// status().
QJsonObject statusFromQuery(const QSqlQuery &q) {
    return QJsonObject{{"user_id", q.value(0).toString()},  {"message", q.value(1).toString()},
                       {"mood", q.value(2).toString()},     {"motion", q.value(3).toString()},
                       {"is_afk", q.value(4).toInt() != 0}, {"updated_at", q.value(5).toString()}};
}

// Keeps a database NULL as JSON null. A plain toString() would make it an empty string, and
// filters treat the two differently.
QJsonValue textOrNull(const QVariant &v) {
    return v.isNull() ? QJsonValue() : QJsonValue(v.toString());
}

// Positions follow the SELECT in avatar(). Only the hat, accessory and pet may come out as null;
// `layer_visibility` is stored as JSON text and becomes an object again, an empty one if the text
// does not parse.
QJsonObject avatarFromQuery(const QSqlQuery &q) {
    return QJsonObject{
        {"user_id", q.value(0).toString()},
        {"slot_index", q.value(1).toInt()},
        {"body_id", q.value(2).toString()},
        {"hair_id", q.value(3).toString()},
        {"shirt_id", q.value(4).toString()},
        {"pants_id", q.value(5).toString()},
        {"shoes_id", q.value(6).toString()},
        {"weapon_id", q.value(7).toString()},
        {"hat_id", textOrNull(q.value(8))},
        {"accessory_id", textOrNull(q.value(9))},
        {"pet_id", textOrNull(q.value(10))},
        {"expression", q.value(11).toString()},
        {"layer_visibility", QJsonDocument::fromJson(q.value(12).toByteArray()).object()},
        {"updated_at", q.value(13).toString()},
    };
}

} // namespace

RowStore::RowStore(Database &db, const Clock &clock, QObject *parent)
    : QObject(parent), m_db(db), m_clock(clock) {}

// A column added here must also be added to the SELECT and the row builder of its table, since
// reads accept a column name on the strength of this list. An unknown table gives an empty list.
QList<QPair<QString, QString>> RowStore::columns(const QString &table) {
    if (table == QLatin1String("status"))
        return {{"user_id", "uuid"}, {"message", "text"}, {"mood", "text"},
                {"motion", "text"},  {"is_afk", "bool"},  {"updated_at", "timestamptz"}};
    if (table == QLatin1String("avatars"))
        return {{"user_id", "uuid"},           {"slot_index", "int4"},       {"body_id", "text"},
                {"hair_id", "text"},           {"shirt_id", "text"},         {"pants_id", "text"},
                {"shoes_id", "text"},          {"weapon_id", "text"},        {"hat_id", "text"},
                {"accessory_id", "text"},      {"pet_id", "text"},           {"expression", "text"},
                {"layer_visibility", "jsonb"}, {"updated_at", "timestamptz"}};
    return {};
}

std::optional<QJsonObject> RowStore::status(const QString &userId) {
    QSqlQuery q = m_db.run(QStringLiteral("SELECT user_id, message, mood, motion, is_afk, "
                                          "updated_at FROM status WHERE user_id = ?"),
                           {userId});
    // A query that failed and a user without a row both end in nullopt, so the result alone does
    // not tell them apart.
    if (q.isActive() && q.next())
        return statusFromQuery(q);
    return std::nullopt;
}

std::optional<QJsonObject> RowStore::avatar(const QString &userId, int slot) {
    QSqlQuery q =
        m_db.run(QStringLiteral("SELECT user_id, slot_index, body_id, hair_id, shirt_id, pants_id, "
                                "shoes_id, weapon_id, hat_id, accessory_id, pet_id, expression, "
                                "layer_visibility, updated_at FROM avatars WHERE user_id = ? AND "
                                "slot_index = ?"),
                 {userId, slot});
    if (q.isActive() && q.next())
        return avatarFromQuery(q);
    return std::nullopt;
}

std::optional<QJsonObject>
RowStore::upsert(const QString &table, const QString &ownerId, const QJsonObject &keys,
                 const std::function<std::optional<QJsonObject>()> &read,
                 const std::function<bool(bool exists, const QString &stamp)> &write) {
    std::optional<QJsonObject> row;
    // Remembers how many changes were queued before this write, so that a repeated attempt removes
    // only what its own earlier run added.
    const qsizetype pendingBefore = m_pending.size();
    const bool ok = m_db.write([&] {
        // Another attempt (the first lost a race on PostgreSQL) starts over.
        m_pending.resize(pendingBefore);
        // The old row decides two things: whether to insert or update, and which timestamp the new
        // one has to exceed. It is read inside the transaction, and again on each attempt, because
        // another writer may have created the row in between.
        const auto old = read();
        const auto prev = old ? parseTimestamp(old->value(QStringLiteral("updated_at")).toString())
                              : std::nullopt;
        // The clock alone is not enough: two writes in the same microsecond, or a clock set back,
        // would give a stamp that is not later than the stored one.
        const qint64 stamp = stampAfter(m_clock.nowMicros(), prev);
        const bool written = write(old.has_value(), formatTimestamp(stamp));
        // Read back rather than built from the arguments, so the change and the return value also
        // carry columns this write did not touch, such as `motion`.
        row = read();
        if (!written || !row)
            return false;
        // The stamp is the same moment that was written to `updated_at`. An insert has no old row
        // and therefore carries no old keys.
        m_pending.append({table, old ? QStringLiteral("UPDATE") : QStringLiteral("INSERT"), *row,
                          old ? keys : QJsonObject{}, ownerId, stamp});
        return true;
    });
    if (!ok) {
        // Nothing was committed, so nothing may be announced by a later flush().
        m_pending.clear();
        return std::nullopt;
    }
    // Runs after the commit, so a listener that reads the row finds the new version.
    flush();
    return row;
}

std::optional<QJsonObject> RowStore::writeStatus(const QString &userId, const QString &message,
                                                 const QString &mood) {
    return upsert(
        QStringLiteral("status"), userId, QJsonObject{{"user_id", userId}},
        [&] { return status(userId); },
        [&](bool exists, const QString &stamp) {
            // The user id is the last value of the UPDATE but the first of the INSERT;
            // placeholders are filled by position, so each list has to follow its own statement.
            return exists ? m_db.exec(QStringLiteral("UPDATE status SET message = ?, mood = ?, "
                                                     "updated_at = ? WHERE user_id = ?"),
                                      {message, mood, stamp, userId})
                          : m_db.exec(QStringLiteral("INSERT INTO status (user_id, message, mood, "
                                                     "motion, is_afk, updated_at) VALUES (?, ?, "
                                                     "?, 'idle', FALSE, ?)"),
                                      {userId, message, mood, stamp});
        });
}

std::optional<QJsonObject> RowStore::writeAvatar(const QString &userId, const QString &hairId,
                                                 const QString &weaponId,
                                                 const QJsonObject &layerVisibility) {
    // Serialized before the transaction, since the text is the same for every attempt.
    const QString layers =
        QString::fromUtf8(QJsonDocument(layerVisibility).toJson(QJsonDocument::Compact));
    return upsert(
        QStringLiteral("avatars"), userId, QJsonObject{{"user_id", userId}, {"slot_index", 0}},
        [&] { return avatar(userId); },
        [&](bool exists, const QString &stamp) {
            // An update touches the hair, weapon, layers and timestamp of slot 0 and leaves the
            // other parts as stored. A new row gets fixed starting values for them: 'default'
            // clothes, a 'neutral' expression, and no hat, accessory or pet.
            return exists ? m_db.exec(QStringLiteral("UPDATE avatars SET hair_id = ?, weapon_id = "
                                                     "?, layer_visibility = ?, updated_at = ? "
                                                     "WHERE user_id = ? AND slot_index = 0"),
                                      {hairId, weaponId, layers, stamp, userId})
                          : m_db.exec(QStringLiteral("INSERT INTO avatars (user_id, slot_index, "
                                                     "body_id, hair_id, shirt_id, pants_id, "
                                                     "shoes_id, weapon_id, hat_id, accessory_id, "
                                                     "pet_id, expression, layer_visibility, "
                                                     "updated_at) VALUES (?, 0, 'default', ?, "
                                                     "'default', 'default', 'default', ?, NULL, "
                                                     "NULL, NULL, 'neutral', ?, ?)"),
                                      {userId, hairId, weaponId, layers, stamp});
        });
}

bool RowStore::deleteRowsOf(const QString &userId) {
    const qint64 now = m_clock.nowMicros();
    // Without a callback from setReadersOf() the list is empty, and the change names no reader
    // besides the owner.
    auto readers = [&](const QString &table) {
        return m_readersOf ? m_readersOf(table, userId) : QStringList();
    };
    // The changes have to be collected before the DELETE statements, because the keys come from
    // rows that are gone afterwards.
    if (status(userId))
        m_pending.append({QStringLiteral("status"),
                          QStringLiteral("DELETE"),
                          {},
                          QJsonObject{{"user_id", userId}},
                          userId,
                          now,
                          readers(QStringLiteral("status"))});
    QSqlQuery q =
        m_db.run(QStringLiteral("SELECT slot_index FROM avatars WHERE user_id = ?"), {userId});
    const QStringList avatarReaders = readers(QStringLiteral("avatars"));
    // Covers every slot, not just slot 0: a user with avatars in slots 0 and 2 gets two changes,
    // each with its own key.
    while (q.isActive() && q.next())
        m_pending.append({QStringLiteral("avatars"),
                          QStringLiteral("DELETE"),
                          {},
                          QJsonObject{{"user_id", userId}, {"slot_index", q.value(0).toInt()}},
                          userId,
                          now,
                          avatarReaders});
    // If the first statement fails the second is not run. The queued changes stay in m_pending
    // even then, so a caller that rolls back has to call discard().
    return m_db.exec(QStringLiteral("DELETE FROM status WHERE user_id = ?"), {userId}) &&
           m_db.exec(QStringLiteral("DELETE FROM avatars WHERE user_id = ?"), {userId});
}

void RowStore::flush() {
    // The list is emptied before the first signal goes out. A listener that writes a row calls
    // flush() again from within this loop, and would otherwise announce the same changes twice.
    const QList<RowChange> changes = std::exchange(m_pending, {});
    for (const RowChange &c : changes)
        emit rowChanged(c);
}

} // namespace devserver
