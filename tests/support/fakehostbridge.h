#pragma once

// The host as the tests see it: every answer is a field the test sets, and
// the calls that change the window are recorded.

#include "core/hostbridge.h"

#include <QJsonArray>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

namespace nookling::testing {

class FakeHostBridge : public HostBridge {
public:
    // Window queries; empty makes the query fail.
    std::optional<double> scale = 1.0;
    std::optional<QPointF> origin = QPointF(0, 0);
    std::optional<QPointF> cursor = QPointF(0, 0); // physical px
    QJsonValue commandCursor = QJsonArray{0, 0};
    int cursorQueries = 0;

    // Milliseconds since the last input: `idleSource` when set, else `idleMs`.
    // The next `idleFailures` queries fail.
    quint32 idleMs = 0;
    std::function<quint32()> idleSource;
    int idleFailures = 0;
    int idleQueries = 0;

    // Whether the window calls succeed, and what they were asked.
    bool windowCallsSucceed = true;
    QList<bool> alwaysOnTopCalls;
    QList<bool> ignoreCalls;
    int quitCalls = 0;

    QJsonValue getCursorPosition() override { return commandCursor; }
    double getScaleFactor() override { return scale.value_or(1.0); }
    std::optional<quint32> getLastInputTime() override {
        ++idleQueries;
        if (idleFailures > 0) {
            --idleFailures;
            return std::nullopt;
        }
        return idleSource ? idleSource() : idleMs;
    }
    void quitApp() override { ++quitCalls; }
    std::optional<double> windowScaleFactor() override { return scale; }
    std::optional<QPointF> windowOuterPosition() override { return origin; }
    std::optional<QPointF> globalCursorPosition() override {
        ++cursorQueries;
        return cursor;
    }
    bool setAlwaysOnTop(bool on) override {
        alwaysOnTopCalls << on;
        return windowCallsSucceed;
    }
    bool setIgnoreCursorEvents(bool ignore) override {
        ignoreCalls << ignore;
        return windowCallsSucceed;
    }

    // Desktop integration: start at log-in as the desktop has it (a refused
    // write leaves it unchanged), and what the host was told.
    std::optional<bool> autostart = false;
    bool autostartWritable = true;
    QList<bool> autostartCalls;
    QList<bool> hideBehindFullscreenCalls;
    std::optional<bool> startAtLogin() override { return autostart; }
    bool setStartAtLogin(bool on, QString &error) override {
        autostartCalls << on;
        if (!autostartWritable) {
            error = QStringLiteral("read-only");
            return false;
        }
        autostart = on;
        return true;
    }
    void setHideBehindFullscreen(bool on) override { hideBehindFullscreenCalls << on; }
    QStringList preferredMonitorCalls;
    void setPreferredMonitor(const QString &name) override { preferredMonitorCalls << name; }

    // The toggle shortcut: every combination asked for ("" takes it away);
    // `shortcutTaken` false refuses them, as a desktop where another program
    // holds the combination does.
    QStringList shortcutCalls;
    bool shortcutTaken = true;
    bool setToggleShortcut(const QString &combination) override {
        shortcutCalls << combination;
        return combination.isEmpty() || shortcutTaken;
    }
    std::optional<bool> reducedMotionSetting; // the desktop's own setting
    std::optional<bool> desktopReducedMotion() override { return reducedMotionSetting; }

    // A second launch handing its arguments over.
    void deepLink(const QStringList &urls) {
        emit hostEvent(hostevents::kDeepLinkNewUrl, QJsonArray::fromStringList(urls));
    }
};

} // namespace nookling::testing
