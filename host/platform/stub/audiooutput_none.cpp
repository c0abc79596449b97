// Builds without an audio output: every sound is silent.

#include "host/platform/audiooutput.h"

namespace nookling::platform {

namespace {

class SilentOutput final : public AudioOutput {
public:
    std::optional<PcmFormat> format() override { return std::nullopt; }
    bool play(const PcmFormat &, std::vector<std::uint8_t>) override { return false; }
};

} // namespace

std::unique_ptr<AudioOutput> createAudioOutput() {
    return std::make_unique<SilentOutput>();
}

} // namespace nookling::platform
