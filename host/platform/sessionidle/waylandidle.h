#pragma once

// The compositor's own idle notices over a Wayland connection of our own:
// ext-idle-notify-v1 where the compositor offers it, else KDE's
// org_kde_kwin_idle (sway 1.7, KWin). The program's windows stay on Xwayland;
// this connection only listens.

#include "host/platform/sessionidle/idlechoice.h"

#include <memory>

namespace nookling::platform::idle {

// Null when no compositor answers or it offers neither protocol nor a seat.
std::unique_ptr<IdleSource> createWaylandIdleSource();

} // namespace nookling::platform::idle
