// X11 implementation of the desktop calls.

#include "host/platform/platform.h"
#include "host/platform/sessionidle/sessionidle.h"
#include "host/platform/xdg/desktopmotion.h"
#include "host/platform/xdg/xdgscheme.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <unistd.h>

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

// Whether the desktop entry of this id installed for every user (the
// package's, in XDG_DATA_DIRS) starts this very program.
bool sharedEntryStarts(const std::string &desktopId, const std::string &programPath) {
    std::istringstream dataDirs(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
    std::string text;
    for (std::string dir; std::getline(dataDirs, dir, ':');)
        if (!dir.empty() && readFile(fs::path(dir) / "applications" / desktopId, text))
            break;
    const std::string program = xdg::execProgram(text);
    if (program.empty())
        return false;
    std::error_code ec;
    if (program.find('/') != std::string::npos)
        return fs::equivalent(program, programPath, ec);
    std::istringstream path(envOr("PATH", "/usr/bin:/bin"));
    for (std::string dir; std::getline(path, dir, ':');) {
        const fs::path candidate = fs::path(dir) / program;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return fs::equivalent(candidate, programPath, ec);
    }
    return false;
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

// The X server's idle time (the XScreenSaver extension): every input on an
// X11 session, only the input to X windows under Xwayland.
class XScreenSaverIdle final : public idle::IdleSource {
public:
    explicit XScreenSaverIdle(Display *query) : m_query(query) {
        int eventBase = 0;
        int errorBase = 0;
        m_present = m_query && XScreenSaverQueryExtension(m_query, &eventBase, &errorBase);
    }

    std::optional<std::uint32_t> idleMs() override {
        if (!m_present)
            return std::nullopt;
        XScreenSaverInfo *info = XScreenSaverAllocInfo();
        if (!info)
            return std::nullopt;
        std::optional<std::uint32_t> idle;
        if (XScreenSaverQueryInfo(m_query, DefaultRootWindow(m_query), info))
            idle = static_cast<std::uint32_t>(info->idle);
        XFree(info);
        return idle;
    }

    std::string name() const override { return "XScreenSaver"; }

private:
    Display *m_query = nullptr;
    bool m_present = false;
};

class X11Platform final : public Platform {
public:
    explicit X11Platform(Display *display) : m_display(display) {
        // Also without an X display (Qt's Wayland platform, chosen by the
        // user): the session and the compositor still know the idle time.
        if (m_display)
            openQueries();
        m_idle =
            idle::createSessionIdle([this] { return std::make_unique<XScreenSaverIdle>(m_query); });
    }

    ~X11Platform() override {
        releaseHotkey();
        if (m_keys)
            XCloseDisplay(m_keys);
        if (m_query && m_query != m_display)
            XCloseDisplay(m_query);
    }

    X11Platform(const X11Platform &) = delete;
    X11Platform &operator=(const X11Platform &) = delete;

    std::optional<Point> cursorPosition() override {
        if (!m_query)
            return std::nullopt;
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(m_query, DefaultRootWindow(m_query), &root, &child, &rootX, &rootY,
                           &winX, &winY, &mask))
            return std::nullopt;
        return Point{rootX, rootY};
    }

    // On Qt's connection: it follows Qt's own requests for the window (a
    // window Qt has only just created exists there already).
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
        if (!m_query)
            return std::nullopt;
        const auto win = windowRect(window);
        if (m_hasRandr) {
            int count = 0;
            XRRMonitorInfo *monitors =
                XRRGetMonitors(m_query, DefaultRootWindow(m_query), True, &count);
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
        // The root window's size, asked now: DisplayWidth() keeps the size the
        // screen had when the connection opened.
        XWindowAttributes root{};
        if (XGetWindowAttributes(m_query, DefaultRootWindow(m_query), &root))
            return Rect{0, 0, root.width, root.height};
        const int screen = DefaultScreen(m_query);
        return Rect{0, 0, DisplayWidth(m_query, screen), DisplayHeight(m_query, screen)};
    }

    std::vector<Monitor> monitors() override {
        std::vector<Monitor> list;
        if (!m_query || !m_hasRandr)
            return list;
        int count = 0;
        XRRMonitorInfo *found = XRRGetMonitors(m_query, DefaultRootWindow(m_query), True, &count);
        for (int i = 0; found && i < count; ++i) {
            const XRRMonitorInfo &m = found[i];
            Monitor monitor;
            if (char *name = XGetAtomName(m_query, m.name)) {
                monitor.name = name;
                XFree(name);
            }
            monitor.rect = Rect{m.x, m.y, m.width, m.height};
            monitor.primary = m.primary != 0;
            list.push_back(std::move(monitor));
        }
        if (found)
            XRRFreeMonitors(found);
        return list;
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
        if (const auto idleMs = m_idle ? m_idle->idleMs() : std::nullopt)
            ticks.lastInput = nowMs - *idleMs;
        return ticks;
    }

    std::string idleTimeSource() override { return m_idle ? m_idle->currentName() : std::string(); }

    bool registerUrlScheme(const SchemeRegistration &reg, std::string &error) override {
        const fs::path dataHome = envOr("XDG_DATA_HOME", homeDir() + "/.local/share");
        const fs::path configHome = envOr("XDG_CONFIG_HOME", homeDir() + "/.config");
        const std::string desktopId = reg.identifier + ".desktop";
        const fs::path entryPath = dataHome / "applications" / desktopId;
        if (sharedEntryStarts(desktopId, reg.programPath)) {
            // The installed entry handles the scheme; a per-user one left by
            // an earlier run would hide its icon and outlive the package.
            std::error_code ec;
            fs::remove(entryPath, ec);
        } else if (!writeFileAtomically(
                       entryPath, xdg::desktopEntry(reg.productName, reg.programPath, reg.scheme),
                       error)) {
            return false;
        }
        const fs::path mimeapps = configHome / "mimeapps.list";
        std::string existing;
        readFile(mimeapps, existing); // a missing file starts empty
        return writeFileAtomically(
            mimeapps, xdg::setDefaultHandler(existing, "x-scheme-handler/" + reg.scheme, desktopId),
            error);
    }

    bool compositorActive() override {
        if (!m_query || m_cmAtom == None)
            return false;
        return XGetSelectionOwner(m_query, m_cmAtom) != None;
    }

    bool activeWindowFullscreen(WindowId window) override {
        if (!m_query || !window)
            return false;
        const Window root = DefaultRootWindow(m_query);
        const auto active = windowProperty(m_query, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (active.empty() || active.front() == 0 || active.front() == window)
            return false;
        const Window activeWindow = static_cast<Window>(active.front());
        const Atom fullscreen = atom("_NET_WM_STATE_FULLSCREEN");
        bool isFullscreen = false;
        for (unsigned long a :
             windowProperty(m_query, activeWindow, atom("_NET_WM_STATE"), XA_ATOM))
            isFullscreen = isFullscreen || a == fullscreen;
        if (!isFullscreen)
            return false;
        // Only a full-screen window on the overlay's own monitor counts.
        const auto mine = monitorRect(window);
        const auto theirs = monitorRect(static_cast<WindowId>(activeWindow));
        return mine && theirs && mine->x == theirs->x && mine->y == theirs->y &&
               mine->width == theirs->width && mine->height == theirs->height;
    }

    bool setKeepAbove(WindowId window, bool above) override {
        if (!m_display || !window)
            return false;
        const Window w = static_cast<Window>(window);
        const Atom state = atom("_NET_WM_STATE");
        const Atom aboveAtom = atom("_NET_WM_STATE_ABOVE");
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(m_display, w, &attrs))
            return false;
        if (attrs.map_state == IsUnmapped) {
            // The window manager reads the property when the window is mapped.
            std::vector<unsigned long> atoms = windowProperty(m_display, w, state, XA_ATOM);
            std::erase(atoms, aboveAtom);
            if (above)
                atoms.push_back(aboveAtom);
            std::vector<long> data(atoms.begin(), atoms.end());
            XChangeProperty(m_display, w, state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(data.data()),
                            static_cast<int>(data.size()));
        } else {
            // A mapped window asks the window manager (EWMH _NET_WM_STATE request).
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = state;
            event.xclient.format = 32;
            event.xclient.data.l[0] = above ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
            event.xclient.data.l[1] = static_cast<long>(aboveAtom);
            event.xclient.data.l[2] = 0;
            event.xclient.data.l[3] = 1; // source: a normal application
            XSendEvent(m_display, DefaultRootWindow(m_display), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &event);
        }
        XFlush(m_display);
        return true;
    }

    bool setStartAtLogin(const AutostartEntry &entry, bool enabled, std::string &error) override {
        const fs::path path = autostartPath(entry);
        if (enabled)
            return writeFileAtomically(
                path, xdg::autostartEntry(entry.productName, entry.programPath), error);
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) {
            error = "cannot remove " + path.string() + ": " + ec.message();
            return false;
        }
        return true;
    }

    bool startAtLogin(const AutostartEntry &entry) override {
        std::string text;
        return readFile(autostartPath(entry), text) && xdg::autostartEnabled(text);
    }

    bool setInputRegion(WindowId window, const std::vector<Rect> &rects) override {
        if (!m_display || !window || !m_hasShape)
            return false;
        std::vector<XRectangle> xrects;
        xrects.reserve(rects.size());
        for (const Rect &r : rects) {
            if (r.width <= 0 || r.height <= 0)
                continue;
            xrects.push_back(XRectangle{clampShort(r.x), clampShort(r.y), clampUShort(r.width),
                                        clampUShort(r.height)});
        }
        XShapeCombineRectangles(m_display, static_cast<Window>(window), ShapeInput, 0, 0,
                                xrects.data(), static_cast<int>(xrects.size()), ShapeSet, Unsorted);
        XFlush(m_display);
        return true;
    }

    bool setHotkey(const std::optional<Hotkey> &hotkey, std::function<void()> pressed) override {
        releaseHotkey();
        m_pressed = std::move(pressed);
        if (!hotkey)
            return true;
        if (!openKeyConnection())
            return false;
        const KeySym sym = XStringToKeysym(hotkey->key.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(m_keys, sym);
        if (!code)
            return false;
        unsigned int mods = 0;
        mods |= hotkey->ctrl ? ControlMask : 0;
        mods |= hotkey->alt ? Mod1Mask : 0;
        mods |= hotkey->shift ? ShiftMask : 0;
        mods |= hotkey->super ? Mod4Mask : 0;
        // The grab must hold whatever Caps Lock and Num Lock are set to: the
        // server matches the modifier state exactly.
        const unsigned int numLock = numLockMask();
        const unsigned int locks[] = {0, LockMask, numLock, LockMask | numLock};
        s_grabFailed = false;
        const auto previous = XSetErrorHandler([](Display *, XErrorEvent *e) {
            if (e->error_code == BadAccess)
                s_grabFailed = true;
            return 0;
        });
        const Window root = DefaultRootWindow(m_keys);
        for (unsigned int lock : locks)
            XGrabKey(m_keys, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(m_keys, False);
        XSetErrorHandler(previous);
        if (s_grabFailed) {
            // Another program holds the combination: give back what we got.
            for (unsigned int lock : locks)
                XUngrabKey(m_keys, code, mods | lock, root);
            XSync(m_keys, False);
            return false;
        }
        m_grabbed = {code, mods, numLock};
        m_held = false;
        return true;
    }

    std::optional<bool> reducedMotion() override {
        // GNOME's own switch; other desktops have none that a program can read.
        const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (gsettings.isEmpty())
            return std::nullopt;
        QProcess process;
        process.start(gsettings,
                      {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                       QStringLiteral("enable-animations")});
        if (!process.waitForFinished(1000)) {
            process.kill();
            process.waitForFinished(200);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return xdg::reducedMotionFromAnimations(process.readAllStandardOutput().toStdString());
    }

private:
    void openQueries() {
        // Questions go over a connection of their own. On Qt's connection an
        // event thread is always waiting to read, so every reply (the cursor,
        // thirty times a second) would wake that thread and be handed over to
        // this one; here the asking thread reads its reply itself. Changes to
        // the window stay on Qt's connection, in order with Qt's own requests.
        m_query = XOpenDisplay(DisplayString(m_display));
        if (!m_query)
            m_query = m_display;
        int eventBase = 0;
        int errorBase = 0;
        m_hasRandr = XRRQueryExtension(m_query, &eventBase, &errorBase);
        m_hasShape = XShapeQueryExtension(m_display, &eventBase, &errorBase);
        const std::string cm = "_NET_WM_CM_S" + std::to_string(DefaultScreen(m_query));
        m_cmAtom = XInternAtom(m_query, cm.c_str(), False);
    }

    struct Grab {
        KeyCode code = 0;
        unsigned int mods = 0;
        unsigned int numLock = 0;
    };

    // Key grabs have a connection of their own, read when the X server
    // writes to it: the presses come as events, which neither Qt's
    // connection nor the question connection would read for us.
    bool openKeyConnection() {
        if (m_keys)
            return true;
        if (!m_display)
            return false;
        m_keys = XOpenDisplay(DisplayString(m_display));
        if (!m_keys)
            return false;
        m_keyNotifier =
            std::make_unique<QSocketNotifier>(ConnectionNumber(m_keys), QSocketNotifier::Read);
        QObject::connect(m_keyNotifier.get(), &QSocketNotifier::activated,
                         [this] { readKeyEvents(); });
        return true;
    }

    void readKeyEvents() {
        while (XPending(m_keys) > 0) {
            XEvent event{};
            XNextEvent(m_keys, &event);
            if (event.type == KeyRelease && event.xkey.keycode == m_grabbed.code) {
                m_held = false;
            } else if (event.type == KeyPress && event.xkey.keycode == m_grabbed.code &&
                       m_grabbed.code != 0 && !m_held) {
                // A held key repeats its presses; one press, one toggle.
                m_held = true;
                if (m_pressed)
                    m_pressed();
            }
        }
    }

    void releaseHotkey() {
        if (!m_keys || !m_grabbed.code)
            return;
        const unsigned int locks[] = {0, LockMask, m_grabbed.numLock, LockMask | m_grabbed.numLock};
        for (unsigned int lock : locks)
            XUngrabKey(m_keys, m_grabbed.code, m_grabbed.mods | lock, DefaultRootWindow(m_keys));
        XSync(m_keys, False);
        m_grabbed = {};
    }

    // The modifier bit Num Lock sets (Mod2 on most keyboards).
    unsigned int numLockMask() {
        unsigned int mask = 0;
        const KeyCode numLock = XKeysymToKeycode(m_keys, XK_Num_Lock);
        XModifierKeymap *map = XGetModifierMapping(m_keys);
        if (!map)
            return Mod2Mask;
        for (int mod = 0; mod < 8 && numLock; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == numLock)
                    mask = 1u << mod;
            }
        }
        XFreeModifiermap(map);
        return mask ? mask : Mod2Mask;
    }

    static inline bool s_grabFailed = false;

    static short clampShort(std::int32_t v) {
        return static_cast<short>(std::clamp<std::int32_t>(v, std::numeric_limits<short>::min(),
                                                           std::numeric_limits<short>::max()));
    }
    static unsigned short clampUShort(std::int32_t v) {
        return static_cast<unsigned short>(
            std::clamp<std::int32_t>(v, 0, std::numeric_limits<unsigned short>::max()));
    }

    Atom atom(const char *name) { return XInternAtom(m_query, name, False); }

    // A 32-bit list property (atoms, window ids); empty when missing or of another type.
    std::vector<unsigned long> windowProperty(Display *display, Window window, Atom property,
                                              Atom type) {
        std::vector<unsigned long> values;
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        // Errors (a window that went away meanwhile) must not end the program.
        const auto previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        const int status = XGetWindowProperty(display, window, property, 0, 1024, False, type,
                                              &actualType, &actualFormat, &count, &after, &data);
        XSync(display, False);
        XSetErrorHandler(previous);
        if (status == Success && data && actualType == type && actualFormat == 32) {
            // Xlib hands 32-bit items over as longs.
            const auto *items = reinterpret_cast<const unsigned long *>(data);
            values.assign(items, items + count);
        }
        if (data)
            XFree(data);
        return values;
    }

    static fs::path autostartPath(const AutostartEntry &entry) {
        const fs::path configHome = envOr("XDG_CONFIG_HOME", homeDir() + "/.config");
        return configHome / "autostart" / (entry.identifier + ".desktop");
    }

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

    Display *m_display = nullptr; // Qt's: changes to our window
    Display *m_query = nullptr;   // our own: questions (or Qt's, if it could not be opened)
    Display *m_keys = nullptr;    // our own: key grabs and their presses
    std::unique_ptr<QSocketNotifier> m_keyNotifier;
    Grab m_grabbed;
    bool m_held = false;
    std::function<void()> m_pressed;
    bool m_hasScreenSaver = false;
    bool m_hasRandr = false;
    bool m_hasShape = false;
    Atom m_cmAtom = None;
    // Declared last: its X source uses m_query.
    std::unique_ptr<idle::IdleSourcePicker> m_idle;
};

} // namespace

std::unique_ptr<Platform> createPlatform(void *nativeDisplay) {
    return std::make_unique<X11Platform>(static_cast<Display *>(nativeDisplay));
}

} // namespace nookling::platform
