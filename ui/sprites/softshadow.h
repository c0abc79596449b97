#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QPointF>

namespace nookling::ui {

// The alpha of `source` spread by three box blurs of half-width `box`
// (close to a Gaussian), tinted with `color`; same size as `source`, whose
// edges the caller pads with at least 3 * box transparent pixels.
QImage softShadow(const QImage &source, int box, const QColor &color);

// How far a shadow of CSS blur radius `blur` reaches beyond what casts it
// (three box blurs of a third of it).
int shadowReach(qreal blur);

// The shadow a rounded box of `size` casts, as a CSS box-shadow draws it:
// `offset`, `blur`, `color`, nothing under the box itself. The image covers
// the box grown by the reach on every side; draw it at the box's top-left
// less the reach.
QImage boxShadow(QSize size, qreal radius, QPointF offset, qreal blur, const QColor &color);

// A drop shadow that keeps its blurred image while what casts it stays the
// same. QGraphicsDropShadowEffect blurs again at every repaint, also when
// the widget is only painted again because a neighbour changed (the cat
// under the status bubble steps several times a second).
class SoftShadowEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    SoftShadowEffect(qreal blurRadius, QPointF offset, const QColor &color,
                     QObject *parent = nullptr);

    QRectF boundingRectFor(const QRectF &rect) const override;
    // How many times the shadow was blurred: once per look of the source.
    int blurCount() const { return m_blurs; }

protected:
    void draw(QPainter *painter) override;

private:
    int box() const;

    qreal m_radius;
    QPointF m_offset;
    QColor m_color;
    QImage m_shadow;
    size_t m_sourceKey = 0;
    int m_blurs = 0;
};

} // namespace nookling::ui
