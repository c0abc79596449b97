/*
 * Learns the idle time from the compositor's notices on a separate Wayland connection. start()
 * connects, lets global() bind a seat and the idle protocols, and asks for one notification. From
 * then on dispatch() reads the events, called both by the Qt socket notifier and by idleMs(). The
 * notices end in m_clock, which idleMs() reads against the same steady clock. A display error is
 * final in libwayland, so after one idleMs() gives nullopt for good.
 */
#include "host/platform/sessionidle/waylandidle.h"

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <poll.h>

#include <chrono>
#include <cstring>

namespace nookling::platform::idle {

namespace {

// The compositor says "idle" after this long without input. Short, so that
// the idle time is known to within a second; a notice a second is cheap.
constexpr std::uint32_t kNoticeAfterMs = 1000;

std::uint64_t steadyMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class WaylandIdleSource final : public IdleSource {
public:
    WaylandIdleSource() = default;
    ~WaylandIdleSource() override;
    WaylandIdleSource(const WaylandIdleSource &) = delete;
    WaylandIdleSource &operator=(const WaylandIdleSource &) = delete;

    // Connects, finds the seat and an idle protocol, asks for notices.
    bool start();

    std::optional<std::uint32_t> idleMs() override {
        // Takes in notices still waiting in the socket first; otherwise a "resumed" not yet read
        // would leave the user counted as idle.
        if (!dispatch())
            return std::nullopt;
        return m_clock.idleMs(steadyMs());
    }

    std::string name() const override {
        return m_extNotifier ? "ext-idle-notify-v1" : "org_kde_kwin_idle";
    }

private:
    static void global(void *data, wl_registry *registry, std::uint32_t id, const char *interface,
                       std::uint32_t version);
    static void globalRemove(void *, wl_registry *, std::uint32_t) {}
    // The notices carry no time of their own, so they are stamped when they are dispatched.
    static void idled(void *data) {
        static_cast<WaylandIdleSource *>(data)->m_clock.idled(steadyMs());
    }
    static void resumed(void *data) {
        static_cast<WaylandIdleSource *>(data)->m_clock.resumed(steadyMs());
    }

    // Reads what the compositor sent, without waiting; false once the
    // connection is broken (the compositor went away).
    bool dispatch();

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    ext_idle_notifier_v1 *m_extNotifier = nullptr;
    org_kde_kwin_idle *m_kdeIdle = nullptr;
    ext_idle_notification_v1 *m_notification = nullptr;
    org_kde_kwin_idle_timeout *m_kdeTimeout = nullptr;
    // The same constant goes into the requests in start(). The two must agree, since the clock
    // subtracts it from the arrival time to find the last input.
    IdleClock m_clock{kNoticeAfterMs};
    // Notices are read as they come, so "idle" is timed to the millisecond
    // and not to the next poll.
    std::unique_ptr<QSocketNotifier> m_readable;
};

// start() can give up at several steps, so members may still be null here. The notifier goes first
// because disconnecting closes the descriptor it watches; the display goes last because the
// proxies belong to it.
WaylandIdleSource::~WaylandIdleSource() {
    m_readable.reset();
    if (m_notification)
        ext_idle_notification_v1_destroy(m_notification);
    if (m_kdeTimeout)
        org_kde_kwin_idle_timeout_release(m_kdeTimeout);
    if (m_extNotifier)
        ext_idle_notifier_v1_destroy(m_extNotifier);
    if (m_kdeIdle)
        org_kde_kwin_idle_destroy(m_kdeIdle);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

void WaylandIdleSource::global(void *data, wl_registry *registry, std::uint32_t id,
                               const char *interface, std::uint32_t) {
    auto *self = static_cast<WaylandIdleSource *>(data);
    const auto bind = [&](const wl_interface &wanted) {
        return wl_registry_bind(registry, id, &wanted, 1);
    };
    // The first object of each kind is kept, so with several seats only input on the first one
    // announced counts.
    if (!self->m_seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        self->m_seat = static_cast<wl_seat *>(bind(wl_seat_interface));
    else if (!self->m_extNotifier &&
             std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
        self->m_extNotifier =
            static_cast<ext_idle_notifier_v1 *>(bind(ext_idle_notifier_v1_interface));
    else if (!self->m_kdeIdle && std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
        self->m_kdeIdle = static_cast<org_kde_kwin_idle *>(bind(org_kde_kwin_idle_interface));
}

bool WaylandIdleSource::start() {
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return false;
    static const wl_registry_listener registryListener = {&global, &globalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // The registry announces its globals as events, so global() has run for them only after this
    // round trip. Without it m_seat and both protocol pointers would still be null.
    if (wl_display_roundtrip(m_display) < 0 || !m_seat || (!m_extNotifier && !m_kdeIdle))
        return false;
    if (m_extNotifier) {
        static const ext_idle_notification_v1_listener listener = {
            [](void *data, ext_idle_notification_v1 *) { idled(data); },
            [](void *data, ext_idle_notification_v1 *) { resumed(data); }};
        m_notification =
            ext_idle_notifier_v1_get_idle_notification(m_extNotifier, kNoticeAfterMs, m_seat);
        ext_idle_notification_v1_add_listener(m_notification, &listener, this);
    } else {
        static const org_kde_kwin_idle_timeout_listener listener = {
            [](void *data, org_kde_kwin_idle_timeout *) { idled(data); },
            [](void *data, org_kde_kwin_idle_timeout *) { resumed(data); }};
        m_kdeTimeout = org_kde_kwin_idle_get_idle_timeout(m_kdeIdle, m_seat, kNoticeAfterMs);
        org_kde_kwin_idle_timeout_add_listener(m_kdeTimeout, &listener, this);
    }
    // Sends the request and waits until the compositor has handled it, so a protocol error shows
    // up here and not at the first idleMs().
    if (wl_display_roundtrip(m_display) < 0)
        return false;
    m_readable =
        std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_readable.get(),
                     [this] { dispatch(); });
    return true;
}

bool WaylandIdleSource::dispatch() {
    if (wl_display_get_error(m_display) != 0)
        return false;
    // The prepare call refuses while events are queued, so those are dispatched first. Once it
    // succeeds it must be paired with a read or a cancel, which the two branches below do.
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
    pollfd readable{wl_display_get_fd(m_display), POLLIN, 0};
    // The timeout of 0 keeps the caller from blocking. A hang-up also makes poll() return more
    // than 0; the read then records it as a display error, which the check further down finds.
    if (::poll(&readable, 1, 0) > 0)
        wl_display_read_events(m_display);
    else
        wl_display_cancel_read(m_display);
    wl_display_dispatch_pending(m_display);
    if (wl_display_get_error(m_display) != 0) {
        // A hung-up socket stays readable: stop listening to it.
        if (m_readable)
            m_readable->setEnabled(false);
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<IdleSource> createWaylandIdleSource() {
    auto source = std::make_unique<WaylandIdleSource>();
    if (!source->start())
        return nullptr;
    return source;
}

} // namespace nookling::platform::idle
