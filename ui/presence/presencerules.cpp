/*
 * Builds the JSON that the presence layer sends, tells which state changes call for sending it,
 * and translates between server events, page events and log lines. On a state change the layer
 * asks the two comparison functions before it rebuilds a snapshot. A server event is looked up in
 * the relay table, logged through payloadLogText and renamed by windowEventName. Redaction touches
 * only the logged text, not the payload that is sent or relayed.
 */
#include "ui/presence/presencerules.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nookling::ui {

QJsonObject presenceSnapshot(const AvatarState &state, bool appearOffline) {
    // Appearing offline outranks being away. Only "state" changes with it; the status below is
    // filled from the avatar state either way.
    const QString presence = appearOffline ? QStringLiteral("offline")
                             : state.isAfk ? QStringLiteral("afk")
                                           : QStringLiteral("online");
    return QJsonObject{
        {QStringLiteral("state"), presence},
        {QStringLiteral("status"), QJsonObject{{QStringLiteral("message"), state.statusText},
                                               {QStringLiteral("mood"), QStringLiteral("neutral")},
                                               {QStringLiteral("motion"), state.motionState},
                                               {QStringLiteral("is_afk"), state.isAfk}}}};
}

QJsonObject avatarSnapshot(const AvatarState &state) {
    return QJsonObject{
        {QStringLiteral("avatar"),
         QJsonObject{{QStringLiteral("slot_index"), 0},
                     {QStringLiteral("hair_id"), state.hairId},
                     {QStringLiteral("weapon_id"), state.weaponId},
                     {QStringLiteral("layer_visibility"), state.layerVisibility.toJson()}}}};
}

// These must be the fields presenceSnapshot reads. If one were missing here, the layer would keep
// its old snapshot after a change and announce that even on a new connection.
bool presenceFieldsChanged(const AvatarState &before, const AvatarState &after) {
    return before.isAfk != after.isAfk || before.motionState != after.motionState ||
           before.statusText != after.statusText;
}

// The counterpart for avatarSnapshot, with the same need to stay in step. The expression is in
// neither comparison, so changing it alone sends nothing.
bool avatarFieldsChanged(const AvatarState &before, const AvatarState &after) {
    return before.hairId != after.hairId || before.weaponId != after.weaponId ||
           before.layerVisibility != after.layerVisibility;
}

QString windowEventName(QStringView socketEvent) {
    return contract::pageevent::relayedFrom(socketEvent);
}

const QList<RelayedServerEvent> &relayedServerEvents() {
    using L = RelayLogLevel;
    namespace ev = contract::socketevent;
    // Built on the first call and shared afterwards. Level None only means no log line; the event
    // is still passed on to the page, while an event left out of the table is dropped.
    static const QList<RelayedServerEvent> events = {
        {ev::kPresenceChanged, L::Info, QStringLiteral("presence changed:")},
        {ev::kAvatarChanged, L::None, {}},
        {ev::kChatRequestReceived, L::Info, QStringLiteral("chat request received:")},
        {ev::kChatRequestSent, L::Info, QStringLiteral("chat request sent:")},
        {ev::kChatRequestRejected, L::Warning, QStringLiteral("chat request rejected:")},
        {ev::kChatAcceptRejected, L::Warning, QStringLiteral("chat accept rejected:")},
        {ev::kChatDeclined, L::None, {}},
        {ev::kChatSessionStarted, L::None, {}},
        {ev::kChatMessageReceived, L::None, {}},
        {ev::kChatTypingChanged, L::None, {}},
        {ev::kChatParticipantLeft, L::None, {}},
        {ev::kChatParticipantRejoined, L::None, {}},
        {ev::kChatSessionClosed, L::None, {}},
        {ev::kNudgeReceived, L::None, {}},
        {ev::kNudgeSent, L::None, {}},
        {ev::kNudgeRejected, L::None, {}},
        {ev::kGroupUpdated, L::None, {}},
    };
    return events;
}

std::optional<RelayedServerEvent> relayedServerEvent(QStringView socketEvent) {
    for (const RelayedServerEvent &e : relayedServerEvents())
        if (e.socketEvent == socketEvent)
            return e;
    return std::nullopt;
}

std::optional<SocketEmitRequest> socketEmitRequestFrom(const QJsonValue &detail) {
    if (!detail.isObject())
        return std::nullopt;
    const QJsonObject object = detail.toObject();
    const QJsonValue name = object.value(QLatin1String("eventName"));
    // Nothing is converted: a number as the name is refused just like an empty or absent one.
    if (!name.isString() || name.toString().isEmpty())
        return std::nullopt;
    SocketEmitRequest request;
    request.eventName = name.toString();
    // contains() tells an explicit null from an absent payload: with "payload": null the event
    // carries null as its argument, without the key it carries none.
    if (object.contains(QLatin1String("payload")))
        request.payload = object.value(QLatin1String("payload"));
    return request;
}

namespace {

bool isCredentialKey(const QString &key) {
    // Entries must be lower case and are matched as whole names, since the key is lowered first:
    // "accessToken" matches "accesstoken".
    static const QStringList keys = {
        QStringLiteral("token"),         QStringLiteral("access_token"),
        QStringLiteral("accesstoken"),   QStringLiteral("refresh_token"),
        QStringLiteral("refreshtoken"),  QStringLiteral("password"),
        QStringLiteral("authorization"), QStringLiteral("apikey")};
    return keys.contains(key.toLower());
}

// Works on copies and calls itself for nested values, so a key is checked at whatever depth it
// sits and the caller's payload stays as it was.
QJsonValue redacted(const QJsonValue &value) {
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The key is tested before the value is looked into, so an object or array under such
            // a key is replaced whole. A "body" of "hello" becomes "(5 characters)", counted in
            // UTF-16 units; one that is not a string is searched like other values.
            if (isCredentialKey(it.key()))
                it.value() = QStringLiteral("[redacted]");
            else if (it.key() == QLatin1String("body") && it.value().isString())
                // What people write to each other stays out of the log file.
                it.value() = QStringLiteral("(%1 characters)").arg(it.value().toString().size());
            else
                it.value() = redacted(it.value());
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = redacted(*it);
        return array;
    }
    return value;
}

} // namespace

QString payloadLogText(const QJsonValue &payload) {
    const QJsonValue value = redacted(payload);
    // Answered before the wrapping below, because a JSON array cannot hold an undefined value as
    // such.
    if (value.isUndefined())
        return QStringLiteral("undefined");
    // QJsonDocument writes only objects and arrays; a scalar goes inside an
    // array and comes out again.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Drops the array's own brackets: 5 was written as [5] and comes out as 5. This relies on the
    // compact format, which puts no line breaks or indentation inside the brackets.
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

} // namespace nookling::ui
