#include "net/socketio/backoff.h"

#include <algorithm>
#include <cmath>

namespace nookling::net::socketio {

qint64 backoffDelayMs(int attempt, double random, const BackoffPolicy &policy) {
    // 2^64 times any sensible initial delay is far past any sensible maximum,
    // and it keeps every intermediate value finite.
    const int exponent = std::clamp(attempt, 0, 64);
    const double r = std::clamp(std::isfinite(random) ? random : 0.0, 0.0, 1.0);
    const double factor = std::clamp(policy.randomizationFactor, 0.0, 1.0);
    double ms =
        std::ldexp(static_cast<double>(std::max<qint64>(policy.initialDelayMs, 0)), exponent);
    if (factor > 0) {
        const double deviation = std::floor(r * factor * ms);
        const bool even = (static_cast<long long>(std::floor(r * 10)) & 1) == 0;
        ms = even ? ms - deviation : ms + deviation;
    }
    ms = std::min(ms, static_cast<double>(std::max<qint64>(policy.maxDelayMs, 0)));
    return static_cast<qint64>(ms);
}

} // namespace nookling::net::socketio
