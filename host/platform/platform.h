#pragma once

// The desktop calls the host needs, behind one interface with one
// implementation per desktop (X11, Win32, a headless stub). Plain C++ with no
// Qt types, so the Win32 implementation builds with a cross compiler alone
// (the X11 and POSIX parts may use Qt inside, never in an interface).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nookling::platform {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// One monitor of the desktop, under the name the desktop gives it (the
// RandR monitor's name on X11, which Qt's screens carry too; the display
// device's name on Windows).
struct Monitor {
    std::string name; // UTF-8
    Rect rect;        // full rectangle, physical pixels
    bool primary = false;
};

// The system tick counter and the tick of the last input, both modulo 2^32 ms.
struct InputTicks {
    std::uint32_t now = 0;
    std::uint32_t lastInput = 0; // 0 when the last input could not be read
};

// An opaque native window handle (an X11 window id or an HWND).
using WindowId = std::uintptr_t;

// What URL-scheme registration writes.
struct SchemeRegistration {
    std::string scheme;      // "nookling"
    std::string identifier;  // "com.nookling.app"
    std::string programPath; // full path of the running program
    std::string productName; // "Nookling"
};

// What a start-at-log-in entry names: the XDG autostart file
// (`<identifier>.desktop`) on Linux, the Run value (`productName`) on Windows.
struct AutostartEntry {
    std::string identifier;  // "com.nookling.app"
    std::string productName; // "Nookling"
    std::string programPath; // full path of the running program
};

// A desktop-wide key combination: modifiers and one key, named as the
// program names it ("A".."Z", "0".."9", "F1".."F12").
struct Hotkey {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Cursor position in physical screen pixels.
    virtual std::optional<Point> cursorPosition() = 0;
    // The window's outer rectangle in physical pixels.
    virtual std::optional<Rect> windowRect(WindowId window) = 0;
    // Full rectangle (not the work area) of the monitor nearest the window.
    virtual std::optional<Rect> monitorRect(WindowId window) = 0;
    // Every monitor of the desktop; empty when the desktop cannot list them.
    virtual std::vector<Monitor> monitors() = 0;
    // Native resize / move in physical pixels; false on failure.
    virtual bool setWindowSize(WindowId window, std::int32_t width, std::int32_t height) = 0;
    virtual bool setWindowPosition(WindowId window, std::int32_t x, std::int32_t y) = 0;
    virtual InputTicks inputTicks() = 0;
    // Registers the URL scheme for the current user; on failure `error` says why.
    virtual bool registerUrlScheme(const SchemeRegistration &reg, std::string &error) = 0;
    // Whether a compositing manager draws translucent windows (always true on Windows).
    virtual bool compositorActive() = 0;

    // Whether the active window on the monitor that holds `window` covers that
    // monitor whole (a game, a video, a presentation); never `window` itself.
    virtual bool activeWindowFullscreen(WindowId window) = 0;
    // Keeps `window` above other windows, or lets it back among them, without
    // re-creating it; false on failure.
    virtual bool setKeepAbove(WindowId window, bool above) = 0;
    // Start at log-in for the current user; on failure `error` says why.
    virtual bool setStartAtLogin(const AutostartEntry &entry, bool enabled, std::string &error) = 0;
    virtual bool startAtLogin(const AutostartEntry &entry) = 0;
    // Limits where `window` takes pointer input to the union of `rects`
    // (physical pixels, relative to the window); an empty list lets every
    // click through. False where the desktop has no such region (the polling
    // click-through then does the work alone).
    virtual bool setInputRegion(WindowId window, const std::vector<Rect> &rects) = 0;

    // --- Where the idle time comes from ---
    // A Wayland session's X server (Xwayland) does not see all input, so
    // there the session or the compositor is asked first. The interface that
    // gave inputTicks() its last answer ("XScreenSaver", "org_kde_kwin_idle",
    // ...); empty when none answered or the desktop has only one.
    virtual std::string idleTimeSource() { return {}; }
    // Takes `hotkey` for this program desktop-wide, in place of the one taken
    // before; `pressed` runs on the GUI thread at each press (held keys do
    // not repeat it). No hotkey gives it back. False when the desktop refused
    // (another program holds it) or has no such facility, which is the case
    // unless an implementation says otherwise.
    virtual bool setHotkey(const std::optional<Hotkey> &hotkey, std::function<void()> pressed) {
        (void)pressed;
        return !hotkey;
    }
    // The desktop's own "reduce animations" setting; nullopt where it has none.
    virtual std::optional<bool> reducedMotion() { return std::nullopt; }
};

// The implementation for the desktop this build targets. `nativeDisplay` is
// the X11 Display* on X11 and ignored elsewhere.
std::unique_ptr<Platform> createPlatform(void *nativeDisplay);

} // namespace nookling::platform
