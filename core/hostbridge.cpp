#include "core/hostbridge.h"

namespace nookling {
HostBridge::~HostBridge() = default;
} // namespace nookling
