#pragma once

#include "core/hostbridge.h"
#include "host/platform/platform.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <vector>

namespace nookling::host {

// The host's side of the bridge: answers the host commands and window
// queries for the overlay window through the platform layer.
class DesktopHostBridge : public HostBridge {
    Q_OBJECT
public:
    DesktopHostBridge(platform::Platform &platform, QWidget *window, QObject *parent = nullptr);

    QJsonValue getCursorPosition() override;
    double getScaleFactor() override;
    std::optional<quint32> getLastInputTime() override;
    void quitApp() override;

    std::optional<double> windowScaleFactor() override;
    std::optional<QPointF> windowOuterPosition() override;
    std::optional<QPointF> globalCursorPosition() override;

    bool setAlwaysOnTop(bool on) override;
    bool setIgnoreCursorEvents(bool ignore) override;

    std::optional<bool> startAtLogin() override;
    bool setStartAtLogin(bool on, QString &error) override;
    void setHideBehindFullscreen(bool on) override;
    bool setToggleShortcut(const QString &combination) override;
    std::optional<bool> desktopReducedMotion() override;
    // What the toggle shortcut does: hides the shown overlay, shows the hidden one.
    void toggleWindowShown();
    bool hideBehindFullscreen() const { return m_hideBehindFullscreen; }
    void setPreferredMonitor(const QString &name) override;
    QString preferredMonitor() const { return m_preferredMonitor; }

    // Whether the user's always-on-top choice is on (the window's configured
    // state until the user changes it).
    bool userAlwaysOnTop() const;
    // Whether a full-screen application is worth watching for: only while it
    // would change something.
    bool watchesFullscreen() const { return m_hideBehindFullscreen && userAlwaysOnTop(); }
    // A full-screen application became active on the window's monitor, or went.
    void setFullscreenActive(bool active);
    bool steppedBack() const { return m_steppedBack; }

    // Limits the window's pointer input to `region` (logical px, window
    // coordinates) where the desktop can. Once that worked the region alone
    // decides where clicks stop, and the click-through controller's
    // ignore-cursor requests are only recorded (a flag flip would replace the
    // region with all or nothing). Returns whether the desktop took it.
    bool setInputRegion(const QRegion &region);
    bool exactInput() const { return m_exactInput; }

    // Sends a host event to every listener of the user interface.
    void emitHostEvent(const QString &name, const QJsonValue &payload = QJsonValue());

    // Puts always-on-top, input transparency, the input region and a
    // full-screen step-back back as they were last set.
    // Qt may re-create the native window (some flag changes, a hide and show)
    // from the widget's own flags, which would silently drop both.
    void reapplyWindowState();

    // The live native window (0 when there is none): Qt can re-create it, so
    // it is asked for at each use, never kept.
    platform::WindowId windowId() const;

signals:
    void preferredMonitorChanged();

private:
    bool setWindowFlag(Qt::WindowType flag, bool on);
    void applyKeepAbove();
    bool sendInputRegion();

    platform::Platform &m_platform;
    QPointer<QWidget> m_window;
    std::optional<bool> m_alwaysOnTop;
    std::optional<bool> m_ignoreCursor;
    bool m_hideBehindFullscreen = true;
    bool m_fullscreenActive = false;
    bool m_steppedBack = false;
    bool m_exactInput = false;
    bool m_inputRegionRefused = false;
    QRegion m_inputRegion;
    QString m_preferredMonitor;
    std::string m_idleSource; // the idle time's source last logged
    QString m_shortcut;
    std::optional<std::optional<bool>> m_desktopReducedMotion; // asked once
};

} // namespace nookling::host
