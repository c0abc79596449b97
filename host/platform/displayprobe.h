#pragma once

// Start-up questions about the display server, asked before Qt picks its
// platform (so no Qt types and no window system connection kept).

namespace nookling::platform {

// Whether this build draws through an X server (the X11 layer), so that the
// program must run on X11 or Xwayland.
bool drawsThroughX11();

// Whether an X server answers at $DISPLAY (always true where the build does
// not draw through one).
bool xServerAnswers();

} // namespace nookling::platform
