/*
 * Tests the poll loop that decides whether the overlay window takes the mouse or lets clicks
 * through. A poll reads the cursor from a fake host, maps it to window coordinates, looks up the
 * marked region there and tells the window to ignore the mouse (On) or take it (Off). The
 * controller remembers the last state it applied, so an unchanged result causes no further call or
 * log line. Most tests drive the polls by hand through a manual scheduler, then check the recorded
 * window calls, delays and log lines.
 */
#include "support/fakehostbridge.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "ui/hostbridge/clickthroughcontroller.h"

#include <QJsonArray>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;

namespace {

// Steps the clock to the pending poll and runs it; false when none is pending.
bool fire(testing::ManualScheduler &s) {
    // Advancing by exactly the remaining delay runs the poll without real waiting, so tests don't
    // depend on timing.
    const std::optional<qint64> due = s.nextDueIn();
    if (!due)
        return false;
    s.advance(*due);
    return true;
}

// A window-like tree: the cat's box, a full-window layer masked to its one
// friend cat, and a chat layer holding a chat window.
struct Page {
    // The root owns the widgets below through Qt's parent links, so the raw pointers are valid as
    // long as the Page is and must not be deleted separately.
    QWidget root;
    QWidget *avatar;
    QWidget *friendLayer;
    QWidget *friendCat;
    QWidget *chatLayer;
    QWidget *chatWindow;
    QWidget *chatBody;
    QWidget *unnamed;

    Page() {
        root.resize(1000, 800);
        avatar = new QWidget(&root);
        avatar->setGeometry(100, 100, 96, 96);
        avatar->setProperty("nooklingRegion", "avatar");

        friendLayer = new QWidget(&root);
        friendLayer->setGeometry(root.rect());
        friendLayer->setProperty("nooklingRegion", "friend-avatars-layer");
        friendCat = new QWidget(friendLayer);
        friendCat->setGeometry(400, 100, 64, 64);
        // The layer spans the whole window, so without this mask a point such as (300, 600) would
        // count as a hit on it. The mask is in layer coordinates, which equal window coordinates
        // because the layer starts at (0, 0).
        friendLayer->setMask(QRegion(friendCat->geometry()));

        chatLayer = new QWidget(&root);
        chatLayer->setGeometry(root.rect());
        chatLayer->setProperty("nooklingRegion", "chat-layer");
        chatWindow = new QWidget(chatLayer);
        chatWindow->setGeometry(600, 400, 200, 200);
        chatWindow->setProperty("nooklingRegion", "chat-window");
        chatBody = new QWidget(chatWindow);
        chatBody->setGeometry(10, 10, 50, 50);
        // This layer is created later and therefore lies above the cat and the friend layer. Its
        // mask leaves points such as (150, 150) and (420, 120) to the widgets underneath.
        chatLayer->setMask(QRegion(chatWindow->geometry()));

        unnamed = new QWidget(&root);
        unnamed->setGeometry(700, 50, 50, 50);
        unnamed->setProperty("nooklingRegion", QString());
        // Showing comes last because children that exist by then become visible with their parent;
        // a child added later would need its own show().
        root.show();
    }
};

} // namespace

// QTest runs each private slot as a test, and a slot with a _data partner once per row.
// Controllers are declared after the page, host and scheduler they refer to, so they are destroyed
// first; keep that order in new tests.
class TestClickThrough : public QObject {
    Q_OBJECT
private slots:
    void regions_data() {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("region"); // empty: no hit
        QTest::newRow("cat") << QPointF(150, 150) << "avatar";
        // The box covers x from 100 up to, but not including, 196. A fractional 195.9 still
        // belongs to pixel 195; rounding it to 196 would miss.
        QTest::newRow("cat edge") << QPointF(195.9, 100) << "avatar";
        QTest::newRow("beside cat") << QPointF(196, 100) << "";
        QTest::newRow("friend cat") << QPointF(420, 120) << "friend-avatars-layer";
        QTest::newRow("empty inside friend layer") << QPointF(300, 600) << "";
        // The point lies in chatBody, which spans 610 to 660 by 410 to 460 and has no marker, so
        // the name must come from its marked parent.
        QTest::newRow("chat window child") << QPointF(620, 420) << "chat-window";
        QTest::newRow("empty-named region") << QPointF(710, 60) << "";
        QTest::newRow("left of window") << QPointF(-3, 150) << "";
        QTest::newRow("below window") << QPointF(10, 900) << "";
    }
    void regions() {
        QFETCH(QPointF, point);
        QFETCH(QString, region);
        Page page;
        const auto hit = regionAt(&page.root, point);
        // A missing hit turns into an empty name here, so hits and misses share one comparison.
        QCOMPARE(hit.value_or(QString()), region);
    }

    void firstPollLogsInitAndSwitches() {
        testing::LogCapture logs;
        Page page;
        testing::FakeHostBridge host;
        testing::ManualScheduler sched;
        ClickThroughController c(
            host, &page.root, [] { return false; }, &sched);
        // start() queues the first poll but doesn't run it, so the cursor can still be set
        // afterwards.
        c.start();
        QCOMPARE(sched.startedDelays(), QList<qint64>{33});
        host.cursor = QPointF(900, 700);
        QVERIFY(fire(sched));
        // The log says "init" in place of an old state because nothing has been applied before the
        // first poll.
        QCOMPARE(logs.matching("[click-through]"),
                 QStringList{"[click-through] init -> ON (empty area)"});
        QCOMPARE(host.ignoreCalls, QList<bool>{true});
        QCOMPARE(sched.startedDelays().size(), 2); // the next poll, after this one finished
        QCOMPARE(sched.startedDelays().last(), 33);

        // Unchanged: no window call, no log line.
        QVERIFY(fire(sched));
        QCOMPARE(host.ignoreCalls.size(), 1);
        QCOMPARE(logs.matching("[click-through]").size(), 1);

        host.cursor = QPointF(620, 420);
        QVERIFY(fire(sched));
        QCOMPARE(logs.matching("[click-through]").last(),
                 QStringLiteral("[click-through] ON -> OFF (chat-window)"));
        QCOMPARE(host.ignoreCalls.last(), false);

        host.cursor = QPointF(10, 10);
        QVERIFY(fire(sched));
        QCOMPARE(logs.matching("[click-through]").last(),
                 QStringLiteral("[click-through] OFF -> ON (empty area)"));
        c.stop();
        // stop() must also cancel the poll that the previous one queued, leaving nothing to fire.
        QVERIFY(!fire(sched));
    }

    // Scale and origin are read once; the cursor maps to logical px with them.
    void scaleAndOrigin_data() {
        QTest::addColumn<std::optional<double>>("scale");
        QTest::addColumn<std::optional<QPointF>>("origin");
        QTest::addColumn<QPointF>("cursor");
        QTest::addColumn<bool>("hit");
        // (-15 + 1.5 * 150, 1.5 * 150) maps to (150, 150): the cat.
        QTest::newRow("1.5 with origin")
            << std::optional<double>(1.5) << std::optional<QPointF>(QPointF(-15, 0))
            << QPointF(210, 225) << true;
        // Without a scale the cursor is used as it stands: (210, 225) lies outside the cat's 100
        // to 196 box.
        QTest::newRow("scale query fails: 1 and (0,0)")
            << std::optional<double>() << std::optional<QPointF>(QPointF(-15, 0))
            << QPointF(210, 225) << false;
        // A scale of 0 can't be divided by, so 1 stays, yet the origin still counts: 200 - 50 =
        // 150 hits the cat, while a raw 200 would miss.
        QTest::newRow("bad scale keeps 1, origin taken")
            << std::optional<double>(0.0) << std::optional<QPointF>(QPointF(50, 50))
            << QPointF(200, 200) << true;
        // A missing origin discards the scale too. With scale 2 the point would be 300 / 2 = 150,
        // a hit; the expected miss shows that (300, 300) is used unscaled.
        QTest::newRow("position query fails")
            << std::optional<double>(2.0) << std::optional<QPointF>() << QPointF(300, 300) << false;
    }
    void scaleAndOrigin() {
        QFETCH(std::optional<double>, scale);
        QFETCH(std::optional<QPointF>, origin);
        QFETCH(QPointF, cursor);
        QFETCH(bool, hit);
        Page page;
        testing::FakeHostBridge host;
        host.scale = scale;
        host.origin = origin;
        host.cursor = cursor;
        testing::ManualScheduler sched;
        ClickThroughController c(
            host, &page.root, [] { return false; }, &sched);
        c.start();
        QVERIFY(fire(sched));
        // Off means the window takes the mouse, so a hit expects Off. An empty lastApplied()
        // equals neither state, so a poll that applied nothing fails here as well.
        QCOMPARE(c.lastApplied(),
                 hit ? ClickThroughController::State::Off : ClickThroughController::State::On);
    }

    void commandFallbackWhenCursorQueryFails() {
        testing::LogCapture logs;
        Page page;
        testing::FakeHostBridge host;
        // An empty cursor makes the direct query fail, which sends the controller to the command's
        // [x, y] array.
        host.cursor.reset();
        host.commandCursor = QJsonArray{150, 150};
        testing::ManualScheduler sched;
        ClickThroughController c(
            host, &page.root, [] { return false; }, &sched);
        c.start();
        fire(sched);
        QCOMPARE(logs.matching("[click-through]"),
                 QStringList{"[click-through] init -> OFF (avatar)"});
        // A null coordinate from the command drops the poll silently.
        host.commandCursor = QJsonArray{QJsonValue(), 3};
        // Drops the "init" line of the first poll so that the next check sees the second poll
        // alone.
        logs.clear();
        fire(sched);
        QVERIFY(logs.matching("[click-through]").isEmpty());
        QCOMPARE(host.ignoreCalls.size(), 1);
        QCOMPARE(sched.pendingCount(), 1); // polling goes on
    }

    void draggingKeepsTakingTheMouse() {
        testing::LogCapture logs;
        Page page;
        testing::FakeHostBridge host;
        bool dragging = false;
        testing::ManualScheduler sched;
        // Captured by reference: changing the local flag below changes what the controller is told
        // at its next poll.
        ClickThroughController c(
            host, &page.root, [&] { return dragging; }, &sched);
        c.start();
        host.cursor = QPointF(150, 150);
        fire(sched); // init -> OFF (avatar)
        dragging = true;
        host.cursor = QPointF(900, 700); // dragged fast outside every region
        const int queries = host.cursorQueries;
        fire(sched);
        fire(sched);
        QCOMPARE(host.cursorQueries, queries); // no hit-test while dragging
        // The state was already Off before the drag, so forcing it again needs no second window
        // call.
        QCOMPARE(host.ignoreCalls, QList<bool>{false});
        QCOMPARE(logs.matching("[click-through]").size(), 1);
        dragging = false;
        // The first poll after the drag hit-tests again and finds the cursor at (900, 700), over
        // no region.
        fire(sched);
        QCOMPARE(logs.matching("[click-through]").last(),
                 QStringLiteral("[click-through] OFF -> ON (empty area)"));
        QCOMPARE(host.ignoreCalls.last(), true);
    }

    void draggingOnFirstPollAppliesWithoutLog() {
        testing::LogCapture logs;
        Page page;
        testing::FakeHostBridge host;
        testing::ManualScheduler sched;
        ClickThroughController c(
            host, &page.root, [] { return true; }, &sched);
        c.start();
        fire(sched);
        // A drag makes the window take the mouse even when no state has been applied yet, and
        // without a hit-test there is no region to log.
        QCOMPARE(host.ignoreCalls, QList<bool>{false});
        QVERIFY(logs.matching("[click-through]").isEmpty());
    }

    void failingWindowCallLogsEveryPoll() {
        testing::LogCapture logs;
        Page page;
        testing::FakeHostBridge host;
        host.windowCallsSucceed = false;
        host.cursor = QPointF(900, 700);
        testing::ManualScheduler sched;
        ClickThroughController c(
            host, &page.root, [] { return false; }, &sched);
        c.start();
        fire(sched);
        fire(sched);
        fire(sched);
        // A failed call isn't remembered as applied, so the next poll sees a change again, retries
        // and logs the same "init" line: three polls, three lines and three calls.
        QCOMPARE(logs.matching("[click-through]"),
                 QStringList(3, "[click-through] init -> ON (empty area)"));
        QCOMPARE(host.ignoreCalls.size(), 3);
        QVERIFY(!c.lastApplied());
        host.windowCallsSucceed = true;
        fire(sched);
        QCOMPARE(c.lastApplied(), ClickThroughController::State::On);
    }

    void realTimerPolls() {
        Page page;
        testing::FakeHostBridge host;
        host.cursor = QPointF(150, 150);
        // With no scheduler passed, the controller runs on real timers, and QTRY_VERIFY keeps the
        // event loop turning so that they can fire.
        ClickThroughController c(host, &page.root, [] { return false; });
        c.start();
        QTRY_VERIFY(host.cursorQueries >= 3); // real timers: a generous bound
        // Three or more polls over the cat still make one window call, as the state stays Off.
        QCOMPARE(host.ignoreCalls, QList<bool>{false});
    }
};

QTEST_MAIN(TestClickThrough)
#include "tst_clickthrough.moc"
