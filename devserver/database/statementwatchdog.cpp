/*
 * A helper thread sleeps until a deadline and, if still armed, shuts down the watched socket so a
 * blocked caller fails. One mutex guards the flags, descriptor and deadline shared with callers.
 */
#include "devserver/database/statementwatchdog.h"

#include "core/logcategories.h"

#include <sys/socket.h>

namespace devserver {

// m_thread is declared last, so everything loop() uses is initialised before it starts.
StatementWatchdog::StatementWatchdog(int limitMs)
    : m_limit(limitMs), m_thread([this] { loop(); }) {}

StatementWatchdog::~StatementWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so loop() cannot miss it between its check and its wait.
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void StatementWatchdog::watch(int fd) {
    std::lock_guard lock(m_mutex);
    m_fd = fd;
}

void StatementWatchdog::arm() {
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
        m_fired = false;
        m_deadline = std::chrono::steady_clock::now() + m_limit;
    }
    m_wake.notify_one();
}

// Needs no notify: the thread wakes at the old deadline, finds m_armed false and waits again.
void StatementWatchdog::disarm() {
    std::lock_guard lock(m_mutex);
    m_armed = false;
}

bool StatementWatchdog::fired() const {
    std::lock_guard lock(m_mutex);
    return m_fired;
}

void StatementWatchdog::loop() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_armed) {
            m_wake.wait(lock);
            continue;
        }
        // With a 7000 ms limit, arming at 0 and again at 3000 moves the deadline to 10000.
        if (m_wake.wait_until(lock, m_deadline) != std::cv_status::timeout || !m_armed)
            continue;
        if (std::chrono::steady_clock::now() < m_deadline)
            continue; // armed again meanwhile
        // The socket stays open (its owner closes it); reads and writes on
        // it fail from now on, which ends libpq's wait.
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        m_armed = false;
        m_fired = true;
        qCWarning(nookling::log::lcDatabase).noquote()
            << QStringLiteral("[Database] PostgreSQL did not answer within %1 ms; giving up "
                              "the connection")
                   .arg(m_limit.count());
    }
}

} // namespace devserver
