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

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
