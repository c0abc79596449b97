#pragma once

#include "core/scheduler.h"
#include "ui/sprites/avatarbox.h"
#include "ui/sprites/companion.h"
#include "ui/sprites/draghandlers.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace nookling::ui {

class SpriteLibrary;

// The user's cat. A drawing surface that fills its parent and takes no
// pointer input, plus the avatar box (AvatarBox) that does. The box is a
// sibling under the same parent, not a child: a widget transparent for mouse
// events hides its children from the pointer too.
//
// Repaints only the cat's rectangle, and only when the frame, position or
// pose changes: one timer is set for the next frame change (4 per second
// idle or working, 2 asleep), never a per-display-frame ticker.
class AvatarCanvas : public QWidget {
    Q_OBJECT
public:
    // `library` defaults to the sheets built into the program; a failed one
    // is logged and the still fallback cat is drawn. The animation runs on
    // `scheduler`'s clock (null: a real one of its own).
    explicit AvatarCanvas(QWidget *parent, const SpriteLibrary *library = nullptr,
                          Scheduler *scheduler = nullptr);
    ~AvatarCanvas() override;

    void setPosition(QPointF pos);
    QPointF position() const { return m_companion.position(); }
    void setMotionState(const QString &motion);
    // Cats hold still (the first frame of the motion) while this is on.
    void setReducedMotion(bool on);
    // The expression is shown by the bubble, not by the cat.
    void setExpression(const QString &expression) { m_expression = expression; }
    void setDragHandlers(DragHandlers handlers);
    void setOnAvatarClick(std::function<void()> onClick);

    AvatarBox *avatarBox() const { return m_box; }
    const Companion &companion() const { return m_companion; }
    // Where the cat is drawn, in parent coordinates (whole logical px, outward).
    QRect catRect() const;

    // Brings the animation up to the clock's time (the frame timer does this).
    void tick();
    int paintCount() const { return m_paintCount; }
    // Milliseconds until the frame timer fires, -1 when it is not running.
    int nextFrameDelayMs() const;

signals:
    // The cat shows another frame or pose (its opaque pixels changed).
    void frameChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    double now() const;
    void scheduleNextFrame();
    void drawingChanged(const QRect &before);

    Companion m_companion;
    QPointer<AvatarBox> m_box;
    SchedulerRef m_scheduler;
    SchedulerTimer m_frameTimer;
    qint64 m_startMs = 0;
    qint64 m_frameDueMs = 0;
    QString m_expression;
    int m_paintCount = 0;
};

} // namespace nookling::ui
