#pragma once

#include <QAbstractEventDispatcher>

#include <atomic>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

class QSocketNotifier;
struct epoll_event;

namespace devserver {

// The main thread's event loop on epoll. Qt's own Unix loop hands every
// descriptor to poll() on every turn, so with thousands of connected clients
// each turn costs more than the events it delivers; epoll reports only the
// ready ones. Changes to what is watched are applied just before waiting, so a
// socket that is written and flushed within one turn (its write notifier on,
// then off) costs no system call at all.
class EpollEventDispatcher final : public QAbstractEventDispatcher {
public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    // False when the kernel refused an epoll or eventfd descriptor.
    bool isValid() const { return m_epoll >= 0 && m_wake >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
        quint32 kernelMask = 0; // what epoll was last told
        bool inKernel = false;
        bool dirty = false;
    };
    struct Ready {
        int fd;
        int type; // QSocketNotifier::Type
        QSocketNotifier *notifier;
    };
    struct Timer {
        QObject *object = nullptr;
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        qint64 due = 0;
        bool firing = false;
    };

    static QSocketNotifier *&slot(Watch &watch, int type);
    static quint32 wantedMask(const Watch &watch);
    void markDirty(int fd, Watch &watch);
    void applyChanges();
    int activateSockets(const epoll_event *events, int count);
    int activateTimers();
    qint64 msUntilNextTimer() const;
    void forgetTimer(int timerId, const Timer &timer);

    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_interrupted{false};
    // Set by a wake-up from the loop's own thread: the next wait must not
    // block, and nothing else is needed since that thread is not waiting.
    bool m_postedHere = false;
    const Qt::HANDLE m_thread; // the one it was made on, and runs
    std::unordered_map<int, Watch> m_watches;
    std::vector<int> m_dirty;
    std::vector<Ready> m_ready;
    std::unordered_map<int, Timer> m_timers;
    std::set<std::pair<qint64, int>> m_timerQueue; // (due, id), soonest first
    std::unordered_map<QObject *, std::vector<int>> m_timersByObject;
};

} // namespace devserver
