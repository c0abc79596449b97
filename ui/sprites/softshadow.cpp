/*
 * Makes blurred, tinted shadows from the alpha of an image. softShadow() does the work for both
 * users: boxShadow() draws a rounded box as the caster and cuts the box out of the result, while
 * SoftShadowEffect feeds it the rendered source and keeps the outcome until the pixels change.
 * Both take a third of the blur radius, at least 1, as the half-width of each of the three passes,
 * and leave a margin of three times that so the blur has room to fade out.
 */
#include "ui/sprites/softshadow.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nookling::ui {

namespace {

// One box blur of `half` pixels each side along a line of `n` values taken
// `stride` apart, in place; outside the line counts as transparent.
void boxLine(quint8 *line, int n, qsizetype stride, int half, std::vector<int> &scratch) {
    // The window sum needs the values from before the blur, and the loop below overwrites the line
    // as it goes, hence the copy.
    scratch.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        scratch[i] = line[i * stride];
    const int width = 2 * half + 1;
    // Starts as the window of pixel 0 without its right end, which the loop's first step adds.
    int sum = 0;
    for (int i = 0; i < std::min(half, n); ++i)
        sum += scratch[i];
    for (int i = 0; i < n; ++i) {
        if (i + half < n)
            sum += scratch[i + half];
        if (i - half - 1 >= 0)
            sum -= scratch[i - half - 1];
        // Dividing by the full width near the ends too is what makes the outside count as
        // transparent. Adding width / 2 rounds to nearest: with half 1, a lone 255 becomes 85, 85,
        // 85.
        line[i * stride] = quint8((sum + width / 2) / width);
    }
}

} // namespace

QImage softShadow(const QImage &source, int box, const QColor &color) {
    QImage alpha = source.convertToFormat(QImage::Format_Alpha8);
    const int w = alpha.width();
    const int h = alpha.height();
    if (box > 0) {
        std::vector<int> scratch;
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 0; y < h; ++y)
                boxLine(alpha.scanLine(y), w, 1, box, scratch);
            // Columns step by bytesPerLine(), not w, because scan lines are padded to a multiple
            // of four bytes.
            for (int x = 0; x < w; ++x)
                boxLine(alpha.bits() + x, h, alpha.bytesPerLine(), box, scratch);
        }
    }
    QImage out(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(0, 0, alpha);
    // SourceIn scales the fill by the alpha already there, so a translucent colour thins the
    // shadow further.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    p.end();
    return out;
}

int shadowReach(qreal blur) {
    // For example, blur 10 gives a third of 3 and a reach of 9; blur 0 still reaches 3.
    return 3 * std::max(1, int(std::lround(blur / 3)));
}

QImage boxShadow(QSize size, qreal radius, QPointF offset, qreal blur, const QColor &color) {
    const int reach = shadowReach(blur);
    QImage caster(size + QSize(2 * reach, 2 * reach), QImage::Format_ARGB32_Premultiplied);
    caster.fill(Qt::transparent);
    QPainter p(&caster);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(QPointF(reach, reach), QSizeF(size)), radius, radius);
    p.end();
    // The reach is a multiple of 3, so this division gives back the exact half-width.
    QImage shadow = softShadow(caster, reach / 3, color);
    // The box hides what lies under it, also where it is see-through.
    QPainter clear(&shadow);
    clear.setRenderHint(QPainter::Antialiasing);
    clear.setCompositionMode(QPainter::CompositionMode_Clear);
    clear.setPen(Qt::NoPen);
    clear.setBrush(Qt::black);
    // The caster was drawn without the offset, so the box is moved the opposite way: reach 9 and
    // offset (0, 2) clear from (9, 7).
    clear.drawRoundedRect(QRectF(QPointF(reach, reach) - offset, QSizeF(size)), radius, radius);
    return shadow;
}

SoftShadowEffect::SoftShadowEffect(qreal blurRadius, QPointF offset, const QColor &color,
                                   QObject *parent)
    : QGraphicsEffect(parent), m_radius(blurRadius), m_offset(offset), m_color(color) {}

int SoftShadowEffect::box() const {
    // Three passes reach 3 * box pixels: about the blur radius.
    return std::max(1, int(std::lround(m_radius / 3)));
}

QRectF SoftShadowEffect::boundingRectFor(const QRectF &rect) const {
    const qreal reach = 3 * box();
    // The union keeps the source's own area even when the offset carries the shadow away from it.
    return rect.united(rect.translated(m_offset).adjusted(-reach, -reach, reach, reach));
}

void SoftShadowEffect::draw(QPainter *painter) {
    QPoint at;
    // In device pixels, padded to the shadow's reach, as the stock effect does.
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &at, PadToEffectiveBoundingRect);
    if (pixmap.isNull())
        return;
    const QImage image = pixmap.toImage();
    // The width seeds the hash, so equal bytes laid out in another shape give another key.
    const size_t key =
        qHashBits(image.constBits(), size_t(image.sizeInBytes()), size_t(image.width()));
    if (m_shadow.isNull() || key != m_sourceKey || m_shadow.size() != image.size()) {
        QImage shifted(image.size(), QImage::Format_ARGB32_Premultiplied);
        shifted.fill(Qt::transparent);
        QPainter p(&shifted);
        // The offset goes into the cached image itself, so shadow and source can both be drawn at
        // the same point.
        p.drawImage(m_offset, image);
        p.end();
        m_shadow = softShadow(shifted, box(), m_color);
        m_sourceKey = key;
        ++m_blurs;
    }
    const QTransform restore = painter->worldTransform();
    // The point is in device coordinates, so the painter's transform must not apply to it a second
    // time.
    painter->setWorldTransform(QTransform());
    painter->drawImage(at, m_shadow);
    painter->drawPixmap(at, pixmap);
    painter->setWorldTransform(restore);
}

} // namespace nookling::ui
