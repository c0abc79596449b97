#include "ui/panels/lineicons.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nookling::ui::panels {

void arcTo(QPainterPath &path, QPointF to, qreal radius, bool large, bool clockwise) {
    const QPointF from = path.currentPosition();
    const QPointF half = (from - to) / 2;
    const qreal d2 = QPointF::dotProduct(half, half);
    if (d2 == 0)
        return;
    const qreal r = std::max(radius, std::sqrt(d2));
    // The centre lies on the chord's perpendicular bisector, on the side that
    // makes the arc the requested one of the four that join the two points.
    const qreal reach = std::sqrt(std::max<qreal>(0, (r * r - d2) / d2));
    const qreal side = large != clockwise ? 1 : -1;
    const QPointF centre = (from + to) / 2 + side * reach * QPointF(half.y(), -half.x());

    const qreal start = std::atan2(from.y() - centre.y(), from.x() - centre.x());
    qreal sweep = std::atan2(to.y() - centre.y(), to.x() - centre.x()) - start;
    if (clockwise && sweep < 0)
        sweep += 2 * std::numbers::pi;
    if (!clockwise && sweep > 0)
        sweep -= 2 * std::numbers::pi;
    // Cubic pieces of at most a quarter turn each, joined to the current point
    // without the zero-length line QPainterPath::arcTo() would add there (its
    // round cap shows at small sizes).
    const int pieces = std::max(1, int(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    const qreal step = sweep / pieces;
    const qreal k = 4.0 / 3.0 * std::tan(step / 4) * r;
    qreal a = start;
    for (int i = 0; i < pieces; ++i) {
        const qreal b = a + step;
        const QPointF p0 = centre + r * QPointF(std::cos(a), std::sin(a));
        const QPointF p3 = i + 1 == pieces ? to : centre + r * QPointF(std::cos(b), std::sin(b));
        path.cubicTo(p0 + k * QPointF(-std::sin(a), std::cos(a)),
                     p3 - k * QPointF(-std::sin(b), std::cos(b)), p3);
        a = b;
    }
}

namespace {

QPainterPath from(QPointF start) {
    return QPainterPath(start);
}

QPainterPath line(QPointF a, QPointF b) {
    QPainterPath p(a);
    p.lineTo(b);
    return p;
}

// The eye: two smooth curves meeting in points at the left and the right.
QList<QPainterPath> eyeOpen() {
    QPainterPath outline(QPointF(1, 12));
    outline.cubicTo(QPointF(1, 12), QPointF(5, 4), QPointF(12, 4));
    outline.cubicTo(QPointF(19, 4), QPointF(23, 12), QPointF(23, 12));
    outline.cubicTo(QPointF(23, 12), QPointF(19, 20), QPointF(12, 20));
    outline.cubicTo(QPointF(5, 20), QPointF(1, 12), QPointF(1, 12));
    outline.closeSubpath();
    QPainterPath pupil;
    pupil.addEllipse(QPointF(12, 12), 3, 3);
    return {outline, pupil};
}

// The eye struck through, its outline broken where the stroke crosses it.
QList<QPainterPath> eyeClosed() {
    QPainterPath lower = from(QPointF(17.94, 17.94));
    arcTo(lower, QPointF(12, 20), 10.07, false, true);
    lower.cubicTo(QPointF(5, 20), QPointF(1, 12), QPointF(1, 12));
    arcTo(lower, QPointF(6.06, 6.06), 18.45, false, true);
    QPainterPath upper = from(QPointF(9.9, 4.24));
    arcTo(upper, QPointF(12, 4), 9.12, false, true);
    upper.cubicTo(QPointF(19, 4), QPointF(23, 12), QPointF(23, 12));
    arcTo(upper, QPointF(20.84, 15.19), 18.5, false, true);
    QPainterPath pupil = from(QPointF(14.12, 14.12));
    arcTo(pupil, QPointF(9.88, 9.88), 3, true, true);
    return {lower, upper, pupil, line(QPointF(1, 1), QPointF(23, 23))};
}

// The power sign ("\u23FB" is missing from the common fonts).
QList<QPainterPath> power() {
    QPainterPath ring = from(QPointF(18.36, 6.64));
    arcTo(ring, QPointF(5.63, 6.64), 9, true, true);
    return {ring, line(QPointF(12, 2), QPointF(12, 12))};
}

} // namespace

QList<QPainterPath> lineIconStrokes(LineIcon icon) {
    switch (icon) {
    case LineIcon::EyeOpen:
        return eyeOpen();
    case LineIcon::EyeClosed:
        return eyeClosed();
    case LineIcon::Power:
        return power();
    }
    return {};
}

} // namespace nookling::ui::panels
