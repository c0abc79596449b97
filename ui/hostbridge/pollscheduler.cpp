/*
 * Holds one pending task behind a single-shot QTimer, with the task and the delay replaced or
 * dropped together.
 */
#include "ui/hostbridge/pollscheduler.h"

namespace nookling::ui {

TimerPollScheduler::TimerPollScheduler() {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // Emptied before the call, so a task that schedules its successor does not have it wiped
        // afterwards.
        auto task = std::exchange(m_task, nullptr);
        if (task)
            task();
    });
}

void TimerPollScheduler::schedule(int delayMs, std::function<void()> task) {
    m_task = std::move(task);
    m_timer.start(delayMs);
}

void TimerPollScheduler::cancel() {
    m_timer.stop();
    m_task = nullptr;
}

std::unique_ptr<PollScheduler> makeTimerPollScheduler() {
    return std::make_unique<TimerPollScheduler>();
}

} // namespace nookling::ui
