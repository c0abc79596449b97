/*
 * Synthesises the tone sample by sample from closed-form pitch and gain curves. Each value depends
 * on its time alone, so no oscillator state is carried along.
 */
#include "ui/friends/nudgetone.h"

#include <algorithm>
#include <cmath>

namespace nookling::ui::friends::nudgetone {

namespace {

// from * (to / from)^(fraction), for fraction in [0, 1].
double exponentialRamp(double from, double to, double fraction) {
    return from * std::pow(to / from, std::clamp(fraction, 0.0, 1.0));
}

// Cycles completed by `t`: the integral of the pitch, in closed form so long
// tones do not drift.
double cyclesAt(double t) {
    // Integrates kStartHz * ratio^(t / kGlideSeconds) up to the end of the glide, about 68.35
    // cycles, then adds steady kEndHz cycles.
    const double ratio = kEndHz / kStartHz;
    const double glide = std::min(t, kGlideSeconds);
    double cycles =
        kStartHz * kGlideSeconds / std::log(ratio) * (std::pow(ratio, glide / kGlideSeconds) - 1.0);
    if (t > kGlideSeconds)
        cycles += kEndHz * (t - kGlideSeconds);
    return cycles;
}

} // namespace

double gainAt(double t) {
    if (t <= kPeakSeconds)
        return exponentialRamp(kFloorGain, kPeakGain, t / kPeakSeconds);
    // The ramp clamps its fraction, so from 0.16 s to the end at 0.18 s the gain rests at
    // kFloorGain.
    return exponentialRamp(kPeakGain, kFloorGain,
                           (t - kPeakSeconds) / (kFadeEndSeconds - kPeakSeconds));
}

QList<float> samples(int sampleRate) {
    if (sampleRate <= 0)
        return {};
    // At 48000 Hz this gives 8640 samples.
    const auto count = qsizetype(std::lround(kLengthSeconds * sampleRate));
    QList<float> out(count);
    for (qsizetype i = 0; i < count; ++i) {
        const double t = double(i) / sampleRate;
        const double phase = cyclesAt(t) - std::floor(cyclesAt(t));
        const double square = phase < 0.5 ? 1.0 : -1.0;
        out[i] = float(square * gainAt(t));
    }
    return out;
}

} // namespace nookling::ui::friends::nudgetone
