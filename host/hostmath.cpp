/*
 * Plain arithmetic between Qt's logical coordinates, the desktop's physical pixels and its tick
 * counter, with no window-system calls and no stored state. The staleness check derives its
 * rectangle from overlayRectForMonitor, so it compares against the same formula that callers get
 * for placing the overlay.
 */
#include "host/hostmath.h"

#include <QJsonArray>

#include <cmath>

namespace nookling::host {

platform::Rect overlayRectForMonitor(const platform::Rect &monitor) {
    // The width grows by the same 15 px that x moves left, so the right edge stays put: a 1920 px
    // wide monitor at x=1920 gives x=1905 and width 1935, still ending at 3840.
    return platform::Rect{monitor.x - 15, monitor.y, monitor.width + 15, monitor.height};
}

std::optional<platform::Rect> physicalMonitor(const MonitorEntry &screen,
                                              const std::vector<platform::Monitor> &monitors) {
    const std::string name = screen.name.toStdString();
    // The whole list is searched by name before any position is compared, so a name match late in
    // the list beats a position match early in it.
    for (const platform::Monitor &m : monitors)
        if (!name.empty() && m.name == name)
            return m.rect;
    for (const platform::Monitor &m : monitors)
        if (m.rect.x == screen.geometry.x() && m.rect.y == screen.geometry.y())
            return m.rect;
    return std::nullopt;
}

bool overlayGeometryStale(const std::optional<platform::Rect> &applied, double appliedScale,
                          const platform::Rect &monitor, double scale) {
    if (!applied)
        return true;
    const platform::Rect wanted = overlayRectForMonitor(monitor);
    // The tolerance keeps floating-point noise in the scale from forcing the geometry to be
    // applied again.
    return wanted.x != applied->x || wanted.y != applied->y || wanted.width != applied->width ||
           wanted.height != applied->height || std::abs(scale - appliedScale) > 1e-9;
}

platform::Rect physicalRect(const QRect &logical, double scale) {
    const auto lo = [scale](int v) { return static_cast<std::int32_t>(std::floor(v * scale)); };
    const auto hi = [scale](int v) { return static_cast<std::int32_t>(std::ceil(v * scale)); };
    const std::int32_t x0 = lo(logical.x());
    const std::int32_t y0 = lo(logical.y());
    // The far edge is rounded, not the width. At scale 1.5, x=1 and width=2 span 1.5 to 4.5, which
    // gives x0=1 and width 5-1=4; rounding the width alone would give 3 and lose the last pixel.
    return platform::Rect{x0, y0, hi(logical.x() + logical.width()) - x0,
                          hi(logical.y() + logical.height()) - y0};
}

QJsonValue cursorRelativeToWindow(std::optional<platform::Point> cursor,
                                  std::optional<platform::Point> windowOrigin,
                                  std::optional<double> scale) {
    double dx = 0;
    double dy = 0;
    if (cursor && windowOrigin) {
        // Wrapping 32-bit subtraction, as the native coordinates are 32-bit.
        const auto diff = [](std::int32_t a, std::int32_t b) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) -
                                             static_cast<std::uint32_t>(b));
        };
        dx = diff(cursor->x, windowOrigin->x);
        dy = diff(cursor->y, windowOrigin->y);
    }
    const double s = scale.value_or(1.0);
    const auto number = [](double v) {
        // JSON cannot hold infinity or NaN, and a scale of 0 produces them: 10/0 is infinite and
        // 0/0 is NaN.
        return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
    };
    return QJsonArray{number(dx / s), number(dy / s)};
}

std::uint32_t idleMilliseconds(const platform::InputTicks &ticks) {
    // With now=5 and lastInput=4294967290, six ticks before the wrap, the unsigned result is 11.
    return ticks.now - ticks.lastInput;
}

} // namespace nookling::host
