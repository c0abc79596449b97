#pragma once

// The idle time on this session: the sources of idleSourceOrder(), made for
// what the session offers, behind one picker.

#include "host/platform/sessionidle/idlechoice.h"

#include <functional>
#include <memory>

namespace nookling::platform::idle {

// `xScreenSaver` makes the X server's source (the last resort, and the only
// one on an X11 session).
std::unique_ptr<IdleSourcePicker>
createSessionIdle(const std::function<std::unique_ptr<IdleSource>()> &xScreenSaver);

} // namespace nookling::platform::idle
