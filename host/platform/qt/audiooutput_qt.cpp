// The audio output through Qt Multimedia (PulseAudio / PipeWire / ALSA on
// Linux). Qt inside only; the interface stays plain C++.

#include "host/platform/audiooutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QObject>

namespace nookling::platform {

namespace {

QAudioFormat qtFormat(const PcmFormat &format) {
    QAudioFormat f;
    f.setSampleRate(format.sampleRate);
    f.setChannelCount(format.channels);
    f.setSampleFormat(format.sample == SampleFormat::Float32 ? QAudioFormat::Float
                                                             : QAudioFormat::Int16);
    return f;
}

// Both methods ask for the default device afresh, so a change of default output is followed. A
// sink belongs to m_owner and its buffer to the sink, so deleting a sink frees the sound data with
// it.
class QtAudioOutput final : public AudioOutput {
public:
    std::optional<PcmFormat> format() override {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull())
            return std::nullopt;
        QAudioFormat preferred = device.preferredFormat();
        // PcmFormat can express just two sample types, so anything but Float becomes Int16. The
        // support check below therefore tests the altered format, not the device's own preference.
        if (preferred.sampleFormat() != QAudioFormat::Float)
            preferred.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(preferred) || preferred.sampleRate() <= 0 ||
            preferred.channelCount() <= 0)
            return std::nullopt;
        return PcmFormat{preferred.sampleRate(), preferred.channelCount(),
                         preferred.sampleFormat() == QAudioFormat::Float ? SampleFormat::Float32
                                                                         : SampleFormat::Int16};
    }

    bool play(const PcmFormat &format, std::vector<std::uint8_t> samples) override {
        const std::size_t frame = format.bytesPerFrame();
        // The data must be whole frames: stereo Float32 has 8 bytes per frame, so 24 bytes pass
        // and 20 are refused. Testing for a zero frame first also keeps the modulo from dividing
        // by zero.
        if (format.sampleRate <= 0 || frame == 0 || samples.empty() || samples.size() % frame)
            return false;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        const QAudioFormat f = qtFormat(format);
        if (device.isNull() || !device.isFormatSupported(f))
            return false;
        // Each sound has its own sink and buffer, released once it has
        // played, so two in a row overlap.
        auto *sink = new QAudioSink(device, f, &m_owner);
        auto *buffer = new QBuffer(sink);
        // This overload copies the bytes, so the vector may go away when play returns while the
        // sound is still running.
        buffer->setData(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size()));
        buffer->open(QIODevice::ReadOnly);
        QObject::connect(sink, &QAudioSink::stateChanged, sink, [sink](QAudio::State state) {
            // Idle is what the sink reports once the buffer has run out; it does not stop by
            // itself.
            if (state == QAudio::IdleState || state == QAudio::StoppedState) {
                // Disconnecting comes first because stop() changes the state and would call this
                // handler again.
                sink->disconnect();
                sink->stop();
                // Deletion waits for the event loop, since the sink is still emitting the signal
                // that led here.
                sink->deleteLater();
            }
        });
        sink->start(buffer);
        if (sink->error() != QAudio::NoError) {
            // Drops the handler so that a failed sink cannot reach it while waiting to be deleted.
            sink->disconnect();
            sink->deleteLater();
            return false;
        }
        return true;
    }

private:
    // Destroying the output deletes these too, cutting off their sounds.
    QObject m_owner; // the sinks still playing
};

} // namespace

std::unique_ptr<AudioOutput> createAudioOutput() {
    return std::make_unique<QtAudioOutput>();
}

} // namespace nookling::platform
