// The Win32 platform layer against a real Win32 API (Windows, or Wine on a
// headless X server): registry writes under a throw-away key, input ticks,
// cursor and window geometry, keep-above and the full-screen check.
//
// Run as `tst_win32platform.exe [filter]`; `--foreign` is the helper process
// that owns the windows of "another program" for the full-screen cases.

#include "host/platform/platform.h"
#include "host/platform/win32/win32platform.h"
#include "host/platform/win32/win32rules.h"
#include "tests/win32/harness.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace nookling::platform;
using win32::ForegroundFacts;
using win32::NotificationState;

namespace nookling::platform {

// It sits in the namespace of Rect so that argument-dependent lookup finds it from inside
// templates. std::optional's own comparison needs that when a windowRect() or monitorRect() result
// is checked against an expected rectangle.
bool operator==(const Rect &a, const Rect &b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Gives position and size, not the right and bottom edges: Rect{-15, 0, 1295, 800} reads "{-15, 0,
// 1295, 800}".
std::string show(const Rect &r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           ", " + std::to_string(r.height) + "}";
}

} // namespace nookling::platform

namespace {

// The handle's value becomes the id unchanged, with no table behind it, so an id is good only as
// long as its window exists.
WindowId id(HWND h) {
    return reinterpret_cast<WindowId>(h);
}

// Handles what is queued for this thread and returns without waiting for more. The null window
// filter takes in every window the thread owns, so a hidden window the platform creates here gets
// its messages too. The cases have no running message loop, so posted messages such as WM_HOTKEY
// arrive only when this is called.
void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Wine's ntdll exports wine_get_version and the one in Windows does not, so the export alone tells
// them apart. ntdll is loaded in every process, and GetModuleHandleW takes no reference that would
// have to be given back.
bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The primary monitor's size as the test runner set up the display
// ("1280x800" in NOOKLING_TEST_SCREEN), else as the system metrics say.
Rect primaryScreen() {
    // The variable counts only if both numbers parse: "1280x800" gives {0, 0, 1280, 800}, while
    // "1280" converts one number and falls through to the system metrics.
    if (const char *env = std::getenv("NOOKLING_TEST_SCREEN")) {
        int w = 0, h = 0;
        if (std::sscanf(env, "%dx%d", &w, &h) == 2)
            return Rect{0, 0, w, h};
    }
    // The primary monitor's top-left corner is the origin of the virtual screen, hence the fixed
    // 0, 0.
    return Rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// GetWindowRect reports edges, with right and bottom just outside the window, so plain subtraction
// gives the size: edges 100 and 400 make a width of 300.
Rect rectOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Moves, sizes and restacks in one call, and works on the helper process's windows as well as on
// our own. With HWND_TOP an ordinary window rises above other ordinary windows but stays below
// topmost ones, which the stacking case relies on.
void place(HWND h, const Rect &r, HWND after = HWND_TOP) {
    SetWindowPos(h, after, r.x, r.y, r.width, r.height, SWP_NOACTIVATE);
    pump();
}

LRESULT CALLBACK plainProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    return DefWindowProcW(h, msg, w, l);
}

// The class belongs to this module's instance, and windows are created by class name with that
// same instance. Callers don't check the returned atom; if registration failed, CreateWindowExW
// would fail for the name.
ATOM registerClass(const wchar_t *name, WNDPROC proc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    // IDC_ARROW itself expands to a narrow or a wide pointer depending on UNICODE; the W macro
    // fits LoadCursorW in both builds.
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    return RegisterClassW(&wc);
}

// A borderless top-level window of this process, shown without activation.
class TestWindow {
public:
    // WS_POPUP has no frame or caption, so the outer rectangle is also the client area. The window
    // is already shown and its first messages handled when the constructor returns.
    explicit TestWindow(const Rect &r, DWORD exStyle = 0) {
        // A static local, so the class is registered once, by the first TestWindow; a second
        // registration under the same name would fail.
        static const ATOM atom = registerClass(L"NooklingTestWindow", plainProc);
        (void)atom;
        m_hwnd =
            CreateWindowExW(exStyle, L"NooklingTestWindow", L"test", WS_POPUP, r.x, r.y, r.width,
                            r.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
        pump();
    }
    // DestroyWindow works only on the thread that created the window, so a TestWindow must end on
    // the thread it began on. The pump then clears what the destruction left in the queue.
    ~TestWindow() {
        DestroyWindow(m_hwnd);
        pump();
    }
    // A copy would destroy the same handle a second time.
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;
    HWND hwnd() const { return m_hwnd; }
    WindowId id() const { return ::id(m_hwnd); }

private:
    HWND m_hwnd = nullptr;
};

// Windows may refuse or delay a change of foreground window, so this asks up to 20 times, 20 ms
// apart, about 0.4 seconds in all. The final check is the real answer; callers must test it and
// skip, note or fail when it is false.
bool makeForeground(HWND h) {
    for (int i = 0; i < 20 && GetForegroundWindow() != h; ++i) {
        SetForegroundWindow(h);
        pump();
        Sleep(20);
    }
    return GetForegroundWindow() == h;
}

// Whether `a` is above `b` in the z-order of top-level windows.
bool isAbove(HWND a, HWND b) {
    // The walk starts at the top of the z-order and goes down, so whichever window turns up first
    // is the higher one. If neither is found the answer is false.
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h == a)
            return true;
        if (h == b)
            return false;
    }
    return false;
}

// Reads the style bit alone. The actual stacking is a separate question, which isAbove() answers.
bool isTopmost(HWND h) {
    return (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// --- registry --------------------------------------------------------------

// A key under HKCU\Software of its own for one test, deleted with everything
// below it when the test ends, so no test writes the real keys.
class ScratchKey {
public:
    // Builds only the name; the key appears once something is written below it. Process 1234 at
    // tick 5678 gets Software\NooklingTest-1234-5678, so two test processes running side by side
    // don't share a key.
    ScratchKey()
        : m_path(L"Software\\NooklingTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount())) {}
    // Removes the key with all its subkeys and values. The result is ignored, as a test that wrote
    // nothing has no key to delete.
    ~ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str()); }
    ScratchKey(const ScratchKey &) = delete;
    ScratchKey &operator=(const ScratchKey &) = delete;
    const std::wstring &path() const { return m_path; }

private:
    std::wstring m_path;
};

// Reads a REG_SZ value under HKCU; a null name means the key's default value. A missing key, a
// missing value, another type or text too long for the buffer all give nullopt, while an empty
// string that exists gives L"". The registry cases depend on that difference.
std::optional<std::wstring> readString(const std::wstring &subKey, const wchar_t *name) {
    wchar_t buffer[1024];
    // The size goes in as bytes, not characters: 1024 two-byte characters are 2048 bytes,
    // terminator included.
    DWORD bytes = sizeof(buffer);
    DWORD type = 0;
    // RegGetValueW terminates the string even when the stored data is not terminated, so the
    // buffer can be turned into a wstring without using the returned length.
    if (RegGetValueW(HKEY_CURRENT_USER, subKey.c_str(), name, RRF_RT_REG_SZ | RRF_NOEXPAND, &type,
                     buffer, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

// Writes raw bytes under any registry type, which lets a case store a number where a string is
// expected. False means that the key could not be opened or the value not set.
bool writeValue(const std::wstring &subKey, const wchar_t *name, DWORD type, const void *data,
                DWORD bytes) {
    HKEY key = nullptr;
    // Opens the key if it exists, otherwise creates it along with any missing parent keys, so the
    // tests can write deep below a scratch key straight away.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), bytes);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// The terminator is part of the stored size, as string values require: three characters are
// written as 8 bytes and an empty string as 2.
bool writeString(const std::wstring &subKey, const wchar_t *name, const std::wstring &data,
                 DWORD type = REG_SZ) {
    return writeValue(subKey, name, type, data.c_str(),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

// Relative to HKCU. The cases only read this key, before and after, to show that a platform given
// a scratch path leaves it alone.
const std::wstring kRealRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// --- the other program -----------------------------------------------------

LRESULT CALLBACK foreignProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
}

// The helper process: an application window, a window of the desktop's own
// class and an ordinary framed window, until one of them is closed.
int foreignMain() {
    registerClass(L"NooklingForeignApp", foreignProc);
    // WorkerW is a class name the Windows shell uses for desktop windows. Registering it here
    // affects this process alone and gives the tests such a window without touching the real
    // desktop.
    registerClass(L"WorkerW", foreignProc);
    const HINSTANCE inst = GetModuleHandleW(nullptr);
    const struct {
        const wchar_t *cls, *title;
        DWORD style;
        int x;
    } windows[] = {{L"NooklingForeignApp", L"foreign app", WS_POPUP, 200},
                   {L"WorkerW", L"foreign desktop", WS_POPUP, 250},
                   {L"NooklingForeignApp", L"foreign framed", WS_OVERLAPPEDWINDOW, 300}};
    for (const auto &w : windows) {
        // x serves for both coordinates, so the windows start at (200, 200), (250, 250) and (300,
        // 300). ForeignProcess looks them up by these exact class names and titles; change both
        // places together.
        HWND h = CreateWindowExW(0, w.cls, w.title, w.style, w.x, w.x, 300, 200, nullptr, nullptr,
                                 inst, nullptr);
        ShowWindow(h, SW_SHOWNOACTIVATE);
    }
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; testing for more than 0 leaves the
    // loop on either.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

// Starts this same executable with --foreign and owns the resulting process. Its windows belong to
// that process, so the tests can place, show and activate them but not destroy them. Check ready()
// before using the three handles.
class ForeignProcess {
public:
    // If the process can't be started, m_process stays zeroed and the window handles null: ready()
    // is then false and the destructor has nothing to do.
    ForeignProcess() {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // The quotes keep a path with blanks together as one argument. CreateProcessW may write
        // into its command line, so it gets the string's own mutable buffer and not a literal.
        std::wstring command = L"\"" + std::wstring(self) + L"\" --foreign";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &m_process))
            return;
        // Looks every 20 ms for up to 250 rounds, about five seconds, and stops as soon as all
        // three windows exist.
        for (int i = 0; i < 250 && !(app && desktop && framed); ++i) {
            Sleep(20);
            // Class and title are both needed: two of the helper's windows share a class, and the
            // real shell may have WorkerW windows of its own.
            app = FindWindowW(L"NooklingForeignApp", L"foreign app");
            desktop = FindWindowW(L"WorkerW", L"foreign desktop");
            framed = FindWindowW(L"NooklingForeignApp", L"foreign framed");
        }
    }
    // Asks the helper to quit, gives it five seconds and ends it by force if it is still there, so
    // no stray windows outlive the test run. CreateProcessW returned a thread handle and a process
    // handle, and both have to be closed.
    ~ForeignProcess() {
        if (!m_process.hProcess)
            return;
        if (app)
            PostMessageW(app, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(m_process.hProcess, 5000) != WAIT_OBJECT_0)
            TerminateProcess(m_process.hProcess, 1);
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }
    ForeignProcess(const ForeignProcess &) = delete;
    ForeignProcess &operator=(const ForeignProcess &) = delete;
    bool ready() const { return app && desktop && framed; }

    HWND app = nullptr;
    HWND desktop = nullptr;
    HWND framed = nullptr;

private:
    PROCESS_INFORMATION m_process{};
};

// One helper process for all cases that need it: starting one costs time.
std::unique_ptr<ForeignProcess> g_foreign;

// The first caller starts the helper. If that fails, the object is kept although it is not ready,
// so later cases skip at once and don't spend another five seconds waiting.
ForeignProcess &foreign() {
    if (!g_foreign)
        g_foreign = std::make_unique<ForeignProcess>();
    if (!g_foreign->ready())
        throw wintest::Skip{"the helper process with another program's windows did not start"};
    return *g_foreign;
}

} // namespace

// --- rules without Win32 calls ---------------------------------------------

TEST_CASE(rules_commandText) {
    const struct {
        const char *name;
        std::wstring path, native;
    } paths[] = {
        {"forward slashes", L"C:/Program Files/Nookling/nookling.exe",
         L"C:\\Program Files\\Nookling\\nookling.exe"},
        {"extended-length prefix", L"\\\\?\\C:\\Apps\\nookling.exe", L"C:\\Apps\\nookling.exe"},
        {"extended-length UNC", L"\\\\?\\UNC\\server\\share\\nookling.exe",
         L"\\\\server\\share\\nookling.exe"},
        {"UNC with slashes", L"//server/share/nookling.exe", L"\\\\server\\share\\nookling.exe"},
        {"already native", L"D:\\n.exe", L"D:\\n.exe"},
    };
    for (const auto &row : paths) {
        wintest::Row r(row.name);
        CHECK_EQ(win32::nativeProgramPath(row.path), row.native);
        CHECK_EQ(win32::runCommand(row.path), L"\"" + row.native + L"\"");
        CHECK_EQ(win32::commandProgram(win32::runCommand(row.path)), row.native);
    }

    // Without quotes the program ends at the first blank; with an opening quote it runs to the
    // closing one, or to the end of the text if there is none. Blanks and tabs in front are
    // skipped.
    const struct {
        const char *name;
        std::wstring command, program;
    } commands[] = {
        {"quoted with arguments", L"\"C:\\A B\\n.exe\" --hidden \"x y\"", L"C:\\A B\\n.exe"},
        {"unquoted with arguments", L"C:\\Apps\\n.exe -x", L"C:\\Apps\\n.exe"},
        {"leading blanks", L"  \t\"C:\\n.exe\"", L"C:\\n.exe"},
        {"quote never closed", L"\"C:\\A B\\n.exe", L"C:\\A B\\n.exe"},
        {"empty", L"", L""},
    };
    for (const auto &row : commands) {
        wintest::Row r(row.name);
        CHECK_EQ(win32::commandProgram(row.command), row.program);
    }
}

TEST_CASE(rules_fullscreenJudgement) {
    // The x offset matters: this monitor spans 1920 to 3200, so a judgement that compared sizes
    // alone, or assumed an origin of 0, would fail the rows below.
    const Rect monitor{1920, 0, 1280, 1024}; // a second monitor right of the first
    // The base facts describe a foreign window that fills the monitor exactly. Most rows change
    // one or two of them, so a failing row points at the rule that broke.
    ForegroundFacts covering;
    covering.exists = true;
    covering.sameMonitor = true;
    covering.rect = monitor;
    covering.monitor = monitor;
    // Changes a copy, so no row's change leaks into the next.
    const auto with = [&](auto change) {
        ForegroundFacts f = covering;
        change(f);
        return f;
    };
    const auto none = [](ForegroundFacts &) {};
    const struct {
        const char *name;
        NotificationState state;
        ForegroundFacts facts;
        bool expected;
    } rows[] = {
        {"exactly the monitor", NotificationState::Other, covering, true},
        {"past every edge", NotificationState::Unknown, with([&](ForegroundFacts &f) {
             // Spans 1900 to 3220 across and -20 to 1044 down, which is beyond the monitor on all
             // four sides.
             f.rect = {1900, -20, 1320, 1064};
         }),
         true},
        {"one pixel short at the right", NotificationState::Other,
         with([&](ForegroundFacts &f) { f.rect.width -= 1; }), false},
        {"one pixel short at the top", NotificationState::Other, with([&](ForegroundFacts &f) {
             // Spans 1 to 1024 down: the bottom edge still matches and only the top pixel row is
             // left open.
             f.rect = {1920, 1, 1280, 1023};
         }),
         false},
        {"on the first monitor's rectangle", NotificationState::Other,
         with([&](ForegroundFacts &f) {
             // Bigger than the tested monitor in both directions, but it ends at x = 1920, exactly
             // where that monitor begins.
             f.rect = {0, 0, 1920, 1080};
         }),
         false},
        {"the overlay itself", NotificationState::Busy,
         with([&](ForegroundFacts &f) { f.ours = true; }), false},
        {"the desktop", NotificationState::Busy,
         with([&](ForegroundFacts &f) { f.desktopShell = true; }), false},
        {"no foreground window", NotificationState::Presentation,
         with([&](ForegroundFacts &f) { f.exists = false; }), false},
        {"maximized with a title bar", NotificationState::Other, with([&](ForegroundFacts &f) {
             // Spans 1912 to 3208 and -8 to 1032, so by its rectangle alone it would cover the
             // monitor. Only the maximizedCaption flag makes the answer false.
             f.maximizedCaption = true;
             f.rect = {1912, -8, 1296, 1040};
         }),
         false},
        {"small window, the shell says busy", NotificationState::Busy,
         with([&](ForegroundFacts &f) {
             // 400 by 300 covers nothing, so the true here comes from the shell's state. The busy
             // row with sameMonitor false shows that this state counts only for a window on the
             // overlay's monitor.
             f.rect = {2000, 100, 400, 300};
         }),
         true},
        {"small window, Direct3D full screen", NotificationState::D3DFullScreen,
         with([&](ForegroundFacts &f) {
             f.rect = {2000, 100, 400, 300};
         }),
         true},
        {"other monitor, the shell says busy", NotificationState::Busy,
         with([&](ForegroundFacts &f) { f.sameMonitor = false; }), false},
        {"other monitor, presentation mode", NotificationState::Presentation,
         with([&](ForegroundFacts &f) {
             // Unlike the busy state, presentation mode counts whatever monitor the foreground
             // window is on and however small it is. It still needs a foreground window, as an
             // earlier row shows.
             f.sameMonitor = false;
             f.rect = {0, 0, 10, 10};
         }),
         true},
        {"empty monitor rectangle", NotificationState::Other,
         with([&](ForegroundFacts &f) { f.monitor = {}; }), false},
        {"edges near the 32-bit limit", NotificationState::Other, with([&](ForegroundFacts &f) {
             // The monitor's right edge is 2147483600 and the window's is 2147483647, the largest
             // 32-bit signed value. Both sums still fit, and the window covers the monitor.
             f.monitor = {2147483000, 0, 600, 100};
             f.rect = {2147483000, 0, 647, 100};
         }),
         true},
        {"unchanged", NotificationState::Other, with(none), true},
    };
    for (const auto &row : rows) {
        wintest::Row r(row.name);
        CHECK_EQ(win32::judgeFullscreen(row.state, row.facts), row.expected);
    }
}

// --- registry --------------------------------------------------------------

TEST_CASE(registry_urlScheme) {
    // Declared before the platform so that it is destroyed after it; the key is deleted once
    // nothing uses it any more.
    ScratchKey scratch;
    const auto platform = win32::createWin32Platform(scratch.path());
    // Program paths arrive as UTF-8 and are stored as UTF-16: the bytes EA B9 80 must come out as
    // the single character U+AE40. All rows write to the same key, so the later ones also check
    // that an earlier registration is replaced.
    const struct {
        const char *name;
        std::string programPath;
        std::wstring expected;
    } rows[] = {
        {"forward slashes", "C:/Program Files/Nookling/nookling.exe",
         L"C:\\Program Files\\Nookling\\nookling.exe"},
        {"extended-length prefix", "\\\\?\\C:\\Apps\\nookling.exe", L"C:\\Apps\\nookling.exe"},
        {"Hangul folder", "C:\\Users\\\xEA\xB9\x80\\nookling.exe",
         L"C:\\Users\\\uAE40\\nookling.exe"},
    };
    const std::wstring key = scratch.path() + L"\\Classes\\nookling";
    // The real registration (there may be one on a developer's machine) stays as it was.
    const std::wstring realCommand = L"Software\\Classes\\nookling\\shell\\open\\command";
    // The null name reads the default value, which holds the command. If nothing is registered
    // this is nullopt, and the comparison at the end then requires that it still is.
    const auto realBefore = readString(realCommand, nullptr);
    for (const auto &row : rows) {
        wintest::Row r(row.name);
        std::string error;
        const bool ok = platform->registerUrlScheme(
            SchemeRegistration{"nookling", "com.nookling.app", row.programPath, "Nookling"}, error);
        CHECK(ok);
        CHECK_EQ(error, std::string());
        CHECK_EQ(readString(key, nullptr),
                 std::optional<std::wstring>(L"URL:com.nookling.app protocol"));
        // Windows treats a class as a URL scheme when this value exists, even if empty. The check
        // therefore tells L"" from a missing value.
        CHECK_EQ(readString(key, L"URL Protocol"), std::optional<std::wstring>(L""));
        CHECK_EQ(readString(key + L"\\DefaultIcon", nullptr),
                 std::optional<std::wstring>(row.expected + L",0"));
        // Both parts are quoted: the program because its path may contain blanks, and %1, which
        // the shell replaces with the URL, so that it stays one argument.
        CHECK_EQ(readString(key + L"\\shell\\open\\command", nullptr),
                 std::optional<std::wstring>(L"\"" + row.expected + L"\" \"%1\""));
    }
    CHECK_EQ(readString(realCommand, nullptr), realBefore);
}

TEST_CASE(registry_runValue) {
    ScratchKey scratch;
    const auto platform = win32::createWin32Platform(scratch.path());
    // The scratch path takes the place of "Software", so the rest of the path mirrors the real Run
    // key.
    const std::wstring run = scratch.path() + L"\\Microsoft\\Windows\\CurrentVersion\\Run";
    const AutostartEntry entry{"com.nookling.app", "Nookling",
                               "C:/Program Files/Nookling/nookling.exe"};
    const std::wstring command = L"\"C:\\Program Files\\Nookling\\nookling.exe\"";
    const std::optional<std::wstring> absent;
    const auto realBefore = readString(kRealRun, L"Nookling");
    std::string error;

    CHECK(!platform->startAtLogin(entry));
    CHECK(platform->setStartAtLogin(entry, false, error)); // off with no Run key at all
    CHECK_EQ(error, std::string());

    // A neighbour in the same key, which has to come through switching the entry on and off
    // unchanged; it is compared again further down.
    REQUIRE(writeString(run, L"OtherApp", L"\"C:\\Other\\other.exe\" /tray"));
    CHECK(platform->setStartAtLogin(entry, true, error));
    CHECK_EQ(error, std::string());
    CHECK_EQ(readString(run, L"Nookling"), std::optional<std::wstring>(command));
    CHECK(platform->startAtLogin(entry));
    CHECK(platform->setStartAtLogin(entry, true, error)); // on twice is still one value
    CHECK_EQ(readString(run, L"Nookling"), std::optional<std::wstring>(command));

    CHECK(platform->setStartAtLogin(entry, false, error));
    CHECK_EQ(error, std::string());
    CHECK_EQ(readString(run, L"Nookling"), absent);
    CHECK(!platform->startAtLogin(entry));
    CHECK(platform->setStartAtLogin(entry, false, error)); // off twice
    CHECK_EQ(readString(run, L"OtherApp"),
             std::optional<std::wstring>(L"\"C:\\Other\\other.exe\" /tray"));
    CHECK_EQ(readString(kRealRun, L"Nookling"), realBefore);

    std::string why;
    // An empty value name would address the key's default value, so the call must fail and give a
    // reason.
    CHECK(
        !platform->setStartAtLogin(AutostartEntry{"com.nookling.app", "", "C:\\n.exe"}, true, why));
    CHECK(!why.empty());
    CHECK_EQ(readString(run, nullptr), absent); // the key's default value stays unset
}

TEST_CASE(registry_runValueNamesThisProgram) {
    ScratchKey scratch;
    const auto platform = win32::createWin32Platform(scratch.path());
    const std::wstring run = scratch.path() + L"\\Microsoft\\Windows\\CurrentVersion\\Run";
    // The expandable row needs this variable: %NOOKLING_TEST_DIR% has to expand to the installed
    // folder before the paths are compared.
    SetEnvironmentVariableW(L"NOOKLING_TEST_DIR", L"C:\\Program Files\\Nookling");
    const std::string installed = "C:/Program Files/Nookling/nookling.exe";
    // 3 + 300 + 13 = 316 characters, well over MAX_PATH's 260, so the row fails if the stored
    // command is cut to a fixed buffer of that size.
    const std::string deep = "C:\\" + std::string(300, 'd') + "\\nookling.exe";
    const std::wstring deepW = L"C:\\" + std::wstring(300, L'd') + L"\\nookling.exe";
    // Start at login counts as on only if the stored command runs this very program. Case and
    // arguments don't matter, but another folder or a longer file name does. An unquoted
    // C:\Program Files\... ends at its first blank and names C:\Program, hence false.
    const struct {
        const char *name;
        std::string programPath;
        std::wstring data;
        DWORD type;
        bool expected;
    } rows[] = {
        {"other case, with arguments", installed,
         L"\"c:\\program files\\nookling\\NOOKLING.EXE\" --minimized", REG_SZ, true},
        {"unquoted path without blanks", "C:\\Apps\\nookling.exe", L"C:\\Apps\\nookling.exe -x",
         REG_SZ, true},
        {"expandable string", installed, L"\"%NOOKLING_TEST_DIR%\\nookling.exe\"", REG_EXPAND_SZ,
         true},
        {"another copy of the program", installed, L"\"D:\\Nookling\\nookling.exe\"", REG_SZ,
         false},
        {"the path with more after it", installed,
         L"\"C:\\Program Files\\Nookling\\nookling.exe.old\"", REG_SZ, false},
        {"unquoted path split at its blank", installed,
         L"C:\\Program Files\\Nookling\\nookling.exe", REG_SZ, false},
        {"empty", installed, L"", REG_SZ, false},
        {"a path longer than MAX_PATH", deep, L"\"" + deepW + L"\"", REG_SZ, true},
    };
    for (const auto &row : rows) {
        wintest::Row r(row.name);
        REQUIRE(writeString(run, L"Nookling", row.data, row.type));
        CHECK_EQ(
            platform->startAtLogin(AutostartEntry{"com.nookling.app", "Nookling", row.programPath}),
            row.expected);
    }
    {
        wintest::Row r("a number");
        const DWORD one = 1;
        REQUIRE(writeValue(run, L"Nookling", REG_DWORD, &one, sizeof(one)));
        CHECK(!platform->startAtLogin(AutostartEntry{"com.nookling.app", "Nookling", installed}));
    }
    {
        wintest::Row r("the value of another name");
        REQUIRE(writeString(run, L"Nookling", L"\"C:\\Program Files\\Nookling\\nookling.exe\""));
        // The stored command does run this program, but under the value name "Nookling"; an entry
        // called "Nookling Beta" must look for its own value and find none.
        CHECK(!platform->startAtLogin(
            AutostartEntry{"com.nookling.app", "Nookling Beta", installed}));
    }
}

// --- input, cursor and geometry --------------------------------------------

TEST_CASE(input_idleTicks) {
    const auto platform = createPlatform(nullptr);
    const DWORD before = GetTickCount();
    // A relative move of one pixel is enough to renew the system's last-input time, which puts
    // that time after `before`.
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = 1;
    input.mi.dy = 1;
    input.mi.dwFlags = MOUSEEVENTF_MOVE;
    // SendInput returns how many events it inserted. Without this event the last input could
    // predate `before` and the ordering below would mean nothing.
    REQUIRE(SendInput(1, &input, sizeof(input)) == 1);
    pump();
    const InputTicks first = platform->inputTicks();
    const DWORD after = GetTickCount();
    // Compared as distances from `before` modulo 2^32, so a counter that
    // wraps between the readings still compares right.
    const auto since = [before](std::uint32_t t) { return std::uint32_t(t - before); };
    // Together the two checks ask for before <= lastInput <= now <= after. If before is 0xFFFFFFF0
    // and a later reading is 0x10, the distance is 0x20, although the raw value is smaller.
    CHECK(since(first.now) <= since(after));
    CHECK(since(first.lastInput) <= since(first.now));

    Sleep(300);
    const InputTicks later = platform->inputTicks();
    // Holds only if nobody touches the mouse or keyboard during the pause, so this case wants an
    // otherwise idle desktop.
    CHECK_EQ(later.lastInput, first.lastInput);
    const std::uint32_t idle = later.now - later.lastInput;
    CHECK(idle >= 300);
    CHECK(idle < 5000);
}

TEST_CASE(geometry_cursor) {
    const auto platform = createPlatform(nullptr);
    const Rect screen = primaryScreen();
    const struct {
        const char *name;
        int x, y;
    } rows[] = {{"origin", 0, 0},
                {"bottom-right pixel", screen.width - 1, screen.height - 1},
                {"inside", screen.width / 3, screen.height / 2}};
    for (const auto &row : rows) {
        wintest::Row r(row.name);
        // Pixels count from 0, so on a 1280x800 screen the bottom-right row asks for (1279, 799);
        // Windows would pull a larger value back onto the screen.
        REQUIRE(SetCursorPos(row.x, row.y));
        const auto p = platform->cursorPosition();
        REQUIRE(p.has_value());
        CHECK_EQ(p->x, row.x);
        CHECK_EQ(p->y, row.y);
    }
}

TEST_CASE(geometry_windowRectangles) {
    const auto platform = createPlatform(nullptr);
    const Rect screen = primaryScreen();
    TestWindow window({10, 10, 100, 100});
    const struct {
        const char *name;
        Rect target;
    } rows[] = {
        // The overlay's own rectangle: 15 px off the left edge, one pixel row
        // of the screen wider than it.
        {"overlay on the primary monitor", {-15, 0, screen.width + 15, screen.height}},
        {"inside", {100, 50, 300, 200}},
        {"past the bottom-right corner", {screen.width - 50, screen.height - 40, 400, 300}},
    };
    for (const auto &row : rows) {
        wintest::Row r(row.name);
        // Moving must keep the size and resizing must keep the position. On a 1280x800 screen the
        // first row goes from 100x100 at (10, 10) to the same size at (-15, 0), and then to
        // 1295x800 there. The next row starts from that rectangle, hence the fresh reading.
        const Rect before = rectOf(window.hwnd());
        CHECK(platform->setWindowPosition(window.id(), row.target.x, row.target.y));
        CHECK_EQ(
            platform->windowRect(window.id()),
            std::optional<Rect>(Rect{row.target.x, row.target.y, before.width, before.height}));
        CHECK(platform->setWindowSize(window.id(), row.target.width, row.target.height));
        CHECK_EQ(platform->windowRect(window.id()), std::optional<Rect>(row.target));
        // Asks Win32 directly as well, so a mistake that setting and reading in the platform had
        // in common would still show.
        CHECK_EQ(rectOf(window.hwnd()), row.target);
        // Every rectangle touches the primary monitor, so that is the nearest.
        CHECK_EQ(platform->monitorRect(window.id()), std::optional<Rect>(screen));
    }
    CHECK(!platform->windowRect(0).has_value());
    CHECK(!platform->setWindowSize(0, 10, 10));
}

// The desktop's monitors by name: Wine's one display is the primary one and
// covers the screen.
TEST_CASE(geometry_monitorList) {
    const auto platform = createPlatform(nullptr);
    const Rect screen = primaryScreen();
    const std::vector<Monitor> monitors = platform->monitors();
    REQUIRE(!monitors.empty());
    int primaries = 0;
    for (const Monitor &m : monitors) {
        CHECK(!m.name.empty());
        if (m.primary) {
            ++primaries;
            CHECK_EQ(m.rect, screen);
        }
    }
    CHECK_EQ(primaries, 1);
}

// --- stacking and the full-screen check ------------------------------------

TEST_CASE(stacking_keepAbove) {
    const auto platform = createPlatform(nullptr);
    TestWindow overlay({100, 100, 300, 200});
    TestWindow other({150, 150, 300, 200});
    // Puts the other window on top first; otherwise the overlay could already be above it and the
    // later checks would pass without setKeepAbove() doing anything.
    place(other.hwnd(), {150, 150, 300, 200}, HWND_TOP);
    REQUIRE(isAbove(other.hwnd(), overlay.hwnd()));
    if (!makeForeground(other.hwnd()))
        wintest::note("could not make the other window active; the no-activation check is off");
    // Remembered because the check that keep-above takes no activation is meaningful only if the
    // other window really was active.
    const bool otherActive = GetForegroundWindow() == other.hwnd();

    CHECK(platform->setKeepAbove(overlay.id(), true));
    pump();
    CHECK(isTopmost(overlay.hwnd()));
    CHECK(isAbove(overlay.hwnd(), other.hwnd()));
    CHECK_EQ(rectOf(overlay.hwnd()), (Rect{100, 100, 300, 200}));
    if (otherActive)
        CHECK(GetForegroundWindow() == other.hwnd());

    // A plain window brought to the top stays below a kept-above one.
    place(other.hwnd(), {150, 150, 300, 200}, HWND_TOP);
    CHECK(isAbove(overlay.hwnd(), other.hwnd()));

    CHECK(platform->setKeepAbove(overlay.id(), false));
    pump();
    CHECK(!isTopmost(overlay.hwnd()));
    CHECK_EQ(rectOf(overlay.hwnd()), (Rect{100, 100, 300, 200}));
    // With keep-above off the overlay is an ordinary window again, so the other one can now be
    // raised over it.
    place(other.hwnd(), {150, 150, 300, 200}, HWND_TOP);
    CHECK(isAbove(other.hwnd(), overlay.hwnd()));

    CHECK(!platform->setKeepAbove(0, true));
}

TEST_CASE(fullscreen_foregroundWindow) {
    const auto platform = createPlatform(nullptr);
    const Rect screen = primaryScreen();
    TestWindow overlay({-15, 0, screen.width + 15, screen.height});
    TestWindow ownSecond({10, 10, 100, 100});
    ForeignProcess &f = foreign();
    // Tries the activation once up front, so a desktop that refuses it skips the case instead of
    // failing every row.
    place(f.app, screen);
    if (!makeForeground(f.app))
        SKIP("this desktop does not let another program's window become active on request");

    const struct {
        const char *name;
        HWND window;
        Rect rect;
        bool expected;
    } rows[] = {
        {"another program, exactly the monitor", f.app, screen, true},
        {"another program, past every edge",
         f.app,
         {-8, -8, screen.width + 16, screen.height + 16},
         true},
        {"another program, one row short", f.app, {0, 0, screen.width, screen.height - 1}, false},
        {"another program, a small window", f.app, {100, 100, 400, 300}, false},
        {"the overlay itself", overlay.hwnd(), {-15, 0, screen.width + 15, screen.height}, false},
        {"another window of this program", ownSecond.hwnd(), screen, false},
        {"the desktop's own window class", f.desktop, screen, false},
    };
    for (const auto &row : rows) {
        wintest::Row r(row.name);
        // The window is placed first and activated second, so it already has its final rectangle
        // when the platform judges it. The rectangle is checked as well, since a window the system
        // had adjusted would test something other than the row says.
        place(row.window, row.rect);
        REQUIRE(makeForeground(row.window));
        CHECK_EQ(rectOf(row.window), row.rect);
        CHECK_EQ(platform->activeWindowFullscreen(overlay.id()), row.expected);
    }

    {
        wintest::Row r("another program, maximized with a title bar");
        // A maximized framed window usually reaches a few pixels past the screen edges. It then
        // covers the monitor like a full-screen window, and only its title bar gives it away.
        ShowWindow(f.framed, SW_MAXIMIZE);
        pump();
        REQUIRE(makeForeground(f.framed));
        CHECK(IsZoomed(f.framed));
        if (!win32::coversMonitor(rectOf(f.framed), screen))
            wintest::note("the maximized window does not cover the monitor here, so this row "
                          "cannot tell a title-bar window from a full-screen one");
        CHECK(!platform->activeWindowFullscreen(overlay.id()));
        // The helper is shared between cases, so the window goes back to its normal state.
        ShowWindow(f.framed, SW_RESTORE);
        pump();
    }
}

TEST_CASE(fullscreen_shellNotificationState) {
    const Rect screen = primaryScreen();
    ForeignProcess &f = foreign();
    place(f.app, screen);
    if (!makeForeground(f.app))
        SKIP("this desktop does not let another program's window become active on request");
    QUERY_USER_NOTIFICATION_STATE state{};
    REQUIRE(SUCCEEDED(SHQueryUserNotificationState(&state)));
    if (underWine() && state == QUNS_ACCEPTS_NOTIFICATIONS)
        SKIP("Wine's SHQueryUserNotificationState answers QUNS_ACCEPTS_NOTIFICATIONS whatever is "
             "on screen; the shell states are checked through rules_fullscreenJudgement only");
    // With a foreign window covering the screen the shell should report one of these two states;
    // the platform's own answer is then checked against the same scene.
    CHECK(state == QUNS_BUSY || state == QUNS_RUNNING_D3D_FULL_SCREEN);
    const auto platform = createPlatform(nullptr);
    TestWindow overlay({-15, 0, screen.width + 15, screen.height});
    REQUIRE(makeForeground(f.app));
    CHECK(platform->activeWindowFullscreen(overlay.id()));
}

TEST_CASE(inputRegion_notOnWindows) {
    const auto platform = createPlatform(nullptr);
    TestWindow overlay({0, 0, 200, 200});
    // The polling click-through does the work here; the call must say so.
    CHECK(!platform->setInputRegion(overlay.id(), {Rect{0, 0, 10, 10}}));
}

// --- the hide/show hotkey and the animation setting -------------------------

TEST_CASE(rules_virtualKeys) {
    // Virtual-key codes of letters and digits equal their ASCII capitals, and F1 to F12 run from
    // 0x70 to 0x70 + 11 = 0x7B. Every other text gives 0, including lower case, F0, F13 and a
    // leading zero; a lone "F" is the letter.
    const struct {
        const char *key;
        unsigned int vk;
    } rows[] = {{"N", 'N'},   {"A", 'A'},    {"Z", 'Z'}, {"0", '0'}, {"9", '9'},
                {"F1", 0x70}, {"F12", 0x7B}, {"F13", 0}, {"F0", 0},  {"F01", 0},
                {"n", 0},     {"", 0},       {"NN", 0},  {"F", 'F'}, {";", 0}};
    for (const auto &row : rows) {
        wintest::Row r(row.key);
        CHECK_EQ(win32::virtualKeyFor(row.key), row.vk);
    }
}

namespace {
// All events go in with one SendInput call, so no other input can slip in between them. The bool
// is true for a press and false for a release.
void sendKeys(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<INPUT> inputs;
    for (const auto &[vk, down] : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Pumps messages until `done` or about two seconds have passed.
template <typename F> bool pumpUntil(F done) {
    // 200 rounds of 10 ms. The condition is tested before each round and once more at the end, so
    // a true result returns early, and a condition that is never true makes this a fixed wait.
    for (int i = 0; i < 200 && !done(); ++i) {
        pump();
        Sleep(10);
    }
    return done();
}

// The modifiers go down before N and come up after it, so the combination is complete when N is
// pressed and no key stays held for later cases.
void pressCtrlAltN() {
    sendKeys({{VK_CONTROL, true},
              {VK_MENU, true},
              {'N', true},
              {'N', false},
              {VK_MENU, false},
              {VK_CONTROL, false}});
}
} // namespace

// Registered, the combination typed for real reaches the callback (WM_HOTKEY
// on the platform's own window, dispatched by the message loop) once per
// press; a second registration of the same combination is refused while the
// first holds it; given back, nothing more arrives.
TEST_CASE(hotkey_registeredAndReceived) {
    const auto platform = createPlatform(nullptr);
    int presses = 0;
    Hotkey ctrlAltN;
    ctrlAltN.ctrl = true;
    ctrlAltN.alt = true;
    ctrlAltN.key = "N";
    REQUIRE(platform->setHotkey(ctrlAltN, [&presses] { ++presses; }));
    pressCtrlAltN();
    CHECK(pumpUntil([&] { return presses == 1; }));
    sendKeys({{'N', true}, {'N', false}}); // the key alone is not the combination
    pressCtrlAltN();
    CHECK(pumpUntil([&] { return presses == 2; }));
    // Empties the queue once more, so a second message for the same press would be counted before
    // the total is compared.
    pump();
    CHECK_EQ(presses, 2);

    const auto other = createPlatform(nullptr);
    // A hotkey belongs to one window in the whole system, so even another platform object in this
    // process is refused.
    CHECK(!other->setHotkey(ctrlAltN, [] {}));
    Hotkey unknown = ctrlAltN;
    unknown.key = "F13";
    CHECK(!other->setHotkey(unknown, [] {}));

    REQUIRE(platform->setHotkey(std::nullopt, {}));
    pressCtrlAltN();
    // Waits the full two seconds on purpose: a message that still came would get every chance to
    // be counted.
    pumpUntil([] { return false; });
    CHECK_EQ(presses, 2);
    // Given back, another may take it.
    int otherPresses = 0;
    CHECK(other->setHotkey(ctrlAltN, [&otherPresses] { ++otherPresses; }));
    pressCtrlAltN();
    CHECK(pumpUntil([&] { return otherPresses == 1; }));
    CHECK_EQ(presses, 2);
}

// The desktop's "animate controls and elements inside windows" setting:
// off is reduced motion.
TEST_CASE(reducedMotion_followsClientAreaAnimation) {
    const auto platform = createPlatform(nullptr);
    BOOL before = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &before, 0))
        SKIP("SPI_GETCLIENTAREAANIMATION is not answered here");
    for (const BOOL animations : {FALSE, TRUE}) {
        wintest::Row r(animations ? "animations on" : "animations off");
        // The new setting travels in the pointer argument itself, not behind it, hence the casts.
        // The final 0 neither saves it to the user's profile nor announces it to other programs.
        if (!SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0,
                                   reinterpret_cast<PVOID>(static_cast<INT_PTR>(animations)), 0))
            SKIP("SPI_SETCLIENTAREAANIMATION cannot be set here");
        // The meaning is inverted: animations off (FALSE) must read as reduced motion true.
        CHECK_EQ(platform->reducedMotion(), std::optional<bool>(animations == FALSE));
    }
    // Puts back the value read at the start, since the setting applies to the whole desktop
    // session.
    SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0,
                          reinterpret_cast<PVOID>(static_cast<INT_PTR>(before)), 0);
}

int main(int argc, char **argv) {
    // Comes first because the helper is this same program; otherwise it would take "--foreign" for
    // a test filter and run tests without ever creating the windows.
    if (argc > 1 && std::string(argv[1]) == "--foreign")
        return foreignMain();
    const int rc = wintest::runAll(argc > 1 ? argv[1] : "");
    // Ends the helper here, while main is still running, and not during the destruction of
    // globals; this can take up to its five-second wait.
    g_foreign.reset();
    return rc;
}
