/*
 * Turns the generated nudge tone into PCM bytes in the output's own format and hands them over for
 * playback. The format is asked for on each play, so the tone is built again at the rate the
 * output reports at that moment and nothing is kept between plays.
 */
#include "ui/friends/nudgeplayer.h"

#include "ui/friends/nudgetone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nookling::ui::friends {

std::vector<std::uint8_t> encodeNudgeTone(const platform::PcmFormat &format) {
    if (format.sampleRate <= 0 || format.channels <= 0)
        return {};
    const QList<float> mono = nudgetone::samples(format.sampleRate);
    const bool isFloat = format.sample == platform::SampleFormat::Float32;
    // The loop writes through a bare pointer, so bytesPerFrame() must equal the channel count
    // times 4 for float or times 2 for 16-bit.
    std::vector<std::uint8_t> out(std::size_t(mono.size()) * format.bytesPerFrame());
    std::uint8_t *dst = out.data();
    for (float s : mono) {
        // Clamping first keeps the product within ±32767, so the narrowing cannot wrap; 0.05
        // becomes 1638.
        const auto i16 = qint16(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        for (int c = 0; c < format.channels; ++c) {
            if (isFloat) {
                std::memcpy(dst, &s, sizeof s);
                dst += sizeof s;
            } else {
                std::memcpy(dst, &i16, sizeof i16);
                dst += sizeof i16;
            }
        }
    }
    return out;
}

AudioNudgeTonePlayer::AudioNudgeTonePlayer(QObject *parent)
    : AudioNudgeTonePlayer(platform::createAudioOutput(), parent) {}

AudioNudgeTonePlayer::AudioNudgeTonePlayer(std::unique_ptr<platform::AudioOutput> output,
                                           QObject *parent)
    : QObject(parent), m_output(std::move(output)) {}

AudioNudgeTonePlayer::~AudioNudgeTonePlayer() = default;

void AudioNudgeTonePlayer::play() {
    const std::optional<platform::PcmFormat> format = m_output->format();
    if (!format)
        return;
    m_output->play(*format, encodeNudgeTone(*format));
}

} // namespace nookling::ui::friends
