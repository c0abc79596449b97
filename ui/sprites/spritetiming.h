#pragma once

#include <QString>

#include <span>

namespace nookling::ui {

// Seconds a frame stays up = its duration in ms / 1000 x the motion's playback
// factor: 2.5 for "idle" and "working", 5 for "sleep" (and 2.5 for anything else).
double playbackFactor(const QString &motion);
double frameSeconds(int durationMs, double factor);

// The frame shown `elapsed` seconds into a loop of `durations`: the first
// whose running sum exceeds elapsed mod the loop length, else the last one.
// -1 for an empty strip. Allocation-free.
int frameIndexAt(std::span<const double> durations, double elapsed);

// Seconds from `elapsed` until frameIndexAt() gives another index; a negative
// value when it never will (fewer than two frames or zero loop length).
double secondsUntilFrameChange(std::span<const double> durations, double elapsed);
// The frame a cat shows: with reduced motion it holds the first frame of its
// motion, otherwise as frameIndexAt(). -1 for an empty strip.
int shownFrameIndex(std::span<const double> durations, double elapsed, bool reducedMotion);
// As secondsUntilFrameChange(); never (negative) while motion is reduced.
double secondsUntilShownFrameChange(std::span<const double> durations, double elapsed,
                                    bool reducedMotion);

} // namespace nookling::ui
