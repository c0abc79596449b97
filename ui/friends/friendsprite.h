#pragma once

#include "core/scheduler.h"
#include "ui/sprites/devicepicture.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace nookling::ui {
class SpriteLibrary;
struct SpriteStrip;
} // namespace nookling::ui

namespace nookling::ui::friends {

class FriendSprite;

// The one timer that animates every friend's cat. It wakes only when some
// sprite is due to show its next frame (never per display refresh), lets each
// sprite add the elapsed time to its own accumulator, and sleeps again until
// the next due step.
class FriendSpriteClock {
public:
    explicit FriendSpriteClock(Scheduler &scheduler);
    ~FriendSpriteClock();
    FriendSpriteClock(const FriendSpriteClock &) = delete;
    FriendSpriteClock &operator=(const FriendSpriteClock &) = delete;

    double nowSeconds() const { return double(m_scheduler.monotonicMs()) / 1000.0; }
    qint64 nowMs() const { return m_scheduler.monotonicMs(); }
    // Brings every sprite up to now and sets the timer for the next step.
    void tick();
    bool isRunning() const { return m_timer.isActive(); }
    // While on, every cat holds the first frame of its motion and the timer sleeps.
    void setReducedMotion(bool on);
    bool reducedMotion() const { return m_reducedMotion; }
    // Every cat is drawn at the same scale: each frame is scaled once, for all of them.
    DevicePicture &framePicture(const SpriteStrip *strip, int frame) {
        return m_frames[{strip, frame}];
    }

private:
    friend class FriendSprite;
    void add(FriendSprite *sprite);
    void remove(FriendSprite *sprite);
    void schedule();

    Scheduler &m_scheduler;
    SchedulerTimer m_timer;
    QList<FriendSprite *> m_sprites;
    QHash<QPair<const SpriteStrip *, int>, DevicePicture> m_frames;
    bool m_reducedMotion = false;
};

// A friend's cat: one 32 px frame drawn at twice its size on a 64 px square,
// without smoothing. Sleeps when away, works when working, idles otherwise;
// every body uses the default sheets. Each frame is held for its duration x
// the motion's playback factor, counted by an accumulator of elapsed time.
class FriendSprite {
public:
    static constexpr int kCanvas = 64;

    // `onFrameChanged` runs when another frame should be drawn.
    FriendSprite(FriendSpriteClock &clock, const SpriteLibrary &library,
                 std::function<void()> onFrameChanged);
    ~FriendSprite();
    FriendSprite(const FriendSprite &) = delete;
    FriendSprite &operator=(const FriendSprite &) = delete;

    // Another motion restarts the loop at frame 0.
    void setState(bool away, bool working, const QString &bodyId);
    const QString &motion() const { return m_motion; }
    int frameIndex() const { return m_frame; }
    // The frames of the current motion (0 without a sheet).
    int frameCount() const;

    // Draws the current frame (or `frame`, when not negative) into `target`
    // (kCanvas square); nothing when the sheet is missing.
    void paint(QPainter &painter, const QRectF &target, int frame = -1) const;

private:
    friend class FriendSpriteClock;
    // Adds the time since the last refresh and steps past every hold time it
    // covers. Returns whether the frame changed.
    bool refresh(double now);
    // Seconds until the next step; negative when the loop never changes.
    double secondsUntilStep() const;

    FriendSpriteClock &m_clock;
    const SpriteLibrary &m_library;
    std::function<void()> m_onFrameChanged;
    const SpriteStrip *m_strip = nullptr;
    QString m_motion;
    int m_frame = 0;
    double m_accumulator = 0;
    double m_lastRefresh = 0;
};

} // namespace nookling::ui::friends
