// Headless stand-in: no desktop to ask, so every query fails and the host
// keeps its configured defaults. Start at log-in is remembered for the run
// only, so the settings switch behaves the same without a desktop.

#include "host/platform/platform.h"

#include <chrono>

namespace nookling::platform {

namespace {

class StubPlatform final : public Platform {
public:
    std::optional<Point> cursorPosition() override { return std::nullopt; }
    std::optional<Rect> windowRect(WindowId) override { return std::nullopt; }
    std::optional<Rect> monitorRect(WindowId) override { return std::nullopt; }
    std::vector<Monitor> monitors() override { return {}; }
    bool setWindowSize(WindowId, std::int32_t, std::int32_t) override { return true; }
    bool setWindowPosition(WindowId, std::int32_t, std::int32_t) override { return true; }
    InputTicks inputTicks() override {
        using namespace std::chrono;
        const auto now = static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
        return InputTicks{now, now};
    }
    bool registerUrlScheme(const SchemeRegistration &, std::string &) override { return true; }
    bool compositorActive() override { return true; }
    // No other windows exist here, so none is ever full-screen.
    bool activeWindowFullscreen(WindowId) override { return false; }
    bool setKeepAbove(WindowId, bool) override { return true; }
    bool setStartAtLogin(const AutostartEntry &, bool enabled, std::string &) override {
        m_startAtLogin = enabled;
        return true;
    }
    bool startAtLogin(const AutostartEntry &) override { return m_startAtLogin; }
    // No input region here: the polling click-through does the work alone.
    bool setInputRegion(WindowId, const std::vector<Rect> &) override { return false; }

private:
    bool m_startAtLogin = false;
};

} // namespace

std::unique_ptr<Platform> createPlatform(void *) {
    return std::make_unique<StubPlatform>();
}

} // namespace nookling::platform
