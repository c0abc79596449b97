#pragma once

// A scheduler whose time moves only when the test says so: advance() runs the
// timers that fall due, in order, and the monotonic clock moves with it.

#include "net/supabase/scheduler.h"

#include <QMap>

#include <functional>
#include <optional>

namespace nookling::testing {

class ManualScheduler : public net::Scheduler {
public:
    void start(int id, qint64 delayMs, std::function<void()> task) override {
        m_tasks[id] = Task{m_now + std::max<qint64>(delayMs, 0), std::move(task)};
    }
    void stop(int id) override { m_tasks.remove(id); }
    bool isActive(int id) const override { return m_tasks.contains(id); }
    qint64 monotonicMs() const override { return m_now; }

    void advance(qint64 ms) {
        const qint64 end = m_now + ms;
        for (;;) {
            std::optional<int> next;
            for (auto it = m_tasks.cbegin(); it != m_tasks.cend(); ++it)
                if (it->due <= end && (!next || it->due < m_tasks.value(*next).due))
                    next = it.key();
            if (!next)
                break;
            Task task = m_tasks.take(*next);
            m_now = std::max(m_now, task.due);
            task.run();
        }
        m_now = end;
    }

    // Milliseconds until the earliest pending timer, if any.
    std::optional<qint64> nextDueIn() const {
        std::optional<qint64> out;
        for (const Task &t : m_tasks)
            if (!out || t.due - m_now < *out)
                out = t.due - m_now;
        return out;
    }

private:
    struct Task {
        qint64 due = 0;
        std::function<void()> run;
    };
    QMap<int, Task> m_tasks;
    qint64 m_now = 0;
};

} // namespace nookling::testing
