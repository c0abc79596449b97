#pragma once

#include "devserver/database/clock.h"
#include "devserver/database/database.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace devserver {

inline const QStringList kMoods = {"neutral", "smile", "sad", "cry", "angry", "sleepy"};
inline const QStringList kHairIds = {"bob", "shaggy"};
inline const QStringList kWeaponIds = {"sword", "blunt", "axe"};
inline const QStringList kLayerNames = {"pet",  "body", "pants",     "shirt",  "shoes",
                                        "hair", "hat",  "accessory", "weapon", "expression"};
inline const QStringList kMotions = {"idle", "working", "sleep"};

// One change of a `status` or `avatars` row, as the change feed carries it.
struct RowChange {
    QString table;       // "status" or "avatars"
    QString type;        // "INSERT", "UPDATE" or "DELETE"
    QJsonObject record;  // the new row (INSERT, UPDATE)
    QJsonObject oldKeys; // primary-key columns of the old row (UPDATE, DELETE)
    QString ownerId;     // whose row it is
    qint64 commitMicros = 0;
    // Who besides the owner could read the row when it was deleted: they are
    // told even when the deletion also ends what let them read it (an account
    // leaving its groups as it goes).
    QStringList readers;
};

// The `status` and `avatars` tables: typed rows in, JSON rows out, and a
// signal for every committed write.
class RowStore : public QObject {
    Q_OBJECT
public:
    RowStore(Database &db, const Clock &clock, QObject *parent = nullptr);

    // Who besides the owner may read a row of `table` now.
    using ReadersOf = std::function<QStringList(const QString &table, const QString &ownerId)>;
    void setReadersOf(ReadersOf readersOf) { m_readersOf = std::move(readersOf); }

    // Column names and their database type names, in table order.
    static QList<QPair<QString, QString>> columns(const QString &table);

    std::optional<QJsonObject> status(const QString &userId);
    std::optional<QJsonObject> avatar(const QString &userId, int slot = 0);

    // Writes message and mood; motion and is_afk keep their values (defaults
    // for a new row). Returns the row as stored, or nullopt on failure.
    std::optional<QJsonObject> writeStatus(const QString &userId, const QString &message,
                                           const QString &mood);
    std::optional<QJsonObject> writeAvatar(const QString &userId, const QString &hairId,
                                           const QString &weaponId,
                                           const QJsonObject &layerVisibility);
    // Removes the user's rows (inside the caller's transaction); the changes
    // are announced by flush() to those who could read the rows when this
    // ran, so call it before taking the user out of their groups.
    bool deleteRowsOf(const QString &userId);

    // Announces the changes of the last committed write.
    void flush();
    void discard() { m_pending.clear(); }

signals:
    void rowChanged(const devserver::RowChange &change);

private:
    // Inserts or updates one row in a transaction: `read` fetches it, `write`
    // runs the INSERT (exists false) or UPDATE with the new updated_at, which
    // is later than the old one. The change (UPDATE carrying the old row's
    // `keys`) is announced after the commit. Returns the row as stored.
    std::optional<QJsonObject>
    upsert(const QString &table, const QString &ownerId, const QJsonObject &keys,
           const std::function<std::optional<QJsonObject>()> &read,
           const std::function<bool(bool exists, const QString &stamp)> &write);

    Database &m_db;
    const Clock &m_clock;
    QList<RowChange> m_pending;
    ReadersOf m_readersOf;
};

} // namespace devserver
