#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <functional>

class QTimer;

namespace nookling::net {

// Timers and the monotonic clock of one owner, injectable so tests can step
// time instead of waiting. Each timer has an id chosen by the owner; starting
// an id again replaces what was pending on it.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `task` once after `delayMs` of monotonic time.
    virtual void start(int id, qint64 delayMs, std::function<void()> task) = 0;
    virtual void stop(int id) = 0;
    virtual bool isActive(int id) const = 0;
    // Milliseconds of a clock that only moves forward and, like Qt's timers,
    // stands still while the machine is suspended.
    virtual qint64 monotonicMs() const = 0;
};

// The real one: single-shot QTimers and QElapsedTimer.
class QtScheduler : public QObject, public Scheduler {
public:
    explicit QtScheduler(QObject *parent = nullptr);
    ~QtScheduler() override;

    void start(int id, qint64 delayMs, std::function<void()> task) override;
    void stop(int id) override;
    bool isActive(int id) const override;
    qint64 monotonicMs() const override { return m_elapsed.elapsed(); }

private:
    QHash<int, QTimer *> m_timers;
    QElapsedTimer m_elapsed;
};

} // namespace nookling::net
