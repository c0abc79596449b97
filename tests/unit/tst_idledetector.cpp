#include "core/hostbridge.h"
#include "support/logcapture.h"
#include "ui/hostbridge/idledetector.h"

#include <QJsonArray>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;

namespace {

// The user's idle time follows a fake clock: `lastInput` is when the user
// last touched the machine.
class FakeHost : public HostBridge {
public:
    qint64 now = 0;
    qint64 lastInput = 0;
    int failuresLeft = 0;
    int calls = 0;

    QJsonValue getCursorPosition() override { return QJsonArray{0, 0}; }
    double getScaleFactor() override { return 1.0; }
    std::optional<quint32> getLastInputTime() override {
        ++calls;
        if (failuresLeft > 0) {
            --failuresLeft;
            return std::nullopt;
        }
        return quint32(now - lastInput);
    }
    void quitApp() override {}
    std::optional<double> windowScaleFactor() override { return 1.0; }
    std::optional<QPointF> windowOuterPosition() override { return QPointF(); }
    std::optional<QPointF> globalCursorPosition() override { return QPointF(); }
    bool setAlwaysOnTop(bool) override { return true; }
    bool setIgnoreCursorEvents(bool) override { return true; }
};

// Advances the fake clock by each scheduled delay when run.
class ClockScheduler : public PollScheduler {
public:
    ClockScheduler(FakeHost &host, std::function<void()> *&pending, QList<int> &delays)
        : m_host(host), m_pending(pending), m_delays(delays) {}
    void schedule(int delayMs, std::function<void()> task) override {
        m_delays << delayMs;
        m_task = std::move(task);
        m_due = m_host.now + delayMs;
        m_pending = &m_task;
    }
    void cancel() override {
        m_task = nullptr;
        m_pending = nullptr;
    }
    void runUntil(qint64 t) {
        while (m_task && m_due <= t) {
            m_host.now = m_due;
            auto task = std::exchange(m_task, nullptr);
            task();
        }
        m_host.now = t;
    }

private:
    FakeHost &m_host;
    std::function<void()> *&m_pending;
    QList<int> &m_delays;
    std::function<void()> m_task;
    qint64 m_due = 0;
};

struct Rig {
    FakeHost host;
    std::function<void()> *pending = nullptr;
    QList<int> delays;
    ClockScheduler *clock = nullptr;
    IdleDetector detector;
    QList<qint64> idleAt;
    QList<qint64> activeAt;

    Rig() : detector(host, makeScheduler()) {
        detector.setCallbacks([this] { idleAt << host.now; }, [this] { activeAt << host.now; });
    }
    std::unique_ptr<PollScheduler> makeScheduler() {
        auto s = std::make_unique<ClockScheduler>(host, pending, delays);
        clock = s.get();
        return s;
    }
};

} // namespace

class TestIdleDetector : public QObject {
    Q_OBJECT
private slots:
    void goesIdleOnceAndComesBack() {
        testing::LogCapture logs;
        Rig rig;
        rig.detector.setThreshold(60000);
        rig.clock->runUntil(70000);                 // no input for 70 s
        QCOMPARE(rig.idleAt, QList<qint64>{60000}); // first poll at or after 60 s
        QCOMPARE(logs.matching("[AFK]"), QStringList{"[AFK] → sleep"});
        rig.host.lastInput = 72000; // the user is back
        rig.clock->runUntil(80000);
        QCOMPARE(rig.activeAt, QList<qint64>{75000});
        QCOMPARE(logs.matching("[AFK]"), (QStringList{"[AFK] → sleep", "[AFK] → active"}));
        QVERIFY(std::all_of(rig.delays.begin(), rig.delays.end(), [](int d) { return d == 5000; }));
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
        rig.host.now = 1000000;
        rig.host.lastInput = rig.host.now + 5000 - idleMs; // idle time at the first poll
        rig.detector.setThreshold(180000);
        rig.clock->runUntil(rig.host.now + 5000);
        QCOMPARE(rig.idleAt.size(), idle ? 1 : 0);
    }

    void failuresWarnAndChangeNothing() {
        testing::LogCapture logs;
        Rig rig;
        rig.host.failuresLeft = 3;
        rig.host.lastInput = -600000; // away for ages
        rig.detector.setThreshold(180000);
        rig.clock->runUntil(15000);
        QCOMPARE(logs.matching("[AFK] get_last_input_time 실패:").size(), 3);
        QCOMPARE(logs.lines().first().level, QtWarningMsg);
        QVERIFY(rig.idleAt.isEmpty());
        rig.clock->runUntil(20000);
        QCOMPARE(rig.idleAt, QList<qint64>{20000});
    }

    void thresholdChangeWhileAwayReportsIdleAgain() {
        Rig rig;
        rig.host.lastInput = -600000;
        rig.detector.setThreshold(180000);
        rig.clock->runUntil(5000);
        QCOMPARE(rig.idleAt.size(), 1);
        rig.detector.setThreshold(180000); // same value: the run goes on
        rig.clock->runUntil(12000);
        QCOMPARE(rig.idleAt.size(), 1);
        rig.detector.setThreshold(240000);
        rig.clock->runUntil(17000);
        QCOMPARE(rig.idleAt, (QList<qint64>{5000, 17000}));
        QVERIFY(rig.activeAt.isEmpty());
    }

    void thresholdChangeAfterReturnReportsNothing() {
        Rig rig;
        rig.host.lastInput = -600000;
        rig.detector.setThreshold(180000);
        rig.clock->runUntil(5000);
        rig.host.lastInput = 6000; // back before the old run noticed
        rig.clock->runUntil(7000);
        rig.detector.setThreshold(120000);
        rig.clock->runUntil(30000);
        QCOMPARE(rig.idleAt.size(), 1);
        QVERIFY(rig.activeAt.isEmpty());
    }

    void latestCallbacksWithoutRestart() {
        Rig rig;
        rig.host.lastInput = -600000;
        rig.detector.setThreshold(180000);
        rig.clock->runUntil(2000);
        int replaced = 0;
        rig.detector.setCallbacks([&] { ++replaced; }, {});
        rig.clock->runUntil(5000);
        QCOMPARE(replaced, 1);
        QVERIFY(rig.idleAt.isEmpty());
        QCOMPARE(rig.delays.size(), 2); // the first run's poll, then the next
    }

    void stopEndsPolling() {
        Rig rig;
        rig.detector.setThreshold(60000);
        rig.clock->runUntil(10000);
        const int calls = rig.host.calls;
        rig.detector.stop();
        rig.clock->runUntil(100000);
        QCOMPARE(rig.host.calls, calls);
        QVERIFY(!rig.detector.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestIdleDetector)
#include "tst_idledetector.moc"
