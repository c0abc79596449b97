/*
 * Shows the avatar's status in a bubble and turns pointer events into drag calls or a click. A new
 * state becomes m_text and a new position becomes m_catPos; both lead to relayout, which sizes the
 * widget from the elided text and hangs it on the anchor. Painting goes through m_picture, which
 * has to be cleared when the text changes. Mouse events are converted to window coordinates and
 * forwarded to the handlers, and m_pressPoint links a press to its release.
 */
#include "ui/panels/statusbubble.h"

#include "ui/panels/boxbutton.h"
#include "ui/panels/emojitext.h"
#include "ui/panels/palette.h"
#include "ui/panels/statusrules.h"
#include "ui/sprites/softshadow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace nookling::ui::panels {

namespace {
constexpr int kMaxWidth = 200;
constexpr int kPadV = 5;
constexpr int kPadH = 9;
constexpr int kBorder = 1;
constexpr int kRadius = 8;
constexpr int kFontPx = 11;
constexpr qreal kLineHeight = 1.4;
constexpr int kTailWidth = 10;
constexpr int kTailHeight = 7;
const QColor kBackground(255, 255, 255, int(0.95 * 255 + 0.5));
const QColor kBorderColour(0, 0, 0, int(0.12 * 255 + 0.5));
const QColor kTextColour(0x11, 0x11, 0x11);

int lineBoxHeight() {
    // 11 px * 1.4 = 15.4, rounded to 15.
    return int(std::lround(kFontPx * kLineHeight));
}
} // namespace

StatusBubble::StatusBubble(QWidget *parent) : QWidget(parent) {
    setProperty("nooklingRegion", QStringLiteral("status-bubble"));
    setToolTip(QStringLiteral("Edit status"));
    // Tool tips then also appear while the window is inactive.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setCursor(Qt::OpenHandCursor);
    setFont(pixelFont(kFontPx));
    setFocusPolicy(Qt::NoFocus);
    setGraphicsEffect(new SoftShadowEffect(8, QPointF(0, 2), palette::kStatusBubbleShadow, this));
    // Gives the bubble a text and a size before the first real state arrives.
    setState(AvatarState{});
}

void StatusBubble::setPos(QPoint catPos) {
    m_catPos = catPos;
    relayout();
}

void StatusBubble::setState(const AvatarState &displayed) {
    const QString next = bubbleText(displayed);
    // An empty m_text never returns early, so the first call lays the bubble out even if the new
    // text is empty too.
    if (next == m_text && !m_text.isEmpty())
        return;
    m_text = next;
    // Two cut texts both give a 200 px box, so a change of size alone would not reveal that the
    // picture is stale.
    m_picture.clear();
    relayout();
    update();
}

void StatusBubble::setDragHandlers(PointerHandler onPointerDown, PointerHandler onPointerMove,
                                   PointerHandler onPointerUp) {
    m_onDown = std::move(onPointerDown);
    m_onMove = std::move(onPointerMove);
    m_onUp = std::move(onPointerUp);
}

void StatusBubble::setOnOpenEditor(std::function<void()> onOpenEditor) {
    m_onOpenEditor = std::move(onOpenEditor);
}

QString StatusBubble::shownText() const {
    // 200 - 2 * (9 + 1) leaves 180 px for the text.
    const int room = kMaxWidth - 2 * (kPadH + kBorder);
    return EmojiText(font()).elided(m_text, room);
}

QRect StatusBubble::boxRect() const {
    return QRect(0, 0, width(), height() - kTailHeight);
}

void StatusBubble::relayout() {
    // A cut text fills the whole 200 px, as an overflowing box would.
    const QString shown = shownText();
    const int textWidth = EmojiText(font()).width(shown);
    const int w =
        shown == m_text ? std::min(kMaxWidth, textWidth + 2 * (kPadH + kBorder)) : kMaxWidth;
    // 15 for the line, 2 * (5 + 1) for padding and border, 7 for the tail: 34 px.
    const int h = lineBoxHeight() + 2 * (kPadV + kBorder) + kTailHeight;
    const QPoint anchor = bubbleAnchor(m_catPos);
    // Bottom centre (the tail's tip) at the anchor.
    setGeometry(anchor.x() - w / 2, anchor.y() - h, w, h);
}

void StatusBubble::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Drawn once per text and size: the drop shadow asks for the bubble
    // again whenever the cat below it steps a frame.
    m_picture.paint(p, QRectF(rect()), [this](QPainter &q) { paintBubble(q); });
}

void StatusBubble::paintBubble(QPainter &p) const {
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-px pen on whole pixels, which keeps the border sharp and
    // inside the widget.
    const QRectF box = QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // Box and tail as one outline, so the border does not cross the tail's base.
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius - 0.5, kRadius - 0.5);
    const qreal cx = width() / 2.0;
    QPainterPath tail;
    // The tail starts 1 px inside the outline and is filled after the box, so it paints over the
    // border at its base.
    tail.moveTo(cx - kTailWidth / 2.0, box.bottom() - 1);
    tail.lineTo(cx + kTailWidth / 2.0, box.bottom() - 1);
    tail.lineTo(cx, height());
    tail.closeSubpath();

    p.setPen(QPen(kBorderColour, kBorder));
    p.setBrush(kBackground);
    p.drawPath(shape);
    p.setPen(Qt::NoPen);
    p.fillPath(tail, kBackground);

    p.setPen(kTextColour);
    const QString shown = shownText();
    const EmojiText drawer(font());
    const QFontMetricsF metrics(font());
    // Centres the font's height in the line box: a height of 13 in 15 adds 1 px, so the text's top
    // is at 7. Drawing needs the baseline, hence the ascent added below.
    const qreal top = kBorder + kPadV + (lineBoxHeight() - metrics.height()) / 2;
    const qreal left = (width() - drawer.width(shown)) / 2.0;
    drawer.draw(p, left, top + metrics.ascent(), shown);
}

// The pointer in the window's coordinates (the bubble itself moves during a drag).
static QPointF windowPoint(const QWidget *w, const QMouseEvent *event) {
    return w->mapTo(w->window(), event->position());
}

void StatusBubble::mousePressEvent(QMouseEvent *event) {
    // Any button drags the cat; only the primary one can end in a click.
    const QPointF at = windowPoint(this, event);
    // Recorded for any button and kept in window coordinates, so moving the bubble along with the
    // cat does not distort the distance measured on release.
    m_pressPoint = at;
    setCursor(Qt::ClosedHandCursor);
    if (m_onDown)
        m_onDown(at);
    event->accept();
}

void StatusBubble::mouseMoveEvent(QMouseEvent *event) {
    if (m_onMove)
        m_onMove(windowPoint(this, event));
    event->accept();
}

void StatusBubble::mouseReleaseEvent(QMouseEvent *event) {
    setCursor(Qt::OpenHandCursor);
    const QPointF release = windowPoint(this, event);
    // The drag is ended for any button, and before the editor may open.
    if (m_onUp)
        m_onUp(release);
    event->accept();
    // Reading the press point also clears it, so one press serves a single release.
    const std::optional<QPointF> press = std::exchange(m_pressPoint, std::nullopt);
    if (event->button() != Qt::LeftButton)
        return;
    if (press && !isClick(*press, release))
        return;
    if (m_onOpenEditor)
        m_onOpenEditor();
}

} // namespace nookling::ui::panels
