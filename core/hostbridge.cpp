/*
 * Answers for hosts without desktop integration: queries give nullopt, and setters do nothing or
 * report failure.
 */
#include "core/hostbridge.h"

namespace nookling {
HostBridge::~HostBridge() = default;

std::optional<bool> HostBridge::startAtLogin() {
    return std::nullopt;
}

bool HostBridge::setStartAtLogin(bool, QString &error) {
    error = QStringLiteral("not available on this desktop");
    return false;
}

void HostBridge::setHideBehindFullscreen(bool) {}

void HostBridge::setPreferredMonitor(const QString &) {}
bool HostBridge::setToggleShortcut(const QString &combination) {
    // With no shortcut ever held, clearing it succeeds, while "Ctrl+Alt+N" gives false.
    return combination.isEmpty();
}

std::optional<bool> HostBridge::desktopReducedMotion() {
    return std::nullopt;
}
} // namespace nookling
