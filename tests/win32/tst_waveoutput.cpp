// The wave-API audio output against a real Win32 API (Windows, or Wine with
// whatever audio driver it finds): a missing device stays silent, bad buffers
// are refused, and a sound on a device plays, overlaps another and is freed.

#include "host/platform/audiooutput.h"
#include "host/platform/win32/waveoutput.h"
#include "tests/win32/harness.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mmsystem.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using nookling::platform::PcmFormat;
using nookling::platform::SampleFormat;
using nookling::platform::win32::createWaveOutput;

namespace {

// `seconds` of a quiet 440 Hz tone in `format`.
std::vector<std::uint8_t> tone(const PcmFormat &format, double seconds) {
    const auto frames = static_cast<std::size_t>(format.sampleRate * seconds);
    std::vector<std::uint8_t> out(frames * format.bytesPerFrame());
    std::uint8_t *dst = out.data();
    for (std::size_t i = 0; i < frames; ++i) {
        const double s =
            0.05 * std::sin(2 * 3.14159265358979 * 440 * double(i) / format.sampleRate);
        for (int c = 0; c < format.channels; ++c) {
            if (format.sample == SampleFormat::Float32) {
                const float v = float(s);
                std::memcpy(dst, &v, 4);
                dst += 4;
            } else {
                const auto v = static_cast<std::int16_t>(std::lround(s * 32767));
                std::memcpy(dst, &v, 2);
                dst += 2;
            }
        }
    }
    return out;
}

const PcmFormat kCd{44100, 2, SampleFormat::Int16};

} // namespace

TEST_CASE(wave_missingDeviceIsSilent) {
    // A device number no system has: no format, nothing played, nothing held.
    const auto output = createWaveOutput(waveOutGetNumDevs() + 40);
    CHECK(!output->format().has_value());
    CHECK(!output->play(kCd, tone(kCd, 0.1)));
    CHECK(output->waitUntilIdle(0));
}

TEST_CASE(wave_refusesBadBuffers) {
    const auto output = createWaveOutput();
    struct Row {
        const char *name;
        PcmFormat format;
        std::size_t bytes;
    };
    const Row rows[] = {{"empty", kCd, 0},
                        {"part of a frame", kCd, 4 * 100 + 3},
                        {"no channels", PcmFormat{44100, 0, SampleFormat::Int16}, 400},
                        {"no rate", PcmFormat{0, 2, SampleFormat::Int16}, 400}};
    for (const Row &r : rows) {
        wintest::Row row(r.name);
        CHECK(!output->play(r.format, std::vector<std::uint8_t>(r.bytes)));
    }
    CHECK(output->waitUntilIdle(0));
}

TEST_CASE(wave_playsOnceAndFrees) {
    wintest::note("waveOut devices: " + std::to_string(waveOutGetNumDevs()));
    const auto output = createWaveOutput();
    const auto format = output->format();
    if (!format) {
        CHECK(!output->play(kCd, tone(kCd, 0.1))); // silent, and no crash
        SKIP("no audio output device here; the silent path is what ran");
    }
    wintest::note("format " + std::to_string(format->sampleRate) + " Hz, " +
                  std::to_string(format->channels) + " channels");
    // Two sounds at once, as two nudges in a row, in both sample formats.
    CHECK(output->play(*format, tone(*format, 0.2)));
    CHECK(output->play(*format, tone(*format, 0.1)));
    PcmFormat asFloat = *format;
    asFloat.sample = SampleFormat::Float32;
    const DWORD start = GetTickCount();
    CHECK(output->play(asFloat, tone(asFloat, 0.1)));
    CHECK(output->waitUntilIdle(5000));
    wintest::note("played and freed in " + std::to_string(GetTickCount() - start) + " ms");
}

TEST_CASE(wave_stopsWhenDestroyed) {
    auto output = createWaveOutput();
    const auto format = output->format();
    if (!format)
        SKIP("no audio output device here");
    CHECK(output->play(*format, tone(*format, 20)));
    const DWORD start = GetTickCount();
    output.reset(); // a 20-second sound cut short, its buffer freed
    CHECK(GetTickCount() - start < 2000);
}
