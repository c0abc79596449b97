#include "core/scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace nookling {

// The frame timers of every QtScheduler: one precise timer for the earliest
// grid point, and at each point every task due there runs in one go. The
// grid is kept on one clock for the program, since each layer has a
// scheduler (and a clock) of its own.
class FrameBatch : public QObject {
public:
    static FrameBatch &instance() {
        // Parented to the application, so it goes with it; made again for
        // the next one (tests make several).
        if (!slot())
            slot() = new FrameBatch(QCoreApplication::instance());
        return *slot();
    }
    // The batch if there is one, without making it.
    static FrameBatch *existing() { return slot(); }

    void add(QtScheduler *owner, int id, qint64 delayMs) {
        const qint64 now = QtScheduler::programClockMs();
        m_due.insert({owner, id}, frameWakeMs(now + std::max<qint64>(delayMs, 0), now));
        arm();
    }
    void remove(QtScheduler *owner, int id) {
        if (m_due.remove({owner, id}))
            arm();
    }
    bool contains(const QtScheduler *owner, int id) const {
        return m_due.contains({const_cast<QtScheduler *>(owner), id});
    }
    void removeAll(QtScheduler *owner) {
        for (auto it = m_due.begin(); it != m_due.end();)
            it = it.key().first == owner ? m_due.erase(it) : std::next(it);
        arm();
    }

private:
    using Key = QPair<QtScheduler *, int>;

    static QPointer<FrameBatch> &slot() {
        static QPointer<FrameBatch> batch;
        return batch;
    }

    explicit FrameBatch(QObject *parent) : QObject(parent) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
    }

    void arm() {
        qint64 next = std::numeric_limits<qint64>::max();
        for (qint64 due : std::as_const(m_due))
            next = std::min(next, due);
        if (next == std::numeric_limits<qint64>::max()) {
            m_timer.stop();
            return;
        }
        const qint64 wait = std::max<qint64>(0, next - QtScheduler::programClockMs());
        if (!m_timer.isActive() || m_armedFor != next) {
            m_armedFor = next;
            m_timer.start(int(std::min<qint64>(wait, 24LL * 3600 * 1000)));
        }
    }

    void fire() {
        m_armedFor = -1;
        const qint64 now = QtScheduler::programClockMs();
        QList<Key> due;
        for (auto it = m_due.cbegin(); it != m_due.cend(); ++it)
            if (it.value() <= now)
                due << it.key();
        for (const Key &key : std::as_const(due)) {
            // An earlier task of this batch may have stopped, restarted or
            // destroyed this one.
            const auto it = m_due.constFind(key);
            if (it == m_due.cend() || it.value() > now)
                continue;
            m_due.erase(it);
            key.first->runFrameTask(key.second);
        }
        arm();
    }

    QTimer m_timer;
    qint64 m_armedFor = -1;
    QHash<Key, qint64> m_due;
};

QtScheduler::QtScheduler(QObject *parent) : QObject(parent) {}

qint64 QtScheduler::programClockMs() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QtScheduler::~QtScheduler() {
    if (m_usedFrames)
        if (FrameBatch *batch = FrameBatch::existing())
            batch->removeAll(this);
    qDeleteAll(m_timers);
}

void QtScheduler::start(int id, qint64 delayMs, std::function<void()> task) {
    if (isFrame(id)) {
        m_usedFrames = true;
        m_tasks.insert(id, std::move(task));
        FrameBatch::instance().add(this, id, delayMs);
        return;
    }
    QTimer *&timer = m_timers[id];
    if (!timer) {
        // Connected once: a connection made and dropped at every start cost
        // more than the timer itself for animations stepping every frame.
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(m_precision.value(id, TimerPrecision::Precise) == TimerPrecision::Coarse
                                ? Qt::CoarseTimer
                                : Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, this, [this, id] {
            // Taken out first: the task may start or stop this very id again.
            const std::function<void()> due = m_tasks.take(id);
            if (due)
                due();
        });
    }
    m_tasks.insert(id, std::move(task));
    // QTimer takes an int: a longer wait is cut to a day (callers re-check then).
    timer->start(static_cast<int>(std::clamp<qint64>(delayMs, 0, 24LL * 3600 * 1000)));
}

void QtScheduler::runFrameTask(int id) {
    // Taken out first: the task may start or stop this very id again.
    const std::function<void()> due = m_tasks.take(id);
    if (due)
        due();
}

void QtScheduler::stop(int id) {
    if (isFrame(id)) {
        if (FrameBatch *batch = m_usedFrames ? FrameBatch::existing() : nullptr)
            batch->remove(this, id);
    } else if (QTimer *timer = m_timers.value(id))
        timer->stop();
    m_tasks.remove(id);
}

void QtScheduler::release(int id) {
    if (m_usedFrames && isFrame(id))
        if (FrameBatch *batch = FrameBatch::existing())
            batch->remove(this, id);
    m_tasks.remove(id);
    m_precision.remove(id);
    if (QTimer *timer = m_timers.take(id)) {
        timer->stop();
        // Later: the owner may be going away inside this timer's own task.
        timer->deleteLater();
    }
}

void QtScheduler::setPrecision(int id, TimerPrecision precision) {
    m_precision.insert(id, precision);
    if (QTimer *timer = m_timers.value(id))
        timer->setTimerType(precision == TimerPrecision::Coarse ? Qt::CoarseTimer
                                                                : Qt::PreciseTimer);
}

bool QtScheduler::isActive(int id) const {
    if (isFrame(id)) {
        const FrameBatch *batch = m_usedFrames ? FrameBatch::existing() : nullptr;
        return batch && batch->contains(this, id);
    }
    const QTimer *timer = m_timers.value(id);
    return timer && timer->isActive();
}

} // namespace nookling
