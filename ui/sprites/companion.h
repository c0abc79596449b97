#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QString>

class QPainter;

namespace nookling::ui {

class SpriteLibrary;
struct SpriteStrip;

// The user's cat as drawn: a 32 x 32 sprite scaled x3 whose top-left is the
// avatar position, playing the strip of the current motion. Asleep it lies
// 6 px lower and shrinks to 0.88 towards its top-left. Without sheets it is a
// still cat of rectangles that keeps the position and the sleep pose.
//
// Time is passed in (seconds on a monotonic clock) so the canvas can schedule
// one timer per frame change and tests can step through time.
class Companion {
public:
    static constexpr double kRootScale = 3.0;
    static constexpr double kFrameUnits = 32.0;
    static constexpr double kSleepOffsetY = 6.0;
    static constexpr double kSleepScale = 0.88;

    // `library` may be nullptr or failed: the fallback drawing is used then.
    explicit Companion(const SpriteLibrary *library);

    bool hasSprite() const { return m_idle != nullptr; }

    void setPosition(QPointF pos);
    QPointF position() const { return m_base; }

    // A different motion restarts the loop at frame 0 and resets the pose;
    // the same motion again changes nothing. Returns whether it changed.
    bool setMotion(const QString &motion, double now);
    const QString &motion() const { return m_motion; }
    // With reduced motion the cat holds the first frame of its motion; the
    // next advance() shows it.
    void setReducedMotion(bool on) { m_reducedMotion = on; }
    bool reducedMotion() const { return m_reducedMotion; }

    // Brings frame and pose up to `now`. Returns whether the drawing changed.
    // An unknown motion changes nothing (the cat stays on its last frame).
    bool advance(double now);

    int frameIndex() const { return m_frame; }
    bool isSleepPose() const { return m_sleepPose; }
    // Seconds until advance() would show another frame; negative when never.
    double secondsUntilNextFrame(double now) const;

    // Where the cat is drawn, in logical px, and in device px at `dpr`
    // (corners rounded to whole device pixels).
    QRectF drawRect() const;
    QRect deviceRect(qreal dpr) const;

    // Draws with nearest-neighbour sampling on whole device pixels.
    void paint(QPainter &painter) const;

    // The pixels the current frame actually covers (alpha > 0), in logical
    // px, rounded outward. The window's shape follows it when no compositor
    // runs, so the desktop shows between the cat's ears.
    QRegion opaqueRegion() const;

private:
    const SpriteStrip *stripFor(const QString &motion) const;
    void paintFallback(QPainter &painter, qreal dpr) const;

    const SpriteStrip *m_idle = nullptr;
    const SpriteStrip *m_working = nullptr;
    const SpriteStrip *m_sleep = nullptr;
    const SpriteStrip *m_shown = nullptr; // the strip of the frame on screen
    QString m_motion = QStringLiteral("idle");
    double m_motionStart = 0;
    QPointF m_base;
    int m_frame = 0;
    bool m_sleepPose = false;
    bool m_reducedMotion = false;
    // Per-frame coverage in sprite units, computed on first use.
    mutable QHash<const SpriteStrip *, QList<QRegion>> m_coverage;
    // Frames already scaled to the size on screen: a scaled drawImage goes
    // through Qt's span fillers and thread pool at every step, a blit does not.
    mutable QHash<QPair<const SpriteStrip *, int>, QImage> m_scaled;
    mutable QSize m_scaledSize;
};

} // namespace nookling::ui
