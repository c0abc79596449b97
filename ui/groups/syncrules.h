#pragma once

#include "core/avatar/avatarstate.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace nookling::ui {

inline const QString kDefaultStatusMessage = QStringLiteral("What's up?");

// Message and mood that the server holds (or is to hold) for the user.
struct ServerStatus {
    QString message;
    QString mood;
    bool operator==(const ServerStatus &) const = default;
};

// Hair, weapon and layers as the server holds them.
struct AvatarRecord {
    QString hairId;
    QString weaponId;
    LayerVisibility layerVisibility;
    bool operator==(const AvatarRecord &) const = default;
};

// A mood is one of the six expressions, as text.
bool isValidMood(const QJsonValue &value);

// Layer flags of a row's layer_visibility: nothing unless it is a JSON
// object; then each of the ten names whose value is a boolean, with body and
// expression forced on.
LayerVisibilityPatch layerVisibilityFromRow(const QJsonValue &value);

// What a status row tells about the server's status (none without a row):
// a non-text message reads as "", an invalid mood as "neutral".
std::optional<ServerStatus> serverStatusFromRow(const std::optional<QJsonObject> &row);

// Every pushed status has mood "neutral".
ServerStatus statusOfText(const QString &text);

AvatarRecord avatarRecordOf(const AvatarState &state);

// Row time `t` is newer than the known time `known`: present (as text) and
// either nothing is known or both read as instants and `t` is strictly later.
bool isNewerTime(const QJsonValue &t, const std::optional<QString> &known);

// The result of the initial load, handed to the avatar session.
struct InitialAvatarLoad {
    AvatarInit initial;
    std::optional<QString> statusUpdatedAt;
    std::optional<ServerStatus> lastServerStatus;
};

// Builds the load result from the user's rows (either may be absent). The
// status text always starts as "What's up?".
InitialAvatarLoad initialLoadFromRows(const std::optional<QJsonObject> &statusRow,
                                      const std::optional<QJsonObject> &avatarRow);

} // namespace nookling::ui
