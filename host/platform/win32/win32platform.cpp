// Win32 implementation of the desktop calls. Plain C++ on the Win32 API; the
// decisions that need no Win32 call live in win32rules.h.

#include "host/platform/win32/win32platform.h"

#include "host/platform/platform.h"
#include "host/platform/win32/win32rules.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <string>
#include <utility>

namespace nookling::platform {

namespace {

using win32::ForegroundFacts;
using win32::NotificationState;

// The first call only counts the UTF-16 units, the second fills the string. The length is passed,
// so no terminator is counted: an "é" is two bytes in and one unit out. The early return is needed
// because MultiByteToWideChar treats a length of 0 as an error.
std::wstring widen(const std::string &utf8) {
    if (utf8.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The length of -1 makes the count include the NUL: "AB" gives n = 3 and is cut back to 2. An n of
// 1 is an empty string and 0 a failure; both come back empty.
std::string narrow(const wchar_t *wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1)); // without the terminating NUL
    return out;
}

bool setStringValue(const std::wstring &subKey, const wchar_t *valueName, const std::wstring &data,
                    std::string &error) {
    HKEY key = nullptr;
    // Opens the key or creates it along with missing parents, so callers need not prepare the
    // path. A null valueName writes the key's default value.
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        error = "RegCreateKeyExW failed (" + std::to_string(rc) + ")";
        return false;
    }
    // The registry counts a string in bytes, terminator included: "abc" takes (3 + 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                        bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        error = "RegSetValueExW failed (" + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

// A string value (REG_EXPAND_SZ expanded); nothing when it is missing or of
// another type.
std::optional<std::wstring> stringValue(const std::wstring &subKey, const std::wstring &valueName) {
    std::wstring data(MAX_PATH, L'\0');
    // An expanded string can outgrow the size asked for first; ask again then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        // Without RRF_NOEXPAND a REG_EXPAND_SZ value is expanded and then passes as REG_SZ, so
        // this filter lets both kinds through.
        const LONG rc = RegGetValueW(HKEY_CURRENT_USER, subKey.c_str(), valueName.c_str(),
                                     RRF_RT_REG_SZ, nullptr, data.data(), &bytes);
        if (rc == ERROR_SUCCESS) {
            // The buffer is usually longer than the text. Cut at the first NUL, or the zeros
            // behind it would count as part of the string and spoil later comparisons.
            data.resize(wcsnlen(data.c_str(), data.size()));
            return data;
        }
        if (rc != ERROR_MORE_DATA)
            return std::nullopt;
        // bytes now holds the size needed, and MAX_PATH characters are added as headroom: 600
        // bytes give 300 + 260 = 560 characters.
        data.assign(bytes / sizeof(wchar_t) + MAX_PATH, L'\0');
    }
    return std::nullopt;
}

// Paths compare as the file system does: without regard to case.
bool samePath(const std::wstring &a, const std::wstring &b) {
    // Compares the spelling only, independent of the user's locale: a short 8.3 name and the long
    // name of one file count as different.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

HWND hwnd(WindowId window) {
    return reinterpret_cast<HWND>(window);
}

// Turns corners into a position and a size: left -1920 and right 0, on a monitor to the left of
// the primary one, give x -1920 and width 1920.
std::optional<Rect> outerRect(HWND window) {
    RECT r{};
    if (!window || !GetWindowRect(window, &r))
        return std::nullopt;
    return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Looked up at run time from the system folder: shell32 is loaded in any GUI
// process anyway, and the link stays free of it.
NotificationState notificationState() {
    using Query = HRESULT(WINAPI *)(QUERY_USER_NOTIFICATION_STATE *);
    // Looked up once, on the first call. A failed lookup is kept too, and later calls then give
    // Unknown.
    static const Query query = [] {
        HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        FARPROC proc = shell ? GetProcAddress(shell, "SHQueryUserNotificationState") : nullptr;
        return reinterpret_cast<Query>(reinterpret_cast<void (*)()>(proc));
    }();
    QUERY_USER_NOTIFICATION_STATE state{};
    if (!query || FAILED(query(&state)))
        return NotificationState::Unknown;
    switch (state) {
    case QUNS_BUSY:
        return NotificationState::Busy;
    case QUNS_RUNNING_D3D_FULL_SCREEN:
        return NotificationState::D3DFullScreen;
    case QUNS_PRESENTATION_MODE:
        return NotificationState::Presentation;
    default:
        return NotificationState::Other;
    }
}

// Hotkey ids are counted per window, and this window holds one hotkey, so registering,
// unregistering and the window procedure all share this number.
constexpr int kHotkeyId = 1;
const wchar_t *const kHotkeyWindowClass = L"NooklingHotkeyWindow";

// WM_HOTKEY arrives at the message-only window that registered it; its
// user data points at the function to call. Qt's event loop dispatches it
// like any other window message.
LRESULT CALLBACK hotkeyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HOTKEY && wParam == kHotkeyId) {
        // Points at the platform's m_pressed member and not at a copy, so setHotkey() can change
        // the function without touching the window.
        auto *pressed =
            reinterpret_cast<std::function<void()> *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (pressed && *pressed)
            (*pressed)();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Keeps little between calls: the registry root, and the hidden window and function of the hotkey.
// The window holds the address of m_pressed, so an instance must not be copied, and the destructor
// destroys the window before the members go.
class Win32Platform final : public Platform {
public:
    explicit Win32Platform(std::wstring softwareKey) : m_software(std::move(softwareKey)) {}
    ~Win32Platform() override {
        // DestroyWindow works only on the thread that created the window, so the platform must be
        // destroyed on the thread that first set a hotkey.
        if (m_hotkeyWindow) {
            UnregisterHotKey(m_hotkeyWindow, kHotkeyId);
            DestroyWindow(m_hotkeyWindow);
        }
    }
    Win32Platform(const Win32Platform &) = delete;
    Win32Platform &operator=(const Win32Platform &) = delete;

    bool setHotkey(const std::optional<Hotkey> &hotkey, std::function<void()> pressed) override {
        // The old hotkey goes first, which frees the id for the new one. If a later step fails, no
        // hotkey is left, not the old one.
        if (m_hotkeyWindow)
            UnregisterHotKey(m_hotkeyWindow, kHotkeyId);
        m_pressed = std::move(pressed);
        if (!hotkey)
            return true;
        const UINT key = win32::virtualKeyFor(hotkey->key);
        if (!key || !hotkeyWindow())
            return false;
        UINT mods = MOD_NOREPEAT; // a held key does not repeat the press
        mods |= hotkey->ctrl ? MOD_CONTROL : 0;
        mods |= hotkey->alt ? MOD_ALT : 0;
        mods |= hotkey->shift ? MOD_SHIFT : 0;
        mods |= hotkey->super ? MOD_WIN : 0;
        // Fails when another program (or window) holds the combination.
        return RegisterHotKey(m_hotkeyWindow, kHotkeyId, mods, key) != 0;
    }

    std::optional<bool> reducedMotion() override {
        BOOL animations = TRUE;
        // Windows keeps the opposite setting, "animations on", so the value is inverted. nullopt
        // means it could not be read, which says nothing about the user's wish.
        if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
            return std::nullopt;
        return animations == FALSE;
    }

    std::optional<Point> cursorPosition() override {
        POINT p{};
        if (!GetCursorPos(&p))
            return std::nullopt;
        return Point{p.x, p.y};
    }

    std::optional<Rect> windowRect(WindowId window) override { return outerRect(hwnd(window)); }

    std::optional<Rect> monitorRect(WindowId window) override {
        HMONITOR monitor = MonitorFromWindow(hwnd(window), MONITOR_DEFAULTTONEAREST);
        if (!monitor)
            return std::nullopt;
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (!GetMonitorInfoW(monitor, &info))
            return std::nullopt;
        const RECT &r = info.rcMonitor; // the full monitor, not the work area
        return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    }

    std::vector<Monitor> monitors() override {
        std::vector<Monitor> list;
        // Windows takes a plain function pointer here, so the lambda captures nothing and gets the
        // list through its LPARAM. The callbacks all run before EnumDisplayMonitors returns, so
        // the address of the local list holds.
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR handle, HDC, LPRECT, LPARAM data) -> BOOL {
                MONITORINFOEXW info{};
                // The size tells GetMonitorInfoW that this is the extended form; with the size of
                // a MONITORINFO it would not fill in szDevice.
                info.cbSize = sizeof(info);
                // A monitor that cannot be read is left out. TRUE goes on to the next one, where
                // FALSE would end the enumeration.
                if (!GetMonitorInfoW(handle, &info))
                    return TRUE;
                const RECT &r = info.rcMonitor;
                Monitor monitor;
                monitor.name = narrow(info.szDevice);
                monitor.rect = Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
                monitor.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
                reinterpret_cast<std::vector<Monitor> *>(data)->push_back(std::move(monitor));
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&list));
        return list;
    }

    bool setWindowSize(WindowId window, std::int32_t width, std::int32_t height) override {
        // The flags make Windows ignore the zero position and the null insert-after handle, and
        // keep the focus where it is.
        return SetWindowPos(hwnd(window), nullptr, 0, 0, width, height,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
    }

    bool setWindowPosition(WindowId window, std::int32_t x, std::int32_t y) override {
        return SetWindowPos(hwnd(window), nullptr, x, y, 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
    }

    InputTicks inputTicks() override {
        LASTINPUTINFO info{};
        info.cbSize = sizeof(LASTINPUTINFO);
        info.dwTime = 0;
        GetLastInputInfo(&info); // on failure dwTime stays 0
        // Both values are milliseconds on one 32-bit tick count, which wraps after about 49.7
        // days. Their unsigned difference holds across the wrap: 5 - 4294967290 gives 11.
        return InputTicks{static_cast<std::uint32_t>(GetTickCount()),
                          static_cast<std::uint32_t>(info.dwTime)};
    }

    bool registerUrlScheme(const SchemeRegistration &reg, std::string &error) override {
        const std::wstring program = win32::nativeProgramPath(widen(reg.programPath));
        const std::wstring key = m_software + L"\\Classes\\" + widen(reg.scheme);
        // With m_software "Software" and the scheme "demo" the key is Software\Classes\demo. "URL
        // Protocol" marks it as a URL scheme by being there, and the quotes keep a path with
        // spaces in one piece. The chain stops at the first failure, whose text is in error;
        // values written before it stay.
        return setStringValue(key, nullptr, L"URL:" + widen(reg.identifier) + L" protocol",
                              error) &&
               setStringValue(key, L"URL Protocol", L"", error) &&
               setStringValue(key + L"\\DefaultIcon", nullptr, program + L",0", error) &&
               setStringValue(key + L"\\shell\\open\\command", nullptr,
                              L"\"" + program + L"\" \"%1\"", error);
    }

    bool compositorActive() override { return true; } // DWM always composes

    bool activeWindowFullscreen(WindowId window) override {
        HWND fg = GetForegroundWindow();
        if (!fg)
            return false;
        ForegroundFacts facts;
        facts.exists = true;
        DWORD pid = 0;
        GetWindowThreadProcessId(fg, &pid);
        // Any window of this program counts as the overlay: it is never the
        // full-screen application the overlay makes way for.
        facts.ours = fg == hwnd(window) || pid == GetCurrentProcessId();
        wchar_t cls[64] = {};
        const int n = GetClassNameW(fg, cls, 64);
        // The desktop's own windows can cover a whole monitor without being an application, so
        // they are told apart by handle or by class name.
        facts.desktopShell = fg == GetDesktopWindow() || fg == GetShellWindow() ||
                             win32::isDesktopShellClass(
                                 std::wstring_view(cls, static_cast<std::size_t>(n > 0 ? n : 0)));
        if (facts.ours || facts.desktopShell)
            return false; // before asking the shell, whose answer would not matter
        // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole mask keeps a
        // window that has a border but no title bar from counting as captioned.
        facts.maximizedCaption =
            IsZoomed(fg) && (GetWindowLongPtrW(fg, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
        facts.sameMonitor = MonitorFromWindow(fg, MONITOR_DEFAULTTONEAREST) ==
                            MonitorFromWindow(hwnd(window), MONITOR_DEFAULTTONEAREST);
        facts.rect = outerRect(fg).value_or(Rect{});
        facts.monitor = monitorRect(window).value_or(Rect{});
        return win32::judgeFullscreen(notificationState(), facts);
    }

    bool setKeepAbove(WindowId window, bool above) override {
        if (!window)
            return false;
        // No SWP_NOZORDER here, since the z-order is what changes. HWND_NOTOPMOST puts the window
        // above the ordinary ones but behind those that are topmost.
        return SetWindowPos(hwnd(window), above ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != 0;
    }

    bool setStartAtLogin(const AutostartEntry &entry, bool enabled, std::string &error) override {
        // An empty name would address the key's default value.
        if (entry.productName.empty()) {
            error = "no product name for the Run value";
            return false;
        }
        const std::wstring name = widen(entry.productName);
        if (enabled) {
            if (entry.programPath.empty()) {
                error = "no program path for the Run value";
                return false;
            }
            return setStringValue(runKey(), name.c_str(),
                                  win32::runCommand(widen(entry.programPath)), error);
        }
        HKEY key = nullptr;
        // Unlike setStringValue(), this does not create a missing key, so switching off leaves
        // nothing new behind.
        LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, runKey().c_str(), 0, KEY_SET_VALUE, &key);
        if (rc == ERROR_FILE_NOT_FOUND)
            return true; // no Run key, so nothing starts
        if (rc != ERROR_SUCCESS) {
            error = "RegOpenKeyExW failed (" + std::to_string(rc) + ")";
            return false;
        }
        rc = RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
        // A value that is already gone counts as success, so switching off twice works.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            error = "RegDeleteValueW failed (" + std::to_string(rc) + ")";
            return false;
        }
        return true;
    }

    bool startAtLogin(const AutostartEntry &entry) override {
        if (entry.productName.empty() || entry.programPath.empty())
            return false;
        const auto command = stringValue(runKey(), widen(entry.productName));
        // It is not enough that the value exists: its program must be this one, so an entry of the
        // same name for a copy in another folder gives false.
        return command && samePath(win32::commandProgram(*command),
                                   win32::nativeProgramPath(widen(entry.programPath)));
    }

    // Windows has no input shape for layered windows that the overlay could
    // use; the polling click-through does the work.
    bool setInputRegion(WindowId, const std::vector<Rect> &) override { return false; }

private:
    HWND hotkeyWindow() {
        if (m_hotkeyWindow)
            return m_hotkeyWindow;
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = hotkeyWindowProc;
        cls.hInstance = instance;
        cls.lpszClassName = kHotkeyWindowClass;
        RegisterClassExW(&cls); // already registered by an earlier platform: fine
        // HWND_MESSAGE makes a message-only window: it is not shown and gets no broadcasts, but
        // the message loop of its thread still delivers WM_HOTKEY to it.
        m_hotkeyWindow = CreateWindowExW(0, kHotkeyWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                         nullptr, instance, nullptr);
        if (m_hotkeyWindow)
            SetWindowLongPtrW(m_hotkeyWindow, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(&m_pressed));
        return m_hotkeyWindow;
    }

    std::wstring runKey() const {
        return m_software + L"\\Microsoft\\Windows\\CurrentVersion\\Run";
    }

    // The key below HKEY_CURRENT_USER that both the URL scheme and the Run value hang from.
    // Another root passed to createWin32Platform() moves all of this class's registry reads and
    // writes there.
    std::wstring m_software;
    HWND m_hotkeyWindow = nullptr;
    std::function<void()> m_pressed;
};

} // namespace

namespace win32 {

std::unique_ptr<Platform> createWin32Platform(std::wstring softwareKey) {
    return std::make_unique<Win32Platform>(std::move(softwareKey));
}

} // namespace win32

std::unique_ptr<Platform> createPlatform(void *) {
    return win32::createWin32Platform(L"Software");
}

} // namespace nookling::platform
