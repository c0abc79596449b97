#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace nookling::host {

// What start-up knows about the display before Qt picks its platform.
struct DisplayEnvironment {
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString display;        // DISPLAY
    QString qpaPlatform;    // QT_QPA_PLATFORM
    QString sessionType;    // XDG_SESSION_TYPE
    QStringList arguments;  // the command line, program first
};

// Where the program runs. The overlay's always-on-top, input shape, cursor
// and idle time come from the X11 layer, so on a Wayland session the
// program runs through Xwayland unless the user chose a platform.
enum class DisplayPlan {
    Chosen,    // the user named a platform (QT_QPA_PLATFORM or -platform): as chosen
    X11,       // an X11 session: Qt's own choice is X11 already
    Xwayland,  // a Wayland session with Xwayland: Qt is told to use X11 (xcb)
    NoXServer, // no X server to run on: the program says why and ends
};

struct DisplayDecision {
    DisplayPlan plan = DisplayPlan::X11;
    QString reason; // for NoXServer: why, in a sentence for the user
};

DisplayDecision decideDisplayPlatform(const DisplayEnvironment &env);

// The text printed and logged when no X server answers.
QString noXServerText(const QString &reason);

// Start-up before QApplication: applies the decision for this process's
// environment and, where the build draws through X11, checks that the X
// server answers. Returns the exit status when the program cannot run here.
std::optional<int> prepareDisplayPlatform(int argc, char **argv);

// After QApplication: takes back the platform chosen for this process, so
// programs started from here (a browser for a link) choose their own.
void releaseDisplayPlatformChoice();

} // namespace nookling::host
