/*
 * Switches the window between taking the mouse and letting it through, using a poll that schedules
 * its own successor. start() reads the window's scale and origin; each poll maps the cursor into
 * root coordinates, asks regionAt what lies there and calls the host only when the answer differs
 * from m_lastApplied. stop() clears m_alive, which ends the chain.
 */
#include "ui/hostbridge/clickthroughcontroller.h"

#include "core/hostbridge.h"
#include "core/logcategories.h"

#include <QJsonArray>

#include <cmath>

namespace nookling::ui {

namespace {
QString name(std::optional<ClickThroughController::State> s) {
    if (!s)
        return QStringLiteral("init");
    return *s == ClickThroughController::State::On ? QStringLiteral("ON") : QStringLiteral("OFF");
}
} // namespace

std::optional<QString> regionAt(const QWidget *root, QPointF point) {
    if (!root || !std::isfinite(point.x()) || !std::isfinite(point.y()))
        return std::nullopt;
    // Rounds down, not towards zero: -0.5 must become -1, outside the root, where a plain cast
    // would give 0 and hit its edge.
    const QPoint p(int(std::floor(point.x())), int(std::floor(point.y())));
    if (!root->rect().contains(p))
        return std::nullopt;
    for (const QWidget *w = root->childAt(p); w && w != root; w = w->parentWidget()) {
        const QString region = w->property("nooklingRegion").toString();
        if (!region.isEmpty())
            return region;
    }
    return std::nullopt;
}

ClickThroughController::ClickThroughController(HostBridge &host, QWidget *root,
                                               std::function<bool()> isDragging,
                                               Scheduler *scheduler)
    : m_host(host), m_root(root), m_isDragging(std::move(isDragging)), m_scheduler(scheduler),
      m_pollTimer(*m_scheduler, TimerPrecision::Coarse) {}

ClickThroughController::~ClickThroughController() {
    stop();
}

void ClickThroughController::start() {
    m_alive = true;
    // Both answers or neither: a failed query leaves scale 1 and origin (0, 0).
    const auto scale = m_host.windowScaleFactor();
    const auto origin = m_host.windowOuterPosition();
    if (scale && origin) {
        // cursorInRoot divides by the scale, so an unusable one leaves the earlier value in place.
        if (std::isfinite(*scale) && *scale > 0)
            m_scale = *scale;
        m_origin = *origin;
    }
    m_pollTimer.start(kPollMs, [this] { poll(); });
}

void ClickThroughController::stop() {
    m_alive = false;
    m_pollTimer.stop();
}

std::optional<QPointF> ClickThroughController::cursorInRoot() {
    // With the cursor at (500, 300), the origin at (100, 100) and scale 2, the result is (200,
    // 100).
    if (const auto global = m_host.globalCursorPosition())
        return (*global - m_origin) / m_scale;
    // Fallback: the host command answers in logical px already.
    const QJsonArray xy = m_host.getCursorPosition().toArray();
    // An answer that is not an array converts to an empty one and fails the size check.
    if (xy.size() != 2 || !xy[0].isDouble() || !xy[1].isDouble())
        return std::nullopt;
    return QPointF(xy[0].toDouble(), xy[1].toDouble());
}

void ClickThroughController::poll() {
    if (!m_alive)
        return;
    // Any failure drops this poll silently; the next one tries again.
    [&] {
        State wanted = State::Off;
        if (!(m_isDragging && m_isDragging())) {
            const auto cursor = cursorInRoot();
            if (!cursor || !m_root)
                return;
            const auto region = regionAt(m_root, *cursor);
            wanted = region ? State::Off : State::On;
            if (!m_lastApplied || *m_lastApplied != wanted)
                qCInfo(log::lcClickThrough).noquote()
                    << QStringLiteral("[click-through] %1 -> %2 (%3)")
                           .arg(name(m_lastApplied), name(wanted),
                                region ? *region : QStringLiteral("empty area"));
        }
        if (m_lastApplied && *m_lastApplied == wanted)
            return;
        // Recorded only when the host reports success; otherwise the next poll sees a difference
        // and tries again.
        if (m_host.setIgnoreCursorEvents(wanted == State::On))
            m_lastApplied = wanted;
    }();
    // Checked again because the drag callback may have called stop() during this poll.
    if (m_alive)
        m_pollTimer.start(kPollMs, [this] { poll(); });
}

} // namespace nookling::ui
