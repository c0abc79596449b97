#include "ui/friends/friendsprite.h"

#include "ui/friends/friendrules.h"
#include "ui/sprites/spritelibrary.h"

#include <QPainter>

#include <cmath>
#include <limits>

namespace nookling::ui::friends {

FriendSpriteClock::FriendSpriteClock(Scheduler &scheduler)
    : m_scheduler(scheduler), m_timer(scheduler, TimerPrecision::Frame) {}

FriendSpriteClock::~FriendSpriteClock() = default;

void FriendSpriteClock::add(FriendSprite *sprite) {
    m_sprites.append(sprite);
    schedule();
}

void FriendSpriteClock::remove(FriendSprite *sprite) {
    m_sprites.removeAll(sprite);
    schedule();
}

void FriendSpriteClock::tick() {
    const double now = nowSeconds();
    // A sprite's callback only asks for a repaint; it never adds or removes sprites.
    for (FriendSprite *sprite : std::as_const(m_sprites)) {
        if (sprite->refresh(now) && sprite->m_onFrameChanged)
            sprite->m_onFrameChanged();
    }
    schedule();
}

void FriendSpriteClock::setReducedMotion(bool on) {
    if (m_reducedMotion == on)
        return;
    m_reducedMotion = on;
    const qint64 nowMs = m_scheduler.monotonicMs();
    for (FriendSprite *sprite : std::as_const(m_sprites)) {
        // Held on frame 0, and moving again from the frame grid with the others.
        const int before = sprite->m_frame;
        sprite->m_frame = 0;
        sprite->m_accumulator = double(nowMs - frameGridStart(nowMs)) / 1000.0;
        sprite->m_lastRefresh = double(nowMs) / 1000.0;
        if (before != 0 && sprite->m_onFrameChanged)
            sprite->m_onFrameChanged();
    }
    schedule();
}

void FriendSpriteClock::schedule() {
    double next = std::numeric_limits<double>::infinity();
    const double now = nowSeconds();
    for (const FriendSprite *sprite : std::as_const(m_sprites)) {
        const double wait = sprite->secondsUntilStep();
        if (wait >= 0)
            next = std::min(next, wait - (now - sprite->m_lastRefresh));
    }
    if (!std::isfinite(next)) {
        m_timer.stop();
        return;
    }
    const auto delayMs = std::max<qint64>(1, qint64(std::ceil(next * 1000.0 - 1e-6)));
    m_timer.start(delayMs, [this] { tick(); });
}

FriendSprite::FriendSprite(FriendSpriteClock &clock, const SpriteLibrary &library,
                           std::function<void()> onFrameChanged)
    : m_clock(clock), m_library(library), m_onFrameChanged(std::move(onFrameChanged)) {}

FriendSprite::~FriendSprite() {
    m_clock.remove(this);
}

void FriendSprite::setState(bool away, bool working, const QString &bodyId) {
    Q_UNUSED(bodyId); // every body uses the default sheets
    const QString motion = spriteMotion(away, working);
    if (motion == m_motion)
        return;
    const bool first = m_motion.isEmpty();
    m_motion = motion;
    m_strip = m_library.strip(motion);
    if (m_strip && m_strip->isEmpty())
        m_strip = nullptr;
    // The first refresh of a motion shows frame 0 without stepping. The
    // motion counts from the last frame-grid point, so its steps fall on the
    // grid with every other cat's.
    m_frame = 0;
    const qint64 nowMs = m_clock.nowMs();
    m_accumulator = double(nowMs - frameGridStart(nowMs)) / 1000.0;
    m_lastRefresh = double(nowMs) / 1000.0;
    if (first)
        m_clock.add(this);
    else
        m_clock.schedule();
    if (m_onFrameChanged)
        m_onFrameChanged();
}

bool FriendSprite::refresh(double now) {
    if (!m_strip || m_clock.m_reducedMotion)
        return false;
    m_accumulator += std::max(0.0, now - m_lastRefresh);
    m_lastRefresh = now;
    const int before = m_frame;
    const auto count = int(m_strip->durations.size());
    // A loop of zero length never steps (it would spin here forever).
    double loop = 0;
    for (double d : m_strip->durations)
        loop += d;
    if (loop <= 0)
        return false;
    // A hair of tolerance: the elapsed times are sums of rounded seconds,
    // and a step that lands a hair short would wait a whole frame more.
    while (m_accumulator + 1e-6 >= m_strip->durations[m_frame]) {
        m_accumulator -= m_strip->durations[m_frame];
        m_frame = (m_frame + 1) % count;
    }
    return m_frame != before;
}

double FriendSprite::secondsUntilStep() const {
    if (!m_strip || m_strip->frames.size() < 2 || m_clock.m_reducedMotion)
        return -1;
    return std::max(0.0, m_strip->durations[m_frame] - m_accumulator);
}

int FriendSprite::frameCount() const {
    return m_strip ? int(m_strip->frames.size()) : 0;
}

void FriendSprite::paint(QPainter &painter, const QRectF &target, int shown) const {
    const int frame = shown >= 0 ? shown : m_frame;
    if (!m_strip || frame >= m_strip->frames.size())
        return;
    const SpriteStrip *strip = m_strip;
    m_clock.framePicture(strip, frame).paint(painter, target, [&](QPainter &p) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(target, strip->sheet, strip->frames[frame]);
    });
}

} // namespace nookling::ui::friends
