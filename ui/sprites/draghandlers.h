#pragma once

#include <QPointF>

#include <functional>

namespace nookling::ui {

// Pointer callbacks of a drag, positions in window (root widget) coordinates.
// The cat's box and the status bubble both hand their presses, moves and
// releases to the same handlers, so a press on either drags the cat.
struct DragHandlers {
    std::function<void(QPointF)> onPointerDown;
    std::function<void(QPointF)> onPointerMove;
    std::function<void(QPointF)> onPointerUp;
};

// A press and a release further apart than this (straight line, logical px)
// were a drag, not a click.
constexpr double kClickTolerancePx = 4.0;

} // namespace nookling::ui
