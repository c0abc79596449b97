/*
 * Turns pointer events into a cat position and announces it. A press records the grip, moves
 * recompute the place through the clamp helper, and a release ends the drag. All of them work on
 * m_pos, and posChanged fires just when that value differs from before.
 */
#include "ui/scene/avatardragcontroller.h"

namespace nookling::ui {

AvatarDragController::AvatarDragController(std::function<QSizeF()> windowSize, QSizeF avatarSize,
                                           QObject *parent)
    : QObject(parent), m_windowSize(std::move(windowSize)), m_avatarSize(avatarSize) {}

DragHandlers AvatarDragController::handlers() {
    return {[this](QPointF p) { pointerDown(p); }, [this](QPointF p) { pointerMove(p); },
            [this](QPointF p) { pointerUp(p); }};
}

void AvatarDragController::pointerDown(QPointF pointer) {
    // Pointer and m_pos must share one coordinate system: a press at (130, 120) on a cat at (100,
    // 100) gives (30, 20), which later moves pass to the clamp.
    m_offset = pointer - m_pos;
    if (!m_dragging) {
        m_dragging = true;
        emit draggingChanged(true);
    }
}

void AvatarDragController::pointerMove(QPointF pointer) {
    if (!m_dragging)
        return;
    const QPointF next = clampAvatarDrag(pointer, m_offset, m_windowSize(), m_avatarSize);
    if (next == m_pos)
        return;
    m_pos = next;
    emit posChanged(m_pos);
}

void AvatarDragController::keepInside(QRectF workArea) {
    const QPointF next = keepAvatarInside(m_pos, m_windowSize(), workArea, m_avatarSize);
    if (next == m_pos)
        return;
    m_pos = next;
    emit posChanged(m_pos);
}

void AvatarDragController::placeAt(QPointF pos) {
    // During a drag the next pointerMove would overwrite the new place.
    if (m_dragging || pos == m_pos)
        return;
    m_pos = pos;
    emit posChanged(m_pos);
}

void AvatarDragController::pointerUp(QPointF) {
    if (!m_dragging)
        return;
    m_dragging = false;
    emit draggingChanged(false);
}

} // namespace nookling::ui
