/*
 * Runs the overlay scene end to end inside a real top-level widget, with the host window, clock
 * and cursor replaced by fakes. Input enters in three ways: host events emitted on the fake
 * bridge, mouse events or direct calls on the drag controller, and actions dispatched to the
 * avatar store. The checks then read the store state, widget geometry, painted region, log lines
 * and the calls recorded by the fake host. Time moves only when a test advances the manual clock,
 * so a changed cursor or idle time has no effect until the next poll is stepped.
 */
#include "core/avatar/afkthreshold.h"
#include "core/avatar/avatarstore.h"
#include "core/localstore.h"
#include "core/pageevents.h"
#include "support/fakehostbridge.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "ui/hostbridge/clickthroughcontroller.h"
#include "ui/hostbridge/idledetector.h"
#include "ui/scene/avatardragcontroller.h"
#include "ui/scene/friendlists.h"
#include "ui/scene/overlayscene.h"
#include "ui/scene/overlayscenehost.h"
#include "ui/sprites/avatarbox.h"
#include "ui/sprites/avatarcanvas.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;

namespace {

// Member order matters here: members are destroyed in reverse, so the scene goes first, while the
// root widget, store, clock, host, events and local store it was given still exist. A new member
// the scene refers to must be declared above it.
struct Rig {
    QTemporaryDir dir;
    LocalStore local{dir.filePath("store.json")};
    PageEvents events;
    testing::FakeHostBridge host;
    testing::ManualScheduler clock;
    std::unique_ptr<AvatarStore> store;
    QWidget root;
    std::unique_ptr<OverlaySceneHost> scene;

    // The cursor is parked at (5, 5), clear of the cat at (100, 100), and the root gets its size
    // before the scene is built. The root is shown last, so tests that need real pixels or mouse
    // input still wait for exposure themselves.
    explicit Rig(AvatarInit init = {}) {
        host.cursor = QPointF(5, 5);
        store = std::make_unique<AvatarStore>(init, local);
        root.resize(1000, 700);
        OverlaySceneHost::Options options;
        options.scheduler = &clock;
        scene = std::make_unique<OverlaySceneHost>(*store, host, local, events, &root,
                                                   std::move(options));
        root.show();
    }
    // Dereferences the scene, so neither this nor box() may be called once a test has reset it.
    OverlayScene &s() { return *scene->scene(); }
    AvatarBox *box() { return s().avatarCanvas()->avatarBox(); }
    // Steps to the next idle poll (a run polls every 5 s from its start).
    void idlePoll() { clock.advance(IdleDetector::kPollMs); }
    // Steps one click-through interval, after which the cursor position set on the fake host has
    // been read.
    void clickPoll() { clock.advance(ClickThroughController::kPollMs); }
};

} // namespace

// Each test builds its own Rig, so stored lists, logged transitions and recorded host calls start
// fresh every time.
class TestOverlayScene : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void mountsTheCatAt100() {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.root));
        QCOMPARE(rig.scene->geometry(), rig.root.rect());
        QCOMPARE(rig.box()->geometry(), QRect(100, 100, 96, 96));
        QCOMPARE(rig.s().avatarCanvas()->companion().motion(), QStringLiteral("idle"));
        QVERIFY(!rig.s().isSettingsOpen());
        QVERIFY(!rig.s().isGroupsOpen());
        QVERIFY(rig.s().isAlwaysOnTop());
        // The cat's own pixels (idle frame 0: sprite columns 6..26, rows 5..27,
        // at x3), not its 96 x 96 box, and the bubble above it.
        const QRegion cat = rig.s().avatarCanvas()->companion().opaqueRegion();
        // Left is 100 + 6 * 3 = 118 and top is 100 + 5 * 3 = 115; 21 columns and 23 rows at x3
        // give 63 x 69.
        QCOMPARE(cat.boundingRect(), QRect(118, 115, 63, 69));
        const QRegion painted = rig.scene->paintedRegion();
        QCOMPARE(painted.intersected(QRect(100, 114, 96, 96)), cat);
        QVERIFY(painted.contains(rig.s().statusBubble()->geometry()));
        QVERIFY(!painted.contains(QPoint(300, 300)));
        // The stored lists are written back once at mount.
        QCOMPARE(rig.local.get(friendlistkeys::kVisibleGroupIds).value_or(""),
                 QStringLiteral("[]"));
        // The default threshold in milliseconds is stored as text even though the test never set
        // one; the idle tests below pick their times around it.
        QCOMPARE(rig.local.get(afk::kThresholdKey).value_or(""), QStringLiteral("180000"));
    }

    // The real paint path: the cat's outline colour appears inside the cat's
    // box at (100, 100) and nowhere else.
    void drawsTheCatAt100() {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.root));
        const QImage shot = rig.root.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QRgb outline = qRgb(0x1c, 0x1a, 0x1e);
        // Starts as a null rectangle, which a union ignores, so it grows to the bounding box of
        // just the matching pixels.
        QRect found;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) == outline)
                    found |= QRect(x, y, 1, 1);
        QVERIFY(!found.isEmpty());
        QVERIFY(QRect(100, 100, 96, 96).contains(found));
        // Idle frame 0 spans sprite columns 6..26 and rows 5..27, at x3.
        QCOMPARE(found.left(), 100 + 6 * 3);
        // QRect's right and bottom edges are inclusive, hence the + 2: column 26 at x3 covers x =
        // 178 to 180.
        QCOMPARE(found.right(), 100 + 26 * 3 + 2);
        QCOMPARE(found.bottom(), 100 + 27 * 3 + 2);

        // The painted region is exactly the pixels the cat covers (the grab
        // fills the rest with the root's background).
        const QRgb background = shot.pixel(0, 0);
        QRegion covered;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != background)
                    covered += QRect(x, y, 1, 1);
        // Below the bubble, the cat's box holds only the cat.
        const QRect catArea(100, 114, 96, 96);
        // The xor of two regions is empty only when they are equal, so this catches both painted
        // pixels missing from the region and region pixels where nothing was drawn.
        QCOMPARE(
            rig.scene->paintedRegion().intersected(catArea).xored(covered.intersected(catArea)),
            QRegion());
    }

    void dragMovesAndClampsTheCat() {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.root));
        QSignalSpy region(rig.scene.get(), &OverlaySceneHost::paintedRegionChanged);
        AvatarBox *box = rig.box();
        QTest::mousePress(box, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(rig.scene->drag().isDragging());
        // A move event has no button of its own, so the held left button is passed in the buttons
        // state instead. The press at (10, 10) inside the box fixes the grab offset; local (60,
        // 30) is (160, 130) in the root, and less the offset that gives (150, 120).
        QMouseEvent move(QEvent::MouseMove, QPointF(60, 30), QPointF(60, 30),
                         box->mapToGlobal(QPointF(60, 30)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(box, &move);
        QCOMPARE(rig.scene->drag().pos(), QPointF(150, 120));
        QCOMPARE(box->geometry(), QRect(150, 120, 96, 96));
        QCOMPARE(rig.s().avatarCanvas()->position(), QPointF(150, 120));
        QVERIFY(region.count() >= 1);
        QCOMPARE(rig.s().avatarCanvas()->companion().opaqueRegion().boundingRect(),
                 QRect(168, 135, 63, 69));
        QVERIFY(rig.scene->paintedRegion().contains(rig.s().statusBubble()->geometry()));

        rig.scene->drag().pointerMove(QPointF(5000, 5000)); // far past the bottom right
        QCOMPARE(rig.scene->drag().pos(), QPointF(1000 - 96, 700 - 96));
        // The lower bound is the origin, so a negative pointer position pins the cat to the top
        // left corner.
        rig.scene->drag().pointerMove(QPointF(-50, -50));
        QCOMPARE(rig.scene->drag().pos(), QPointF(0, 0));
        QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!rig.scene->drag().isDragging());
        rig.scene->drag().pointerMove(QPointF(300, 300)); // a move without a press
        QCOMPARE(rig.scene->drag().pos(), QPointF(0, 0));
    }

    void resizeKeepsTheCat() {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.root));
        // Grabbing at (110, 110) holds the cat 10 pixels in from its corner, so releasing at (810,
        // 510) leaves it at (800, 500).
        rig.scene->drag().pointerDown(QPointF(110, 110));
        rig.scene->drag().pointerMove(QPointF(810, 510));
        rig.scene->drag().pointerUp(QPointF(810, 510));
        // A window that grows leaves the cat where it is.
        rig.root.resize(1200, 900);
        QCOMPARE(rig.box()->pos(), QPoint(800, 500));
        QCOMPARE(rig.s().groupsPanelInitialX(), 578); // E = 800 + 104, then 904 - 326
        // One that shrinks past it (a smaller monitor) moves it back inside,
        // as a drag would clamp it.
        rig.root.resize(400, 300);
        QCOMPARE(rig.scene->geometry(), QRect(0, 0, 400, 300));
        QCOMPARE(rig.s().geometry(), QRect(0, 0, 400, 300));
        QCOMPARE(rig.scene->drag().pos(), QPointF(400 - 96, 300 - 96));
        QCOMPARE(rig.box()->pos(), QPoint(400 - 96, 300 - 96));
        QCOMPARE(rig.s().groupsPanelInitialX(), 0); // E = 304 - 248, then 56 - 326
    }

    void trayEvents() {
        Rig rig;
        emit rig.host.hostEvent(hostevents::kTrayToggleVisibility, {});
        QVERIFY(!rig.s().isAlwaysOnTop());
        emit rig.host.hostEvent(hostevents::kTrayToggleVisibility, {});
        QVERIFY(rig.s().isAlwaysOnTop());
        // Each toggle passes the new state on to the host, so the list holds the sequence of
        // states and not just a count.
        QCOMPARE(rig.host.alwaysOnTopCalls, (QList<bool>{false, true}));

        emit rig.host.hostEvent(hostevents::kTrayToggleVisibility, {});
        emit rig.host.hostEvent(hostevents::kTrayRestoreVisibility, {});
        QVERIFY(rig.s().isAlwaysOnTop());
        QCOMPARE(rig.host.alwaysOnTopCalls.size(), 3); // restore does not call the window

        QSignalSpy edits(rig.store.get(), &AvatarStore::stateChanged);
        emit rig.host.hostEvent(hostevents::kTrayOpenEditor, {});
        QVERIFY(rig.store->state().isEditing);
        QCOMPARE(edits.count(), 1);

        // Opens the panel at a given point first, so that the tray event is tested on a panel that
        // is already open: it must stay open and lose that point, not toggle shut.
        rig.s().toggleSettings(QPoint(40, 50));
        QCOMPARE(rig.s().settingsPosition(), std::optional<QPoint>(QPoint(40, 50)));
        emit rig.host.hostEvent(hostevents::kTrayOpenSettings, {});
        QVERIFY(rig.s().isSettingsOpen());
        QVERIFY(!rig.s().settingsPosition()); // the panel's own default place
        rig.s().toggleSettings(std::nullopt);
        QVERIFY(!rig.s().isSettingsOpen());
    }

    void listenersGoAwayWithTheScene() {
        Rig rig;
        // Only the scene is destroyed; the host, store and clock live on, so a connection or timer
        // left behind would show up in the checks below.
        rig.scene.reset();
        emit rig.host.hostEvent(hostevents::kTrayOpenEditor, {});
        emit rig.host.hostEvent(hostevents::kTrayToggleVisibility, {});
        QVERIFY(!rig.store->state().isEditing);
        QVERIFY(rig.host.alwaysOnTopCalls.isEmpty());
        QCOMPARE(rig.clock.pendingCount(), 0); // no timer outlives it
    }

    void idleWiringReadsLatestWorking() {
        testing::LogCapture logs;
        AvatarInit init;
        init.motionState = motion::kWorking;
        Rig rig(init);
        // Above the 180000 ms default, so the next poll puts the cat to sleep.
        rig.host.idleMs = 200000;
        rig.idlePoll();
        QVERIFY(rig.store->state().isAfk);
        QCOMPARE(rig.store->state().motionState, motion::kSleep);
        QCOMPARE(rig.s().avatarCanvas()->companion().motion(), motion::kSleep);
        QVERIFY(rig.store->state().isWorking); // remembered through the sleep
        // The working choice changes while asleep; waking reads the latest one.
        rig.store->dispatch(actions::ToggleWorking{});
        // The toggle clears the working flag, but sleep keeps hold of the motion until activity
        // returns. Waking then gives idle; a value remembered from when sleep began would give
        // working.
        QCOMPARE(rig.store->state().motionState, motion::kSleep);
        rig.host.idleMs = 10;
        rig.idlePoll();
        QVERIFY(!rig.store->state().isAfk);
        QCOMPARE(rig.store->state().motionState, motion::kIdle);
        QCOMPARE(logs.matching("[AFK]"), (QStringList{"[AFK] → sleep", "[AFK] → active"}));
    }

    void thresholdChangeRestartsIdleRun() {
        Rig rig;
        // Lies between the default threshold of 180000 and the 90000 set below, so the same idle
        // time counts as active before the change and away after it.
        rig.host.idleMs = 100000;
        rig.idlePoll(); // below 180000
        QVERIFY(!rig.store->state().isAfk);
        rig.store->dispatch(actions::SetAfkThreshold{90000});
        rig.idlePoll();
        QVERIFY(rig.store->state().isAfk);
    }

    void displayedRecordDrivesTheCat() {
        Rig rig;
        rig.store->dispatch(actions::OpenEditor{});
        rig.store->dispatch(
            actions::SetEditorPreview{"smile", "bob", "sword", motion::kWorking, false, {}});
        QCOMPARE(rig.s().avatarCanvas()->companion().motion(), motion::kWorking);
        // The preview shows only while the editor is open; closing it without saving brings back
        // the store's own idle motion.
        rig.store->dispatch(actions::CloseEditor{});
        QCOMPARE(rig.s().avatarCanvas()->companion().motion(), motion::kIdle);
    }

    void clickThroughFollowsCatAndDrag() {
        testing::LogCapture logs;
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.root));
        rig.host.cursor = QPointF(500, 500);
        rig.clickPoll();
        rig.host.cursor = QPointF(120, 120);
        rig.clickPoll();
        QCOMPARE(logs.matching("[click-through]"),
                 (QStringList{"[click-through] init -> ON (empty area)",
                              "[click-through] ON -> OFF (avatar)"}));
        rig.scene->drag().pointerDown(QPointF(120, 120));
        // The cursor is now over empty space, since no pointerMove has taken the cat along. The
        // drag alone keeps the window accepting input, so the poll must add no third call; after
        // the release, the next poll turns click-through on again.
        rig.host.cursor = QPointF(900, 650);
        rig.clickPoll();
        QCOMPARE(rig.host.ignoreCalls, (QList<bool>{true, false}));
        rig.scene->drag().pointerUp(QPointF(900, 650));
        rig.clickPoll();
        QCOMPARE(rig.host.ignoreCalls.last(), true);
    }

    void layersStackByLevel() {
        Rig rig;
        OverlayScene &s = rig.s();
        auto *chat = new QWidget(&s);
        auto *friends = new QWidget(&s);
        auto *bubble = new QWidget(&s);
        chat->setGeometry(s.rect());
        // The chat widget spans the whole scene, but its mask leaves only a 100 x 100 patch that
        // may count as painted.
        chat->setMask(QRegion(600, 400, 100, 100));
        friends->setGeometry(300, 300, 50, 50);
        bubble->setGeometry(100, 40, 120, 50);
        // Added out of level order on purpose of the check: friends come last yet must end up
        // below the bubble and the chat, so the level decides and not the order of the calls.
        s.addLayer(chat, stacking::kChatLayer);
        s.addLayer(bubble, stacking::kStatusBubble);
        s.addLayer(friends, stacking::kFriendAvatarsLayer);
        chat->show();
        friends->show();
        bubble->show();
        // Qt keeps child widgets in this list from bottom to top, so a lower index means further
        // back.
        const QObjectList order = s.children();
        auto at = [&](QObject *o) { return order.indexOf(o); };
        QVERIFY(at(s.avatarCanvas()) < at(rig.box()));
        QVERIFY(at(rig.box()) < at(friends));
        QVERIFY(at(friends) < at(bubble));
        QVERIFY(at(bubble) < at(chat));
        // What is painted: the cat, the bubble, the friend and the chat mask only.
        const QRegion painted = rig.scene->paintedRegion();
        QVERIFY(painted.contains(QRect(600, 400, 100, 100)));
        QVERIFY(painted.contains(QRect(100, 40, 120, 50)));
        // Inside the chat widget's rectangle but outside its mask.
        QVERIFY(!painted.contains(QPoint(800, 100)));
        bubble->hide();
        // This point lies in the hidden widget's rectangle, x 100 to 219 and y 40 to 89, so hiding
        // a layer must take its area out of the region.
        QVERIFY(!rig.scene->paintedRegion().contains(QPoint(210, 45)));
    }
};

QTEST_MAIN(TestOverlayScene)
#include "tst_overlayscene.moc"
