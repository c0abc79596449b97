// The nudge tone player over the platform's audio output: the tone encoded in
// the format the device asks for, one sound per play, silence without a
// device; and this build's own output staying silent where it finds none.

#include "host/platform/audiooutput.h"
#include "ui/friends/nudgeplayer.h"
#include "ui/friends/nudgetone.h"

#include <QtTest>

#include <cmath>
#include <cstring>

using namespace nookling::ui::friends;
using nookling::platform::AudioOutput;
using nookling::platform::PcmFormat;
using nookling::platform::SampleFormat;

namespace {

// One call to play() as the output received it: the format claimed and the raw bytes.
struct Played {
    PcmFormat format;
    std::vector<std::uint8_t> samples;
};

// Stands in for a device and logs the sounds handed to it. The player owns this object, so the log
// lives in the test and is reached by pointer; it must be declared before the player to outlive
// it.
class RecordingOutput : public AudioOutput {
public:
    explicit RecordingOutput(std::optional<PcmFormat> format, std::vector<Played> *log)
        : m_format(format), m_log(log) {}
    // An empty optional plays the part of a machine without a device.
    std::optional<PcmFormat> format() override { return m_format; }
    bool play(const PcmFormat &format, std::vector<std::uint8_t> samples) override {
        m_log->push_back({format, std::move(samples)});
        return true;
    }

private:
    std::optional<PcmFormat> m_format;
    std::vector<Played> *m_log;
};

// Reads one sample back from interleaved frames as a float. For 16-bit stereo, frame 3 channel 1
// starts at byte 3 * 4 + 2 = 14.
float sampleAt(const std::vector<std::uint8_t> &bytes, const PcmFormat &f, std::size_t frame,
               int channel) {
    const std::uint8_t *p = bytes.data() + frame * f.bytesPerFrame();
    if (f.sample == SampleFormat::Float32) {
        float v;
        // Copied rather than read through a cast pointer, which would break the aliasing rules for
        // a byte buffer.
        std::memcpy(&v, p + 4 * channel, 4);
        return v;
    }
    qint16 v;
    std::memcpy(&v, p + 2 * channel, 2);
    return v / 32767.0f;
}

} // namespace

// Has to be at global scope, so it sits after the anonymous namespace closes.
Q_DECLARE_METATYPE(PcmFormat)

class TestNudgePlayer : public QObject {
    Q_OBJECT
private slots:
    void encodesForTheDevice_data() {
        QTest::addColumn<PcmFormat>("format");
        QTest::newRow("16-bit mono 44.1 kHz") << PcmFormat{44100, 1, SampleFormat::Int16};
        QTest::newRow("16-bit stereo 48 kHz") << PcmFormat{48000, 2, SampleFormat::Int16};
        QTest::newRow("float stereo 48 kHz") << PcmFormat{48000, 2, SampleFormat::Float32};
        // Six channels show that the tone goes to each of them, not just to a left and right pair.
        QTest::newRow("float 5.1 96 kHz") << PcmFormat{96000, 6, SampleFormat::Float32};
    }

    void encodesForTheDevice() {
        QFETCH(PcmFormat, format);
        std::vector<Played> log;
        AudioNudgeTonePlayer player(std::make_unique<RecordingOutput>(format, &log));
        player.play();
        QCOMPARE(log.size(), std::size_t(1));
        const Played &played = log.front();
        QCOMPARE(played.format.sampleRate, format.sampleRate);
        QCOMPARE(played.format.channels, format.channels);
        QCOMPARE(played.format.sample, format.sample);

        const QList<float> mono = nudgetone::samples(format.sampleRate);
        QCOMPARE(played.samples.size(), std::size_t(mono.size()) * format.bytesPerFrame());
        // Rounding to 16 bits may shift a sample by up to one step, about 0.00003. Float samples
        // need no rounding and must match exactly.
        const float step = format.sample == SampleFormat::Int16 ? 1.0f / 32767 : 0;
        for (std::size_t i = 0; i < std::size_t(mono.size()); ++i)
            for (int c = 0; c < format.channels; ++c)
                QVERIFY2(std::abs(sampleAt(played.samples, format, i, c) - mono[qsizetype(i)]) <=
                             step,
                         qPrintable(QStringLiteral("frame %1 channel %2").arg(i).arg(c)));
        // Audible: the tone's peak survives the encoding.
        float peak = 0;
        for (std::size_t i = 0; i < std::size_t(mono.size()); ++i)
            peak = std::max(peak, std::abs(sampleAt(played.samples, format, i, 0)));
        // The tone peaks at about 0.05, so 0.04 leaves some margin and still catches a sound
        // scaled down to near silence.
        QVERIFY(peak > 0.04f);
    }

    void eachPlayIsOneSound() {
        std::vector<Played> log;
        AudioNudgeTonePlayer player(
            std::make_unique<RecordingOutput>(PcmFormat{48000, 2, SampleFormat::Int16}, &log));
        player.play();
        player.play();
        QCOMPARE(log.size(), std::size_t(2));
        // Equal bytes show that no phase or position is carried over from the first play.
        QVERIFY(log[0].samples == log[1].samples);
    }

    void silentWithoutDevice() {
        std::vector<Played> log;
        AudioNudgeTonePlayer player(std::make_unique<RecordingOutput>(std::nullopt, &log));
        player.play();
        // RecordingOutput logs whatever it is given, so an empty log means the player did not call
        // play() on it at all.
        QVERIFY(log.empty());
    }

    void buildsOutputPlaysOrStaysSilent() {
        // Whatever this machine has: no device gives no format and a refused
        // sound; a device takes the tone. Neither crashes or blocks.
        const auto output = nookling::platform::createAudioOutput();
        const std::optional<PcmFormat> format = output->format();
        if (!format) {
            // 882 bytes are 441 mono frames of 2 bytes, or 10 ms of silence: a well-formed sound,
            // refused because there is no device.
            QVERIFY(!output->play(PcmFormat{44100, 1, SampleFormat::Int16},
                                  std::vector<std::uint8_t>(882)));
        } else {
            QVERIFY(output->play(*format, encodeNudgeTone(*format)));
        }
        // A 16-bit stereo frame takes 4 bytes, so 3 cannot be whole. This must be refused whether
        // or not a device was found.
        QVERIFY(!output->play(PcmFormat{44100, 2, SampleFormat::Int16},
                              std::vector<std::uint8_t>(3))); // part of a frame
        AudioNudgeTonePlayer player;                          // the program's own, with this output
        player.play();
        // Longer than the 0.18 s tone, so the player is not destroyed while the sound may still be
        // running.
        QTest::qWait(300);
    }
};

QTEST_GUILESS_MAIN(TestNudgePlayer)
#include "tst_nudgeplayer.moc"
