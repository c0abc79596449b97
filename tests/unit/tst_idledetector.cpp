/*
 * Runs the idle detector against a hand-driven clock and a fake host, so minutes of absence pass
 * at once and every poll falls on a known millisecond. Setting a threshold starts the polling;
 * each poll asks the host for the idle time, compares it with the threshold and calls back when
 * the state changes. The tests move the clock and `lastInput`, then look at the times at which the
 * callbacks fired, the log lines and the delays that were requested.
 */
#include "support/fakehostbridge.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "ui/hostbridge/idledetector.h"

#include <QJsonArray>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;

namespace {

// The user's idle time follows the scheduler's clock: `lastInput` is when the
// user last touched the machine, `base` where the clock starts.
struct Rig {
    // `clock` and `host` are declared before `detector`, which is built on them and so is also
    // destroyed before them.
    testing::ManualScheduler clock;
    testing::FakeHostBridge host;
    qint64 base = 0;
    qint64 lastInput = 0;
    IdleDetector detector{host, &clock};
    QList<qint64> idleAt;
    QList<qint64> activeAt;

    Rig() {
        // The difference is cast to unsigned, so `lastInput` must not lie ahead of the clock when
        // a poll runs. Both lambdas capture `this`, so a Rig must not be copied or moved.
        host.idleSource = [this] { return quint32(now() - lastInput); };
        detector.setCallbacks([this] { idleAt << now(); }, [this] { activeAt << now(); });
    }
    qint64 now() const { return base + clock.monotonicMs(); }
    // `t` is a point on the Rig's own time line, `base` included, not a duration, and must not lie
    // before `now()`.
    void runUntil(qint64 t) { clock.advance(t - now()); }
};

} // namespace

class TestIdleDetector : public QObject {
    Q_OBJECT
private slots:
    void goesIdleOnceAndComesBack() {
        testing::LogCapture logs;
        Rig rig;
        rig.detector.setThreshold(60000);
        rig.runUntil(70000);                        // no input for 70 s
        QCOMPARE(rig.idleAt, QList<qint64>{60000}); // first poll at or after 60 s
        QCOMPARE(logs.matching("[AFK]"), QStringList{"[AFK] → sleep"});
        // Ahead of the clock, which stands at 70000, but the next poll comes at 75000. It then
        // sees 3000 ms of idle time, below the threshold, and reports the return.
        rig.lastInput = 72000; // the user is back
        rig.runUntil(80000);
        QCOMPARE(rig.activeAt, QList<qint64>{75000});
        QCOMPARE(logs.matching("[AFK]"), (QStringList{"[AFK] → sleep", "[AFK] → active"}));
        // The pace stays at one poll every 5 s, whether the user is present or away.
        const QList<qint64> delays = rig.clock.startedDelays();
        QVERIFY(std::all_of(delays.begin(), delays.end(), [](qint64 d) { return d == 5000; }));
    }

    void thresholdIsInclusive_data() {
        QTest::addColumn<qint64>("idleMs");
        QTest::addColumn<bool>("idle");
        QTest::newRow("below") << qint64(179999) << false;
        QTest::newRow("equal") << qint64(180000) << true;
        QTest::newRow("above") << qint64(600000) << true;
    }
    void thresholdIsInclusive() {
        QFETCH(qint64, idleMs);
        QFETCH(bool, idle);
        Rig rig;
        rig.base = 1000000;
        // For the "below" row: 1000000 + 5000 - 179999 = 825001, so the single poll at 1005000
        // reads 179999, one short of the threshold.
        rig.lastInput = rig.now() + 5000 - idleMs; // idle time at the first poll
        rig.detector.setThreshold(180000);
        rig.runUntil(rig.now() + 5000);
        QCOMPARE(rig.idleAt.size(), idle ? 1 : 0);
    }

    void failuresWarnAndChangeNothing() {
        testing::LogCapture logs;
        Rig rig;
        // The polls at 5000, 10000 and 15000 fail. Each one warns, leaves the state alone and
        // still schedules the next, so the poll at 20000 can report the absence.
        rig.host.idleFailures = 3;
        rig.lastInput = -600000; // away for ages
        rig.detector.setThreshold(180000);
        rig.runUntil(15000);
        QCOMPARE(logs.matching("[AFK] get_last_input_time 실패:").size(), 3);
        QCOMPARE(logs.lines().first().level, QtWarningMsg);
        QVERIFY(rig.idleAt.isEmpty());
        rig.runUntil(20000);
        QCOMPARE(rig.idleAt, QList<qint64>{20000});
    }

    void thresholdChangeWhileAwayReportsIdleAgain() {
        Rig rig;
        rig.lastInput = -600000;
        rig.detector.setThreshold(180000);
        rig.runUntil(5000);
        QCOMPARE(rig.idleAt.size(), 1);
        rig.detector.setThreshold(180000); // same value: the run goes on
        rig.runUntil(12000);
        QCOMPARE(rig.idleAt.size(), 1);
        // A different value starts a new run at 12000, which forgets that idle was already
        // reported. Its first poll at 17000 reports it again, with no "active" in between.
        rig.detector.setThreshold(240000);
        rig.runUntil(17000);
        QCOMPARE(rig.idleAt, (QList<qint64>{5000, 17000}));
        QVERIFY(rig.activeAt.isEmpty());
    }

    void thresholdChangeAfterReturnReportsNothing() {
        Rig rig;
        rig.lastInput = -600000;
        rig.detector.setThreshold(180000);
        rig.runUntil(5000);
        rig.lastInput = 6000; // back before the old run noticed
        rig.runUntil(7000);
        // The new run starts from "active" and its first poll at 12000 reads 6000 ms, so there is
        // no change to report. The return from the earlier absence goes unannounced.
        rig.detector.setThreshold(120000);
        rig.runUntil(30000);
        QCOMPARE(rig.idleAt.size(), 1);
        QVERIFY(rig.activeAt.isEmpty());
    }

    void latestCallbacksWithoutRestart() {
        Rig rig;
        rig.lastInput = -600000;
        rig.detector.setThreshold(180000);
        rig.runUntil(2000);
        int replaced = 0;
        // Replaced between two polls: the poll at 5000 must use the new callback, and the pending
        // wait must not be started afresh. The second callback is left empty.
        rig.detector.setCallbacks([&] { ++replaced; }, {});
        rig.runUntil(5000);
        QCOMPARE(replaced, 1);
        QVERIFY(rig.idleAt.isEmpty());
        QCOMPARE(rig.clock.startedDelays().size(), 2); // the first run's poll, then the next
    }

    void stopEndsPolling() {
        Rig rig;
        rig.detector.setThreshold(60000);
        rig.runUntil(10000);
        // Taken after two polls; the 90 s that follow the stop would otherwise bring many more.
        const int calls = rig.host.idleQueries;
        rig.detector.stop();
        rig.runUntil(100000);
        QCOMPARE(rig.host.idleQueries, calls);
        QVERIFY(!rig.detector.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestIdleDetector)
#include "tst_idledetector.moc"
