/*
 * Pins down how a time in seconds picks a frame, first in the free timing functions and then in
 * Companion, which draws the cat. Times are points on one clock that the tests supply, so nothing
 * waits for a real timer. setMotion() notes a new motion and its start, advance() works out the
 * frame for a time and returns whether a redraw is needed, and the getters are read after it. A
 * negative wait means that no frame change is coming. Most Companion tests need the built-in
 * sheets to load.
 */
#include "ui/sprites/companion.h"
#include "ui/sprites/spritelibrary.h"
#include "ui/sprites/spritetiming.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <vector>

using namespace nookling::ui;

namespace {
// Six equal frames of 100 ms, stretched by the playback factor passed in: 2.5 gives 0.25 s a frame
// and a 1.5 s loop, 5.0 gives 0.5 s and 3 s.
std::vector<double> strip(double seconds) {
    return std::vector<double>(6, frameSeconds(100, seconds));
}
} // namespace

class TestSpriteTiming : public QObject {
    Q_OBJECT
private slots:
    void factors() {
        QCOMPARE(playbackFactor("idle"), 2.5);
        QCOMPARE(playbackFactor("working"), 2.5);
        QCOMPARE(playbackFactor("sleep"), 5.0);
        QCOMPARE(frameSeconds(100, 2.5), 0.25);
        QCOMPARE(frameSeconds(100, 5.0), 0.5);
    }

    void idleFrames_data() {
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("frame");
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("0.24") << 0.24 << 0;
        // A frame owns its start but not its end, so 0.25 is already frame 1 and 1.5 is frame 0 of
        // the next loop.
        QTest::newRow("0.25") << 0.25 << 1;
        QTest::newRow("1.49") << 1.49 << 5;
        QTest::newRow("1.5") << 1.5 << 0;
        // Two loops take 3.0 s; the remaining 0.8 s falls in frame 3, which runs from 0.75 to 1.0.
        QTest::newRow("3.8") << 3.8 << 3;
    }
    void idleFrames() {
        QFETCH(double, t);
        QFETCH(int, frame);
        const auto d = strip(2.5);
        QCOMPARE(frameIndexAt(d, t), frame);
    }

    void sleepFrames() {
        const auto d = strip(5.0);
        // Covers two full loops and part of a third. In steps of 37 ms no time after 0 lands on a
        // multiple of 500 ms, so rounding at a frame edge cannot upset the comparison.
        for (int ms = 0; ms < 7000; ms += 37) {
            const double t = ms / 1000.0;
            QCOMPARE(frameIndexAt(d, t), int(std::floor(std::fmod(t, 3.0) / 0.5)));
        }
    }

    void unevenAndDegenerateStrips() {
        const std::vector<double> d{0.1, 0.0, 0.3};
        QCOMPARE(frameIndexAt(d, 0.05), 0);
        QCOMPARE(frameIndexAt(d, 0.1), 2); // a zero-length frame is never shown
        // An empty strip has no frame to name, hence -1, while a strip with no length at all holds
        // frame 0.
        QCOMPARE(frameIndexAt(std::vector<double>{}, 1.0), -1);
        QCOMPARE(frameIndexAt(std::vector<double>{0.0, 0.0}, 1.0), 0);
        // A single frame has nothing to change to, so the wait is negative.
        QVERIFY(secondsUntilFrameChange(std::vector<double>{0.25}, 0.1) < 0);
    }

    void timeUntilNextFrame_data() {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("expected");
        QTest::newRow("start") << 0.0 << 0.25;
        QTest::newRow("mid") << 0.3 << 0.2;
        QTest::newRow("last frame") << 1.4 << 0.1;
        // 1.6 is 0.1 s into the second loop, which leaves 0.15 s of frame 0.
        QTest::newRow("next loop") << 1.6 << 0.15;
    }
    void timeUntilNextFrame() {
        QFETCH(double, t);
        QFETCH(double, expected);
        const auto d = strip(2.5);
        const double dt = secondsUntilFrameChange(d, t);
        QVERIFY(std::abs(dt - expected) < 1e-9);
        // Waiting exactly dt must reach the next frame in spite of rounding, or a caller would
        // wake up to the same picture. A microsecond earlier the old frame must still show.
        QVERIFY(frameIndexAt(d, t + dt) != frameIndexAt(d, t));
        QCOMPARE(frameIndexAt(d, t + dt - 1e-6), frameIndexAt(d, t));
    }

    // Reduced motion holds the first frame of the motion, whatever the time,
    // and never asks for another frame; without it the strip plays.
    void reducedMotionHoldsFirstFrame_data() {
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("playing");
        QTest::newRow("start") << 0.0 << 0;
        QTest::newRow("breathing") << 0.6 << 2;
        QTest::newRow("last frame") << 1.49 << 5;
        QTest::newRow("next loop") << 2.3 << 3;
    }
    void reducedMotionHoldsFirstFrame() {
        QFETCH(double, t);
        QFETCH(int, playing);
        const auto d = strip(2.5);
        QCOMPARE(shownFrameIndex(d, t, false), playing);
        QCOMPARE(shownFrameIndex(d, t, true), 0);
        QVERIFY(secondsUntilShownFrameChange(d, t, true) < 0);
        QCOMPARE(secondsUntilShownFrameChange(d, t, false), secondsUntilFrameChange(d, t));
        // Reduced motion does not invent a frame: an empty strip still gives -1.
        QCOMPARE(shownFrameIndex(std::vector<double>{}, t, true), -1);
    }
    void companionWithReducedMotion() {
        Companion cat(&SpriteLibrary::shared());
        cat.advance(0.0);
        QVERIFY(cat.advance(0.6));
        QCOMPARE(cat.frameIndex(), 2);
        cat.setReducedMotion(true);
        // The time has not moved, but the frame shown drops from 2 to 0, so a redraw is due.
        QVERIFY(cat.advance(0.6)); // back to the first frame at once
        QCOMPARE(cat.frameIndex(), 0);
        // Played normally, 1.3 would show frame 5.
        QVERIFY(!cat.advance(1.3));
        QVERIFY(cat.secondsUntilNextFrame(1.3) < 0);
        // Asleep it holds the sleep strip's first frame, in the sleep pose.
        cat.setMotion("sleep", 2.0);
        QVERIFY(cat.advance(2.7));
        QVERIFY(cat.isSleepPose());
        QCOMPARE(cat.frameIndex(), 0);
        cat.setReducedMotion(false);
        // The loop's clock ran on while the picture was held: 0.7 s after the start at 2.0 is
        // frame 1.
        QVERIFY(cat.advance(2.7)); // moving again, where the loop has got to
        QCOMPARE(cat.frameIndex(), 1);
    }

    void companionRestartsOnlyOnChange() {
        Companion cat(&SpriteLibrary::shared());
        QVERIFY(cat.hasSprite());
        cat.advance(0.0);
        QCOMPARE(cat.frameIndex(), 0);
        QVERIFY(cat.advance(0.6));
        QCOMPARE(cat.frameIndex(), 2);
        // Had the loop restarted at 0.6, the time 0.8 would be only 0.2 s in and show frame 0
        // instead of 3.
        QVERIFY(!cat.setMotion("idle", 0.6)); // same motion: the loop goes on
        cat.advance(0.8);
        QCOMPARE(cat.frameIndex(), 3);
        QVERIFY(cat.setMotion("working", 0.8));
        QVERIFY(cat.advance(0.8));
        QCOMPARE(cat.frameIndex(), 0);
        // Counted from the start of the new motion: 1.05 - 0.8 is 0.25 s, the beginning of frame
        // 1.
        cat.advance(1.05);
        QCOMPARE(cat.frameIndex(), 1);
        QVERIFY(!cat.advance(1.1)); // same frame: nothing to redraw
    }

    void sleepPose() {
        Companion cat(&SpriteLibrary::shared());
        cat.setPosition(QPointF(100, 100));
        cat.advance(0);
        // 96 is three times the 32 pixels of a frame. Asleep, the cat is drawn 6 lower and at 0.88
        // of that size, 84.48.
        QCOMPARE(cat.drawRect(), QRectF(100, 100, 96, 96));
        cat.setMotion("sleep", 1.0);
        QVERIFY(cat.advance(1.0));
        QVERIFY(cat.isSleepPose());
        QCOMPARE(cat.drawRect().topLeft(), QPointF(100, 106));
        QVERIFY(std::abs(cat.drawRect().width() - 84.48) < 1e-9);
        QCOMPARE(cat.frameIndex(), 0);
        cat.advance(1.5);
        QCOMPARE(cat.frameIndex(), 1);
        cat.setMotion("idle", 2.0);
        cat.advance(2.0);
        QCOMPARE(cat.drawRect(), QRectF(100, 100, 96, 96));
    }

    void unknownMotionFreezes() {
        Companion cat(&SpriteLibrary::shared());
        cat.advance(0);
        cat.advance(0.5);
        QCOMPARE(cat.frameIndex(), 2);
        cat.setMotion("sleep", 0.5);
        cat.advance(0.5);
        QVERIFY(cat.isSleepPose());
        // No strip exists for this motion. Had the sleep strip played on from 0.5, the time 5.0
        // would show frame 3, not 0.
        cat.setMotion("dance", 1.0);
        QVERIFY(!cat.isSleepPose()); // pose reset on every change of motion
        QVERIFY(!cat.advance(5.0));
        QCOMPARE(cat.frameIndex(), 0);
        QVERIFY(cat.secondsUntilNextFrame(5.0) < 0);
    }

    void fallbackWithoutSheets() {
        const SpriteLibrary broken = SpriteLibrary::load("/nonexistent-sprites");
        QVERIFY(!broken.ok());
        QVERIFY(!broken.error().isEmpty());
        // The companion gets a pointer to the library, so the library is declared first and
        // outlives it.
        Companion cat(&broken);
        QVERIFY(!cat.hasSprite());
        cat.setPosition(QPointF(10, 20));
        cat.setMotion("sleep", 0);
        QVERIFY(cat.advance(0)); // the sleep pose still applies
        QCOMPARE(cat.drawRect().topLeft(), QPointF(10, 26));
        // Either sign of standing still is enough; advance(10) runs only if the wait is not
        // negative.
        QVERIFY(cat.secondsUntilNextFrame(0) < 0 || !cat.advance(10)); // does not animate

        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Back to idle before painting, so the shift and shrink of the sleep pose do not move the
        // pixels checked below.
        cat.setMotion("idle", 0);
        cat.advance(0);
        {
            // The block ends the painter before the image is read.
            QPainter p(&image);
            cat.paint(p);
        }
        // Rectangle 1 (body, 7,15 23x21 units) at x3: its inside is body grey.
        QCOMPARE(image.pixel(10 + 8 * 3, 20 + 33 * 3), qRgb(0xb8, 0xb8, 0xb8));
        // Unit (24, 21) starts at pixel (82, 83); the extra 1 moves to the middle of its 3 x 3
        // square, away from the edges.
        QCOMPARE(image.pixel(10 + 24 * 3 + 1, 20 + 21 * 3 + 1), qRgb(0x11, 0x18, 0x27)); // eye
        QCOMPARE(image.pixel(10 + 4 * 3 + 1, 20 + 36 * 3 + 1), qRgb(0x11, 0x18, 0x27));  // tail tip
        QCOMPARE(qAlpha(image.pixel(5, 5)), 0);
    }
};

QTEST_GUILESS_MAIN(TestSpriteTiming)
#include "tst_spritetiming.moc"
