#include "devserver/eventloop/eventloop.h"

namespace devserver {

// Qt's own event loop serves here.
void installEventLoop() {}

} // namespace devserver
