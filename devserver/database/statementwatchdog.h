#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace devserver {

// Gives up a database connection whose server stopped answering. libpq waits
// for an answer without end; a server that is gone is noticed by TCP, but a
// server process that hangs would hold the event loop (and every client) for
// as long as it hangs. While armed, a thread of its own shuts the socket down
// once the limit has passed, so the waiting call fails like a lost connection.
class StatementWatchdog {
public:
    explicit StatementWatchdog(int limitMs);
    ~StatementWatchdog();
    StatementWatchdog(const StatementWatchdog &) = delete;
    StatementWatchdog &operator=(const StatementWatchdog &) = delete;

    // The socket of the current connection (-1: none).
    void watch(int fd);
    // Before a call that waits for the server: the limit counts from the
    // last arm().
    void arm();
    void disarm();
    // Whether it shut the socket down since the last arm().
    bool fired() const;

private:
    void loop();

    const std::chrono::milliseconds m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_armed = false;
    bool m_fired = false;
    int m_fd = -1;
    std::chrono::steady_clock::time_point m_deadline;
    std::thread m_thread;
};

} // namespace devserver
