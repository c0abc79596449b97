// X11 implementation of the desktop calls.

#include "host/platform/platform.h"
#include "host/platform/xdg/xdgscheme.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace nookling::platform {

namespace {

namespace fs = std::filesystem;

std::string envOr(const char *name, const std::string &fallback) {
    const char *v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string homeDir() {
    return envOr("HOME", "/tmp");
}

bool readFile(const fs::path &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// Writes through a temporary file and a rename, so readers never see half a file.
bool writeFileAtomically(const fs::path &path, const std::string &content, std::string &error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        error = "cannot create " + path.parent_path().string() + ": " + ec.message();
        return false;
    }
    std::string current;
    if (readFile(path, current) && current == content)
        return true;
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write " + tmp.string();
            return false;
        }
        out << content;
        out.flush();
        if (!out) {
            error = "cannot write " + tmp.string();
            return false;
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        error = "cannot replace " + path.string();
        return false;
    }
    return true;
}

class X11Platform final : public Platform {
public:
    explicit X11Platform(Display *display) : m_display(display) {
        if (m_display) {
            int eventBase = 0;
            int errorBase = 0;
            m_hasScreenSaver = XScreenSaverQueryExtension(m_display, &eventBase, &errorBase);
            m_hasRandr = XRRQueryExtension(m_display, &eventBase, &errorBase);
            const std::string cm = "_NET_WM_CM_S" + std::to_string(DefaultScreen(m_display));
            m_cmAtom = XInternAtom(m_display, cm.c_str(), False);
        }
    }

    std::optional<Point> cursorPosition() override {
        if (!m_display)
            return std::nullopt;
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY,
                           &winX, &winY, &mask))
            return std::nullopt;
        return Point{rootX, rootY};
    }

    std::optional<Rect> windowRect(WindowId window) override {
        if (!m_display || !window)
            return std::nullopt;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(m_display, static_cast<Window>(window), &attrs))
            return std::nullopt;
        int x = 0;
        int y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(m_display, static_cast<Window>(window),
                                   DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
            return std::nullopt;
        return Rect{x, y, attrs.width, attrs.height};
    }

    std::optional<Rect> monitorRect(WindowId window) override {
        if (!m_display)
            return std::nullopt;
        const auto win = windowRect(window);
        if (m_hasRandr) {
            int count = 0;
            XRRMonitorInfo *monitors =
                XRRGetMonitors(m_display, DefaultRootWindow(m_display), True, &count);
            if (monitors && count > 0) {
                // The monitor nearest to the window's centre.
                const long cx = win ? win->x + win->width / 2 : 0;
                const long cy = win ? win->y + win->height / 2 : 0;
                long best = std::numeric_limits<long>::max();
                Rect chosen{};
                for (int i = 0; i < count; ++i) {
                    const XRRMonitorInfo &m = monitors[i];
                    const long dx =
                        cx < m.x ? m.x - cx : (cx >= m.x + m.width ? cx - (m.x + m.width - 1) : 0);
                    const long dy = cy < m.y
                                        ? m.y - cy
                                        : (cy >= m.y + m.height ? cy - (m.y + m.height - 1) : 0);
                    const long d = dx * dx + dy * dy;
                    if (d < best) {
                        best = d;
                        chosen = Rect{m.x, m.y, m.width, m.height};
                    }
                }
                XRRFreeMonitors(monitors);
                return chosen;
            }
            if (monitors)
                XRRFreeMonitors(monitors);
        }
        const int screen = DefaultScreen(m_display);
        return Rect{0, 0, DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
    }

    bool setWindowSize(WindowId window, std::int32_t width, std::int32_t height) override {
        if (!m_display || !window || width <= 0 || height <= 0)
            return false;
        dropResizeIncrements(static_cast<Window>(window));
        XResizeWindow(m_display, static_cast<Window>(window), static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XFlush(m_display);
        return true;
    }

    bool setWindowPosition(WindowId window, std::int32_t x, std::int32_t y) override {
        if (!m_display || !window)
            return false;
        XMoveWindow(m_display, static_cast<Window>(window), x, y);
        XFlush(m_display);
        return true;
    }

    InputTicks inputTicks() override {
        using namespace std::chrono;
        const auto nowMs = static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
        InputTicks ticks{nowMs, 0};
        if (m_display && m_hasScreenSaver) {
            XScreenSaverInfo *info = XScreenSaverAllocInfo();
            if (info) {
                if (XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), info))
                    ticks.lastInput = nowMs - static_cast<std::uint32_t>(info->idle);
                XFree(info);
            }
        }
        return ticks;
    }

    bool registerUrlScheme(const SchemeRegistration &reg, std::string &error) override {
        const fs::path dataHome = envOr("XDG_DATA_HOME", homeDir() + "/.local/share");
        const fs::path configHome = envOr("XDG_CONFIG_HOME", homeDir() + "/.config");
        const std::string desktopId = reg.identifier + ".desktop";
        const fs::path entryPath = dataHome / "applications" / desktopId;
        if (!writeFileAtomically(
                entryPath, xdg::desktopEntry(reg.productName, reg.programPath, reg.scheme), error))
            return false;
        const fs::path mimeapps = configHome / "mimeapps.list";
        std::string existing;
        readFile(mimeapps, existing); // a missing file starts empty
        return writeFileAtomically(
            mimeapps, xdg::setDefaultHandler(existing, "x-scheme-handler/" + reg.scheme, desktopId),
            error);
    }

    bool compositorActive() override {
        if (!m_display || m_cmAtom == None)
            return false;
        return XGetSelectionOwner(m_display, m_cmAtom) != None;
    }

    bool activeWindowFullscreen(WindowId) override { return false; }
    bool setKeepAbove(WindowId, bool) override { return false; }
    bool setStartAtLogin(const AutostartEntry &, bool, std::string &error) override {
        error = "not available on this desktop yet";
        return false;
    }
    bool startAtLogin(const AutostartEntry &) override { return false; }
    bool setInputRegion(WindowId, const std::vector<Rect> &) override { return false; }

private:
    // Under high-DPI scaling Qt advertises a resize increment of one logical
    // pixel in physical pixels (2 at scale 1.5, with base size -2), and a
    // window manager that honours it rounds an odd physical width down
    // (2575 becomes 2574). The overlay's size is exact: take them out.
    void dropResizeIncrements(Window window) {
        XSizeHints *hints = XAllocSizeHints();
        if (!hints)
            return;
        long supplied = 0;
        if (XGetWMNormalHints(m_display, window, hints, &supplied) &&
            (hints->flags & (PResizeInc | PBaseSize))) {
            hints->flags &= ~(PResizeInc | PBaseSize);
            XSetWMNormalHints(m_display, window, hints);
        }
        XFree(hints);
    }

    Display *m_display = nullptr;
    bool m_hasScreenSaver = false;
    bool m_hasRandr = false;
    Atom m_cmAtom = None;
};

} // namespace

std::unique_ptr<Platform> createPlatform(void *nativeDisplay) {
    return std::make_unique<X11Platform>(static_cast<Display *>(nativeDisplay));
}

} // namespace nookling::platform
