#pragma once

#include <QTimer>

#include <functional>
#include <memory>

namespace nookling::ui {

// Runs one task after a delay; scheduling again replaces the pending task.
// The pollers take one so tests can run their sequences without waiting.
class PollScheduler {
public:
    virtual ~PollScheduler() = default;
    virtual void schedule(int delayMs, std::function<void()> task) = 0;
    virtual void cancel() = 0;
};

// The real one: a single-shot QTimer.
class TimerPollScheduler : public PollScheduler {
public:
    TimerPollScheduler();
    void schedule(int delayMs, std::function<void()> task) override;
    void cancel() override;

private:
    QTimer m_timer;
    std::function<void()> m_task;
};

std::unique_ptr<PollScheduler> makeTimerPollScheduler();

} // namespace nookling::ui
