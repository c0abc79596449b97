#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

class QTimer;

namespace nookling {

// How closely a timer must keep its time. Coarse timers may fire up to 5 %
// early or late, which lets the system batch wake-ups: right for polls and
// animation frames, wrong for watchdogs and deadlines.
enum class TimerPrecision { Precise, Coarse };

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

// The real one: single-shot QTimers and QElapsedTimer.
class QtScheduler : public QObject, public Scheduler {
public:
    explicit QtScheduler(QObject *parent = nullptr);
    ~QtScheduler() override;

    void start(int id, qint64 delayMs, std::function<void()> task) override;
    void stop(int id) override;
    bool isActive(int id) const override;
    void release(int id) override;
    void setPrecision(int id, TimerPrecision precision) override;
    qint64 monotonicMs() const override { return m_elapsed.elapsed(); }

private:
    QHash<int, QTimer *> m_timers;
    QHash<int, std::function<void()>> m_tasks;
    QHash<int, TimerPrecision> m_precision;
    QElapsedTimer m_elapsed;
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
