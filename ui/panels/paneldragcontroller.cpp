/*
 * Turns mouse drags on a handle into panel positions with event filters on the handle, on its
 * window and, during a drag, on the whole application. A press stores where the pointer and the
 * panel were; each move is clamped from that pair and announced by positionChanged(), and the
 * owner does the actual moving.
 */
#include "ui/panels/paneldragcontroller.h"

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWidget>

namespace nookling::ui::panels {

PanelDragController::PanelDragController(QPoint initialPosition, int width, int minVisibleHeight,
                                         QObject *parent)
    : QObject(parent), m_position(initialPosition), m_width(width),
      m_minVisibleHeight(minVisibleHeight) {}

void PanelDragController::attach(QWidget *handle) {
    m_handle = handle;
    handle->installEventFilter(this);
    watchWindow(handle->window());
}

void PanelDragController::watchWindow(QWidget *window) {
    // A handle without a parent is its own window and already has the filter; watching it here
    // would let a later change of window remove that filter.
    if (window == m_resizeWatched || window == m_handle)
        return;
    if (m_resizeWatched)
        m_resizeWatched->removeEventFilter(this);
    m_resizeWatched = window;
    if (window)
        window->installEventFilter(this);
}

void PanelDragController::keepInside(QSize windowSize) {
    // Where a drag that does not move would leave it: inside the new window.
    const QPoint next =
        clampPanelPosition(m_position, QPoint(), m_width, m_minVisibleHeight, windowSize);
    if (next == m_position)
        return;
    m_position = next;
    emit positionChanged(next);
}

bool PanelDragController::beginDrag(QMouseEvent *press, QWidget *handle) {
    if (press->button() != Qt::LeftButton)
        return false;
    press->accept(); // no focus change, no selection: the press belongs to the drag
    m_window = handle->window();
    // Moves are measured from the press, not from the last event, so a clamped move loses nothing
    // when the pointer comes back.
    m_pressGlobal = press->globalPosition();
    m_pressPosition = m_position;
    // Another press during a drag only renews the starting point.
    if (!m_dragging) {
        m_dragging = true;
        qApp->installEventFilter(this);
    }
    return true;
}

void PanelDragController::endDrag() {
    if (!m_dragging)
        return;
    m_dragging = false;
    qApp->removeEventFilter(this);
}

bool PanelDragController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_handle && event->type() == QEvent::MouseButtonPress)
        return beginDrag(static_cast<QMouseEvent *>(event), m_handle);
    // The window shrinks (a smaller monitor): the panel stays reachable.
    if (watched == m_resizeWatched && event->type() == QEvent::Resize) {
        keepInside(static_cast<QResizeEvent *>(event)->size());
        return false;
    }
    // The handle may have gained another top-level window since attach().
    if (watched == m_handle && event->type() == QEvent::Show)
        watchWindow(m_handle->window());
    if (!m_dragging)
        return false;
    // Several receivers may see one event on its way up; only widget events count once.
    if (!watched->isWidgetType())
        return false;
    if (event->type() == QEvent::MouseMove) {
        auto *move = static_cast<QMouseEvent *>(event);
        const QPointF shift = move->globalPosition() - m_pressGlobal;
        const QSize windowSize = m_window ? m_window->size() : QSize();
        // Pressed at (500, 300) with the panel at (100, 50), a pointer at (530, 290) asks for
        // (130, 40) before clamping.
        const QPoint next = clampPanelPosition(m_pressPosition, shift.toPoint(), m_width,
                                               m_minVisibleHeight, windowSize);
        if (next != m_position) {
            m_position = next;
            emit positionChanged(next);
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        endDrag();
    }
    // Moves and releases are passed on, so their receivers still see them.
    return false;
}

} // namespace nookling::ui::panels
