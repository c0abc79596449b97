#include "core/scheduler.h"

#include <QTimer>

#include <algorithm>

namespace nookling {

QtScheduler::QtScheduler(QObject *parent) : QObject(parent) {
    m_elapsed.start();
}

QtScheduler::~QtScheduler() {
    qDeleteAll(m_timers);
}

void QtScheduler::start(int id, qint64 delayMs, std::function<void()> task) {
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

void QtScheduler::stop(int id) {
    if (QTimer *timer = m_timers.value(id))
        timer->stop();
    m_tasks.remove(id);
}

void QtScheduler::release(int id) {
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
    const QTimer *timer = m_timers.value(id);
    return timer && timer->isActive();
}

} // namespace nookling
