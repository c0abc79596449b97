#pragma once

#include <QList>

// The short rising tone played when a friend nudges the user: a square wave
// gliding from 740 Hz to 980 Hz, with a fast swell and a longer fade.
namespace nookling::ui::friends::nudgetone {

constexpr double kStartHz = 740;
constexpr double kEndHz = 980;
constexpr double kGlideSeconds = 0.08; // pitch reaches kEndHz here and stays
constexpr double kFloorGain = 0.0001;  // exponential ramps cannot start from 0
constexpr double kPeakGain = 0.05;
constexpr double kPeakSeconds = 0.01;
constexpr double kFadeEndSeconds = 0.16;
constexpr double kLengthSeconds = 0.18; // the oscillator stops here

// Loudness `t` seconds into the tone (the pitch glides the same way). Both
// ramps are exponential; after a ramp's end the value stays where it ended.
double gainAt(double t);

// The whole tone as mono samples in [-1, 1] at `sampleRate`.
QList<float> samples(int sampleRate);

} // namespace nookling::ui::friends::nudgetone
