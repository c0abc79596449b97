#pragma once

#include "core/scheduler.h"

#include <functional>
#include <memory>

namespace nookling {
class HostBridge;
}

namespace nookling::ui {

// Every 5 s asks the host how long ago the last input was and reports the
// transitions to idle (at or above the threshold) and back to active. A new
// run, starting as active, begins on every threshold change.
class IdleDetector {
public:
    static constexpr int kPollMs = 5000;

    // `scheduler` null: a real one of its own.
    explicit IdleDetector(HostBridge &host, Scheduler *scheduler = nullptr);
    ~IdleDetector();

    // The most recent callbacks are the ones called; setting them does not
    // start a new run.
    void setCallbacks(std::function<void()> onIdle, std::function<void()> onActive);

    // Starts the first run, or a new one when `ms` differs from the current
    // threshold.
    void setThreshold(double ms);
    void stop();

    // One poll of the current run (the scheduler calls it; tests may too).
    void poll();

    bool isRunning() const { return m_alive; }

private:
    void startRun();

    HostBridge &m_host;
    SchedulerRef m_scheduler;
    SchedulerTimer m_pollTimer;
    std::function<void()> m_onIdle;
    std::function<void()> m_onActive;
    double m_threshold = 0;
    bool m_hasThreshold = false;
    bool m_alive = false;
    bool m_idle = false;
};

} // namespace nookling::ui
