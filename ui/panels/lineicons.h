#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>

namespace nookling::ui::panels {

enum class LineIcon { EyeOpen, EyeClosed, Power };

// The strokes of a line icon on a 24×24 grid, each to be stroked on its own
// (where two cross, the crossing is darker) 2 units wide with round caps and
// joins.
QList<QPainterPath> lineIconStrokes(LineIcon icon);

// Appends a circular arc from the path's current point to `to` with radius
// `radius`, chosen as an SVG elliptical-arc command chooses it: `large` for
// the longer of the two arcs, `clockwise` for the one turning clockwise on
// screen. A radius too small to reach `to` grows until it does.
void arcTo(QPainterPath &path, QPointF to, qreal radius, bool large, bool clockwise);

} // namespace nookling::ui::panels
