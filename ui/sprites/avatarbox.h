#pragma once

#include "ui/sprites/draghandlers.h"

#include <QWidget>

#include <optional>

namespace nookling::ui {

// The invisible 96 x 96 box over the cat that takes the pointer: presses,
// moves and releases go to the drag handlers (Qt's implicit grab keeps them
// coming outside the box); a release within 4 px of its press is a click.
// Marked as the "avatar" region for the click-through hit test.
class AvatarBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 96;

    explicit AvatarBox(QWidget *parent = nullptr);

    void setDragHandlers(DragHandlers handlers) { m_handlers = std::move(handlers); }
    void setOnClick(std::function<void()> onClick) { m_onClick = std::move(onClick); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    DragHandlers m_handlers;
    std::function<void()> m_onClick;
    std::optional<QPointF> m_pressPos;
};

} // namespace nookling::ui
