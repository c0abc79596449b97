/*
 * Gives a null display, since Windows has no display connection to hand out.
 */
#include "host/platform/nativedisplay.h"

namespace nookling::platform {

void *nativeDisplay() {
    return nullptr;
}

} // namespace nookling::platform
