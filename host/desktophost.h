#pragma once

#include "core/settings/monitorchoice.h"
#include "host/platform/platform.h"

#include <QObject>
#include <QRegion>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace nookling::host {

class DesktopHostBridge;
class OverlayWindow;
class SingleInstance;
class TrayIcon;

// The native side of the program: single-instance guard, URL-scheme
// registration and link hand-over, the overlay window and its geometry, the
// tray menu and the host commands.
class DesktopHost : public QObject {
    Q_OBJECT
public:
    using MountUi = std::function<void(OverlayWindow &window, DesktopHostBridge &bridge)>;

    DesktopHost(std::unique_ptr<platform::Platform> platform, QString profileDir,
                QObject *parent = nullptr);
    ~DesktopHost() override;

    // Runs start-up up to the event loop. Returns an exit status when the
    // process must end now (hand-over to a running instance, or a fatal
    // error), nullopt when the caller should run the event loop.
    std::optional<int> start(const QStringList &arguments, const QString &workingDirectory,
                             const MountUi &mountUi);

    // Second-launch handling: the link event for exactly one "nookling" link,
    // then show and focus the window.
    void handleSecondLaunch(const QStringList &arguments);
    // A tray menu choice by entry id.
    void handleTrayChoice(const QString &id);

    // What the user interface draws, in window coordinates. Without a
    // compositing manager a translucent window would black out the screen, so
    // the window's visible shape is then clipped to this region.
    void setDrawnRegion(const QRegion &region);
    bool shapeApplied() const { return m_shapeApplied; }
    // The window's shape while it is applied; empty otherwise.
    QRegion shape() const { return m_shape; }

    // Checks, once a second and when the window system reports a screen
    // change: the monitor (geometry applied again when its size or scale
    // changed or the window moved to another), a full-screen application
    // (always-on-top left while it runs), the compositor, and the input region.
    void checkDesktop();
    // The interactive regions again, as the window's input region (after
    // every change of what is drawn; coalesced).
    void scheduleInputRegion();

    // Where the screens come from: the application's (Qt's) unless replaced.
    using ScreenSource = std::function<MonitorList()>;
    void setScreenSource(ScreenSource source) { m_screens = std::move(source); }

    QString currentLink() const { return m_currentLink; }
    OverlayWindow *window() const { return m_window; }
    DesktopHostBridge *bridge() const { return m_bridge; }

    // Fatal texts.
    static QString fatalStartupText(const QString &error);
    static QString setupFailureText(const QString &error);
    static QString windowMissingText();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // After every show (and a new native window) the native state that Qt
    // does not keep is applied again: geometry, always-on-top, input
    // transparency and the no-compositor shape.
    void scheduleReapply();
    void reapplyNativeState();
    bool setupStep(QString &error);
    bool applyMonitorGeometry(QString &error);
    void showWindow();
    void focusWindow();
    void updateShape();
    void applyShape();
    void checkMonitor();
    void scheduleMonitorCheck();
    // The full rectangle of the monitor the overlay covers: the user's
    // choice (by the screen names the settings panel shows) while it is
    // connected, else the primary; the monitor nearest the window where
    // neither Qt nor the desktop can name one.
    std::optional<platform::Rect> targetMonitor();
    void updateInputRegion();
    void watchScreens();

    std::unique_ptr<platform::Platform> m_platform;
    QString m_profileDir;
    SingleInstance *m_instance = nullptr;
    OverlayWindow *m_window = nullptr;
    DesktopHostBridge *m_bridge = nullptr;
    TrayIcon *m_tray = nullptr;
    QString m_currentLink;
    std::optional<platform::Rect> m_nativeGeometry;
    double m_appliedScale = 0;
    bool m_inputRegionPending = false;
    bool m_monitorCheckPending = false;
    QRegion m_drawnRegion;
    bool m_shapeApplied = false;
    QRegion m_shape;
    bool m_reapplyPending = false;
    ScreenSource m_screens;
    QString m_monitorName; // the covered monitor's name, as last logged
    class QTimer *m_desktopPoll = nullptr;
};

} // namespace nookling::host
