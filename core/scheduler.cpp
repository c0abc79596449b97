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
        timer = new QTimer(this);
        timer->setSingleShot(true);
    }
    timer->setTimerType(m_precision.value(id, TimerPrecision::Precise) == TimerPrecision::Coarse
                            ? Qt::CoarseTimer
                            : Qt::PreciseTimer);
    timer->disconnect();
    // The task may start or stop this very id again.
    QObject::connect(timer, &QTimer::timeout, this, [task = std::move(task)] { task(); });
    // QTimer takes an int: a longer wait is cut to a day (callers re-check then).
    timer->start(static_cast<int>(std::clamp<qint64>(delayMs, 0, 24LL * 3600 * 1000)));
}

void QtScheduler::stop(int id) {
    if (QTimer *timer = m_timers.value(id))
        timer->stop();
}

void QtScheduler::setPrecision(int id, TimerPrecision precision) {
    m_precision.insert(id, precision);
}

bool QtScheduler::isActive(int id) const {
    const QTimer *timer = m_timers.value(id);
    return timer && timer->isActive();
}

} // namespace nookling
