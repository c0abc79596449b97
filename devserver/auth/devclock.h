#pragma once

#include "devserver/database/clock.h"
#include "devserver/http/httpserver.h"

namespace devserver {

// The largest single step POST /dev/clock takes: one day.
inline constexpr qint64 kMaxClockStepMs = 24LL * 3600 * 1000;

// POST /dev/clock {"advance_ms": N}: moves the server's clock forward, for
// tests of token lifetimes and expiry. Like the mailbox it answers only a
// caller on this machine.
void registerDevClock(HttpServer &server, Clock &clock);

} // namespace devserver
