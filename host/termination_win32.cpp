#include "host/termination.h"

namespace nookling::host {

// Windows ends GUI processes through the window and session messages that Qt
// already turns into a normal quit.
void installTerminationHandler(std::function<void()>) {}

} // namespace nookling::host
