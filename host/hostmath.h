#pragma once

#include "core/settings/monitorchoice.h"
#include "host/platform/platform.h"

#include <QJsonValue>
#include <QRect>

#include <cstdint>
#include <optional>

namespace nookling::host {

// The overlay's physical rectangle for a monitor: one monitor height tall,
// 15 px wider, its left 15 px off the monitor's left edge: at (-15, 0) on a
// monitor at the desktop's origin, and as far from the monitor's own corner
// on any other, so the monitor the user chose is the one covered.
platform::Rect overlayRectForMonitor(const platform::Rect &monitor);

// The desktop's own record (physical pixels) of a screen as Qt reports it:
// the monitor of the same name, else the one at the same top-left (Qt keeps a
// screen's native origin, but on Windows names it after the monitor's model
// rather than its display device). nullopt when neither is listed.
std::optional<platform::Rect> physicalMonitor(const MonitorEntry &screen,
                                              const std::vector<platform::Monitor> &monitors);

// Whether the overlay's geometry must be applied again: the rectangle wanted
// for the monitor now, or the scale, differs from what was last applied
// (nothing applied yet counts as different).
bool overlayGeometryStale(const std::optional<platform::Rect> &applied, double appliedScale,
                          const platform::Rect &monitor, double scale);

// A logical rectangle in physical pixels at `scale`, grown outwards to whole
// pixels so that no covered pixel is lost.
platform::Rect physicalRect(const QRect &logical, double scale);

// The `get_cursor_position` answer: the cursor relative to the window's outer
// top-left in logical px ([0, 0] when either position is unknown); the
// difference is taken in 32-bit signed arithmetic; a non-finite coordinate is
// null. `scale` falls back to 1.0 when unknown.
QJsonValue cursorRelativeToWindow(std::optional<platform::Point> cursor,
                                  std::optional<platform::Point> windowOrigin,
                                  std::optional<double> scale);

// Milliseconds since the last input, as an unsigned 32-bit difference, so a
// wrapped tick counter still gives the right duration.
std::uint32_t idleMilliseconds(const platform::InputTicks &ticks);

} // namespace nookling::host
