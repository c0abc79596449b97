#include "ui/friends/nudgeplayer.h"

#include "ui/friends/nudgetone.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

#include <cmath>

namespace nookling::ui::friends {

namespace {

// The tone in the device's own rate and channel count, as 16-bit or float.
QByteArray encode(const QAudioFormat &format) {
    const QList<float> mono = nudgetone::samples(format.sampleRate());
    const int channels = std::max(1, format.channelCount());
    QByteArray out;
    if (format.sampleFormat() == QAudioFormat::Float) {
        out.resize(mono.size() * channels * qsizetype(sizeof(float)));
        auto *dst = reinterpret_cast<float *>(out.data());
        for (float s : mono)
            for (int c = 0; c < channels; ++c)
                *dst++ = s;
    } else {
        out.resize(mono.size() * channels * qsizetype(sizeof(qint16)));
        auto *dst = reinterpret_cast<qint16 *>(out.data());
        for (float s : mono)
            for (int c = 0; c < channels; ++c)
                *dst++ = qint16(std::lround(s * 32767.0f));
    }
    return out;
}

} // namespace

AudioNudgeTonePlayer::AudioNudgeTonePlayer(QObject *parent) : QObject(parent) {}

AudioNudgeTonePlayer::~AudioNudgeTonePlayer() = default;

void AudioNudgeTonePlayer::play() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format = device.preferredFormat();
    if (format.sampleFormat() != QAudioFormat::Float)
        format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format) || format.sampleRate() <= 0)
        return;

    // Each tone has its own sink and buffer, released once it has played, so
    // two nudges in a row overlap as two tones.
    auto *sink = new QAudioSink(device, format, this);
    auto *buffer = new QBuffer(sink);
    buffer->setData(encode(format));
    buffer->open(QIODevice::ReadOnly);
    connect(sink, &QAudioSink::stateChanged, sink, [sink](QAudio::State state) {
        if (state == QAudio::IdleState || state == QAudio::StoppedState) {
            sink->disconnect();
            sink->stop();
            sink->deleteLater();
        }
    });
    sink->start(buffer);
    if (sink->error() != QAudio::NoError) {
        sink->disconnect();
        sink->deleteLater();
    }
}

} // namespace nookling::ui::friends
