#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QRegion>

#include <functional>

class QPainter;

namespace nookling::ui {

// A drawing kept as an image in device pixels, so that painting it again is
// one plain blit. Qt's raster engine hands scaled images and antialiased
// shapes to its thread pool, waking two threads for a few hundred pixels; a
// blit at a whole-pixel offset stays on the calling thread.
//
// The image is made with the painter's own scale and sub-pixel offset, moved
// by whole pixels, so the blit gives the very pixels painting directly would
// on a transparent area. It is made again when the painter's scale or
// sub-pixel offset differ from the last time; a painter that rotates, shears
// or scales its device (high DPI) paints directly. The painter's opacity
// applies to the picture as a whole.
//
// A widget passes the region its paint event exposes: the raster engine
// blits only through a rectangular clip, and a region of several rectangles
// (two sprites stepping in one frame) would send the blit through its span
// fillers and thread pool again, so each rectangle is blitted on its own.
class DevicePicture {
public:
    using Paint = std::function<void(QPainter &)>;

    // Paints what `paint` draws (at most `bounds`, in the painter's coordinates);
    // `exposed`, in the same coordinates, is what needs painting (empty: all).
    void paint(QPainter &painter, const QRectF &bounds, const Paint &paint,
               const QRegion &exposed = QRegion());
    // Forgets the image: the next paint makes it again (the drawing changed).
    void clear();
    bool isEmpty() const { return m_image.isNull(); }
    const QImage &image() const { return m_image; }

private:
    QImage m_image;
    // What it was made for: the scale, the fractional part of the offset and the bounds.
    qreal m_sx = 0, m_sy = 0, m_fx = 0, m_fy = 0;
    QRectF m_bounds;
    QPoint m_origin; // the image's corner from the offset's whole part
};

} // namespace nookling::ui
