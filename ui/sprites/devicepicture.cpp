/*
 * Draws through a cached image. The painter's offset is split into whole pixels, applied at each
 * blit, and a fraction that is baked into the image along with the scale. The image is remade when
 * scale, fraction or bounds differ, or after clear().
 */
#include "ui/sprites/devicepicture.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace nookling::ui {

void DevicePicture::paint(QPainter &painter, const QRectF &bounds, const Paint &paint,
                          const QRegion &exposed) {
    const QTransform world = painter.worldTransform();
    const QPaintDevice *device = painter.device();
    if (world.type() > QTransform::TxScale || !device || device->devicePixelRatioF() != 1.0) {
        paint(painter);
        return;
    }
    // floor() keeps the fraction from 0 up to 1 for negative offsets too: -0.25 gives -1 and 0.75.
    const qreal wx = std::floor(world.dx());
    const qreal wy = std::floor(world.dy());
    const qreal fx = world.dx() - wx;
    const qreal fy = world.dy() - wy;
    // Offsets that differ only by rounding (10.3 and 31.3) sample the same pixels.
    const auto same = [](qreal a, qreal b) { return std::abs(a - b) < 1e-6; };
    if (m_image.isNull() || m_sx != world.m11() || m_sy != world.m22() || !same(m_fx, fx) ||
        !same(m_fy, fy) || m_bounds != bounds) {
        const QTransform local(world.m11(), 0, 0, world.m22(), fx, fy);
        const QRect area = local.mapRect(bounds).toAlignedRect();
        // At least 1 x 1, since a null image would count as not made and be rebuilt at every
        // paint.
        m_image = QImage(area.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        m_image.fill(Qt::transparent);
        QPainter p(&m_image);
        // Hints, font, pen and brush are copied but not compared above, so a change in them shows
        // only once the image is remade.
        p.setRenderHints(painter.renderHints());
        p.setFont(painter.font());
        p.setPen(painter.pen());
        p.setBrush(painter.brush());
        p.setTransform(local * QTransform::fromTranslate(-area.left(), -area.top()));
        paint(p);
        p.end();
        m_sx = world.m11();
        m_sy = world.m22();
        m_fx = fx;
        m_fy = fy;
        m_bounds = bounds;
        m_origin = area.topLeft();
    }
    const auto blit = [&] {
        painter.save();
        painter.setWorldTransform(QTransform::fromTranslate(wx, wy));
        painter.drawImage(m_origin, m_image);
        painter.restore();
    };
    if (exposed.rectCount() <= 1) {
        blit();
        return;
    }
    for (const QRect &r : exposed) {
        painter.save();
        // The clip is set under the painter's own transform, before blit() replaces it, because
        // `exposed` is in the painter's coordinates.
        painter.setClipRect(r, Qt::IntersectClip);
        blit();
        painter.restore();
    }
}

void DevicePicture::clear() {
    m_image = QImage();
}

} // namespace nookling::ui
