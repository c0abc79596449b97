#pragma once

#include "core/avatar/avatarstate.h"
#include "ui/sprites/devicepicture.h"

#include <QPoint>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

namespace nookling::ui::panels {

// The speech bubble above the user's cat: the expression's emoji and the
// status text on one line (cut with an ellipsis at 200 px), or "Zzz" while the
// cat sleeps. Presses, moves and releases go to the cat's drag, so dragging
// the bubble moves the cat; a click (release within 4 px of its press) opens
// the editor. Positions given to the drag callbacks are in window coordinates.
class StatusBubble : public QWidget {
    Q_OBJECT
public:
    using PointerHandler = std::function<void(QPointF)>;

    explicit StatusBubble(QWidget *parent = nullptr);

    // Top-left of the cat's box, in the parent's coordinates.
    void setPos(QPoint catPos);
    // The displayed record (the state with the editor's preview laid over it).
    void setState(const AvatarState &displayed);
    void setDragHandlers(PointerHandler onPointerDown, PointerHandler onPointerMove,
                         PointerHandler onPointerUp);
    void setOnOpenEditor(std::function<void()> onOpenEditor);

    QString text() const { return m_text; }
    // The text as drawn: elided to fit the 200-px box.
    QString shownText() const;
    // The box without the tail, in the widget's coordinates.
    QRect boxRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void paintBubble(QPainter &p) const;
    void relayout();

    QPoint m_catPos{100, 100};
    QString m_text;
    DevicePicture m_picture;
    PointerHandler m_onDown;
    PointerHandler m_onMove;
    PointerHandler m_onUp;
    std::function<void()> m_onOpenEditor;
    std::optional<QPointF> m_pressPoint;
};

} // namespace nookling::ui::panels
