#include "host/desktophostbridge.h"

#include "host/hostmath.h"

#include <QCoreApplication>
#include <QWindow>

#include <cmath>

namespace nookling::host {

DesktopHostBridge::DesktopHostBridge(platform::Platform &platform, QWidget *window, QObject *parent)
    : HostBridge(parent), m_platform(platform), m_window(window) {}

platform::WindowId DesktopHostBridge::windowId() const {
    if (!m_window || !m_window->windowHandle())
        return 0;
    return static_cast<platform::WindowId>(m_window->winId());
}

QJsonValue DesktopHostBridge::getCursorPosition() {
    const auto cursor = m_platform.cursorPosition();
    std::optional<platform::Point> origin;
    if (cursor) {
        if (const auto rect = m_platform.windowRect(windowId()))
            origin = platform::Point{rect->x, rect->y};
    }
    return cursorRelativeToWindow(cursor, origin, windowScaleFactor());
}

double DesktopHostBridge::getScaleFactor() {
    return windowScaleFactor().value_or(1.0);
}

std::optional<quint32> DesktopHostBridge::getLastInputTime() {
    return idleMilliseconds(m_platform.inputTicks());
}

void DesktopHostBridge::quitApp() {
    QCoreApplication::exit(0);
}

std::optional<double> DesktopHostBridge::windowScaleFactor() {
    if (!m_window || !m_window->windowHandle())
        return std::nullopt;
    const double s = m_window->windowHandle()->devicePixelRatio();
    if (!std::isfinite(s) || s <= 0)
        return std::nullopt;
    return s;
}

std::optional<QPointF> DesktopHostBridge::windowOuterPosition() {
    const auto rect = m_platform.windowRect(windowId());
    if (!rect)
        return std::nullopt;
    return QPointF(rect->x, rect->y);
}

std::optional<QPointF> DesktopHostBridge::globalCursorPosition() {
    const auto cursor = m_platform.cursorPosition();
    if (!cursor)
        return std::nullopt;
    return QPointF(cursor->x, cursor->y);
}

bool DesktopHostBridge::setAlwaysOnTop(bool on) {
    // QWindow::setFlag changes the live window; QWidget::setWindowFlag would
    // re-create and hide it.
    if (!m_window || !m_window->windowHandle())
        return false;
    m_window->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, on);
    return true;
}

bool DesktopHostBridge::setIgnoreCursorEvents(bool ignore) {
    if (!m_window || !m_window->windowHandle())
        return false;
    m_window->windowHandle()->setFlag(Qt::WindowTransparentForInput, ignore);
    return true;
}

void DesktopHostBridge::emitHostEvent(const QString &name, const QJsonValue &payload) {
    emit hostEvent(name, payload);
}

} // namespace nookling::host
