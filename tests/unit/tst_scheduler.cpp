#include "core/scheduler.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace nookling;

class TestScheduler : public QObject {
    Q_OBJECT
private slots:
    void precisionPerTimer_data();
    void precisionPerTimer();
    void taskRestartsItsOwnTimer();
    void destroyedOwnerStopsItsTimer();
    void ownersLeaveNoTimersBehind();
    void frameWakeOnTheGrid_data();
    void frameWakeOnTheGrid();
    void frameTimersOfAllSchedulersRunTogether();
    void frameTaskStopsANeighbour();
};

// Polls and animation frames may batch their wake-ups; everything else,
// the Socket.IO watchdog above all, must not fire early.
void TestScheduler::precisionPerTimer_data() {
    QTest::addColumn<bool>("coarse");
    QTest::addColumn<Qt::TimerType>("expected");
    QTest::newRow("default is precise") << false << Qt::PreciseTimer;
    QTest::newRow("coarse when asked") << true << Qt::CoarseTimer;
}

void TestScheduler::precisionPerTimer() {
    QFETCH(bool, coarse);
    QFETCH(Qt::TimerType, expected);
    QtScheduler scheduler;
    SchedulerTimer other(scheduler); // a neighbour keeps its own precision
    SchedulerTimer timer(scheduler, coarse ? TimerPrecision::Coarse : TimerPrecision::Precise);
    other.start(1000, [] {});
    timer.start(1000, [] {});
    QCOMPARE(scheduler.findChildren<QTimer *>().size(), 2);
    QList<Qt::TimerType> types;
    for (QTimer *t : scheduler.findChildren<QTimer *>())
        types << t->timerType();
    QVERIFY(types.contains(Qt::PreciseTimer));
    QVERIFY(types.contains(expected));
    QCOMPARE(types.count(Qt::CoarseTimer), coarse ? 1 : 0);
}

void TestScheduler::taskRestartsItsOwnTimer() {
    QtScheduler scheduler;
    SchedulerTimer timer(scheduler, TimerPrecision::Coarse);
    int runs = 0;
    std::function<void()> task = [&] {
        if (++runs < 3)
            timer.start(1, task);
    };
    timer.start(1, task);
    QTRY_COMPARE(runs, 3);
    QVERIFY(!timer.isActive());
}

void TestScheduler::destroyedOwnerStopsItsTimer() {
    QtScheduler scheduler;
    bool ran = false;
    {
        SchedulerTimer timer(scheduler);
        timer.start(0, [&] { ran = true; });
    }
    QTest::qWait(20);
    QVERIFY(!ran);
}

// Animations come and go with chat windows and friends' rows on one shared
// scheduler: each owner's timer must go with it, also when the owner is
// deleted by its own task.
void TestScheduler::ownersLeaveNoTimersBehind() {
    QtScheduler scheduler;
    for (int i = 0; i < 50; ++i) {
        SchedulerTimer timer(scheduler);
        timer.start(1000, [] {});
    }
    auto *doomed = new SchedulerTimer(scheduler);
    bool ran = false;
    doomed->start(0, [&] {
        ran = true;
        delete doomed;
    });
    QTRY_VERIFY(ran);
    QTRY_COMPARE(scheduler.findChildren<QTimer *>().size(), 0);
}

void TestScheduler::frameWakeOnTheGrid_data() {
    QTest::addColumn<qint64>("due");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("wake");
    QTest::newRow("on a point") << qint64(500) << qint64(260) << qint64(500);
    QTest::newRow("between points: the next one") << qint64(620) << qint64(260) << qint64(750);
    QTest::newRow("just before a point") << qint64(499) << qint64(260) << qint64(500);
    // Another reading of the clock, a millisecond or two after the point
    // the asker meant.
    QTest::newRow("just after a point") << qint64(502) << qint64(260) << qint64(500);
    QTest::newRow("just after a point already past")
        << qint64(505) << qint64(500) << qint64(750); // never early again and again
    QTest::newRow("overdue on a point runs now") << qint64(500) << qint64(503) << qint64(500);
    QTest::newRow("at the clock's start") << qint64(0) << qint64(0) << qint64(0);
}

void TestScheduler::frameWakeOnTheGrid() {
    QFETCH(qint64, due);
    QFETCH(qint64, now);
    QFETCH(qint64, wake);
    QCOMPARE(frameWakeMs(due, now), wake);
    QCOMPARE(frameGridStart(wake), wake);
}

// Frame timers of different owners (each layer has its own scheduler),
// asked for at different moments and delays, run at one grid point in one
// go: nothing else of the event loop runs between them.
void TestScheduler::frameTimersOfAllSchedulersRunTogether() {
    QtScheduler a, b, c;
    SchedulerTimer first(a, TimerPrecision::Frame);
    SchedulerTimer early(b, TimerPrecision::Frame);
    SchedulerTimer late(c, TimerPrecision::Frame);
    QVERIFY(a.findChildren<QTimer *>().isEmpty());
    qint64 point = -1, earlyAt = -1, lateAt = -1;
    bool queuedRan = false, queuedBeforeLate = false;
    first.start(0, [&] {
        const qint64 now = QtScheduler::programClockMs();
        point = frameGridStart(now) + kFrameGridMs;
        early.start((point - now) / 3, [&] {
            earlyAt = QtScheduler::programClockMs();
            QMetaObject::invokeMethod(
                &a, [&] { queuedRan = true; }, Qt::QueuedConnection);
        });
        late.start(point - now - 1, [&] {
            lateAt = QtScheduler::programClockMs();
            queuedBeforeLate = queuedRan;
        });
    });
    QVERIFY(first.isActive());
    QTRY_VERIFY(lateAt >= 0);
    QVERIFY(earlyAt >= point);
    QVERIFY(lateAt >= point);
    QVERIFY(!queuedBeforeLate);
    QVERIFY(!early.isActive() && !late.isActive());
}

void TestScheduler::frameTaskStopsANeighbour() {
    QtScheduler a, b;
    SchedulerTimer stopper(a, TimerPrecision::Frame);
    auto *doomed = new SchedulerTimer(b, TimerPrecision::Frame);
    SchedulerTimer stopped(b, TimerPrecision::Frame);
    QStringList order;
    // All three fall on the same point, in no set order: once the stopper
    // has run, the timer it stopped and the one it destroyed must not.
    stopper.start(1, [&] {
        order << "stopper";
        stopped.stop();
        delete doomed;
        doomed = nullptr;
    });
    doomed->start(1, [&] { order << "doomed"; });
    stopped.start(1, [&] { order << "stopped"; });
    QTRY_VERIFY(order.contains("stopper"));
    QTest::qWait(kFrameGridMs + 50);
    const qsizetype at = order.indexOf("stopper");
    QCOMPARE(order.size(), at + 1); // nothing ran after it
    QVERIFY(!stopped.isActive());
}

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
