/*
 * Maps the text answer to an optional flag with the sense inverted, by exact comparison once
 * trailing line ends and spaces are dropped.
 */
#include "host/platform/xdg/desktopmotion.h"

namespace nookling::platform::xdg {

std::optional<bool> reducedMotionFromAnimations(const std::string &answer) {
    std::string text = answer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text == "true")
        return false;
    if (text == "false")
        return true;
    return std::nullopt;
}

} // namespace nookling::platform::xdg
