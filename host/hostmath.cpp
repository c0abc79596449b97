#include "host/hostmath.h"

#include <QJsonArray>

#include <cmath>

namespace nookling::host {

platform::Rect overlayRectForMonitor(const platform::Rect &monitor) {
    return platform::Rect{-15, 0, monitor.width + 15, monitor.height};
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
        return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
    };
    return QJsonArray{number(dx / s), number(dy / s)};
}

std::uint32_t idleMilliseconds(const platform::InputTicks &ticks) {
    return ticks.now - ticks.lastInput;
}

} // namespace nookling::host
