#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace nookling {

namespace settings {
inline const QString kSwitchesKey = QStringLiteral("nookling.switches.v1");
inline const QString kCatPlacesKey = QStringLiteral("nookling.catPlaces.v1");
inline const QString kDefaultToggleShortcut = QStringLiteral("Ctrl+Alt+N");
} // namespace settings

// The switches pet users ask for. Each is off, or as the program behaves
// without it, until the user turns it on.
struct SwitchPreferences {
    // A desktop-wide key combination hides and shows the whole overlay.
    bool toggleShortcut = false;
    QString shortcut = settings::kDefaultToggleShortcut;
    // Friends see the user offline; the user still sees them, chats and nudges.
    bool appearOffline = false;
    // The user's own choice; none follows the desktop's setting.
    std::optional<bool> reducedMotion;
    // The cat starts where it was left, on the same screen at the same size.
    bool rememberCatPlace = false;

    bool operator==(const SwitchPreferences &) const = default;
};

// The record from the stored text: missing, unparsable or non-object values
// give the defaults; each field is taken only when it has its own type (and
// the shortcut only when it parses).
SwitchPreferences normaliseSwitchPreferences(const std::optional<QString> &stored);
QString serialiseSwitchPreferences(const SwitchPreferences &prefs);

// Whether cats hold still: the user's choice when made, else the desktop's,
// else they move.
bool reducedMotionIn(std::optional<bool> user, std::optional<bool> desktop);

// A key combination: at least one of Ctrl, Alt or Super, an optional Shift,
// and one key: a letter, a digit or F1..F12.
struct Shortcut {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    QString key; // "N", "7", "F5"

    bool operator==(const Shortcut &) const = default;
};

// "Ctrl+Alt+N" (modifier names without regard to case, in any order;
// "Control", "Meta" and "Win" too); none for anything else.
std::optional<Shortcut> parseShortcut(const QString &text);
// Modifiers in the order Ctrl, Alt, Shift, Super, then the key.
QString formatShortcut(const Shortcut &shortcut);

// Where the cat was left on one screen: the stored places are keyed by the
// screen's name and size, so another monitor or another resolution starts at
// the default place.
QString catPlaceKey(const QString &screenName, QSize screenSize);
// The stored place under `key`, clamped so the whole `avatar` lies inside
// `area`; none when nothing usable is stored.
std::optional<QPointF> storedCatPlace(const std::optional<QString> &stored, const QString &key,
                                      QSizeF area, QSizeF avatar);
// The stored text with `place` under `key` (at most a few screens are kept,
// the one just written among them).
QString withCatPlace(const std::optional<QString> &stored, const QString &key, QPointF place);

} // namespace nookling
