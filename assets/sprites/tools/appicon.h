#pragma once

#include <QImage>
#include <QRect>
#include <QString>

namespace nookling::sprites {

// The square the icon shows: the frame's opaque pixels, centred, as small as
// they allow (clipped to the frame).
QRect iconSquare(const QImage &frame);

// The icon at size x size pixels. Pixel art stays crisp: the square grows by
// the largest whole factor that fits and is centred; only a size smaller than
// the square is scaled down smoothly.
QImage appIcon(const QImage &frame, int size);

// The square as SVG: one crisp-edged rect per run of equal pixels in a row.
QString appIconSvg(const QImage &frame);

} // namespace nookling::sprites
