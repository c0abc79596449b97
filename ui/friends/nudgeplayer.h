#pragma once

#include <QObject>
#include <QPointer>

class QAudioSink;

namespace nookling::ui::friends {

// Plays the nudge tone; tests stand in to count the plays.
class NudgeTonePlayer {
public:
    virtual ~NudgeTonePlayer() = default;
    virtual void play() = 0;
};

// The tone on the default audio output. Without an output device, or when
// the device refuses the stream, it stays silent and reports nothing.
class AudioNudgeTonePlayer : public QObject, public NudgeTonePlayer {
    Q_OBJECT
public:
    explicit AudioNudgeTonePlayer(QObject *parent = nullptr);
    ~AudioNudgeTonePlayer() override;
    void play() override;
};

} // namespace nookling::ui::friends
