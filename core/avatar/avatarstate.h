#pragma once

#include <QJsonObject>
#include <QString>

#include <array>
#include <optional>
#include <variant>

namespace nookling {

namespace motion {
inline const QString kIdle = QStringLiteral("idle");
inline const QString kWorking = QStringLiteral("working");
inline const QString kSleep = QStringLiteral("sleep");
} // namespace motion

// The six expressions, in the order the editor offers them.
inline const std::array<QString, 6> kExpressions = {
    QStringLiteral("neutral"), QStringLiteral("smile"), QStringLiteral("sad"),
    QStringLiteral("cry"),     QStringLiteral("angry"), QStringLiteral("sleepy")};

// Which appearance layers are shown. `body` and `expression` are locked on:
// every value that enters an AvatarState has gone through normalised().
struct LayerVisibility {
    bool pet = false;
    bool body = true;
    bool pants = true;
    bool shirt = true;
    bool shoes = true;
    bool hair = true;
    bool hat = false;
    bool accessory = false;
    bool weapon = true;
    bool expression = true;

    // Flag names in their fixed order ("pet", "body", ..., "expression").
    static const std::array<QString, 10> &names();
    static bool isLocked(const QString &name);

    // Pointer to the flag called `name`, or nullptr for an unknown name.
    bool *flag(const QString &name);
    const bool *flag(const QString &name) const;

    LayerVisibility normalised() const;
    QJsonObject toJson() const;

    bool operator==(const LayerVisibility &) const = default;
};

// A partial set of flags: only the flags that are given carry a value.
struct LayerVisibilityPatch {
    std::array<std::optional<bool>, 10> values{}; // indexed like LayerVisibility::names()

    void set(const QString &name, bool value); // unknown names are ignored
    // Takes every boolean member of `json` whose name is a flag name.
    static LayerVisibilityPatch fromJson(const QJsonObject &json);
    static LayerVisibilityPatch from(const LayerVisibility &flags);

    // `base` with every given flag laid over it, then normalised.
    LayerVisibility overlay(const LayerVisibility &base) const;
    // Defaults with every given flag laid over them, then normalised.
    LayerVisibility normalised() const { return overlay(LayerVisibility{}); }

    bool operator==(const LayerVisibilityPatch &) const = default;
};

// The editor's unsaved choices while it is open (no status text).
struct EditorPreview {
    QString expression;
    QString hairId;
    QString weaponId;
    QString motionState;
    bool isAfk = false;
    LayerVisibility layerVisibility;

    bool operator==(const EditorPreview &) const = default;
};

// The user's own cat. Values, so every transition yields a new record.
struct AvatarState {
    QString motionState = motion::kIdle;
    QString expression = QStringLiteral("neutral");
    QString hairId = QStringLiteral("bob");
    QString weaponId = QStringLiteral("sword");
    QString statusText;
    bool isWorking = false;
    bool isEditing = false;
    bool isAfk = false;
    double afkThresholdMs = 180000;
    LayerVisibility layerVisibility;
    std::optional<EditorPreview> editorPreview;

    bool operator==(const AvatarState &) const = default;
};

// A partial AvatarState from which a store is created. `isWorking` is
// accepted but ignored: it follows from `motionState`.
struct AvatarInit {
    std::optional<QString> motionState;
    std::optional<QString> expression;
    std::optional<QString> hairId;
    std::optional<QString> weaponId;
    std::optional<QString> statusText;
    std::optional<bool> isWorking;
    std::optional<bool> isAfk;
    std::optional<double> afkThresholdMs;
    std::optional<LayerVisibilityPatch> layerVisibility;
};

// --- actions -------------------------------------------------------------

namespace actions {
// Absent members (or null ones from the wire) keep the current value.
struct ApplyRemoteSnapshot {
    std::optional<QString> motionState;
    std::optional<QString> expression;
    std::optional<QString> hairId;
    std::optional<QString> weaponId;
    std::optional<QString> statusText;
    std::optional<bool> isAfk;
    std::optional<LayerVisibilityPatch> layerVisibility;
};
struct ApplyEditorChanges {
    QString statusText;
    QString expression;
    QString hairId;
    QString weaponId;
    QString motionState;
    bool isAfk = false;
    LayerVisibilityPatch layerVisibility;
};
struct SetEditorPreview {
    QString expression;
    QString hairId;
    QString weaponId;
    QString motionState;
    bool isAfk = false;
    LayerVisibilityPatch layerVisibility;
};
struct SetMotion {
    QString motionState;
};
struct SetExpression {
    QString expression;
};
struct SetStatusText {
    QString statusText;
};
struct SetAfkThreshold {
    double ms = 0;
};
struct ToggleWorking {};
struct OpenEditor {};
struct CloseEditor {};
struct SetAfk {
    bool isAfk = false;
};
struct SetLayerVisible {
    QString layer;
    bool visible = false;
};
// Any action type this store does not know; it leaves the state unchanged.
struct Other {
    QString type;
};
} // namespace actions

using AvatarAction =
    std::variant<actions::ApplyRemoteSnapshot, actions::ApplyEditorChanges,
                 actions::SetEditorPreview, actions::SetMotion, actions::SetExpression,
                 actions::SetStatusText, actions::SetAfkThreshold, actions::ToggleWorking,
                 actions::OpenEditor, actions::CloseEditor, actions::SetAfk,
                 actions::SetLayerVisible, actions::Other>;

// "APPLY_REMOTE_SNAPSHOT", "SET_AFK", ... (or the type of an Other action).
QString actionType(const AvatarAction &action);

// --- transitions -----------------------------------------------------------

// The next record, or nullopt when the action returns the very same record
// (SET_LAYER_VISIBLE turning a locked flag off, unknown action types).
std::optional<AvatarState> transition(const AvatarState &state, const AvatarAction &action);

// The next record; the state itself where transition() gives nullopt.
AvatarState reduce(const AvatarState &state, const AvatarAction &action);

// The record a store starts with. `storedThresholdMs` is used only when
// `init` has no `afkThresholdMs`.
AvatarState initialAvatarState(const AvatarInit &init, double storedThresholdMs);

// What the scene shows: the state with the editor's preview laid over it
// (expression, hair, weapon, motion, afk; isWorking from the preview's motion).
AvatarState displayedAvatarState(const AvatarState &state);

} // namespace nookling
