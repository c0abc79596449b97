/*
 * Translates between the Realtime wire format and the program's own structures, keeping no state.
 * Messages are encoded as an array or an object depending on the protocol version, and decoded by
 * their shape. Join payloads list the bindings in order, matchJoinReply() copies the server's ids
 * back by that same order, and bindingAccepts() later uses those ids to pick the listeners for a
 * parsed change. The socket address and the retry delays are worked out here too.
 */
#include "net/supabase/realtimeprotocol.h"

#include "net/http/urlutil.h"

#include <QJsonDocument>

namespace nookling::net {

namespace {

// Null and empty strings differ: a null reference becomes JSON null, an empty one becomes "".
QJsonValue refValue(const QString &ref) {
    return ref.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(ref);
}

// Numbers are accepted as well, so 7 and "7" compare equal afterwards. Other types give a null
// string, which means no reference.
QString refFrom(const QJsonValue &v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toInteger());
    return QString();
}

} // namespace

QString encodePhoenixMessage(const PhoenixMessage &m, RealtimeVsn vsn) {
    // The position gives the meaning: join reference, reference, topic, event, payload, as in
    // ["3","3","realtime:room","phx_join",{}].
    if (vsn == RealtimeVsn::V2) {
        const QJsonArray a{refValue(m.joinRef), refValue(m.ref), m.topic, m.event, m.payload};
        return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
    }
    QJsonObject o{{QStringLiteral("topic"), m.topic},
                  {QStringLiteral("event"), m.event},
                  {QStringLiteral("payload"), m.payload},
                  {QStringLiteral("ref"), refValue(m.ref)}};
    // The object form leaves the key out when there is no join reference, whereas ref is written
    // even as null.
    if (!m.joinRef.isNull())
        o.insert(QStringLiteral("join_ref"), m.joinRef);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Goes by the JSON shape and takes no version, so both forms are read. Text that does not parse
// gives a document that is neither array nor object, hence nullopt. A payload that is not an
// object becomes an empty one.
std::optional<PhoenixMessage> decodePhoenixMessage(const QString &text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    PhoenixMessage m;
    if (doc.isArray()) {
        const QJsonArray a = doc.array();
        if (a.size() != 5 || !a.at(2).isString() || !a.at(3).isString())
            return std::nullopt;
        m.joinRef = refFrom(a.at(0));
        m.ref = refFrom(a.at(1));
        m.topic = a.at(2).toString();
        m.event = a.at(3).toString();
        m.payload = a.at(4).toObject();
        return m;
    }
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        if (!o.value(QLatin1String("topic")).isString() ||
            !o.value(QLatin1String("event")).isString())
            return std::nullopt;
        m.joinRef = refFrom(o.value(QLatin1String("join_ref")));
        m.ref = refFrom(o.value(QLatin1String("ref")));
        m.topic = o.value(QLatin1String("topic")).toString();
        m.event = o.value(QLatin1String("event")).toString();
        m.payload = o.value(QLatin1String("payload")).toObject();
        return m;
    }
    return std::nullopt;
}

QUrl realtimeSocketUrl(const QUrl &supabaseUrl, const QString &apiKey, RealtimeVsn vsn) {
    const QString base = toWebSocketUrl(supabaseUrl).toString(QUrl::FullyEncoded);
    const QString text =
        joinUrl(base, QStringLiteral("/realtime/v1/websocket")) + QStringLiteral("?apikey=") +
        encodeComponent(apiKey) + QStringLiteral("&vsn=") +
        (vsn == RealtimeVsn::V2 ? QStringLiteral("2.0.0") : QStringLiteral("1.0.0"));
    // Strict mode makes a malformed address an invalid QUrl instead of silently correcting it.
    return QUrl(text, QUrl::StrictMode);
}

// The attempt counts from 0: 0 gives 1000, 2 gives 5000, 4 and above stay at 10000. Negative
// values count as 0, so the index stays within the table.
qint64 realtimeBackoffMs(int attempt) {
    static constexpr qint64 steps[] = {1000, 2000, 5000, 10000};
    if (attempt < 0)
        attempt = 0;
    return attempt < 4 ? steps[attempt] : 10000;
}

QJsonObject realtimeJoinPayload(const QList<PostgresBinding> &bindings,
                                const QString &accessToken) {
    QJsonArray changes;
    // The order matters, because matchJoinReply() pairs the server's entries with the bindings by
    // index.
    for (const PostgresBinding &b : bindings) {
        QJsonObject entry{{QStringLiteral("event"), b.event}, {QStringLiteral("schema"), b.schema}};
        // An empty table or filter is left out instead of being sent as an empty string.
        if (!b.table.isEmpty())
            entry.insert(QStringLiteral("table"), b.table);
        if (!b.filter.isEmpty())
            entry.insert(QStringLiteral("filter"), b.filter);
        changes.append(entry);
    }
    QJsonObject config{
        {QStringLiteral("broadcast"),
         QJsonObject{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}}},
        {QStringLiteral("presence"),
         QJsonObject{{QStringLiteral("key"), QString()}, {QStringLiteral("enabled"), false}}},
        {QStringLiteral("postgres_changes"), changes},
        {QStringLiteral("private"), false}};
    QJsonObject payload{{QStringLiteral("config"), config}};
    if (!accessToken.isEmpty())
        payload.insert(QStringLiteral("access_token"), accessToken);
    return payload;
}

// Returns true only when the reply repeats the bindings one for one, each with a numeric id. Ids
// are written in a second pass after every entry has passed, so a failed match leaves the bindings
// as they were.
bool matchJoinReply(QList<PostgresBinding> &bindings, const QJsonArray &reply) {
    if (reply.size() != bindings.size())
        return false;
    // An empty field of ours matches a missing, null or empty one of theirs. Otherwise the text
    // must be equal, including case: "notes" does not match a missing table.
    auto same = [](const QString &mine, const QJsonValue &theirs) {
        return mine.isEmpty()
                   ? (theirs.isNull() || theirs.isUndefined() || theirs.toString().isEmpty())
                   : theirs.toString() == mine;
    };
    for (int i = 0; i < bindings.size(); ++i) {
        const QJsonObject entry = reply.at(i).toObject();
        const PostgresBinding &b = bindings.at(i);
        if (!same(b.event, entry.value(QLatin1String("event"))) ||
            !same(b.schema, entry.value(QLatin1String("schema"))) ||
            !same(b.table, entry.value(QLatin1String("table"))) ||
            !same(b.filter, entry.value(QLatin1String("filter"))) ||
            !entry.value(QLatin1String("id")).isDouble())
            return false;
    }
    for (int i = 0; i < bindings.size(); ++i)
        bindings[i].id = reply.at(i).toObject().value(QLatin1String("id")).toInteger();
    return true;
}

// Gives nullopt when "data" is missing or empty, or when it has no type. Other missing fields
// simply stay empty.
std::optional<PostgresChange> parsePostgresChange(const QJsonObject &payload) {
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    if (data.isEmpty())
        return std::nullopt;
    PostgresChange c;
    c.eventType = data.value(QLatin1String("type")).toString();
    c.schema = data.value(QLatin1String("schema")).toString();
    c.table = data.value(QLatin1String("table")).toString();
    c.commitTimestamp = data.value(QLatin1String("commit_timestamp")).toString();
    c.newRecord = data.value(QLatin1String("record")).toObject();
    c.oldRecord = data.value(QLatin1String("old_record")).toObject();
    c.errors = data.value(QLatin1String("errors"));
    // The ids stand beside "data" in the payload, not inside it; one change can carry the ids of
    // several bindings.
    for (const QJsonValue &id : payload.value(QLatin1String("ids")).toArray())
        c.ids.append(id.toInteger());
    if (c.eventType.isEmpty())
        return std::nullopt;
    return c;
}

// Schema, table and filter are not compared here; the id stands for them. A binding with id 12 and
// event "INSERT" accepts a change with ids 12 and 15 and type "insert", while id -1 accepts
// nothing.
bool bindingAccepts(const PostgresBinding &binding, const PostgresChange &change) {
    if (binding.id < 0 || !change.ids.contains(binding.id))
        return false;
    return binding.event == QLatin1String("*") ||
           binding.event.compare(change.eventType, Qt::CaseInsensitive) == 0;
}

} // namespace nookling::net
