#pragma once

#include "core/avatar/avatarstate.h"
#include "core/contract/pageeventnames.h"
#include "core/contract/socketevents.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace nookling::ui {

// Window events of the in-page bus that the presence socket layer listens to.
inline const QString &kSocketEmitEvent = contract::pageevent::kSocketEmit;
inline const QString &kGroupsChangedEvent = contract::pageevent::kGroupsChanged;
// Dispatched by the layer after each successful connection's announcement:
// whatever the server pushed while the socket was down was missed, so
// layers that show server state read it again.
inline const QString &kSocketConnectedEvent = contract::pageevent::kSocketConnected;
// Relayed from the server's `group:updated` ({group_id}): a group's name,
// members or nicknames changed. The groups panel and the friends layer load
// it again.
inline const QString &kGroupUpdatedEvent = contract::pageevent::kGroupUpdated;

// Socket events the layer sends on its own.
inline const QString &kPresenceUpdate = contract::socketevent::kPresenceUpdate;
inline const QString &kAvatarUpdate = contract::socketevent::kAvatarUpdate;
inline const QString &kGroupsRefresh = contract::socketevent::kGroupsRefresh;

// The payload of presence:update: "afk"/"online", and the status with the
// mood always "neutral" (friends see the mood the server keeps).
// While the user appears offline its state is "offline": the server then
// tells friends the user is offline and passes on no presence or avatar.
QJsonObject presenceSnapshot(const AvatarState &state, bool appearOffline = false);

// The payload of avatar:update: slot 0 with hair, weapon and layer flags.
QJsonObject avatarSnapshot(const AvatarState &state);

// Whether going from `before` to `after` changes what the snapshots carry:
// isAfk, motionState or statusText for presence; hairId, weaponId or
// layerVisibility for the avatar.
bool presenceFieldsChanged(const AvatarState &before, const AvatarState &after);
bool avatarFieldsChanged(const AvatarState &before, const AvatarState &after);

// "nookling:" plus the socket event's name with ':' turned into '-'
// ("chat:request:received" -> "nookling:chat-request-received").
QString windowEventName(QStringView socketEvent);

enum class RelayLogLevel { None, Info, Warning };

// A server event that is passed on to the page as a window event.
struct RelayedServerEvent {
    QString socketEvent;
    RelayLogLevel level = RelayLogLevel::None;
    // What the log line says before the payload (without the tag).
    QString logText;
};

// The seventeen server events the page hears about.
const QList<RelayedServerEvent> &relayedServerEvents();
// The entry for `socketEvent`, or none for an event that is not passed on.
std::optional<RelayedServerEvent> relayedServerEvent(QStringView socketEvent);

// The detail of nookling:socket-emit. Without a payload the event is sent
// without an argument.
struct SocketEmitRequest {
    QString eventName;
    QJsonValue payload = QJsonValue(QJsonValue::Undefined);
};

// A request when the detail is an object with a non-empty text `eventName`.
std::optional<SocketEmitRequest> socketEmitRequestFrom(const QJsonValue &detail);

// A payload as compact JSON for a log line ("undefined" when there is none).
// Values under credential-like keys ("token", "access_token", "password", ...)
// are replaced, so a request that carries one cannot put it in the log file;
// a chat message's "body" shows only its length.
QString payloadLogText(const QJsonValue &payload);

} // namespace nookling::ui
