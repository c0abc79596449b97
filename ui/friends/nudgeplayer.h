#pragma once

#include "host/platform/audiooutput.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

namespace nookling::ui::friends {

// Plays the nudge tone; tests stand in to count the plays.
class NudgeTonePlayer {
public:
    virtual ~NudgeTonePlayer() = default;
    virtual void play() = 0;
};

// The tone on the default audio output. Without an output device, or when
// the device refuses the sound, it stays silent and reports nothing.
class AudioNudgeTonePlayer : public QObject, public NudgeTonePlayer {
    Q_OBJECT
public:
    // On this build's audio output.
    explicit AudioNudgeTonePlayer(QObject *parent = nullptr);
    explicit AudioNudgeTonePlayer(std::unique_ptr<platform::AudioOutput> output,
                                  QObject *parent = nullptr);
    ~AudioNudgeTonePlayer() override;
    void play() override;

private:
    std::unique_ptr<platform::AudioOutput> m_output;
};

// The tone in `format`: the same sample on every channel of a frame, 16-bit
// or float, in the machine's byte order.
std::vector<std::uint8_t> encodeNudgeTone(const platform::PcmFormat &format);

} // namespace nookling::ui::friends
