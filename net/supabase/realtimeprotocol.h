#pragma once

#include "core/records/changefeed.h"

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

using ::nookling::PostgresBinding;
using ::nookling::PostgresChange;
using ::nookling::SubscribeStatus;

// The join payload: the bindings as `config.postgres_changes` and the token.
QJsonObject realtimeJoinPayload(const QList<PostgresBinding> &bindings, const QString &accessToken);

// Matches the server's `postgres_changes` reply entries to the bindings in
// order and copies their ids. False on any mismatch.
bool matchJoinReply(QList<PostgresBinding> &bindings, const QJsonArray &reply);

std::optional<PostgresChange> parsePostgresChange(const QJsonObject &payload);

// Whether the change is meant for this binding (its id among the change's
// ids, and the event kind accepted).
bool bindingAccepts(const PostgresBinding &binding, const PostgresChange &change);

} // namespace nookling::net
