/*
 * Turns SIGTERM and SIGINT into a callback on the Qt event loop. The signal handler writes a byte
 * to one end of a socket pair, and a notifier on the other end runs the callback outside signal
 * context.
 */
#include "host/platform/termination.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace nookling::platform {

namespace {
int s_fds[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] const auto n = ::write(s_fds[0], &byte, 1);
}
} // namespace

void installTerminationHandler(std::function<void()> onTerminate) {
    // The pair must exist before the handlers are installed, as onSignal writes to it.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_fds) != 0)
        return;
    auto *notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, onTerminate = std::move(onTerminate)] {
                         char byte = 0;
                         [[maybe_unused]] const auto n = ::read(s_fds[1], &byte, 1);
                         // One-shot: later signals still write a byte, but the callback does not
                         // run again.
                         notifier->setEnabled(false);
                         onTerminate();
                     });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace nookling::platform
