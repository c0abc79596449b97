// Builds that do not draw through X11 (Windows, the headless stand-in) have
// nothing to probe.

#include "host/platform/displayprobe.h"

namespace nookling::platform {

bool drawsThroughX11() {
    return false;
}

bool xServerAnswers() {
    return true;
}

} // namespace nookling::platform
