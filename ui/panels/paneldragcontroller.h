#pragma once

#include "ui/panels/statusrules.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

class QMouseEvent;
class QWidget;

namespace nookling::ui::panels {

// Keeps a floating panel's position and moves it while its title is dragged.
// The position is placed once, at construction; reopening a panel makes a new
// controller. During a drag the controller listens to the whole application
// for moves and the next release, so the pointer may leave the title.
class PanelDragController : public QObject {
    Q_OBJECT
public:
    PanelDragController(QPoint initialPosition, int width,
                        int minVisibleHeight = kDefaultMinVisibleHeight, QObject *parent = nullptr);

    QPoint position() const { return m_position; }
    bool isDragging() const { return m_dragging; }

    // Makes presses on `handle` start a drag. The window's inner size is read
    // from `handle`'s top-level widget at every move.
    void attach(QWidget *handle);

    // Starts a drag from a press (primary button only). Returns whether the
    // press was taken; a taken press is accepted so nothing else handles it.
    bool beginDrag(QMouseEvent *press, QWidget *handle);
    // Moves the panel back inside a window of `windowSize`, as a drag would
    // clamp it (called by itself when the handle's window is resized).
    void keepInside(QSize windowSize);

signals:
    void positionChanged(QPoint position);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void endDrag();
    void watchWindow(QWidget *window);

    QPoint m_position;
    int m_width;
    int m_minVisibleHeight;
    bool m_dragging = false;
    QPointF m_pressGlobal;
    QPoint m_pressPosition;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_handle;
    QPointer<QWidget> m_resizeWatched;
};

} // namespace nookling::ui::panels
