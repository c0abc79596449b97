#pragma once

// A real scheduler that also records what was asked of it: every timer start
// with its id and delay, and when each task ran. For tests against real
// peers, where time cannot be stepped but the delays a component asks for can
// still be checked exactly.

#include "core/scheduler.h"

#include <QList>

#include <functional>
#include <optional>

namespace nookling::testing {

class RecordingScheduler : public Scheduler {
public:
    struct Start {
        int id = 0;
        qint64 delayMs = 0;
        qint64 startedAtMs = 0;
        std::optional<qint64> ranAtMs; // empty while pending, or when stopped or replaced
    };

    void start(int id, qint64 delayMs, std::function<void()> task) override {
        const int index = int(m_starts.size());
        m_starts << Start{id, delayMs, m_real.monotonicMs(), std::nullopt};
        m_real.start(id, delayMs, [this, id, index, task = std::move(task)] {
            m_starts[index].ranAtMs = m_real.monotonicMs();
            const std::optional<int> outer = m_runningId;
            m_runningId = id;
            task();
            m_runningId = outer;
        });
    }
    void stop(int id) override { m_real.stop(id); }
    void release(int id) override { m_real.release(id); }
    bool isActive(int id) const override { return m_real.isActive(id); }
    qint64 monotonicMs() const override { return m_real.monotonicMs(); }

    // The id whose task is running right now, if any: lets a signal handler
    // tell which timer it was called from.
    std::optional<int> runningId() const { return m_runningId; }

    QList<Start> starts() const { return m_starts; }
    QList<Start> startsOf(int id) const {
        QList<Start> out;
        for (const Start &s : m_starts)
            if (s.id == id)
                out << s;
        return out;
    }

private:
    QtScheduler m_real;
    QList<Start> m_starts;
    std::optional<int> m_runningId;
};

} // namespace nookling::testing
