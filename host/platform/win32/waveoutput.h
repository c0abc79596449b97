#pragma once

// The audio output through the Windows wave API (waveOut*): each sound opens
// the device in its own format, plays once and is freed by a waiting thread.

#include "host/platform/audiooutput.h"

#include <memory>

namespace nookling::platform::win32 {

constexpr unsigned kWaveMapper = 0xFFFFFFFFu; // WAVE_MAPPER: the default output

class WaveOutput : public AudioOutput {
public:
    // Waits until every sound handed to play() has played and been freed;
    // false when some still plays after `timeoutMs`.
    virtual bool waitUntilIdle(unsigned timeoutMs) = 0;
};

// The output on `device` (a waveOut device number, or the default).
// Destroying it stops what still plays.
std::unique_ptr<WaveOutput> createWaveOutput(unsigned device = kWaveMapper);

} // namespace nookling::platform::win32
