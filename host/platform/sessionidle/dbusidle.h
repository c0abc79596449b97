#pragma once

// The session's own idle services over D-Bus: GNOME's Mutter IdleMonitor and
// the org.freedesktop.ScreenSaver interface (KDE).

#include "host/platform/sessionidle/idlechoice.h"

#include <memory>

namespace nookling::platform::idle {

// org.gnome.Mutter.IdleMonitor.GetIdletime on the session bus (milliseconds).
std::unique_ptr<IdleSource> createMutterIdleSource();
// org.freedesktop.ScreenSaver.GetSessionIdleTime on the session bus
// (milliseconds, as KDE answers it; KDE refuses it on Wayland sessions).
std::unique_ptr<IdleSource> createScreenSaverIdleSource();

// Whether a session bus can be reached without starting one: an address in
// DBUS_SESSION_BUS_ADDRESS, or the bus socket in XDG_RUNTIME_DIR. (Without
// either, libdbus would start a bus of its own for the X display.)
bool sessionBusConfigured();

} // namespace nookling::platform::idle
