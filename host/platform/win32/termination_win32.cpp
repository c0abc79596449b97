#include "host/platform/termination.h"

namespace nookling::platform {

// Windows ends GUI processes through the window and session messages that Qt
// already turns into a normal quit.
void installTerminationHandler(std::function<void()>) {}

} // namespace nookling::platform
