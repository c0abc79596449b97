#pragma once

// Reading the desktop's own animation setting: pure text rules, tested on
// every build host.

#include <optional>
#include <string>

namespace nookling::platform::xdg {

// The answer of `gsettings get org.gnome.desktop.interface enable-animations`
// ("true" or "false", maybe with a line end) as a reduced-motion setting:
// animations off means reduced motion; anything else means the desktop says
// nothing.
std::optional<bool> reducedMotionFromAnimations(const std::string &answer);

} // namespace nookling::platform::xdg
