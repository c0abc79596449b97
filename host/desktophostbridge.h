#pragma once

#include "core/hostbridge.h"
#include "host/platform/platform.h"

#include <QPointer>
#include <QWidget>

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

    // Sends a host event to every listener of the user interface.
    void emitHostEvent(const QString &name, const QJsonValue &payload = QJsonValue());

    // Puts always-on-top and input transparency back as they were last set.
    // Qt may re-create the native window (some flag changes, a hide and show)
    // from the widget's own flags, which would silently drop both.
    void reapplyWindowState();

    // The live native window (0 when there is none): Qt can re-create it, so
    // it is asked for at each use, never kept.
    platform::WindowId windowId() const;

private:
    bool setWindowFlag(Qt::WindowType flag, bool on);

    platform::Platform &m_platform;
    QPointer<QWidget> m_window;
    std::optional<bool> m_alwaysOnTop;
    std::optional<bool> m_ignoreCursor;
};

} // namespace nookling::host
