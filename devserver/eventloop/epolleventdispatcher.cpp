#include "devserver/eventloop/epolleventdispatcher.h"

#include "core/logcategories.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace devserver {

namespace {

qint64 nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int kMaxEvents = 256;

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent), m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_thread(QThread::currentThreadId()) {
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_wake;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    }
}

EpollEventDispatcher::~EpollEventDispatcher() {
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    m_interrupted.store(false);
    m_postedHere = false;
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    const bool includeSockets = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    const bool canWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !m_interrupted.load();
    if (canWait)
        emit aboutToBlock();
    if (m_interrupted.load())
        return false;

    // Anything posted from now on writes the wake-up descriptor, so a wait is
    // always cut short by it.
    int timeout = 0;
    if (canWait && !m_postedHere) {
        const qint64 next = includeTimers ? msUntilNextTimer() : -1;
        timeout = next < 0 ? -1 : int(std::min<qint64>(next, INT_MAX));
    }
    applyChanges();
    epoll_event events[kMaxEvents];
    int count = ::epoll_wait(m_epoll, events, kMaxEvents, timeout);
    if (count < 0)
        count = 0; // EINTR: the caller's loop comes straight back
    if (canWait)
        emit awake();

    int handled = 0;
    if (includeSockets)
        handled += activateSockets(events, count);
    else
        for (int i = 0; i < count; ++i)
            if (events[i].data.fd == m_wake) {
                quint64 value;
                [[maybe_unused]] const auto n = ::read(m_wake, &value, sizeof value);
            }
    if (includeTimers)
        handled += activateTimers();
    return handled > 0;
}

QSocketNotifier *&EpollEventDispatcher::slot(Watch &watch, int type) {
    switch (type) {
    case QSocketNotifier::Read:
        return watch.read;
    case QSocketNotifier::Write:
        return watch.write;
    default:
        return watch.exception;
    }
}

quint32 EpollEventDispatcher::wantedMask(const Watch &watch) {
    return (watch.read ? quint32(EPOLLIN) : 0u) | (watch.write ? quint32(EPOLLOUT) : 0u) |
           (watch.exception ? quint32(EPOLLPRI) : 0u);
}

void EpollEventDispatcher::markDirty(int fd, Watch &watch) {
    if (watch.dirty)
        return;
    watch.dirty = true;
    m_dirty.push_back(fd);
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier) {
    const int fd = int(notifier->socket());
    Watch &watch = m_watches[fd];
    QSocketNotifier *&where = slot(watch, notifier->type());
    // Taking over from a notifier that was never unregistered: its file may
    // have been closed (leaving epoll) and this is a new one under the same
    // number, so epoll is told again whatever it held.
    if (where && where != notifier)
        watch.kernelMask = ~0u;
    where = notifier;
    markDirty(fd, watch);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier) {
    const int fd = int(notifier->socket());
    const auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    QSocketNotifier *&where = slot(it->second, notifier->type());
    if (where != notifier)
        return;
    where = nullptr;
    if (wantedMask(it->second) != 0) {
        markDirty(fd, it->second);
        return;
    }
    // The descriptor is usually closed right after its last notifier goes, and
    // its number handed out again: it leaves epoll now, and a new file under
    // the same number starts from scratch.
    if (it->second.inKernel)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_watches.erase(it);
}

void EpollEventDispatcher::applyChanges() {
    for (const int fd : m_dirty) {
        const auto it = m_watches.find(fd);
        if (it == m_watches.end())
            continue;
        Watch &watch = it->second;
        watch.dirty = false;
        const quint32 mask = wantedMask(watch);
        if (watch.inKernel && mask == watch.kernelMask)
            continue;
        epoll_event ev{};
        ev.events = mask;
        ev.data.fd = fd;
        int rc;
        if (watch.inKernel) {
            rc = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
            // Closed behind our back and the number reused: watch the new file.
            if (rc != 0 && errno == ENOENT)
                rc = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        } else {
            rc = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
            if (rc != 0 && errno == EEXIST)
                rc = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
        }
        if (rc != 0) {
            qCWarning(nookling::log::lcDevserver,
                      "EpollEventDispatcher: cannot watch descriptor %d (errno %d)", fd, errno);
            watch.inKernel = false;
            continue;
        }
        watch.inKernel = true;
        watch.kernelMask = mask;
    }
    m_dirty.clear();
}

int EpollEventDispatcher::activateSockets(const epoll_event *events, int count) {
    // Collected first: a handler may unregister or delete any notifier, so
    // each is looked up again right before its turn, never dereferenced stale.
    m_ready.clear();
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_wake) {
            quint64 value;
            [[maybe_unused]] const auto n = ::read(m_wake, &value, sizeof value);
            continue;
        }
        const auto it = m_watches.find(fd);
        if (it == m_watches.end())
            continue;
        const quint32 e = events[i].events;
        const bool failed = e & (EPOLLERR | EPOLLHUP);
        const Watch &watch = it->second;
        if (watch.read && ((e & EPOLLIN) || failed))
            m_ready.push_back({fd, QSocketNotifier::Read, watch.read});
        if (watch.write && ((e & EPOLLOUT) || failed))
            m_ready.push_back({fd, QSocketNotifier::Write, watch.write});
        if (watch.exception && (e & EPOLLPRI))
            m_ready.push_back({fd, QSocketNotifier::Exception, watch.exception});
    }
    // A handler may run a nested loop that reuses m_ready.
    const std::vector<Ready> ready = std::move(m_ready);
    m_ready.clear();
    int activated = 0;
    for (const Ready &r : ready) {
        const auto it = m_watches.find(r.fd);
        if (it == m_watches.end() || slot(it->second, r.type) != r.notifier)
            continue;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(r.notifier, &event);
        ++activated;
        // What the handler queued (the server's writes, above all) goes out
        // now, not after every other ready socket: after a stall hundreds
        // are ready at once, and the first would wait for the last.
        if (m_postedHere) {
            m_postedHere = false;
            QCoreApplication::sendPostedEvents();
        }
    }
    return activated;
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject *object) {
    Timer timer{object, interval, timerType, nowMs() + interval, false};
    m_timers[timerId] = timer;
    m_timerQueue.insert({timer.due, timerId});
    m_timersByObject[object].push_back(timerId);
}

void EpollEventDispatcher::forgetTimer(int timerId, const Timer &timer) {
    m_timerQueue.erase({timer.due, timerId});
    const auto owner = m_timersByObject.find(timer.object);
    if (owner != m_timersByObject.end()) {
        std::erase(owner->second, timerId);
        if (owner->second.empty())
            m_timersByObject.erase(owner);
    }
}

bool EpollEventDispatcher::unregisterTimer(int timerId) {
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return false;
    forgetTimer(timerId, it->second);
    m_timers.erase(it);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject *object) {
    const auto owner = m_timersByObject.find(object);
    if (owner == m_timersByObject.end())
        return false;
    const std::vector<int> ids = owner->second;
    for (const int id : ids)
        unregisterTimer(id);
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollEventDispatcher::registeredTimers(QObject *object) const {
    QList<TimerInfo> out;
    const auto owner = m_timersByObject.find(object);
    if (owner == m_timersByObject.end())
        return out;
    for (const int id : owner->second) {
        const Timer &t = m_timers.at(id);
        out.append(TimerInfo(id, int(t.interval), t.type));
    }
    return out;
}

int EpollEventDispatcher::remainingTime(int timerId) {
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return -1;
    return int(std::max<qint64>(0, it->second.due - nowMs()));
}

qint64 EpollEventDispatcher::msUntilNextTimer() const {
    if (m_timerQueue.empty())
        return -1;
    return std::max<qint64>(0, m_timerQueue.begin()->first - nowMs());
}

int EpollEventDispatcher::activateTimers() {
    const qint64 now = nowMs();
    // Only the timers due now, each once: one started or restarted by a
    // handler waits for the next turn, as does a zero-interval timer.
    std::vector<int> due;
    for (auto it = m_timerQueue.begin(); it != m_timerQueue.end() && it->first <= now; ++it)
        due.push_back(it->second);
    int fired = 0;
    for (const int id : due) {
        const auto it = m_timers.find(id);
        if (it == m_timers.end() || it->second.due > now || it->second.firing)
            continue;
        Timer &timer = it->second;
        // Rescheduled before delivery, so the handler may stop or restart it.
        m_timerQueue.erase({timer.due, id});
        timer.due += timer.interval;
        if (timer.due <= now && timer.interval > 0)
            timer.due = now + timer.interval; // fell behind: no burst to catch up
        m_timerQueue.insert({timer.due, id});
        timer.firing = true;
        QObject *object = timer.object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        const auto after = m_timers.find(id);
        if (after != m_timers.end())
            after->second.firing = false;
    }
    return fired;
}

void EpollEventDispatcher::wakeUp() {
    // Most posts come from the loop's own thread, between two waits: the
    // next wait just does not block, which saves two system calls a post.
    if (m_thread && QThread::currentThreadId() == m_thread) {
        m_postedHere = true;
        return;
    }
    const quint64 one = 1;
    [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
}

void EpollEventDispatcher::interrupt() {
    m_interrupted.store(true);
    wakeUp();
}

} // namespace devserver
