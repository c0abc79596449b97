#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace nookling::net {

// Serializer versions of the Phoenix socket: "1.0.0" sends JSON objects,
// "2.0.0" JSON arrays [join_ref, ref, topic, event, payload].
enum class RealtimeVsn { V1, V2 };

// One Phoenix message. A null QString stands for a JSON null ref.
struct PhoenixMessage {
    QString joinRef;
    QString ref;
    QString topic;
    QString event;
    QJsonObject payload;
};

QString encodePhoenixMessage(const PhoenixMessage &message, RealtimeVsn vsn);
// Reads either form (the server may answer in the form we speak).
std::optional<PhoenixMessage> decodePhoenixMessage(const QString &text);

// ws(s)://<host>/realtime/v1/websocket?apikey=<key>&vsn=<1.0.0|2.0.0>
QUrl realtimeSocketUrl(const QUrl &supabaseUrl, const QString &apiKey, RealtimeVsn vsn);

// Delays before reconnecting the socket / re-joining a channel after an
// error: 1 s, 2 s, 5 s, then 10 s.
qint64 realtimeBackoffMs(int attempt);

// One `postgres_changes` listener of a channel.
struct PostgresBinding {
    QString event = QStringLiteral("*"); // "*", "INSERT", "UPDATE", "DELETE"
    QString schema = QStringLiteral("public");
    QString table;
    QString filter; // e.g. "user_id=eq.<id>", empty for none
    qint64 id = -1; // assigned by the server's join reply
};

// The join payload: the bindings as `config.postgres_changes` and the token.
QJsonObject realtimeJoinPayload(const QList<PostgresBinding> &bindings, const QString &accessToken);

// Matches the server's `postgres_changes` reply entries to the bindings in
// order and copies their ids. False on any mismatch.
bool matchJoinReply(QList<PostgresBinding> &bindings, const QJsonArray &reply);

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

std::optional<PostgresChange> parsePostgresChange(const QJsonObject &payload);

// Whether the change is meant for this binding (its id among the change's
// ids, and the event kind accepted).
bool bindingAccepts(const PostgresBinding &binding, const PostgresChange &change);

} // namespace nookling::net
