#pragma once

#include <functional>

namespace nookling::platform {

// Calls `onTerminate` on the main thread when the process is asked to end
// (SIGTERM / SIGINT on POSIX systems).
void installTerminationHandler(std::function<void()> onTerminate);

} // namespace nookling::platform
