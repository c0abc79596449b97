#pragma once

// Short sounds on the default audio output, in plain C++ (no Qt types), so
// the Windows implementation builds with the cross compiler alone. One
// implementation per build, chosen by NOOKLING_AUDIO: Qt Multimedia, the
// Windows wave API, or none.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nookling::platform {

enum class SampleFormat { Int16, Float32 };

// Interleaved PCM: `channels` samples per frame.
struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;
    SampleFormat sample = SampleFormat::Int16;

    std::size_t bytesPerFrame() const {
        return std::size_t(channels > 0 ? channels : 0) * (sample == SampleFormat::Float32 ? 4 : 2);
    }
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // The format the default output plays as it is; none without a device.
    virtual std::optional<PcmFormat> format() = 0;
    // Plays `samples` once, beside whatever plays already, and frees them when
    // they have played. False, and silent, when there is no device or it
    // refuses the format or the buffer.
    virtual bool play(const PcmFormat &format, std::vector<std::uint8_t> samples) = 0;
};

// This build's output. It lives on the thread that created it (the Qt
// implementation needs that thread's event loop).
std::unique_ptr<AudioOutput> createAudioOutput();

} // namespace nookling::platform
