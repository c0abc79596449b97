/*
 * Works out which frame of a looping strip is up at a given time and how long it stays. Both
 * questions are answered by the same walk: elapsed time is wrapped into one loop, then durations
 * are summed until the sum passes it. The two "shown" functions put reduced motion in front of
 * that, which pins frame 0 and reports no further change.
 */
#include "ui/sprites/spritetiming.h"

#include <cmath>

namespace nookling::ui {

double playbackFactor(const QString &motion) {
    return motion == QLatin1String("sleep") ? 5.0 : 2.5;
}

double frameSeconds(int durationMs, double factor) {
    return durationMs / 1000.0 * factor;
}

namespace {
double loopLength(std::span<const double> durations) {
    double total = 0;
    for (double d : durations)
        total += d;
    return total;
}
} // namespace

int frameIndexAt(std::span<const double> durations, double elapsed) {
    if (durations.empty())
        return -1;
    const double total = loopLength(durations);
    // Written as a negation so that a NaN total ends here too.
    if (!(total > 0))
        return 0;
    // fmod keeps the sign of elapsed, so a negative time is moved up by one loop: -0.25 in a loop
    // of 1 becomes 0.75.
    double t = std::fmod(elapsed, total);
    if (t < 0)
        t += total;
    double sum = 0;
    for (size_t i = 0; i < durations.size(); ++i) {
        sum += durations[i];
        // Strictly greater, so a frame ends exactly at its sum: with 0.25 and 0.25, t = 0.25 gives
        // index 1.
        if (sum > t)
            return int(i);
    }
    // Reached when rounding leaves t equal to the total, as adding it to a tiny negative remainder
    // can.
    return int(durations.size()) - 1;
}

double secondsUntilFrameChange(std::span<const double> durations, double elapsed) {
    const double total = loopLength(durations);
    if (durations.size() < 2 || !(total > 0))
        return -1;
    double t = std::fmod(elapsed, total);
    if (t < 0)
        t += total;
    double sum = 0;
    for (size_t i = 0; i < durations.size(); ++i) {
        sum += durations[i];
        if (sum > t)
            return sum - t; // frame i ends here; zero-length frames are skipped by the walk
    }
    return total - t;
}

int shownFrameIndex(std::span<const double> durations, double elapsed, bool reducedMotion) {
    if (durations.empty())
        return -1;
    return reducedMotion ? 0 : frameIndexAt(durations, elapsed);
}

double secondsUntilShownFrameChange(std::span<const double> durations, double elapsed,
                                    bool reducedMotion) {
    return reducedMotion ? -1.0 : secondsUntilFrameChange(durations, elapsed);
}

} // namespace nookling::ui
