#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

class QTimer;

namespace nookling {

// How closely a timer must keep its time. Coarse timers may fire up to 5 %
// early or late, which lets the system batch wake-ups: right for polls,
// wrong for watchdogs and deadlines. Frame timers step animations: each
// wake-up moves to the next point of a grid of kFrameGridMs on one clock of
// the whole program, and all frame timers due at one point run together, in
// one pass of the event loop, so every cat on screen steps in the same
// repaint instead of each in its own.
enum class TimerPrecision { Precise, Coarse, Frame };

// Every sprite frame is held 250 ms or 500 ms: an animation that starts on
// the grid (frameGridStart) keeps all its steps on it, and one that does not
// is held back to the next point, never by more than a frame.
constexpr qint64 kFrameGridMs = 250;
// A step asked for this much after a grid point still runs at that point:
// the asker's reading of the clock and the timer's own may differ by a
// millisecond or two.
constexpr qint64 kFrameSlackMs = 10;

// The last grid point at or before `ms` (QtScheduler's clock is shared, so
// every animation agrees on the grid).
constexpr qint64 frameGridStart(qint64 ms) {
    const qint64 q = ms / kFrameGridMs;
    return (q * kFrameGridMs > ms ? q - 1 : q) * kFrameGridMs;
}

// When a frame timer asked for at `dueMs` runs, the clock reading `nowMs`:
// the first grid point not more than the slack before the wish, and never a
// point that is both before the wish and already past (that would wake the
// asker early over and over).
constexpr qint64 frameWakeMs(qint64 dueMs, qint64 nowMs) {
    const qint64 earliest = dueMs - kFrameSlackMs;
    qint64 point = frameGridStart(earliest);
    if (point < earliest)
        point += kFrameGridMs;
    if (point < dueMs && point <= nowMs)
        point += kFrameGridMs;
    return point;
}

// Timers and the monotonic clock, injectable so tests can step time instead
// of waiting. Timers are single-shot and named by an id; starting an id
// again replaces what was pending on it. Several owners may share one
// scheduler: each takes its ids from newTimerId() (or uses SchedulerTimer).
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `task` once after `delayMs` of monotonic time.
    virtual void start(int id, qint64 delayMs, std::function<void()> task) = 0;
    virtual void stop(int id) = 0;
    virtual bool isActive(int id) const = 0;
    // The owner of `id` is gone: stop it and forget what was kept for it.
    virtual void release(int id) { stop(id); }
    // Precise unless told otherwise; a stepped clock has no use for it.
    virtual void setPrecision(int id, TimerPrecision precision) {
        Q_UNUSED(id);
        Q_UNUSED(precision);
    }
    // Milliseconds of a clock that only moves forward and, like Qt's timers,
    // stands still while the machine is suspended.
    virtual qint64 monotonicMs() const = 0;

    // An id no other owner of this scheduler holds.
    int newTimerId() { return ++m_lastId; }

private:
    int m_lastId = 0;
};

class FrameBatch;

// The real one: single-shot QTimers on one program-wide clock; the frame
// timers of every QtScheduler (GUI thread only) share one timer.
class QtScheduler : public QObject, public Scheduler {
public:
    explicit QtScheduler(QObject *parent = nullptr);
    ~QtScheduler() override;

    void start(int id, qint64 delayMs, std::function<void()> task) override;
    void stop(int id) override;
    bool isActive(int id) const override;
    void release(int id) override;
    void setPrecision(int id, TimerPrecision precision) override;
    // One clock for every QtScheduler of the program, so that frame timers
    // of different owners agree on the grid.
    qint64 monotonicMs() const override { return programClockMs(); }
    static qint64 programClockMs();

private:
    friend class FrameBatch;
    void runFrameTask(int id);
    bool isFrame(int id) const {
        return m_precision.value(id, TimerPrecision::Precise) == TimerPrecision::Frame;
    }

    QHash<int, QTimer *> m_timers;
    QHash<int, std::function<void()>> m_tasks;
    QHash<int, TimerPrecision> m_precision;
    // Only a scheduler that used the frame batch (on the GUI thread) touches
    // it; those of other threads never do.
    bool m_usedFrames = false;
};

// The scheduler an object was given, or a real one of its own when it was
// given none.
class SchedulerRef {
public:
    explicit SchedulerRef(Scheduler *given)
        : m_own(given ? nullptr : std::make_unique<QtScheduler>()),
          m_scheduler(given ? given : m_own.get()) {}
    Scheduler &operator*() const { return *m_scheduler; }
    Scheduler *operator->() const { return m_scheduler; }
    Scheduler *get() const { return m_scheduler; }

private:
    std::unique_ptr<QtScheduler> m_own;
    Scheduler *m_scheduler;
};

// One single-shot timer on a scheduler, stopped when it goes away so a
// shared scheduler never runs a task of a destroyed owner.
class SchedulerTimer {
public:
    explicit SchedulerTimer(Scheduler &scheduler,
                            TimerPrecision precision = TimerPrecision::Precise)
        : m_scheduler(scheduler), m_id(scheduler.newTimerId()) {
        if (precision != TimerPrecision::Precise)
            m_scheduler.setPrecision(m_id, precision);
    }
    ~SchedulerTimer() { m_scheduler.release(m_id); }
    SchedulerTimer(const SchedulerTimer &) = delete;
    SchedulerTimer &operator=(const SchedulerTimer &) = delete;

    void start(qint64 delayMs, std::function<void()> task) {
        m_scheduler.start(m_id, delayMs, std::move(task));
    }
    void stop() { m_scheduler.stop(m_id); }
    bool isActive() const { return m_scheduler.isActive(m_id); }

private:
    Scheduler &m_scheduler;
    int m_id;
};

} // namespace nookling
