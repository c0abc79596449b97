#pragma once

namespace nookling::platform {

// The native display connection the platform layer needs (the X11 Display*
// on X11; null elsewhere or when the program does not run on X11).
void *nativeDisplay();

} // namespace nookling::platform
