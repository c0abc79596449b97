#pragma once

// Which of the session's idle interfaces to ask, and how an "idle" or
// "resumed" notice from the compositor becomes a duration. Plain C++, so the
// rules are tested without a desktop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nookling::platform::idle {

// One way of learning how long the user has been away.
class IdleSource {
public:
    virtual ~IdleSource() = default;
    // Milliseconds since the last keyboard or pointer input, or nullopt when
    // the source does not answer now (no such service, an error, no reply).
    virtual std::optional<std::uint32_t> idleMs() = 0;
    // How the source is named in the log ("org.gnome.Mutter.IdleMonitor", ...).
    virtual std::string name() const = 0;
};

// The interfaces a desktop may offer, in the order they are asked on a
// Wayland session: the session's own D-Bus services first (GNOME, then
// KDE), the compositor's Wayland idle protocol (sway, KWin), and last the X
// server, which under Xwayland sees only the input given to X windows.
enum class SourceKind { MutterIdleMonitor, ScreenSaver, WaylandIdle, XScreenSaver };

struct SessionFacts {
    bool wayland = false;    // a Wayland session (the program itself runs on Xwayland)
    bool sessionBus = false; // a session bus to ask
};

// The sources worth asking, best first. An X11 session's X server sees all
// input, so it is asked alone, as always.
std::vector<SourceKind> idleSourceOrder(const SessionFacts &facts);

// A Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"
// (either may be null or empty).
bool isWaylandSession(const char *waylandDisplay, const char *sessionType);

// Asks the sources in their order and keeps to the first that answers for as
// long as it answers; when it stops, the walk starts again from the first.
class IdleSourcePicker {
public:
    explicit IdleSourcePicker(std::vector<std::unique_ptr<IdleSource>> sources);

    // The idle time of the first source that answers; nullopt when none does.
    std::optional<std::uint32_t> idleMs();
    // The name of the source that gave the last answer; empty when none did.
    std::string currentName() const;

private:
    std::vector<std::unique_ptr<IdleSource>> m_sources;
    std::optional<std::size_t> m_current;
};

// Turns a compositor's idle notices into an idle time. The compositor says
// "idle" once no input came for `timeoutMs`, and "resumed" at the next
// input; in between there is no news, so an active user counts as 0 ms idle
// (off by less than the timeout) and an idle one as the time since the
// input that preceded the notice. Times are milliseconds of one steady clock.
class IdleClock {
public:
    explicit IdleClock(std::uint32_t timeoutMs) : m_timeoutMs(timeoutMs) {}

    void idled(std::uint64_t nowMs);
    void resumed(std::uint64_t nowMs);
    std::uint32_t idleMs(std::uint64_t nowMs) const;

private:
    std::uint32_t m_timeoutMs;
    std::optional<std::uint64_t> m_idleSince;
};

} // namespace nookling::platform::idle
