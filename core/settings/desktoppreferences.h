#pragma once

#include <QString>

#include <optional>

namespace nookling {

namespace settings {
inline const QString kDesktopPreferencesKey = QStringLiteral("nookling.desktopPreferences.v1");
} // namespace settings

// How the overlay behaves on the desktop. Start at log-in is not among them:
// the desktop's own autostart entry is the only record of it.
struct DesktopPreferences {
    // Leave always-on-top while a full-screen application is active on the
    // overlay's monitor.
    bool hideBehindFullscreen = true;
    // The name of the monitor the overlay covers; empty: the primary one.
    QString monitor;

    bool operator==(const DesktopPreferences &) const = default;
};

// The record from the stored text: missing, unparsable or non-object values
// give the defaults; a field is taken only when it has its own type.
DesktopPreferences normaliseDesktopPreferences(const std::optional<QString> &stored);
QString serialiseDesktopPreferences(const DesktopPreferences &prefs);

// Whether the overlay is kept above other windows: the user's always-on-top
// choice, dropped while a full-screen application is active and the user
// asked the overlay to step back for it.
bool keepOverlayAbove(bool userAlwaysOnTop, bool hideBehindFullscreen, bool fullscreenActive);

} // namespace nookling
