#pragma once

#include "ui/scene/scenegeometry.h"
#include "ui/sprites/draghandlers.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>

namespace nookling::ui {

// Moves the user's cat by dragging. The cat's box and the bubble both use
// handlers(); a press on either starts the drag, moves are clamped to the
// window, the release ends it. Every scene starts with the cat at (100, 100)
// unless a remembered place is put back (CatPlaceKeeper).
class AvatarDragController : public QObject {
    Q_OBJECT
public:
    // `windowSize` gives the window's inner size at each move.
    explicit AvatarDragController(std::function<QSizeF()> windowSize,
                                  QSizeF avatarSize = QSizeF(kAvatarSize, kAvatarSize),
                                  QObject *parent = nullptr);

    QPointF pos() const { return m_pos; }
    bool isDragging() const { return m_dragging; }
    DragHandlers handlers();

    void pointerDown(QPointF pointer);
    void pointerMove(QPointF pointer);
    void pointerUp(QPointF pointer);
    // After the window changed size: a cat the change pushed out of the
    // window (read now) goes back inside, into `workArea` where it can (see
    // keepAvatarInside).
    void keepInside(QRectF workArea = QRectF());
    // Puts the cat at `pos` (not while a drag is under way).
    void placeAt(QPointF pos);

signals:
    void posChanged(QPointF pos);
    void draggingChanged(bool dragging);

private:
    std::function<QSizeF()> m_windowSize;
    QSizeF m_avatarSize;
    QPointF m_pos{100, 100};
    QPointF m_offset;
    bool m_dragging = false;
};

} // namespace nookling::ui
