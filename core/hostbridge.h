#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointF>
#include <QString>

#include <optional>

namespace nookling {

// Names of the host's events, as the user interface routes and logs them.
namespace hostevents {
inline const QString kTrayRestoreVisibility = QStringLiteral("tray-restore-visibility");
inline const QString kTrayOpenEditor = QStringLiteral("tray-open-editor");
inline const QString kTrayToggleVisibility = QStringLiteral("tray-toggle-visibility");
inline const QString kTrayOpenSettings = QStringLiteral("tray-open-settings");
inline const QString kDeepLinkNewUrl = QStringLiteral("deep-link://new-url");
} // namespace hostevents

// What the user interface may ask of the desktop host: the four host commands,
// the window queries the click-through controller needs, the two window
// changes it may make, and the desktop integration of the settings. The host's events arrive
// through `hostEvent`, emitted to every listener; an emission with no listener is lost.
class HostBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~HostBridge() override;

    // --- host commands ---
    // Cursor relative to the window's outer top-left, in logical px. Failures
    // give [0, 0]; a non-finite coordinate is null.
    virtual QJsonValue getCursorPosition() = 0;
    // The window's scale factor, 1.0 when it cannot be read.
    virtual double getScaleFactor() = 0;
    // Milliseconds since the last keyboard or mouse input on the desktop.
    // nullopt only when the command itself could not be delivered.
    virtual std::optional<quint32> getLastInputTime() = 0;
    // Ends the program with exit status 0.
    virtual void quitApp() = 0;

    // --- window queries (nullopt on failure) ---
    virtual std::optional<double> windowScaleFactor() = 0;
    virtual std::optional<QPointF> windowOuterPosition() = 0;  // physical px
    virtual std::optional<QPointF> globalCursorPosition() = 0; // physical px

    // --- window changes; false when the call failed ---
    virtual bool setAlwaysOnTop(bool on) = 0;
    virtual bool setIgnoreCursorEvents(bool ignore) = 0;

    // --- desktop integration; by default there is none ---
    // Whether the program starts at log-in, as the desktop records it now;
    // nullopt when the desktop cannot say.
    virtual std::optional<bool> startAtLogin();
    // Turns start at log-in on or off; false (with `error`) on failure.
    virtual bool setStartAtLogin(bool on, QString &error);
    // Whether the window leaves always-on-top while a full-screen
    // application is active on its monitor.
    virtual void setHideBehindFullscreen(bool on);
    // The monitor the window covers, by name; empty: the primary one.
    virtual void setPreferredMonitor(const QString &name);
    // A desktop-wide combination ("Ctrl+Alt+N") that hides and shows the
    // overlay; an empty one takes it away. False when the desktop refused it
    // (another program holds it, or there is no such facility).
    virtual bool setToggleShortcut(const QString &combination);
    // The desktop's own reduced-motion setting; nullopt where it has none.
    virtual std::optional<bool> desktopReducedMotion();

signals:
    void hostEvent(const QString &name, const QJsonValue &payload);
};

} // namespace nookling
