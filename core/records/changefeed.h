#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace nookling {

// What a change-feed channel's subscribe callback hears.
enum class SubscribeStatus { Subscribed, ChannelError, TimedOut, Closed };

// One `postgres_changes` listener of a channel.
struct PostgresBinding {
    QString event = QStringLiteral("*"); // "*", "INSERT", "UPDATE", "DELETE"
    QString schema = QStringLiteral("public");
    QString table;
    QString filter; // e.g. "user_id=eq.<id>", empty for none
    qint64 id = -1; // assigned by the server's join reply
};

// A change as handed to listeners.
struct PostgresChange {
    QString eventType; // "INSERT", "UPDATE", "DELETE"
    QString schema;
    QString table;
    QString commitTimestamp;
    QJsonObject newRecord;
    QJsonObject oldRecord;
    QJsonValue errors;
    QList<qint64> ids;
};

} // namespace nookling
