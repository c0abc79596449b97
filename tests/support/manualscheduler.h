#pragma once

// A scheduler whose time moves only when the test says so: advance() runs the
// timers that fall due, in order (earlier starts first on a tie), and the
// monotonic clock moves with it.

#include "core/scheduler.h"

#include <QCoreApplication>
#include <QList>
#include <QMap>

#include <functional>
#include <optional>

namespace nookling::testing {

class ManualScheduler : public Scheduler {
public:
    void start(int id, qint64 delayMs, std::function<void()> task) override {
        m_tasks[id] = Task{m_now + std::max<qint64>(delayMs, 0), ++m_sequence, std::move(task)};
        m_startedDelays << delayMs;
    }
    void stop(int id) override { m_tasks.remove(id); }
    bool isActive(int id) const override { return m_tasks.contains(id); }
    qint64 monotonicMs() const override { return m_now; }

    void advance(qint64 ms) {
        const qint64 end = m_now + ms;
        for (;;) {
            std::optional<int> next;
            for (auto it = m_tasks.cbegin(); it != m_tasks.cend(); ++it) {
                if (it->due > end)
                    continue;
                if (!next)
                    next = it.key();
                else if (const Task &best = m_tasks[*next];
                         it->due < best.due || (it->due == best.due && it->seq < best.seq))
                    next = it.key();
            }
            if (!next)
                break;
            Task task = m_tasks.take(*next);
            m_now = std::max(m_now, task.due);
            task.run();
        }
        m_now = end;
    }

    // Moves the clock without running the timers that fall due, as a stalled
    // event loop would; the next advance() runs them late.
    void stall(qint64 ms) { m_now += ms; }

    // Like advance(), but lets the event loop run after each timer, as it
    // would between timers in real time (posted repaints, queued calls).
    void advanceWithEvents(qint64 ms) {
        const qint64 end = m_now + ms;
        QCoreApplication::processEvents();
        for (std::optional<qint64> due = nextDueIn(); due && m_now + *due <= end;
             due = nextDueIn()) {
            advance(*due);
            QCoreApplication::processEvents();
        }
        advance(end - m_now);
    }

    // Milliseconds until the earliest pending timer, if any.
    std::optional<qint64> nextDueIn() const {
        std::optional<qint64> out;
        for (const Task &t : m_tasks)
            if (!out || t.due - m_now < *out)
                out = t.due - m_now;
        return out;
    }

    int pendingCount() const { return int(m_tasks.size()); }
    // Every delay a timer was started with, in order.
    QList<qint64> startedDelays() const { return m_startedDelays; }

private:
    struct Task {
        qint64 due = 0;
        quint64 seq = 0;
        std::function<void()> run;
    };
    QMap<int, Task> m_tasks;
    qint64 m_now = 0;
    quint64 m_sequence = 0;
    QList<qint64> m_startedDelays;
};

} // namespace nookling::testing
