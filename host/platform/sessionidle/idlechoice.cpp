/*
 * Chooses which idle sources a session gets, keeps to the one that answers, and turns compositor
 * notices into durations. IdleSourcePicker holds its sources in order of preference and remembers
 * the index of the one in use until that one fails. IdleClock stores only the moment the present
 * idle spell began, which idled() sets and resumed() clears.
 */
#include "host/platform/sessionidle/idlechoice.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nookling::platform::idle {

std::vector<SourceKind> idleSourceOrder(const SessionFacts &facts) {
    if (!facts.wayland)
        return {SourceKind::XScreenSaver};
    std::vector<SourceKind> order;
    if (facts.sessionBus)
        order = {SourceKind::MutterIdleMonitor, SourceKind::ScreenSaver};
    order.push_back(SourceKind::WaylandIdle);
    order.push_back(SourceKind::XScreenSaver);
    return order;
}

bool isWaylandSession(const char *waylandDisplay, const char *sessionType) {
    if (waylandDisplay && *waylandDisplay)
        return true;
    return sessionType && std::strcmp(sessionType, "wayland") == 0;
}

IdleSourcePicker::IdleSourcePicker(std::vector<std::unique_ptr<IdleSource>> sources)
    : m_sources(std::move(sources)) {
    // A maker may return null, as createWaylandIdleSource() does; dropping those here lets
    // idleMs() call each entry unchecked.
    std::erase(m_sources, nullptr);
}

std::optional<std::uint32_t> IdleSourcePicker::idleMs() {
    std::optional<std::size_t> failed;
    if (m_current) {
        if (const auto ms = m_sources[*m_current]->idleMs())
            return ms;
        failed = m_current; // not asked twice in one go (a reply that timed out)
    }
    // Stays empty unless a source answers below, so currentName() does not go on naming one that
    // has failed.
    m_current.reset();
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        if (i == failed)
            continue;
        if (const auto ms = m_sources[i]->idleMs()) {
            m_current = i;
            return ms;
        }
    }
    return std::nullopt;
}

std::string IdleSourcePicker::currentName() const {
    return m_current ? m_sources[*m_current]->name() : std::string();
}

void IdleClock::idled(std::uint64_t nowMs) {
    // The last input came a full timeout before the notice: with 1000 ms, idled(61000) stores
    // 60000, and idleMs(65000) then gives 5000. A clock still below the timeout gives 0 instead of
    // wrapping.
    m_idleSince = nowMs >= m_timeoutMs ? nowMs - m_timeoutMs : 0;
}

void IdleClock::resumed(std::uint64_t) {
    m_idleSince.reset();
}

std::uint32_t IdleClock::idleMs(std::uint64_t nowMs) const {
    if (!m_idleSince || nowMs <= *m_idleSince)
        return 0;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(nowMs - *m_idleSince, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace nookling::platform::idle
