#include "ui/sprites/avatarcanvas.h"

#include "core/logcategories.h"
#include "ui/sprites/avatarbox.h"
#include "ui/sprites/spritelibrary.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace nookling::ui {

namespace {
const SpriteLibrary &libraryOrShared(const SpriteLibrary *library) {
    return library ? *library : SpriteLibrary::shared();
}
} // namespace

AvatarCanvas::AvatarCanvas(QWidget *parent, const SpriteLibrary *library, Scheduler *scheduler)
    : QWidget(parent), m_companion(&libraryOrShared(library)), m_scheduler(scheduler),
      // Started on the frame grid, so every step falls on it.
      m_frameTimer(*m_scheduler, TimerPrecision::Frame),
      m_startMs(frameGridStart(m_scheduler->monotonicMs())) {
    setObjectName(QStringLiteral("avatar-canvas"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    if (!libraryOrShared(library).ok())
        qCWarning(log::lcAvatar).noquote()
            << QStringLiteral("[AvatarCanvas] asset preload failed, continuing: ") +
                   libraryOrShared(library).error();

    m_box = new AvatarBox(parent);

    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    m_box->move(m_companion.position().toPoint());
    m_box->show();
    m_box->raise();
    m_companion.advance(now());
    scheduleNextFrame();
}

AvatarCanvas::~AvatarCanvas() {
    delete m_box.data();
}

double AvatarCanvas::now() const {
    return double(m_scheduler->monotonicMs() - m_startMs) / 1000.0;
}

void AvatarCanvas::setPosition(QPointF pos) {
    if (pos == m_companion.position())
        return;
    const QRect before = catRect();
    m_companion.setPosition(pos);
    m_box->move(QPoint(int(std::lround(pos.x())), int(std::lround(pos.y()))));
    drawingChanged(before);
}

void AvatarCanvas::setMotionState(const QString &motion) {
    const QRect before = catRect();
    // A new motion starts at the last grid point, with the other cats' steps.
    const double start = double(frameGridStart(qint64(std::floor(now() * 1000.0)))) / 1000.0;
    if (!m_companion.setMotion(motion, start))
        return;
    m_companion.advance(now());
    drawingChanged(before);
    scheduleNextFrame();
}

void AvatarCanvas::setReducedMotion(bool on) {
    if (m_companion.reducedMotion() == on)
        return;
    const QRect before = catRect();
    m_companion.setReducedMotion(on);
    m_companion.advance(now());
    drawingChanged(before);
    scheduleNextFrame();
}

void AvatarCanvas::setDragHandlers(DragHandlers handlers) {
    m_box->setDragHandlers(std::move(handlers));
}

void AvatarCanvas::setOnAvatarClick(std::function<void()> onClick) {
    m_box->setOnClick(std::move(onClick));
}

QRect AvatarCanvas::catRect() const {
    const qreal dpr = devicePixelRatioF();
    const QRect device = m_companion.deviceRect(dpr);
    return QRectF(device.x() / dpr, device.y() / dpr, device.width() / dpr, device.height() / dpr)
        .toAlignedRect();
}

void AvatarCanvas::tick() {
    const QRect before = catRect();
    if (m_companion.advance(now()))
        drawingChanged(before);
    scheduleNextFrame();
}

int AvatarCanvas::nextFrameDelayMs() const {
    if (!m_frameTimer.isActive())
        return -1;
    return int(std::max<qint64>(0, m_frameDueMs - m_scheduler->monotonicMs()));
}

void AvatarCanvas::scheduleNextFrame() {
    const double seconds = m_companion.secondsUntilNextFrame(now());
    if (seconds < 0 || !m_companion.hasSprite()) {
        m_frameTimer.stop();
        return;
    }
    // Round up so the timer never fires before the frame has changed.
    const qint64 delayMs = std::max(1, int(std::ceil(seconds * 1000.0 - 1e-6)));
    m_frameDueMs = m_scheduler->monotonicMs() + delayMs;
    m_frameTimer.start(delayMs, [this] { tick(); });
}

void AvatarCanvas::drawingChanged(const QRect &before) {
    const QRect after = catRect();
    // One pixel of margin covers rounding to whole device pixels.
    update(before.united(after).adjusted(-1, -1, 1, 1));
    emit frameChanged();
}

void AvatarCanvas::paintEvent(QPaintEvent *event) {
    ++m_paintCount;
    QPainter painter(this);
    // The canvas spans the window, so most repaints (a friend's step, a chat)
    // expose several rectangles. The frame is blitted only through a
    // rectangular clip; through a region Qt fills it span by span on its
    // thread pool. So each exposed rectangle that meets the cat gets a blit.
    const QRegion exposed = event->region();
    if (exposed.rectCount() <= 1) {
        m_companion.paint(painter);
        return;
    }
    const QRect cat = m_companion.drawRect().toAlignedRect();
    for (const QRect &r : exposed) {
        if (!r.intersects(cat))
            continue;
        painter.save();
        painter.setClipRect(r, Qt::IntersectClip);
        m_companion.paint(painter);
        painter.restore();
    }
}

bool AvatarCanvas::eventFilter(QObject *watched, QEvent *event) {
    // The surface follows the window's size; the cat stays where it is.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace nookling::ui
