#pragma once

#include "core/scheduler.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace nookling {
class HostBridge;
}

namespace nookling::ui {

// The name of the interactive region at `point` (root coordinates): the
// deepest visible widget there (QWidget::childAt, which honours masks and
// skips mouse-transparent widgets), then up its parents to the first one
// with a non-empty "nooklingRegion" property. The root itself is not
// examined; a point outside it hits nothing.
std::optional<QString> regionAt(const QWidget *root, QPointF point);

// Decides about thirty times a second whether the overlay takes the mouse
// (OFF) or lets it through (ON): polls the global cursor, hit-tests it
// against the widget tree and switches the window's input when the answer
// changes. Each poll is scheduled 33 ms after the previous one finished.
class ClickThroughController {
public:
    static constexpr int kPollMs = 33;
    enum class State { On, Off };

    // `isDragging` is read at every poll; while true the window keeps taking
    // the mouse so a drag that leaves every region is not cut off.
    // `scheduler` null: a real one of its own.
    ClickThroughController(HostBridge &host, QWidget *root, std::function<bool()> isDragging,
                           Scheduler *scheduler = nullptr);
    ~ClickThroughController();

    // Reads scale and origin once and schedules the first poll.
    void start();
    void stop();

    // One poll (the scheduler calls it; tests may too).
    void poll();

    std::optional<State> lastApplied() const { return m_lastApplied; }
    double scale() const { return m_scale; }
    QPointF origin() const { return m_origin; }

private:
    std::optional<QPointF> cursorInRoot();

    HostBridge &m_host;
    QPointer<QWidget> m_root;
    std::function<bool()> m_isDragging;
    SchedulerRef m_scheduler;
    SchedulerTimer m_pollTimer;
    bool m_alive = false;
    std::optional<State> m_lastApplied;
    double m_scale = 1.0;
    QPointF m_origin;
};

} // namespace nookling::ui
