/*
 * Draws and drives the controls for choosing a number of minutes: a slider, a row of labelled
 * ticks and a pill showing the value as text. The slider's painting and mouse handling go through
 * one pair of mappings between value and thumb centre, so the thumb follows the pointer to the
 * nearest minute. The three are not connected to one another here: the tick row emits the minutes
 * clicked and is told the current value, so their owner has to keep them in step.
 */
#include "ui/panels/afkslider.h"

#include "ui/panels/boxbutton.h"
#include "ui/panels/palette.h"
#include "ui/panels/settingsrules.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace nookling::ui::panels {

namespace {
constexpr int kThumb = 16;
constexpr int kTrackHeight = 4;
constexpr int kSliderHeight = 20;
constexpr int kDot = 7;
constexpr int kTickGap = 4;
constexpr int kTickFontPx = 9;
constexpr int kTickRowHeight = 28;
constexpr int kFadeMs = 120;
} // namespace

// --- AfkSlider --------------------------------------------------------------------

AfkSlider::AfkSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) {
    setRange(kAfkMinMinutes, kAfkMaxMinutes);
    setSingleStep(1);
    setPageStep(3); // a tenth of the range, like a web range input
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kSliderHeight);
}

QSize AfkSlider::sizeHint() const {
    return QSize(160, kSliderHeight);
}

QSize AfkSlider::minimumSizeHint() const {
    // Two thumb widths leave the thumb's centre 32 - 16 = 16 pixels of travel.
    return QSize(2 * kThumb, kSliderHeight);
}

// The centre stays half a thumb inside either edge, so the thumb is not cut off. At width 176 the
// span is 160, and a value halfway through the range lands at 8 + 0.5 × 160 = 88. The max() avoids
// dividing by zero when the range is a single value.
int AfkSlider::positionOf(int v) const {
    const qreal span = width() - kThumb;
    const qreal share = qreal(v - minimum()) / qreal(std::max(1, maximum() - minimum()));
    return int(std::lround(kThumb / 2.0 + share * span));
}

// The inverse of positionOf(), rounded to a whole minute: at width 176, x = 48 gives (48 - 8) /
// 160 = 0.25, a quarter of the range. The clamp matters while dragging, when the pointer can leave
// the widget; the result then stays at the nearer end.
int AfkSlider::valueAt(qreal x) const {
    const qreal span = std::max<qreal>(1, width() - kThumb);
    const qreal share = std::clamp((x - kThumb / 2.0) / span, 0.0, 1.0);
    return minimum() + int(std::lround(share * (maximum() - minimum())));
}

void AfkSlider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal cy = height() / 2.0;
    const qreal thumbX = positionOf(value());
    // Reaches 2 pixels past the thumb centre's extremes: at width 176 the track runs from 6 to
    // 170.
    const QRectF track(kThumb / 2.0 - 2, cy - kTrackHeight / 2.0, width() - kThumb + 4,
                       kTrackHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::kGrey200);
    p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    p.setBrush(palette::kEmerald500);
    p.drawRoundedRect(QRectF(track.left(), track.top(), thumbX - track.left(), kTrackHeight),
                      kTrackHeight / 2.0, kTrackHeight / 2.0);
    // Painted before the thumb, which covers its middle, so a translucent ring 3 pixels wide
    // remains.
    if (hasFocus()) {
        p.setBrush(QColor(palette::kEmerald500.red(), palette::kEmerald500.green(),
                          palette::kEmerald500.blue(), 60));
        p.drawEllipse(QPointF(thumbX, cy), kThumb / 2.0 + 3, kThumb / 2.0 + 3);
    }
    p.setBrush(m_pressed ? palette::kEmerald500.darker(115) : palette::kEmerald500);
    p.drawEllipse(QPointF(thumbX, cy), kThumb / 2.0, kThumb / 2.0);
}

// Takes the place of QSlider's own handling: a press anywhere on the slider moves the thumb there
// at once, and a drag goes on from that point.
void AfkSlider::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    // Comes before the value, so listeners to valueChanged() already find isSliderDown() true.
    setSliderDown(true);
    setValue(valueAt(event->position().x()));
    // The pressed thumb is darker even if the value stays the same, in which case setValue()
    // causes no repaint.
    update();
    event->accept();
}

void AfkSlider::mouseMoveEvent(QMouseEvent *event) {
    if (!m_pressed) {
        event->ignore();
        return;
    }
    setValue(valueAt(event->position().x()));
    event->accept();
}

void AfkSlider::mouseReleaseEvent(QMouseEvent *event) {
    // Letting go of another button during a drag does not end it.
    if (!m_pressed || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = false;
    setSliderDown(false);
    update();
    event->accept();
}

// --- AfkTickMark ------------------------------------------------------------------

AfkTickMark::AfkTickMark(int minutes, QWidget *parent)
    : QAbstractButton(parent), m_minutes(minutes) {
    setText(QStringLiteral("%1m").arg(minutes));
    setAccessibleName(QStringLiteral("%1 min").arg(minutes));
    setFont(pixelFont(kTickFontPx));
    setCursor(Qt::PointingHandCursor);
    // A click on a mark leaves the keyboard focus where it was, and marks are not tab stops.
    setFocusPolicy(Qt::NoFocus);
    m_fade.setDuration(kFadeMs);
    m_fade.setEasingCurve(cssEase());
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toReal();
        update();
    });
}

void AfkTickMark::setCurrent(bool current) {
    if (current == m_current)
        return;
    m_current = current;
    // The weight switches at once; only the colours fade.
    setFont(pixelFont(kTickFontPx, current ? 600 : 400));
    m_fade.stop();
    if (!isVisible()) { // the state the panel opens with shows at once
        m_progress = current ? 1.0 : 0.0;
        update();
        return;
    }
    // Starts from the colour now shown: a fade turned back at 0.4 runs from 0.4 to 0 without a
    // jump.
    m_fade.setStartValue(m_progress);
    m_fade.setEndValue(current ? 1.0 : 0.0);
    m_fade.start();
}

QSize AfkTickMark::sizeHint() const {
    // Wide enough for the bold label, so the tick does not shift when picked.
    const QFontMetrics bold(pixelFont(kTickFontPx, 600));
    const int w = std::max(kDot, bold.horizontalAdvance(text()));
    // The dot and gap take 7 + 4 = 11 pixels, the same offset at which paintEvent() starts the
    // label.
    return QSize(w, kDot + kTickGap + bold.height());
}

void AfkTickMark::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(mixColour(palette::kGrey300, palette::kEmerald500, m_progress));
    p.drawEllipse(QRectF((width() - kDot) / 2.0, 0, kDot, kDot));
    p.setPen(mixColour(palette::kGrey400, palette::kEmerald700, m_progress));
    p.setFont(font());
    p.drawText(QRect(0, kDot + kTickGap, width(), height() - kDot - kTickGap),
               Qt::AlignHCenter | Qt::AlignTop, text());
}

// --- AfkTickRow -------------------------------------------------------------------

AfkTickRow::AfkTickRow(QWidget *parent) : QWidget(parent) {
    setFixedHeight(kTickRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (int minutes : kAfkTickMinutes) {
        auto *tick = new AfkTickMark(minutes, this);
        connect(tick, &QAbstractButton::clicked, this,
                [this, minutes] { emit tickClicked(minutes); });
        m_ticks << tick;
    }
    placeTicks();
}

void AfkTickRow::setValue(int minutes) {
    // A value between two ticks matches none of them, and then no mark is highlighted.
    for (AfkTickMark *tick : std::as_const(m_ticks))
        tick->setCurrent(tick->minutes() == minutes);
}

QSize AfkTickRow::sizeHint() const {
    return QSize(160, kTickRowHeight);
}

QSize AfkTickRow::minimumSizeHint() const {
    return QSize(0, kTickRowHeight);
}

void AfkTickRow::resizeEvent(QResizeEvent *) {
    placeTicks();
}

// Needed again on every resize, because a mark's left edge is worked out from the row's width.
void AfkTickRow::placeTicks() {
    for (AfkTickMark *tick : std::as_const(m_ticks)) {
        const QSize size = tick->sizeHint();
        const double left = tickLeft(tick->minutes(), width(), size.width());
        tick->setGeometry(int(std::lround(left)), 0, size.width(), size.height());
    }
}

// --- MinutesPill ------------------------------------------------------------------

MinutesPill::MinutesPill(QWidget *parent) : QWidget(parent) {
    setFont(pixelFont(11, 700));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinutes(kAfkMinMinutes);
}

void MinutesPill::setMinutes(int minutes) {
    m_text = QStringLiteral("%1 min").arg(minutes);
    setAccessibleName(m_text);
    // The size policy is fixed to the hint, and the hint follows the text: going from 9 to 10
    // minutes needs a wider pill.
    updateGeometry();
    update();
}

QSize MinutesPill::sizeHint() const {
    // Padding 2 × 8 inside a 1-px border.
    const QFontMetrics fm(font());
    // With the border that is 9 pixels a side across and 3 down, so a text of 30 by 14 makes a
    // pill of 48 by 20.
    return QSize(fm.horizontalAdvance(m_text) + 2 * 9, fm.height() + 2 * 3);
}

void MinutesPill::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1-pixel pen is centred on the outline; the half-pixel inset puts it on whole pixels inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(palette::kGreen200, 1));
    p.setBrush(palette::kEmerald50);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(palette::kEmerald700);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace nookling::ui::panels
