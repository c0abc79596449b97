#pragma once

// The decisions of the Win32 platform layer that need no Win32 call: path and
// command-line text for the registry, and the full-screen judgement from facts
// gathered about the foreground window. Header-only and free of <windows.h>.

#include "host/platform/platform.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace nookling::platform::win32 {

// The virtual-key code of a hotkey's key ("A".."Z" and "0".."9" are their own
// codes, "F1".."F12" are VK_F1 = 0x70 onwards); 0 for any other name.
inline unsigned int virtualKeyFor(std::string_view key) {
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9')))
        return static_cast<unsigned char>(key[0]);
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
        unsigned int n = 0;
        for (char c : key.substr(1)) {
            if (c < '0' || c > '9')
                return 0;
            n = n * 10 + static_cast<unsigned int>(c - '0');
        }
        if (n >= 1 && n <= 12 && !(key.size() == 3 && key[1] == '0'))
            return 0x70 + n - 1;
    }
    return 0;
}

// A program path as Windows writes it in a command: without the
// extended-length prefix ("\\?\C:\..." is "C:\...", "\\?\UNC\srv\..." is
// "\\srv\...") and with backslashes (Qt hands out "C:/...").
inline std::wstring nativeProgramPath(std::wstring path) {
    const auto startsWith = [&path](std::wstring_view prefix) {
        return std::wstring_view(path).substr(0, prefix.size()) == prefix;
    };
    if (startsWith(L"\\\\?\\UNC\\"))
        path.replace(0, 8, L"\\\\");
    else if (startsWith(L"\\\\?\\"))
        path.erase(0, 4);
    for (wchar_t &c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

// The command a Run value holds to start the program: its path, quoted so a
// path with spaces is not split.
inline std::wstring runCommand(const std::wstring &programPath) {
    return L"\"" + nativeProgramPath(programPath) + L"\"";
}

// The program a command line starts: the quoted first token, or the text up
// to the first blank when it is not quoted.
inline std::wstring commandProgram(std::wstring_view command) {
    while (!command.empty() && (command.front() == L' ' || command.front() == L'\t'))
        command.remove_prefix(1);
    if (!command.empty() && command.front() == L'"') {
        command.remove_prefix(1);
        return std::wstring(command.substr(0, command.find(L'"')));
    }
    return std::wstring(command.substr(0, command.find_first_of(L" \t")));
}

// Whether `window` covers `monitor` whole (a borderless full-screen window is
// exactly the monitor; some reach past it). 64-bit sums so no edge overflows.
inline bool coversMonitor(const Rect &window, const Rect &monitor) {
    if (monitor.width <= 0 || monitor.height <= 0)
        return false;
    const auto right = [](const Rect &r) { return std::int64_t{r.x} + r.width; };
    const auto bottom = [](const Rect &r) { return std::int64_t{r.y} + r.height; };
    return window.x <= monitor.x && window.y <= monitor.y && right(window) >= right(monitor) &&
           bottom(window) >= bottom(monitor);
}

// Window classes of the desktop itself: the foreground window is one of these
// after a click on the wallpaper, and it covers the monitor.
inline bool isDesktopShellClass(std::wstring_view className) {
    return className == L"Progman" || className == L"WorkerW";
}

// What the shell says about the user (SHQueryUserNotificationState), reduced
// to the states that matter here.
enum class NotificationState {
    Unknown, // the call failed or is missing
    Busy,    // a full-screen application is running
    D3DFullScreen,
    Presentation, // presentation settings are on
    Other,        // notifications accepted, quiet time, locked screen, ...
};

// Facts about the foreground window, seen from the overlay.
struct ForegroundFacts {
    bool exists = false;
    bool ours = false;             // the overlay or another window of this process
    bool desktopShell = false;     // the desktop or the shell window
    bool maximizedCaption = false; // an ordinary maximized window, with its title bar
    bool sameMonitor = false;      // on the monitor that holds the overlay
    Rect rect;                     // its outer rectangle
    Rect monitor;                  // the overlay's monitor, full rectangle
};

// Whether the overlay should treat the active window on its monitor as
// full-screen. Presentation mode holds for every monitor; the other signals
// only when the foreground window shares the overlay's monitor.
inline bool judgeFullscreen(NotificationState state, const ForegroundFacts &fg) {
    if (!fg.exists || fg.ours || fg.desktopShell)
        return false;
    if (state == NotificationState::Presentation)
        return true;
    if (!fg.sameMonitor)
        return false;
    if (state == NotificationState::Busy || state == NotificationState::D3DFullScreen)
        return true;
    return !fg.maximizedCaption && coversMonitor(fg.rect, fg.monitor);
}

} // namespace nookling::platform::win32
