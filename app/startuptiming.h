#pragma once

class QWidget;

namespace nookling::app {

// Logs "[startup] first cat drawn at <ms since the epoch>" once, when
// `canvas` is painted for the first time (read by the start-up benchmark).
void reportFirstPaint(QWidget *canvas);

} // namespace nookling::app
