/*
 * Shows one friend as a figure with a speech bubble above and a name below, and reports presses,
 * double clicks and context menu requests to the handlers. setMember() turns a record into cached
 * text measurements and a sprite; relayout() then fits the widget and its mask around all the
 * parts. Drawing code works in unscaled figure coordinates, and m_toWidget, set by relayout(),
 * leads from there to the widget. Painting and drawnRegion() share paintArea(), so the region is
 * computed from the same drawing that reaches the screen.
 */
#include "ui/friends/friendavatar.h"

#include "ui/friends/friendsprite.h"
#include "ui/panels/boxbutton.h"
#include "ui/panels/emojitext.h"
#include "ui/panels/palette.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace nookling::ui::friends {

namespace {
// The bubble, in the figure's own (unscaled) coordinates.
constexpr int kBubbleFontPx = 10;
constexpr int kBubbleLine = 12; // 10 px at line height 1.2
constexpr int kBubblePadV = 4;
constexpr int kBubblePadH = 6;
constexpr int kBubbleBorder = 1;
constexpr int kBubbleMinW = 58;
constexpr int kBubbleMaxW = 108;
constexpr int kBubbleRadius = 8;
// The bubble grows upwards from here: at 12 + 2 * (4 + 1) = 22 px high it spans -12 to 10, so part
// of it lies above the figure's own box.
constexpr int kBubbleBottom = 10; // below the figure's top
constexpr int kTailW = 8;
constexpr int kTailH = 6;
constexpr int kTailTop = -1;
// The cat (or the cross) sits in this box; the cat's canvas is wider.
const QRectF kFigureSlot(10, 34, 48, 72);
constexpr int kCrossBar = 26;
constexpr int kCrossThick = 3;
// The name's bottom edge lies this far below the figure's bottom.
constexpr int kNameFontPx = 9;
constexpr int kNameBelow = 16;
// Room for the bubble's and the name's shadows.
constexpr int kBubbleShadow = 6;
constexpr int kNameShadow = 3;
// The rows are spaced by what a figure draws below the row's top.
static_assert(FriendAvatar::kHeight + (kNameBelow + kNameShadow) * FriendAvatar::kScale <=
                  layout::kNamesBelow,
              "friend names reach below the room kept for them");

const QColor kBubbleFill(255, 255, 255, int(std::lround(0.94 * 255)));
const QColor kBubbleBorderColour(17, 24, 39, int(std::lround(0.12 * 255)));
const QColor kBubbleTextColour(0x4b, 0x55, 0x63);
const QColor kCrossColour(107, 114, 128, int(std::lround(0.65 * 255)));
const QColor kNameColour(255, 255, 255, int(std::lround(0.9 * 255)));

// The shadow's largest ring grows by 4 and sits 2 lower, so it reaches 4 px sideways and 6 px
// down. This rectangle allows 6 and 8, and relayout() and paintFigure() both rely on it to contain
// the whole bubble.
QRectF bubbleShadowRect(const QRectF &bubble) {
    return bubble.adjusted(-kBubbleShadow, -kBubbleShadow + 2, kBubbleShadow, kBubbleShadow + 2);
}

// Greyscale by luminance, as a "grayscale(1)" filter does; alpha untouched.
void toGreyscale(QImage &image) {
    // Reads raw 32-bit pixels, so the image must have a 32-bit format. Premultiplied colours work
    // too: the weights add up to 1, so the grey never exceeds the largest channel and stays within
    // alpha. Opaque pure red becomes 0.2126 * 255, rounded to 54.
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            const int l =
                int(std::lround(0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)));
            line[x] = qRgba(l, l, l, qAlpha(c));
        }
    }
}
} // namespace

// Pixels drawn at least half opaque: faded friends (offline ones at 52 %)
// still count, soft shadows do not (without a compositor they show black).
// Runs of such pixels, scan line by scan line, are already in the banded
// order QRegion keeps.
QRegion drawnPixels(const QImage &image) {
    QList<QRect> runs;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int x = 0;
        // Alphas 0, 200, 200, 50, 130 give two runs: x = 1 with width 2, and x = 4 with width 1. A
        // row that ends in faint pixels leaves x equal to start, and no empty run is added.
        while (x < image.width()) {
            while (x < image.width() && qAlpha(line[x]) < 128)
                ++x;
            const int start = x;
            while (x < image.width() && qAlpha(line[x]) >= 128)
                ++x;
            if (x > start)
                runs.append(QRect(start, y, x - start, 1));
        }
    }
    QRegion region;
    region.setRects(runs.constData(), int(runs.size()));
    return region;
}

FriendAvatar::FriendAvatar(FriendSpriteClock &clock, const SpriteLibrary &library,
                           const FriendHandlers &handlers, QWidget *parent)
    : QWidget(parent), m_clock(clock), m_library(library), m_handlers(handlers) {
    // Tooltips appear even while the window is inactive.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
}

// Defined here because destroying m_sprite needs the complete FriendSprite type.
FriendAvatar::~FriendAvatar() = default;

// Text is measured again only when it differs from the last one, so repeated updates of the same
// friend stay cheap. The measurements must be ready before relayout(), which sizes the widget from
// them.
void FriendAvatar::setMember(const FriendRecord &member, bool nudged) {
    m_member = member;
    m_flags = friendFlags(member);
    const QString bubble = friends::bubbleText(member, nudged);
    if (bubble != m_bubble) {
        m_bubble = bubble;
        measureBubble();
    }
    const QString name = member.value(QLatin1String("display_name")).toString();
    if (name != m_name) {
        m_name = name;
        m_nameText = QStaticText(name);
        m_nameText.setTextFormat(Qt::PlainText);
        m_namePicture.clear();
        m_nameWidth = QFontMetricsF(panels::pixelFont(kNameFontPx)).horizontalAdvance(m_name);
    }
    setToolTip(friendTooltip(member));
    // An offline friend has no sprite at all: paintFigure() draws a cross, spriteMotion() is empty
    // and spriteFrame() is -1. The sprite is made anew when the friend comes back.
    if (m_flags.offline) {
        m_sprite.reset();
    } else {
        // The callback asks for spriteRect() at each call, so it follows later layouts. One extra
        // pixel on each side takes in smoothed edges.
        if (!m_sprite)
            m_sprite = std::make_unique<FriendSprite>(
                m_clock, m_library, [this] { update(spriteRect().adjusted(-1, -1, 1, 1)); });
        const QJsonObject avatar = member.value(QLatin1String("avatar")).toObject();
        m_sprite->setState(m_flags.away, m_flags.working,
                           avatar.value(QLatin1String("body_id")).toString());
    }
    relayout();
    update();
}

// The point is the corner of the unscaled figure in the parent's coordinates, not of the widget,
// which also has to hold the bubble and the name.
void FriendAvatar::placeFigure(QPoint topLeft) {
    m_figureTopLeft = topLeft;
    relayout();
}

QString FriendAvatar::shownBubbleText() const {
    return m_shownBubble;
}

// Offline is tested first and so wins over away.
qreal FriendAvatar::figureOpacity() const {
    if (m_flags.offline)
        return 0.52;
    return m_flags.away ? 0.78 : 1.0;
}

QString FriendAvatar::spriteMotion() const {
    return m_sprite ? m_sprite->motion() : QString();
}

int FriendAvatar::spriteFrame() const {
    return m_sprite ? m_sprite->frameIndex() : -1;
}

QRectF FriendAvatar::bubbleRect() const {
    return m_bubbleBox;
}

void FriendAvatar::measureBubble() {
    // Measured once per text: shaping it again on every paint and layout
    // would cost more than drawing the figure.
    m_bubbleBox = {};
    m_bubblePicture.clear();
    m_shownBubble.clear();
    m_shownBubbleWidth = 0;
    if (m_bubble.isEmpty())
        return;
    const panels::EmojiText text(panels::pixelFont(kBubbleFontPx));
    // Padding and border add 14 px. A 40 px text would need 54 and gets the minimum of 58; a 200
    // px text is held at 108, which leaves 94 px for the elided text.
    const int w = std::clamp(text.width(m_bubble) + 2 * (kBubblePadH + kBubbleBorder), kBubbleMinW,
                             kBubbleMaxW);
    const int h = kBubbleLine + 2 * (kBubblePadV + kBubbleBorder);
    m_bubbleBox = QRectF(kWidth / 2.0 - w / 2.0, kBubbleBottom - h, w, h);
    m_shownBubble = text.elided(m_bubble, w - 2 * (kBubblePadH + kBubbleBorder));
    m_shownBubbleWidth = text.width(m_shownBubble);
}

QRectF FriendAvatar::nameRect() const {
    // Measured when the name changes: shaping it at every sprite frame was
    // most of a friend's repaint.
    static const qreal h = QFontMetricsF(panels::pixelFont(kNameFontPx)).height();
    const qreal w = m_nameWidth;
    // Centred on the figure and placed by its bottom edge, so a taller font grows upwards and
    // keeps the distance below the figure.
    return QRectF(kWidth / 2.0 - w / 2.0, kHeight + kNameBelow - h, w, h);
}

// Valid only after relayout() has set m_toWidget.
QRectF FriendAvatar::mapped(const QRectF &figureRect) const {
    return m_toWidget.mapRect(figureRect);
}

QRect FriendAvatar::figureRect() const {
    return mapped(QRectF(0, 0, kWidth, kHeight)).toAlignedRect();
}

QRect FriendAvatar::spriteRect() const {
    return mapped(
               QRectF(kFigureSlot.topLeft(), QSizeF(FriendSprite::kCanvas, FriendSprite::kCanvas)))
        .toAlignedRect();
}

void FriendAvatar::relayout() {
    // Scaled about the figure's bottom-left corner.
    QTransform scale;
    // Calls on a QTransform apply to points in reverse order: the bottom edge moves to zero, the
    // scale is applied, then the edge moves back. The point (0, kHeight) therefore stays put at
    // any scale.
    scale.translate(0, kHeight);
    scale.scale(kScale, kScale);
    scale.translate(0, -kHeight);

    QList<QRectF> parts{
        QRectF(0, 0, kWidth, kHeight),
        QRectF(kFigureSlot.topLeft(), QSizeF(FriendSprite::kCanvas, FriendSprite::kCanvas)),
        nameRect().adjusted(-kNameShadow, -kNameShadow, kNameShadow, kNameShadow)};
    if (!m_bubble.isEmpty())
        parts << bubbleShadowRect(bubbleRect());
    QRectF bounds;
    for (const QRectF &r : parts)
        bounds |= scale.mapRect(r);
    // Rounded outwards to whole pixels. The left and top are often negative, as the bubble starts
    // above the figure.
    const QRect outer = bounds.toAlignedRect();

    // Moves the outer box to the widget's origin, and setGeometry() moves the widget the opposite
    // way. With outer starting at (-20, -5), drawing shifts by (20, 5) and the widget by (-20,
    // -5), so the figure does not jump when its bubble or name changes size.
    m_toWidget = scale * QTransform::fromTranslate(-outer.left(), -outer.top());
    QRegion shape;
    for (const QRectF &r : parts)
        shape += m_toWidget.mapRect(r).toAlignedRect();
    setGeometry(QRect(m_figureTopLeft + outer.topLeft(), outer.size()));
    // The mask is the union of the parts, so clicks in the empty corners between them go to
    // whatever lies behind.
    setMask(shape);
}

void FriendAvatar::paintEvent(QPaintEvent *event) {
    ++m_paintCount;
    m_lastPaint = event->rect();
    QPainter p(this);
    paintArea(p, event->rect());
}

void FriendAvatar::paintArea(QPainter &p, const QRect &area) const {
    // A sprite frame repaints only the cat's square: the bubble and the name
    // (text shaping is most of a figure's cost) are left out when they lie
    // outside what is repainted.
    const QRectF exposed = m_toWidget.inverted().mapRect(QRectF(area));
    const qreal opacity = figureOpacity();
    if (opacity >= 1.0 && !m_flags.offline) {
        // Combined with the painter's own transform rather than replacing it.
        p.setTransform(m_toWidget, true);
        paintFigure(p, exposed);
        return;
    }
    // Faded (and grey) as one picture, so overlapping parts do not show through each other.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // The layer covers just the repainted area, at the device's resolution: 40 by 30 at a ratio of
    // 2 gives 80 by 60 pixels.
    QImage layer((QSizeF(area.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        // Widget coordinates, shifted so that the area's corner becomes the layer's origin. The
        // inner scope ends this painter before the pixels are read.
        lp.setTransform(m_toWidget * QTransform::fromTranslate(-area.left(), -area.top()));
        paintFigure(lp, exposed);
    }
    if (m_flags.offline)
        toGreyscale(layer);
    p.setOpacity(opacity);
    p.drawImage(area.topLeft(), layer);
}

// Lists what drawnRegion() depends on; a new input to the drawing that changes its outline belongs
// here too, or a stale region is returned. The separator keeps neighbouring fields apart, so "ab",
// "c" and "a", "bc" differ. The frame number is left out because the region covers all frames.
QString FriendAvatar::drawnKey() const {
    return QStringList{m_bubble,
                       m_name,
                       QString::number(figureOpacity()),
                       QString::number(int(m_flags.offline)),
                       spriteMotion(),
                       QString::number(width()),
                       QString::number(height()),
                       QString::number(m_toWidget.dx()),
                       QString::number(m_toWidget.dy())}
        .join(QChar(0x1f));
}

// Unites the solid pixels of every frame of the current motion, so the region holds still while
// the animation runs. The work is repeated only when the key changes.
QRegion FriendAvatar::drawnRegion() {
    const QString key = drawnKey();
    if (key == m_drawnKey)
        return m_drawn;
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    m_drawn = QRegion();
    // Without a sprite one pass is still needed for the cross, bubble and name.
    const int frames = std::max(1, m_sprite ? m_sprite->frameCount() : 0);
    for (int f = 0; f < frames; ++f) {
        image.fill(Qt::transparent);
        // Pins the frame that paintFigure() passes to the sprite; it is set back to -1 after the
        // loop, or normal painting would stay on the last frame.
        m_shownFrame = m_sprite ? f : -1;
        {
            QPainter p(&image);
            paintArea(p, rect());
        }
        m_drawn += drawnPixels(image);
    }
    m_shownFrame = -1;
    // An image is not clipped by the widget's mask, so that is done here. An empty mask means none
    // is set, and intersecting with it would erase everything.
    if (!mask().isEmpty())
        m_drawn &= mask();
    m_drawnKey = key;
    return m_drawn;
}

void FriendAvatar::paintFigure(QPainter &p, const QRectF &exposed) const {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    if (!m_bubble.isEmpty() && bubbleShadowRect(bubbleRect()).intersects(exposed)) {
        const QRectF bounds = bubbleShadowRect(bubbleRect()).adjusted(-1, -1, 1, 1);
        // The callback draws only what follows from the bubble's text and constants;
        // measureBubble() clears the picture when that text changes.
        m_bubblePicture.paint(p, bounds, [this](QPainter &q) {
            const QRectF box = bubbleRect();
            // A soft shadow below the box.
            q.setPen(Qt::NoPen);
            for (int i = 4; i >= 1; --i) {
                q.setBrush(palette::kFriendBubbleShadow);
                q.drawRoundedRect(box.translated(0, 2).adjusted(-i, -i, i, i), kBubbleRadius + i,
                                  kBubbleRadius + i);
            }
            q.setPen(QPen(kBubbleBorderColour, kBubbleBorder));
            q.setBrush(kBubbleFill);
            const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
            q.drawRoundedRect(inner, kBubbleRadius - 0.5, kBubbleRadius - 0.5);

            QPainterPath tail;
            tail.moveTo(kWidth / 2.0 - kTailW / 2.0, kTailTop);
            tail.lineTo(kWidth / 2.0 + kTailW / 2.0, kTailTop);
            tail.lineTo(kWidth / 2.0, kTailTop + kTailH);
            tail.closeSubpath();
            q.fillPath(tail, kBubbleFill);

            const QFont font = panels::pixelFont(kBubbleFontPx);
            const panels::EmojiText drawer(font);
            const QFontMetricsF metrics(font);
            // Centres the font's real height in the 12 px line: a height of 14 moves the text up
            // by 1. Adding the ascent then gives the baseline.
            const qreal top =
                box.top() + kBubbleBorder + kBubblePadV + (kBubbleLine - metrics.height()) / 2;
            q.setPen(kBubbleTextColour);
            drawer.draw(q, box.center().x() - m_shownBubbleWidth / 2.0, top + metrics.ascent(),
                        m_shownBubble);
        });
    }

    const QRectF canvas(kFigureSlot.topLeft(),
                        QSizeF(FriendSprite::kCanvas, FriendSprite::kCanvas));
    const bool catExposed = canvas.intersects(exposed);
    if (catExposed && m_flags.offline) {
        // Two 26 by 3 bars cross at the slot's centre, (34, 70). Saving and restoring makes the
        // second bar turn from upright axes instead of adding to the first turn.
        const QPointF c = kFigureSlot.center();
        p.setPen(Qt::NoPen);
        p.setBrush(kCrossColour);
        for (const qreal angle : {45.0, -45.0}) {
            p.save();
            p.translate(c);
            p.rotate(angle);
            p.drawRoundedRect(QRectF(-kCrossBar / 2.0, -kCrossThick / 2.0, kCrossBar, kCrossThick),
                              2, 2);
            p.restore();
        }
    } else if (catExposed && m_sprite) {
        m_sprite->paint(p, canvas, m_shownFrame);
    }

    const QRectF name = nameRect().adjusted(-kNameShadow, -kNameShadow, kNameShadow, kNameShadow);
    if (!m_name.isEmpty() && name.intersects(exposed)) {
        m_namePicture.paint(p, name.adjusted(-1, -1, 1, 1), [this](QPainter &q) {
            // Laid out once, drawn six times: a dark halo 1 px lower keeps the
            // white name readable on any desktop.
            q.setFont(panels::pixelFont(kNameFontPx));
            // Static text is placed by its top-left corner, so no ascent is added here, unlike in
            // the bubble. The halo reaches 1 px sideways and 2 px down, inside the 3 px of
            // kNameShadow.
            const QPointF at = nameRect().topLeft();
            q.setPen(palette::kFriendNameHaloOuter);
            for (const QPointF d : {QPointF(-1, 1), QPointF(1, 1), QPointF(0, 2), QPointF(0, 0)})
                q.drawStaticText(at + d, m_nameText);
            q.setPen(palette::kFriendNameHaloInner);
            q.drawStaticText(at + QPointF(0, 1), m_nameText);
            q.setPen(kNameColour);
            q.drawStaticText(at, m_nameText);
        });
    }
}

// Any button counts as a press, and accepting the event keeps it from passing on to the parent.
void FriendAvatar::mousePressEvent(QMouseEvent *event) {
    if (m_handlers.pressed)
        m_handlers.pressed();
    event->accept();
}

void FriendAvatar::mouseDoubleClickEvent(QMouseEvent *event) {
    // The second press of a double click is a press too.
    if (m_handlers.pressed)
        m_handlers.pressed();
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // A friend who cannot be chatted with still reports the press above, but no chat starts.
    if (canChat(m_member) && m_handlers.startDirectChat)
        m_handlers.startDirectChat(m_member);
}

void FriendAvatar::contextMenuEvent(QContextMenuEvent *event) {
    event->accept();
    // Hands over the position in screen coordinates together with the record last given to
    // setMember().
    if (m_handlers.openFriendMenu)
        m_handlers.openFriendMenu(event->globalPos(), m_member);
}

} // namespace nookling::ui::friends
