/*
 * Answers null, as there is no X11 connection to offer.
 */
#include "host/nativedisplay.h"

namespace nookling::host {

void *nativeDisplay() {
    return nullptr;
}

} // namespace nookling::host
