/*
 * Turns one sprite frame into an icon, as pixels or as SVG. Both forms start from iconSquare,
 * which finds the square around the visible pixels; appIcon scales that square onto a transparent
 * canvas, and appIconSvg writes it row by row as rectangles. A frame without visible pixels gives
 * an empty square, and so a blank icon or an SVG without rectangles.
 */
#include "appicon.h"

#include <QPainter>

namespace nookling::sprites {

QRect iconSquare(const QImage &frame) {
    QRect opaque;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (qAlpha(frame.pixel(x, y)) != 0)
                opaque |= QRect(x, y, 1, 1);
    if (opaque.isEmpty())
        return {};
    const int side = std::max(opaque.width(), opaque.height());
    QRect square(0, 0, side, side);
    // Centring can push the square over an edge. In a 32 x 32 frame, a 20 x 30 area at (0, 2)
    // gives side 30 and left -5, which the clamp moves to 0.
    square.moveCenter(opaque.center());
    // Keep the square inside the frame where it fits, so no row is cut.
    square.moveLeft(std::clamp(square.left(), 0, std::max(0, frame.width() - side)));
    square.moveTop(std::clamp(square.top(), 0, std::max(0, frame.height() - side)));
    return square;
}

QImage appIcon(const QImage &frame, int size) {
    const QRect square = iconSquare(frame);
    QImage icon(size, size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared before the early return and before
    // drawing.
    icon.fill(Qt::transparent);
    if (square.isEmpty() || size <= 0)
        return icon;
    const QImage art = frame.copy(square).convertToFormat(QImage::Format_ARGB32);
    // Whole-number division: size 64 with a 30 pixel square gives 2, so 60 pixels of art with a
    // margin of 2. Size 16 gives 0 and takes the smooth branch.
    const int factor = size / square.width();
    QImage scaled;
    if (factor >= 1) {
        scaled = art.scaled(square.width() * factor, square.height() * factor, Qt::KeepAspectRatio,
                            Qt::FastTransformation);
    } else {
        // Four times up first, so the smooth step averages whole pixels.
        scaled = art.scaled(art.width() * 4, art.height() * 4, Qt::KeepAspectRatio,
                            Qt::FastTransformation)
                     .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QPainter painter(&icon);
    painter.drawImage((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
    return icon;
}

QString appIconSvg(const QImage &frame) {
    const QRect square = iconSquare(frame);
    const int side = square.width();
    QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                                 "height=\"%1\" viewBox=\"0 0 %2 %2\" "
                                 "shape-rendering=\"crispEdges\">\n")
                      .arg(side * 8)
                      .arg(side);
    for (int y = 0; y < square.height(); ++y) {
        int x = 0;
        while (x < side) {
            const QRgb p = frame.pixel(square.left() + x, square.top() + y);
            int run = 1;
            // Runs compare colour and alpha together. A row "A A transparent B" gives two
            // rectangles, at x 0 with width 2 and at x 3 with width 1.
            while (x + run < side && frame.pixel(square.left() + x + run, square.top() + y) == p)
                ++run;
            if (qAlpha(p) != 0) {
                svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"1\" "
                                      "fill=\"#%4\"")
                           .arg(x)
                           .arg(y)
                           .arg(run)
                           .arg(p & 0xffffffu, 6, 16, QLatin1Char('0'));
                // Opaque runs leave the attribute out; alpha 128 is written as 0.502.
                if (qAlpha(p) != 255)
                    svg += QStringLiteral(" fill-opacity=\"%1\"").arg(qAlpha(p) / 255.0, 0, 'f', 3);
                svg += QStringLiteral("/>\n");
            }
            x += run;
        }
    }
    svg += QStringLiteral("</svg>\n");
    return svg;
}

} // namespace nookling::sprites
