#include "host/desktophostbridge.h"

#include "host/hostmath.h"

#include <QCoreApplication>
#include <QWindow>

#include <cmath>

namespace nookling::host {

DesktopHostBridge::DesktopHostBridge(platform::Platform &platform, QWidget *window, QObject *parent)
    : HostBridge(parent), m_platform(platform), m_window(window) {}

platform::WindowId DesktopHostBridge::windowId() const {
    // QWidget::winId() can keep answering the id of a destroyed window.
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    return handle ? static_cast<platform::WindowId>(handle->winId()) : 0;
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

bool DesktopHostBridge::setWindowFlag(Qt::WindowType flag, bool on) {
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    if (!handle)
        return false;
    // QWindow::setFlag changes the live window; QWidget::setWindowFlag would
    // re-create and hide it. The widget's copy of the flags is kept in step
    // without touching the window, so a re-creation starts from them.
    handle->setFlag(flag, on);
    Qt::WindowFlags widgetFlags = m_window->windowFlags();
    widgetFlags.setFlag(flag, on);
    if (widgetFlags != m_window->windowFlags())
        m_window->overrideWindowFlags(widgetFlags);
    return true;
}

bool DesktopHostBridge::setAlwaysOnTop(bool on) {
    if (!setWindowFlag(Qt::WindowStaysOnTopHint, on))
        return false;
    m_alwaysOnTop = on;
    return true;
}

bool DesktopHostBridge::setIgnoreCursorEvents(bool ignore) {
    if (!setWindowFlag(Qt::WindowTransparentForInput, ignore))
        return false;
    m_ignoreCursor = ignore;
    return true;
}

void DesktopHostBridge::reapplyWindowState() {
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    if (!handle)
        return;
    // Flipping a flag that Qt believes is already set is the only way to make
    // it reach a window whose native state was lost behind Qt's back.
    const auto force = [&](Qt::WindowType flag, const std::optional<bool> &wanted) {
        if (!wanted)
            return;
        if (handle->flags().testFlag(flag) == *wanted)
            handle->setFlag(flag, !*wanted);
        setWindowFlag(flag, *wanted);
    };
    force(Qt::WindowTransparentForInput, m_ignoreCursor);
    force(Qt::WindowStaysOnTopHint, m_alwaysOnTop);
}

void DesktopHostBridge::emitHostEvent(const QString &name, const QJsonValue &payload) {
    emit hostEvent(name, payload);
}

} // namespace nookling::host
