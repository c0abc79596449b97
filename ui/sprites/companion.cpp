/*
 * Turns a motion name and a clock into the frame and pose of the cat, then draws it. setMotion()
 * records the motion and its start, and advance() must follow for frame and pose to catch up.
 * drawRect() derives the cat's place from position and pose, and painting, rounding and coverage
 * build on it. Without an idle strip the same geometry scales a table of rectangles. Scaled frames
 * and coverage are cached on first use, keyed by strip pointer.
 */
#include "ui/sprites/companion.h"

#include "ui/sprites/spritelibrary.h"
#include "ui/sprites/spritetiming.h"

#include <QBitmap>
#include <QPainter>

#include <cmath>

namespace nookling::ui {

namespace {

struct FallbackRect {
    int x, y, w, h;
    QRgb colour;
};

// A still cat in sprite units, drawn in order (later over earlier).
constexpr FallbackRect kFallback[] = {
    {7, 15, 23, 21, 0xffb8b8b8}, {10, 10, 6, 7, 0xffb8b8b8}, {22, 10, 6, 7, 0xffb8b8b8},
    {8, 9, 3, 4, 0xff111827},    {27, 9, 3, 4, 0xff111827},  {6, 15, 2, 22, 0xff111827},
    {30, 16, 2, 18, 0xff111827}, {10, 36, 7, 3, 0xff111827}, {23, 36, 7, 3, 0xff111827},
    {13, 21, 6, 2, 0xff111827},  {24, 21, 6, 2, 0xff111827}, {23, 26, 5, 3, 0xfff3b8bf},
    {7, 22, 5, 2, 0xff858585},   {7, 28, 5, 2, 0xff858585},  {2, 20, 5, 16, 0xff858585},
    {1, 22, 2, 12, 0xff111827},  {4, 36, 5, 2, 0xff111827},
};

// The fallback reaches beyond the 32-unit frame (feet at y 36..39).
constexpr double kFallbackUnitsW = 32.0;
constexpr double kFallbackUnitsH = 39.0;

std::span<const double> durationsOf(const SpriteStrip *strip) {
    return strip ? std::span<const double>(strip->durations.constData(),
                                           size_t(strip->durations.size()))
                 : std::span<const double>();
}

} // namespace

// The strips are kept as plain pointers, so they must outlive this object. The working or sleep
// strip may be null: the pose still follows the motion while the last frame stays.
Companion::Companion(const SpriteLibrary *library) {
    if (library && library->ok()) {
        const SpriteStrip *idle = library->strip(QStringLiteral("idle"));
        // Sprites only when there is a first idle frame to show.
        if (idle && !idle->isEmpty()) {
            m_idle = idle;
            m_working = library->strip(QStringLiteral("working"));
            m_sleep = library->strip(QStringLiteral("sleep"));
            m_shown = m_idle;
        }
    }
}

void Companion::setPosition(QPointF pos) {
    m_base = pos;
}

bool Companion::setMotion(const QString &motion, double now) {
    if (motion == m_motion)
        return false;
    m_motion = motion;
    // The zero of the new loop: advance() counts frames from here.
    m_motionStart = now;
    m_sleepPose = false; // the pose is reset on every change of motion
    return true;
}

const SpriteStrip *Companion::stripFor(const QString &motion) const {
    if (motion == QLatin1String("idle"))
        return m_idle;
    if (motion == QLatin1String("working"))
        return m_working;
    if (motion == QLatin1String("sleep"))
        return m_sleep;
    return nullptr;
}

bool Companion::advance(double now) {
    const bool known = m_motion == QLatin1String("idle") || m_motion == QLatin1String("working") ||
                       m_motion == QLatin1String("sleep");
    if (!known)
        return false;
    const bool sleepPose = m_motion == QLatin1String("sleep");
    bool changed = sleepPose != m_sleepPose;
    m_sleepPose = sleepPose;
    const SpriteStrip *strip = stripFor(m_motion);
    if (strip && !strip->isEmpty()) {
        const int frame = shownFrameIndex(durationsOf(strip), now - m_motionStart, m_reducedMotion);
        // The strip counts too: frame 0 of idle and frame 0 of working share an index but belong
        // to different strips.
        changed = changed || frame != m_frame || strip != m_shown;
        m_frame = frame;
        m_shown = strip;
    }
    return changed;
}

double Companion::secondsUntilNextFrame(double now) const {
    const SpriteStrip *strip = stripFor(m_motion);
    if (!strip)
        return -1;
    return secondsUntilShownFrameChange(durationsOf(strip), now - m_motionStart, m_reducedMotion);
}

QRectF Companion::drawRect() const {
    // Awake a sprite is 32 * 3 = 96 px square; asleep it is 84.48 px, 6 px lower, with the left
    // edge unmoved.
    const double scale = kRootScale * (m_sleepPose ? kSleepScale : 1.0);
    const QPointF origin = m_base + QPointF(0, m_sleepPose ? kSleepOffsetY : 0.0);
    if (hasSprite())
        return QRectF(origin, QSizeF(kFrameUnits * scale, kFrameUnits * scale));
    return QRectF(origin, QSizeF(kFallbackUnitsW * scale, kFallbackUnitsH * scale));
}

// Edges are rounded, not the size, so the size can vary with position: asleep at dpr 1, x = 0
// spans 0 to 84 but x = 0.1 spans 0 to 85. The -1 is there because QRect's corner points are
// inclusive.
QRect Companion::deviceRect(qreal dpr) const {
    const QRectF r = drawRect();
    const int left = int(std::lround(r.left() * dpr));
    const int top = int(std::lround(r.top() * dpr));
    const int right = int(std::lround(r.right() * dpr));
    const int bottom = int(std::lround(r.bottom() * dpr));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void Companion::paint(QPainter &painter) const {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    // Work in device pixels so every edge lands on a whole pixel.
    painter.scale(1.0 / dpr, 1.0 / dpr);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // m_frame was worked out from the durations, so it is checked against the frame list here; out
    // of range, a cat with sprites draws nothing rather than the fallback.
    if (hasSprite() && m_shown && m_frame >= 0 && m_frame < m_shown->frames.size()) {
        const QRect target = deviceRect(dpr);
        // The cached frames share one size, so a change drops them together and old sizes do not
        // pile up.
        if (target.size() != m_scaledSize) {
            m_scaled.clear(); // another scale (asleep, or another screen)
            m_scaledSize = target.size();
        }
        // operator[] inserts a null image for a frame not seen yet, which marks it as still to be
        // scaled.
        QImage &frame = m_scaled[qMakePair(m_shown, m_frame)];
        if (frame.isNull()) {
            frame = QImage(target.size(), QImage::Format_ARGB32_Premultiplied);
            frame.fill(Qt::transparent);
            QPainter p(&frame);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(QRect(QPoint(), target.size()), m_shown->sheet, m_shown->frames[m_frame]);
        }
        painter.drawImage(target.topLeft(), frame);
    } else if (!hasSprite())
        paintFallback(painter, dpr);
    painter.restore();
}

void Companion::paintFallback(QPainter &painter, qreal dpr) const {
    const QRectF r = drawRect();
    const double unit = kRootScale * (m_sleepPose ? kSleepScale : 1.0);
    for (const FallbackRect &f : kFallback) {
        // Both edges are rounded from sprite units, so rectangles that touch stay touching: the
        // first one ends at 7 + 23 = 30 where another begins, and asleep at x = 0 both round 79.2
        // to 79.
        const int l = int(std::lround((r.left() + f.x * unit) * dpr));
        const int t = int(std::lround((r.top() + f.y * unit) * dpr));
        const int rr = int(std::lround((r.left() + (f.x + f.w) * unit) * dpr));
        const int b = int(std::lround((r.top() + (f.y + f.h) * unit) * dpr));
        painter.fillRect(QRect(QPoint(l, t), QPoint(rr - 1, b - 1)), QColor::fromRgb(f.colour));
    }
}

QRegion Companion::opaqueRegion() const {
    const QRectF r = drawRect();
    const double unit = kRootScale * (m_sleepPose ? kSleepScale : 1.0);
    // Rounds outward, so neighbours may overlap but leave no gap: asleep at x = 0, units 10 to 16
    // map to 26.4 to 42.24 and cover pixels 26 to 42.
    const auto toLogical = [&](const QRect &u) {
        return QRectF(r.left() + u.x() * unit, r.top() + u.y() * unit, u.width() * unit,
                      u.height() * unit)
            .toAlignedRect();
    };
    QRegion region;
    if (!hasSprite()) {
        for (const FallbackRect &f : kFallback)
            region += toLogical(QRect(f.x, f.y, f.w, f.h));
        return region;
    }
    if (!m_shown || m_frame < 0 || m_frame >= m_shown->frames.size())
        return region;
    // Coverage is kept in sprite units, so moving or changing pose needs no new mask; the first
    // call for a strip works out all its frames at once.
    QList<QRegion> &frames = m_coverage[m_shown];
    if (frames.isEmpty()) {
        for (const QRect &frame : m_shown->frames) {
            const QImage image = m_shown->sheet.copy(frame);
            frames.append(QRegion(QBitmap::fromImage(image.createAlphaMask())));
        }
    }
    for (const QRect &u : frames.at(m_frame))
        region += toLogical(u);
    return region;
}

} // namespace nookling::ui
