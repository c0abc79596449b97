/*
 * Finds out what the session offers, makes one source for each kind idleSourceOrder() returns, and
 * hands them all to a picker. The order of the pushes is the order in which the picker asks.
 */
#include "host/platform/sessionidle/sessionidle.h"

#include "host/platform/sessionidle/dbusidle.h"
#include "host/platform/sessionidle/waylandidle.h"

#include <cstdlib>

namespace nookling::platform::idle {

std::unique_ptr<IdleSourcePicker>
createSessionIdle(const std::function<std::unique_ptr<IdleSource>()> &xScreenSaver) {
    SessionFacts facts;
    facts.wayland =
        isWaylandSession(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
    // The bus is looked for only on Wayland, since idleSourceOrder() ignores it on X11.
    facts.sessionBus = facts.wayland && sessionBusConfigured();
    // A null from a maker is pushed as it is; the picker's constructor drops it.
    std::vector<std::unique_ptr<IdleSource>> sources;
    for (const SourceKind kind : idleSourceOrder(facts)) {
        switch (kind) {
        case SourceKind::MutterIdleMonitor:
            sources.push_back(createMutterIdleSource());
            break;
        case SourceKind::ScreenSaver:
            sources.push_back(createScreenSaverIdleSource());
            break;
        case SourceKind::WaylandIdle:
            sources.push_back(createWaylandIdleSource());
            break;
        case SourceKind::XScreenSaver:
            sources.push_back(xScreenSaver());
            break;
        }
    }
    return std::make_unique<IdleSourcePicker>(std::move(sources));
}

} // namespace nookling::platform::idle
