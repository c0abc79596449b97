/*
 * Computes avatar state changes without touching the input: a state and an action go in, a new
 * state comes out. transition() picks the case for the action and returns nothing when the action
 * is refused or not handled; reduce() turns that into the old state. Layer flags are reached by
 * name through two lists that share one order, and the state changes that write them end in
 * normalised(), which keeps the locked layers visible. An editor preview sits beside the committed
 * fields and is laid over them only in displayedAvatarState().
 */
#include "core/avatar/avatarstate.h"

#include "core/avatar/afkthreshold.h"
#include "core/utf16.h"

namespace nookling {

namespace {

// Applied to text from the editor and from SetStatusText; text from a snapshot or the initial
// state is kept whole.
constexpr int kStatusTextLimit = 40;

// Merges the lambdas into one callable for std::visit. An action type that no lambda accepts fails
// to compile, so a new one must be handled in both visits below.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };

// Gives the position shared by names(), flagPointers() and a patch's values, or -1 for an unknown
// name. The match is case-sensitive.
int layerIndex(const QString &name) {
    const auto &names = LayerVisibility::names();
    for (int i = 0; i < int(names.size()); ++i)
        if (names[i] == name)
            return i;
    return -1;
}

// The order must match names() entry by entry: "hat" is index 6 in both. A swap would compile and
// make one name read and write another layer's flag. The pointers are valid only as long as `v`
// lives.
std::array<bool *, 10> flagPointers(LayerVisibility &v) {
    return {&v.pet,  &v.body, &v.pants,     &v.shirt,  &v.shoes,
            &v.hair, &v.hat,  &v.accessory, &v.weapon, &v.expression};
}

} // namespace

const std::array<QString, 10> &LayerVisibility::names() {
    static const std::array<QString, 10> kNames = {
        QStringLiteral("pet"),       QStringLiteral("body"),      QStringLiteral("pants"),
        QStringLiteral("shirt"),     QStringLiteral("shoes"),     QStringLiteral("hair"),
        QStringLiteral("hat"),       QStringLiteral("accessory"), QStringLiteral("weapon"),
        QStringLiteral("expression")};
    return kNames;
}

// normalised() forces these same two layers on, so the two functions must change together.
bool LayerVisibility::isLocked(const QString &name) {
    return name == QLatin1String("body") || name == QLatin1String("expression");
}

// Points into this object, so a write through it takes effect at once and bypasses normalised().
// An unknown name gives null, which callers with outside names must check.
bool *LayerVisibility::flag(const QString &name) {
    const int i = layerIndex(name);
    return i < 0 ? nullptr : flagPointers(*this)[i];
}

const bool *LayerVisibility::flag(const QString &name) const {
    return const_cast<LayerVisibility *>(this)->flag(name);
}

LayerVisibility LayerVisibility::normalised() const {
    LayerVisibility out = *this;
    out.body = true;
    out.expression = true;
    return out;
}

QJsonObject LayerVisibility::toJson() const {
    QJsonObject obj;
    for (const QString &name : names())
        obj.insert(name, *flag(name));
    return obj;
}

void LayerVisibilityPatch::set(const QString &name, bool value) {
    // Unknown names are dropped here, which lets fromJson() pass on keys without checking them.
    const int i = layerIndex(name);
    if (i >= 0)
        values[i] = value;
}

LayerVisibilityPatch LayerVisibilityPatch::fromJson(const QJsonObject &json) {
    LayerVisibilityPatch patch;
    // Entries that are not boolean stay unset, so {"hat": false, "pet": 1} changes only the hat.
    for (auto it = json.begin(); it != json.end(); ++it)
        if (it.value().isBool())
            patch.set(it.key(), it.value().toBool());
    return patch;
}

LayerVisibilityPatch LayerVisibilityPatch::from(const LayerVisibility &flags) {
    LayerVisibilityPatch patch;
    for (const QString &name : LayerVisibility::names())
        patch.set(name, *flags.flag(name));
    return patch;
}

LayerVisibility LayerVisibilityPatch::overlay(const LayerVisibility &base) const {
    LayerVisibility out = base;
    // The pointers aim at `out`, so `base` is left alone. Unset entries keep the base value: a
    // patch holding only hat=false hides the hat and leaves the other unlocked layers as they
    // were.
    const auto ptrs = flagPointers(out);
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i])
            *ptrs[i] = *values[i];
    return out.normalised();
}

QString actionType(const AvatarAction &action) {
    return std::visit(
        Overloaded{
            [](const actions::ApplyRemoteSnapshot &) {
                return QStringLiteral("APPLY_REMOTE_SNAPSHOT");
            },
            [](const actions::ApplyEditorChanges &) {
                return QStringLiteral("APPLY_EDITOR_CHANGES");
            },
            [](const actions::SetEditorPreview &) { return QStringLiteral("SET_EDITOR_PREVIEW"); },
            [](const actions::SetMotion &) { return QStringLiteral("SET_MOTION"); },
            [](const actions::SetExpression &) { return QStringLiteral("SET_EXPRESSION"); },
            [](const actions::SetStatusText &) { return QStringLiteral("SET_STATUS_TEXT"); },
            [](const actions::SetAfkThreshold &) { return QStringLiteral("SET_AFK_THRESHOLD"); },
            [](const actions::ToggleWorking &) { return QStringLiteral("TOGGLE_WORKING"); },
            [](const actions::OpenEditor &) { return QStringLiteral("OPEN_EDITOR"); },
            [](const actions::CloseEditor &) { return QStringLiteral("CLOSE_EDITOR"); },
            [](const actions::SetAfk &) { return QStringLiteral("SET_AFK"); },
            [](const actions::SetLayerVisible &) { return QStringLiteral("SET_LAYER_VISIBLE"); },
            [](const actions::Other &a) { return a.type; },
        },
        action);
}

// Returns the whole next state, or nullopt for an attempt to hide a locked layer and for Other. An
// accepted action yields a state even when it equals the old one.
std::optional<AvatarState> transition(const AvatarState &state, const AvatarAction &action) {
    // Each case edits the state inside the returned optional rather than in a
    // local that is then moved into it: GCC 12 at -O3 cannot see through that
    // move that the nested optional<EditorPreview> is always initialised.
    return std::visit(
        Overloaded{
            [&](const actions::ApplyRemoteSnapshot &a) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                // The working flag follows the motion only when the snapshot carries one; a motion
                // other than kWorking clears it, and without a motion both keep their values.
                if (a.motionState) {
                    next->motionState = *a.motionState;
                    next->isWorking = *a.motionState == motion::kWorking;
                }
                if (a.expression)
                    next->expression = *a.expression;
                if (a.hairId)
                    next->hairId = *a.hairId;
                if (a.weaponId)
                    next->weaponId = *a.weaponId;
                if (a.statusText)
                    next->statusText = *a.statusText; // whole: the server's text is not cut
                if (a.isAfk)
                    next->isAfk = *a.isAfk;
                // Partial flags go over the current ones, not over defaults, so layers the
                // snapshot omits stay as they are.
                next->layerVisibility = a.layerVisibility
                                            ? a.layerVisibility->overlay(state.layerVisibility)
                                            : state.layerVisibility.normalised();
                return next;
            },
            [&](const actions::ApplyEditorChanges &a) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                next->statusText = truncateUtf16(a.statusText, kStatusTextLimit);
                next->expression = a.expression;
                next->hairId = a.hairId;
                next->weaponId = a.weaponId;
                next->motionState = a.motionState;
                next->isAfk = a.isAfk;
                next->isWorking = a.motionState == motion::kWorking;
                next->layerVisibility = a.layerVisibility.normalised();
                // Ending the edit drops the preview in the same step; displayedAvatarState() would
                // otherwise keep laying it over the values just committed.
                next->isEditing = false;
                next->editorPreview.reset();
                return next;
            },
            [&](const actions::SetEditorPreview &a) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                // Replaces the preview as a whole and leaves the committed fields alone, so
                // CloseEditor can discard it without undoing anything.
                next->editorPreview =
                    EditorPreview{a.expression,  a.hairId, a.weaponId,
                                  a.motionState, a.isAfk,  a.layerVisibility.normalised()};
                return next;
            },
            [&](const actions::SetMotion &a) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                next->motionState = a.motionState;
                return next;
            },
            [&](const actions::SetExpression &a) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                next->expression = a.expression;
                return next;
            },
            [&](const actions::SetStatusText &a) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                next->statusText = truncateUtf16(a.statusText, kStatusTextLimit);
                return next;
            },
            [&](const actions::SetAfkThreshold &a) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                // A NaN or infinite value falls back to the current threshold, not the default:
                // with 300000 set, NaN keeps 300000, while 10 becomes 60000.
                next->afkThresholdMs = clampAfkThreshold(a.ms, state.afkThresholdMs);
                return next;
            },
            [&](const actions::ToggleWorking &) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                next->isWorking = !state.isWorking;
                // Being AFK decides the motion, though the flag still flips: toggling on while AFK
                // gives isWorking true with kSleep. Otherwise the new flag, not the old one, picks
                // kWorking or kIdle.
                next->motionState = state.isAfk       ? motion::kSleep
                                    : next->isWorking ? motion::kWorking
                                                      : motion::kIdle;
                return next;
            },
            [&](const actions::OpenEditor &) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                next->isEditing = true;
                next->editorPreview.reset();
                return next;
            },
            [&](const actions::CloseEditor &) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                next->isEditing = false;
                next->editorPreview.reset();
                return next;
            },
            [&](const actions::SetAfk &a) -> std::optional<AvatarState> {
                std::optional<AvatarState> next = state;
                next->isAfk = a.isAfk;
                return next;
            },
            [&](const actions::SetLayerVisible &a) -> std::optional<AvatarState> {
                // Only hiding is refused; showing a locked layer passes. An unknown name finds no
                // flag below and yields the state with its flags normalised.
                if (LayerVisibility::isLocked(a.layer) && !a.visible)
                    return std::nullopt;
                std::optional<AvatarState> next = state;
                if (bool *f = next->layerVisibility.flag(a.layer))
                    *f = a.visible;
                next->layerVisibility = next->layerVisibility.normalised();
                return next;
            },
            [&](const actions::Other &) -> std::optional<AvatarState> { return std::nullopt; },
        },
        action);
}

AvatarState reduce(const AvatarState &state, const AvatarAction &action) {
    auto next = transition(state, action);
    return next ? std::move(*next) : state;
}

// Optional fields missing from `init` keep the AvatarState defaults, while a missing threshold
// takes `storedThresholdMs`.
AvatarState initialAvatarState(const AvatarInit &init, double storedThresholdMs) {
    AvatarState s;
    if (init.motionState)
        s.motionState = *init.motionState;
    if (init.expression)
        s.expression = *init.expression;
    if (init.hairId)
        s.hairId = *init.hairId;
    if (init.weaponId)
        s.weaponId = *init.weaponId;
    if (init.statusText)
        s.statusText = *init.statusText;
    // False when `init` gives no motion, whatever motion the default state holds.
    s.isWorking = init.motionState && *init.motionState == motion::kWorking;
    s.isEditing = false;
    s.isAfk = init.isAfk.value_or(false);
    s.afkThresholdMs = init.afkThresholdMs.value_or(storedThresholdMs);
    s.layerVisibility =
        init.layerVisibility ? init.layerVisibility->normalised() : LayerVisibility{}.normalised();
    s.editorPreview.reset();
    return s;
}

// Works on a copy, so showing a preview commits nothing. The working flag is derived again to
// agree with the previewed motion.
AvatarState displayedAvatarState(const AvatarState &state) {
    if (!state.editorPreview)
        return state;
    AvatarState shown = state;
    const EditorPreview &p = *state.editorPreview;
    shown.expression = p.expression;
    shown.hairId = p.hairId;
    shown.weaponId = p.weaponId;
    shown.motionState = p.motionState;
    shown.isAfk = p.isAfk;
    shown.isWorking = p.motionState == motion::kWorking;
    return shown;
}

} // namespace nookling
