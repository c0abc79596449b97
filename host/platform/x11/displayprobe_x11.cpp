/*
 * Reports X11 drawing as a constant, and tests the default X server by briefly opening a
 * connection.
 */
#include "host/platform/displayprobe.h"

#include <X11/Xlib.h>

namespace nookling::platform {

bool drawsThroughX11() {
    return true;
}

bool xServerAnswers() {
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

} // namespace nookling::platform
