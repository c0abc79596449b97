/*
 * Paints rounded boxes and switches, and blends one box style into another over time. A style
 * change sets a target, and an eased animation from 0 to 1 mixes the starting style into it,
 * storing each blend as the style that paintEvent() draws. Sizes come from the target and the
 * painted look from the blend.
 */
#include "ui/panels/boxbutton.h"

#include "ui/panels/palette.h"

#include <QPainter>
#include <QPainterPath>

namespace nookling::ui::panels {

QColor mixColour(const QColor &from, const QColor &to, qreal t) {
    auto lerp = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return QColor::fromRgbF(
        float(lerp(from.redF(), to.redF())), float(lerp(from.greenF(), to.greenF())),
        float(lerp(from.blueF(), to.blueF())), float(lerp(from.alphaF(), to.alphaF())));
}

void paintSwitch(QPainter &p, const QRect &row, qreal progress, const QColor &onColour) {
    constexpr int knobSize = 14;
    // QRect::right() is the last pixel inside the rect, so the added 1 puts the track's right edge
    // on the row's edge.
    const QRectF track(row.right() + 1 - kSwitchTrackW,
                       row.center().y() + 0.5 - kSwitchTrackH / 2.0, kSwitchTrackW, kSwitchTrackH);
    p.setPen(Qt::NoPen);
    p.setBrush(mixColour(palette::kGrey300, onColour, progress));
    p.drawRoundedRect(track, kSwitchTrackH / 2.0, kSwitchTrackH / 2.0);
    // The knob keeps a 2 px margin at both ends: at progress 1 it spans 18 to 32 of the 34 px
    // track.
    const QRectF knob(track.left() + 2 + 16 * progress, track.top() + 2, knobSize, knobSize);
    // Shadow 0 1 3 rgba(0,0,0,0.25), approximated by two soft rings.
    p.setBrush(palette::kSwitchKnobShadowOuter);
    p.drawEllipse(knob.translated(0, 1).adjusted(-1, -1, 1, 1));
    p.setBrush(palette::kSwitchKnobShadowInner);
    p.drawEllipse(knob.translated(0, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

BoxStyle BoxStyle::mix(const BoxStyle &from, const BoxStyle &to, qreal t) {
    BoxStyle s;
    s.background = mixColour(from.background, to.background, t);
    s.border = mixColour(from.border, to.border, t);
    s.borderWidth = from.borderWidth + (to.borderWidth - from.borderWidth) * t;
    s.radius = from.radius + (to.radius - from.radius) * t;
    s.text = mixColour(from.text, to.text, t);
    return s;
}

QEasingCurve cssEase() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QFont pixelFont(int pixelSize, int weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    // The default of -1 leaves the font's own weight alone.
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    return font;
}

BoxButton::BoxButton(QWidget *parent) : QAbstractButton(parent) {
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(cssEase());
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_current = BoxStyle::mix(m_from, m_target, v.toReal());
        update();
    });
}

void BoxButton::setBoxStyle(const BoxStyle &style, int durationMs) {
    // Repeating the settled style does nothing, but repeating it during a transition restarts that
    // transition from the present blend with the full duration.
    if (style == m_target && m_animation.state() != QAbstractAnimation::Running &&
        m_current == style)
        return;
    m_animation.stop();
    m_target = style;
    // Before the first style is set there is no valid background to blend from, so the new style
    // applies at once.
    if (durationMs <= 0 || !m_current.background.isValid()) {
        m_current = style;
        update();
        return;
    }
    // Starting from what is on screen keeps an interrupted transition from jumping.
    m_from = m_current;
    m_animation.setDuration(durationMs);
    m_animation.start();
}

void BoxButton::setPadding(int vertical, int horizontal) {
    m_padV = vertical;
    m_padH = horizontal;
    updateGeometry();
}

QSize BoxButton::sizeHint() const {
    const QFontMetrics fm(font());
    // The target's border is used so that the hint doesn't drift while the width animates.
    const int bw = int(m_target.borderWidth);
    return QSize(fm.horizontalAdvance(text()) + 2 * (m_padH + bw), fm.height() + 2 * (m_padV + bw));
}

QRect BoxButton::contentRect() const {
    const int bw = int(m_target.borderWidth);
    return rect().adjusted(m_padH + bw, m_padV + bw, -m_padH - bw, -m_padV - bw);
}

void BoxButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal bw = m_current.borderWidth;
    // The pen is centred on its path, so the path is inset by half the border: width 1 and radius
    // 7 give a path radius of 6.5 and an outer corner of 7.
    const QRectF box = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    p.setPen(bw > 0 ? QPen(m_current.border, bw) : Qt::NoPen);
    p.setBrush(m_current.background);
    p.drawRoundedRect(box, m_current.radius - bw / 2, m_current.radius - bw / 2);
    p.setPen(m_current.text);
    paintContent(p, contentRect());
}

void BoxButton::paintContent(QPainter &painter, const QRect &rect) {
    painter.setFont(font());
    painter.drawText(rect, Qt::AlignCenter, text());
}

} // namespace nookling::ui::panels
