/*
 * Settles, before Qt starts, whether the process has an X server to run on and whether Qt must be
 * told to use it. prepareDisplayPlatform gathers the environment and command line, passes them to
 * decideDisplayPlatform, which reads nothing but its argument, and then acts on the plan: it sets
 * variables, probes the server, or logs the reason and returns 1. The process environment carries
 * the state between the two ends: the marker set beside QT_QPA_PLATFORM tells
 * releaseDisplayPlatformChoice whether that variable may be removed.
 */
#include "host/displayplatform.h"

#include "core/logcategories.h"
#include "core/logging.h"
#include "core/profile.h"
#include "host/desktophost.h"
#include "host/platform/displayprobe.h"

#include <QDebug>

namespace nookling::host {

namespace {

// Qt reads "-platform NAME" and "--platform NAME" (the name in the next argument).
bool platformArgument(const QStringList &arguments) {
    // Skips the program name and stops one short of the end, so a trailing "-platform" with no
    // name after it does not count as a choice.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("-platform") ||
            arguments[i] == QLatin1String("--platform"))
            return true;
    }
    return false;
}

} // namespace

DisplayDecision decideDisplayPlatform(const DisplayEnvironment &env) {
    // Tested first, so an explicit choice stands even when DISPLAY is empty.
    if (!env.qpaPlatform.isEmpty() || platformArgument(env.arguments))
        return {DisplayPlan::Chosen, {}};
    const bool wayland =
        !env.waylandDisplay.isEmpty() || env.sessionType == QLatin1String("wayland");
    // DISPLAY is looked at before the session kind: DISPLAY=:0 with WAYLAND_DISPLAY=wayland-0
    // gives Xwayland, DISPLAY=:0 alone in a non-Wayland session gives X11, and WAYLAND_DISPLAY
    // alone falls through to NoXServer.
    if (!env.display.isEmpty())
        return {wayland ? DisplayPlan::Xwayland : DisplayPlan::X11, {}};
    if (wayland)
        return {DisplayPlan::NoXServer,
                QStringLiteral("this Wayland session has no Xwayland (DISPLAY is not set). "
                               "Nookling keeps its overlay above other windows, lets clicks "
                               "through and follows the cursor through X11: install Xwayland "
                               "or turn it on in the compositor's settings")};
    return {DisplayPlan::NoXServer,
            QStringLiteral("no display to run on (neither DISPLAY nor WAYLAND_DISPLAY is set)")};
}

QString noXServerText(const QString &reason) {
    return DesktopHost::fatalStartupText(QStringLiteral("Nookling cannot run here: ") + reason);
}

namespace {
// Marks a QT_QPA_PLATFORM that this process set itself, not the user.
constexpr char kChoseXcb[] = "NOOKLING_CHOSE_XCB";
} // namespace

void releaseDisplayPlatformChoice() {
    // Without the marker the value came from the user, and child programs must still inherit it.
    if (!qEnvironmentVariableIsSet(kChoseXcb))
        return;
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv(kChoseXcb);
}

std::optional<int> prepareDisplayPlatform(int argc, char **argv) {
    if (!platform::drawsThroughX11())
        return std::nullopt;
    DisplayEnvironment env;
    env.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    env.display = qEnvironmentVariable("DISPLAY");
    env.qpaPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
    env.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    for (int i = 0; i < argc; ++i)
        env.arguments << QString::fromLocal8Bit(argv[i]);
    DisplayDecision decision = decideDisplayPlatform(env);
    if (decision.plan == DisplayPlan::Xwayland) {
        // Has to happen before QApplication is constructed, because Qt reads the variable then.
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv(kChoseXcb, "1");
    }
    // A Chosen plan is not probed, since the user may have named a platform that needs no X
    // server.
    if ((decision.plan == DisplayPlan::X11 || decision.plan == DisplayPlan::Xwayland) &&
        !platform::xServerAnswers()) {
        decision.plan = DisplayPlan::NoXServer;
        decision.reason = QStringLiteral("no X server answers at DISPLAY=%1").arg(env.display);
    }
    if (decision.plan != DisplayPlan::NoXServer)
        return std::nullopt;
    // Qt would only abort with a generic message: say why, on stderr and in the log.
    log::installFileHandler(logFilePath());
    qCCritical(log::lcHost).noquote() << noXServerText(decision.reason);
    return 1;
}

} // namespace nookling::host
