// Win32 implementation of the desktop calls. Plain C++ on the Win32 API.

#include "host/platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace nookling::platform {

namespace {

std::wstring widen(const std::string &utf8) {
    if (utf8.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Drops the extended-length prefix "\\?\" that some paths carry.
std::wstring withoutExtendedPrefix(std::wstring path) {
    const std::wstring prefix = L"\\\\?\\";
    if (path.rfind(prefix, 0) == 0)
        path.erase(0, prefix.size());
    return path;
}

bool setStringValue(const std::wstring &subKey, const wchar_t *valueName, const std::wstring &data,
                    std::string &error) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        error = "RegCreateKeyExW failed (" + std::to_string(rc) + ")";
        return false;
    }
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

HWND hwnd(WindowId window) {
    return reinterpret_cast<HWND>(window);
}

class Win32Platform final : public Platform {
public:
    std::optional<Point> cursorPosition() override {
        POINT p{};
        if (!GetCursorPos(&p))
            return std::nullopt;
        return Point{p.x, p.y};
    }

    std::optional<Rect> windowRect(WindowId window) override {
        RECT r{};
        if (!window || !GetWindowRect(hwnd(window), &r))
            return std::nullopt;
        return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    }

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

    bool setWindowSize(WindowId window, std::int32_t width, std::int32_t height) override {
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
        return InputTicks{static_cast<std::uint32_t>(GetTickCount()),
                          static_cast<std::uint32_t>(info.dwTime)};
    }

    bool registerUrlScheme(const SchemeRegistration &reg, std::string &error) override {
        const std::wstring program = withoutExtendedPrefix(widen(reg.programPath));
        const std::wstring key = L"Software\\Classes\\" + widen(reg.scheme);
        return setStringValue(key, nullptr, L"URL:" + widen(reg.identifier) + L" protocol",
                              error) &&
               setStringValue(key, L"URL Protocol", L"", error) &&
               setStringValue(key + L"\\DefaultIcon", nullptr, program + L",0", error) &&
               setStringValue(key + L"\\shell\\open\\command", nullptr,
                              L"\"" + program + L"\" \"%1\"", error);
    }

    bool compositorActive() override { return true; } // DWM always composes
    bool activeWindowFullscreen(WindowId) override { return false; }
    bool setKeepAbove(WindowId, bool) override { return false; }
    bool setStartAtLogin(const AutostartEntry &, bool, std::string &error) override {
        error = "not available on this desktop yet";
        return false;
    }
    bool startAtLogin(const AutostartEntry &) override { return false; }
    bool setInputRegion(WindowId, const std::vector<Rect> &) override { return false; }
};

} // namespace

std::unique_ptr<Platform> createPlatform(void *) {
    return std::make_unique<Win32Platform>();
}

} // namespace nookling::platform
