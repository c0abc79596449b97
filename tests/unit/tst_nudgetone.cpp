// The nudge tone as samples: pitch, loudness and length.
#include "ui/friends/nudgetone.h"

#include <QtTest>

#include <cmath>

using namespace nookling::ui::friends;

namespace {

// Pitch over [from, to) seconds from the sign changes of a square wave.
double measuredHz(const QList<float> &s, int rate, double from, double to) {
    const auto a = qsizetype(from * rate), b = qsizetype(to * rate);
    int crossings = 0;
    for (qsizetype i = a + 1; i < b; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++crossings;
    return crossings / 2.0 / (to - from);
}

double peakIn(const QList<float> &s, int rate, double from, double to) {
    double peak = 0;
    for (auto i = qsizetype(from * rate); i < qsizetype(to * rate) && i < s.size(); ++i)
        peak = std::max(peak, double(std::abs(s[i])));
    return peak;
}

} // namespace

class TestNudgeTone : public QObject {
    Q_OBJECT

private slots:
    void tone_data() {
        QTest::addColumn<int>("rate");
        QTest::newRow("44.1 kHz") << 44100;
        QTest::newRow("48 kHz") << 48000;
        QTest::newRow("96 kHz") << 96000;
    }

    void tone() {
        QFETCH(int, rate);
        const QList<float> s = nudgetone::samples(rate);
        // Stops at 0.18 s.
        QCOMPARE(s.size(), qsizetype(std::lround(0.18 * rate)));

        // Starts near 740 Hz: over the first 10 ms the glide reaches only ~766 Hz.
        const double start = measuredHz(s, rate, 0.0, 0.01);
        QVERIFY2(start > 700 && start < 800, qPrintable(QString::number(start)));
        // Holds 980 Hz once the glide is over.
        const double end = measuredHz(s, rate, 0.09, 0.16);
        QVERIFY2(std::abs(end - 980) < 25, qPrintable(QString::number(end)));
        // Higher in the middle of the glide than at its start.
        QVERIFY(measuredHz(s, rate, 0.04, 0.06) > start + 40);

        // Loudest (0.05) at 10 ms; almost silent at the start and after the fade.
        const double peak = peakIn(s, rate, 0.0, 0.18);
        QVERIFY2(std::abs(peak - 0.05) < 0.002, qPrintable(QString::number(peak)));
        QVERIFY(peakIn(s, rate, 0.0, 0.001) < 0.0005);
        QVERIFY(std::abs(peakIn(s, rate, 0.0095, 0.0105) - 0.05) < 0.002);
        QVERIFY(peakIn(s, rate, 0.0, 0.005) < 0.01);
        QVERIFY(peakIn(s, rate, 0.159, 0.18) < 0.00015);
        // The fade is exponential: halfway through (in time) it is the
        // geometric mean of 0.05 and 0.0001, far below the linear midpoint.
        const double mid = peakIn(s, rate, 0.0845, 0.0855);
        QVERIFY2(std::abs(mid - std::sqrt(0.05 * 0.0001)) < 0.0006,
                 qPrintable(QString::number(mid)));
    }

    void noRateNoSamples() { QVERIFY(nudgetone::samples(0).isEmpty()); }
};

QTEST_GUILESS_MAIN(TestNudgeTone)
#include "tst_nudgetone.moc"
