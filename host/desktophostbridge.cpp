#include "host/desktophostbridge.h"

#include "core/deployment.h"
#include "core/logcategories.h"
#include "core/settings/desktoppreferences.h"
#include "core/settings/switchpreferences.h"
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
    const quint32 idle = idleMilliseconds(m_platform.inputTicks());
    // On a Wayland session the source is found by asking: say which answered.
    if (std::string source = m_platform.idleTimeSource(); source != m_idleSource) {
        m_idleSource = std::move(source);
        qCInfo(log::lcIdle).noquote()
            << QStringLiteral("[idle] idle time from %1")
                   .arg(m_idleSource.empty() ? QStringLiteral("nowhere (no source answers)")
                                             : QString::fromStdString(m_idleSource));
    }
    return idle;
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
    // Turned on, the flag puts the window on top again, so it steps back once
    // more while a full-screen application runs. Turned off, the user's
    // choice rules and there is nothing left to undo.
    if (!on)
        m_steppedBack = false;
    applyKeepAbove();
    return true;
}

bool DesktopHostBridge::setIgnoreCursorEvents(bool ignore) {
    if (m_exactInput) {
        // The input region already lets clicks through exactly where this
        // asks; the flag's all-or-nothing shape would replace it.
        if (!m_window || !m_window->windowHandle())
            return false;
        m_ignoreCursor = ignore;
        return true;
    }
    if (!setWindowFlag(Qt::WindowTransparentForInput, ignore))
        return false;
    m_ignoreCursor = ignore;
    return true;
}

bool DesktopHostBridge::userAlwaysOnTop() const {
    if (m_alwaysOnTop)
        return *m_alwaysOnTop;
    return m_window && m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

namespace {
platform::AutostartEntry autostartEntry() {
    platform::AutostartEntry entry;
    entry.identifier = kIdentifier;
    entry.productName = kProductName;
    entry.programPath = QCoreApplication::applicationFilePath().toStdString();
    return entry;
}
} // namespace

std::optional<bool> DesktopHostBridge::startAtLogin() {
    return m_platform.startAtLogin(autostartEntry());
}

bool DesktopHostBridge::setStartAtLogin(bool on, QString &error) {
    std::string why;
    if (!m_platform.setStartAtLogin(autostartEntry(), on, why)) {
        error = QString::fromStdString(why);
        qCWarning(log::lcHost).noquote()
            << QStringLiteral("[host] start at log-in could not be turned %1: %2")
                   .arg(on ? QStringLiteral("on") : QStringLiteral("off"), error);
        return false;
    }
    qCInfo(log::lcHost).noquote() << QStringLiteral("[host] start at log-in %1")
                                         .arg(on ? QStringLiteral("on") : QStringLiteral("off"));
    return true;
}

void DesktopHostBridge::setHideBehindFullscreen(bool on) {
    if (m_hideBehindFullscreen == on)
        return;
    m_hideBehindFullscreen = on;
    applyKeepAbove();
}

void DesktopHostBridge::setPreferredMonitor(const QString &name) {
    if (m_preferredMonitor == name)
        return;
    m_preferredMonitor = name;
    emit preferredMonitorChanged();
}

bool DesktopHostBridge::setToggleShortcut(const QString &combination) {
    const std::optional<Shortcut> shortcut = parseShortcut(combination);
    if (!shortcut) {
        m_platform.setHotkey(std::nullopt, {});
        m_shortcut.clear();
        return combination.isEmpty();
    }
    platform::Hotkey hotkey;
    hotkey.ctrl = shortcut->ctrl;
    hotkey.alt = shortcut->alt;
    hotkey.shift = shortcut->shift;
    hotkey.super = shortcut->super;
    hotkey.key = shortcut->key.toStdString();
    const bool ok = m_platform.setHotkey(hotkey, [this] { toggleWindowShown(); });
    m_shortcut = ok ? formatShortcut(*shortcut) : QString();
    qCInfo(log::lcHost).noquote()
        << (ok ? QStringLiteral("[host] shortcut %1 hides and shows the overlay")
               : QStringLiteral("[host] shortcut %1 refused by the desktop"))
               .arg(formatShortcut(*shortcut));
    return ok;
}

std::optional<bool> DesktopHostBridge::desktopReducedMotion() {
    // The desktop is asked once: on GNOME that is a process run.
    if (!m_desktopReducedMotion)
        m_desktopReducedMotion = m_platform.reducedMotion();
    return *m_desktopReducedMotion;
}

void DesktopHostBridge::toggleWindowShown() {
    if (!m_window)
        return;
    const bool hide = m_window->isVisible();
    // The page stays loaded while hidden; the native state comes back with
    // the show (the host re-applies it on every Show event).
    if (hide)
        m_window->hide();
    else
        m_window->show();
    qCInfo(log::lcHost).noquote() << QStringLiteral("[host] shortcut %1: overlay %2")
                                         .arg(m_shortcut, hide ? QStringLiteral("hidden")
                                                               : QStringLiteral("shown"));
}

void DesktopHostBridge::setFullscreenActive(bool active) {
    if (m_fullscreenActive == active)
        return;
    m_fullscreenActive = active;
    applyKeepAbove();
}

void DesktopHostBridge::applyKeepAbove() {
    const bool user = userAlwaysOnTop();
    const bool stepBack =
        user && !keepOverlayAbove(user, m_hideBehindFullscreen, m_fullscreenActive);
    const platform::WindowId id = windowId();
    if (!id)
        return;
    if (stepBack) {
        // Sent even when already stepped back: the window's own flag may
        // have put it on top again meanwhile.
        m_platform.setKeepAbove(id, false);
        if (!m_steppedBack)
            qCInfo(log::lcHost).noquote()
                << QStringLiteral("[host] full-screen application active: below it");
        m_steppedBack = true;
    } else if (m_steppedBack) {
        m_steppedBack = false;
        if (user) {
            m_platform.setKeepAbove(id, true);
            qCInfo(log::lcHost).noquote()
                << QStringLiteral("[host] full-screen application gone: always on top again");
        }
    }
}

bool DesktopHostBridge::setInputRegion(const QRegion &region) {
    if (m_exactInput && region == m_inputRegion)
        return true;
    m_inputRegion = region;
    return sendInputRegion();
}

bool DesktopHostBridge::sendInputRegion() {
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    const platform::WindowId id = windowId();
    if (m_inputRegionRefused || !handle || !id)
        return false;
    const double dpr = handle->devicePixelRatio();
    std::vector<platform::Rect> rects;
    rects.reserve(static_cast<std::size_t>(m_inputRegion.rectCount()));
    for (const QRect &r : m_inputRegion)
        rects.push_back(physicalRect(r, dpr));
    if (!m_platform.setInputRegion(id, rects)) {
        // A desktop without input regions: the controller's flag does the work.
        m_inputRegionRefused = true;
        if (m_exactInput && m_ignoreCursor)
            setWindowFlag(Qt::WindowTransparentForInput, *m_ignoreCursor);
        m_exactInput = false;
        return false;
    }
    if (!m_exactInput) {
        // The flag's own input shape (all or nothing) goes first, then the
        // region again over it; from now on the flag stays off.
        m_exactInput = true;
        if (handle->flags().testFlag(Qt::WindowTransparentForInput)) {
            setWindowFlag(Qt::WindowTransparentForInput, false);
            m_platform.setInputRegion(id, rects);
        }
        qCInfo(log::lcHost).noquote()
            << QStringLiteral("[host] pointer input limited to the interactive regions");
    }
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
    force(Qt::WindowTransparentForInput,
          m_exactInput ? std::optional<bool>(false) : m_ignoreCursor);
    force(Qt::WindowStaysOnTopHint, m_alwaysOnTop);
    if (m_exactInput)
        sendInputRegion();
    applyKeepAbove();
}

void DesktopHostBridge::emitHostEvent(const QString &name, const QJsonValue &payload) {
    emit hostEvent(name, payload);
}

} // namespace nookling::host
