#pragma once

namespace devserver {

// Installs the server's event loop for the main thread; call before the
// QCoreApplication is made. Where the system has a cheaper way to wait on
// thousands of sockets than Qt's default, that is used, unless the
// environment sets NOOKLING_DEVSERVER_EVENT_LOOP=qt.
void installEventLoop();

} // namespace devserver
