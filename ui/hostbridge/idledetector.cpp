/*
 * Polls the time since the last user input and calls back when it crosses the threshold in either
 * direction. setThreshold starts the polling, and m_idle remembers the side last reported, so each
 * crossing is reported once.
 */
#include "ui/hostbridge/idledetector.h"

#include "core/hostbridge.h"
#include "core/logcategories.h"

#include <QDebug>

namespace nookling::ui {

IdleDetector::IdleDetector(HostBridge &host, Scheduler *scheduler)
    : m_host(host), m_scheduler(scheduler), m_pollTimer(*m_scheduler, TimerPrecision::Coarse) {}

IdleDetector::~IdleDetector() {
    stop();
}

void IdleDetector::setCallbacks(std::function<void()> onIdle, std::function<void()> onActive) {
    m_onIdle = std::move(onIdle);
    m_onActive = std::move(onActive);
}

void IdleDetector::setThreshold(double ms) {
    // The same threshold during a run changes nothing, which keeps the idle state; after stop() it
    // starts a new run.
    if (m_hasThreshold && ms == m_threshold && m_alive)
        return;
    m_threshold = ms;
    m_hasThreshold = true;
    startRun();
}

void IdleDetector::startRun() {
    stop();
    m_alive = true;
    // A run begins as active without calling onActive; a user already idle is reported at the
    // first poll.
    m_idle = false;
    m_pollTimer.start(kPollMs, [this] { poll(); });
}

void IdleDetector::stop() {
    m_alive = false;
    m_pollTimer.stop();
}

void IdleDetector::poll() {
    if (!m_alive)
        return;
    const std::optional<quint32> idleMs = m_host.getLastInputTime();
    // A failed query leaves the state as it was, and polling goes on.
    if (!idleMs) {
        qCWarning(log::lcIdle).noquote()
            << QStringLiteral("[AFK] get_last_input_time 실패: command failed");
    } else if (double(*idleMs) >= m_threshold && !m_idle) {
        // Set before the callback, so a callback that starts a new run does not have its reset
        // overwritten.
        m_idle = true;
        qCInfo(log::lcIdle).noquote() << QStringLiteral("[AFK] → sleep");
        if (m_onIdle)
            m_onIdle();
    } else if (double(*idleMs) < m_threshold && m_idle) {
        m_idle = false;
        qCInfo(log::lcIdle).noquote() << QStringLiteral("[AFK] → active");
        if (m_onActive)
            m_onActive();
    }
    if (m_alive)
        m_pollTimer.start(kPollMs, [this] { poll(); });
}

} // namespace nookling::ui
