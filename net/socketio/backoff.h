#pragma once

#include <QtGlobal>

namespace nookling::net::socketio {

// Reconnection delays: exponential with randomisation, the same rule the
// reference Socket.IO client uses.
struct BackoffPolicy {
    qint64 initialDelayMs = 1000;
    qint64 maxDelayMs = 5000;
    double randomizationFactor = 0.5;
};

// Delay before reconnection attempt `attempt` (0-based) given a random
// number in [0, 1). base = initial · 2^attempt; the deviation is
// floor(random · factor · base), subtracted when floor(random · 10) is even
// and added when it is odd; the result is capped at the maximum.
//
// Unlike the reference, the exponent is bounded, so after a very long outage
// (about a thousand failed attempts) the base does not overflow to infinity
// and the delay stays at the maximum instead of collapsing to zero.
qint64 backoffDelayMs(int attempt, double random, const BackoffPolicy &policy = {});

} // namespace nookling::net::socketio
