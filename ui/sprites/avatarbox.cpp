#include "ui/sprites/avatarbox.h"

#include <QLineF>
#include <QMouseEvent>

namespace nookling::ui {

namespace {
// Window coordinates, worked out from the widget's own position (synthesised
// events do not always carry a scene position).
QPointF windowPos(const QWidget *w, const QMouseEvent *event) {
    return event->position() + QPointF(w->mapTo(w->window(), QPoint(0, 0)));
}
} // namespace

AvatarBox::AvatarBox(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("avatar"));
    setProperty("nooklingRegion", QStringLiteral("avatar"));
    setCursor(Qt::OpenHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    resize(kSize, kSize);
}

void AvatarBox::mousePressEvent(QMouseEvent *event) {
    m_pressPos = windowPos(this, event);
    if (m_handlers.onPointerDown)
        m_handlers.onPointerDown(windowPos(this, event));
    event->accept();
}

void AvatarBox::mouseMoveEvent(QMouseEvent *event) {
    if (m_handlers.onPointerMove)
        m_handlers.onPointerMove(windowPos(this, event));
    event->accept();
}

void AvatarBox::mouseReleaseEvent(QMouseEvent *event) {
    if (m_handlers.onPointerUp)
        m_handlers.onPointerUp(windowPos(this, event));
    event->accept();
    // A click needs the primary button released over the box (where the box
    // is now: it follows the cat while dragging).
    const std::optional<QPointF> press = std::exchange(m_pressPos, std::nullopt);
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (press && QLineF(*press, windowPos(this, event)).length() > kClickTolerancePx)
        return; // the gesture was a drag
    if (m_onClick)
        m_onClick();
}

} // namespace nookling::ui
