// The friend rows: loading, live updates, menus, nudges and the drawing.
#include "core/contract/pageeventnames.h"
#include "core/localstore.h"
#include "core/pageevents.h"
#include "core/settings/notificationpreferences.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "ui/friends/friendactionmenu.h"
#include "ui/friends/friendavatar.h"
#include "ui/friends/friendavatarslayer.h"
#include "ui/friends/friendmemberssource.h"
#include "ui/friends/friendrow.h"
#include "ui/friends/nudgeplayer.h"
#include "ui/hostbridge/clickthroughcontroller.h"
#include "ui/scene/avatardragcontroller.h"
#include "ui/scene/friendlists.h"

#include <QContextMenuEvent>
#include <QJsonArray>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;
using namespace nookling::ui::friends;

namespace {

// Builds one member record as the members load would return it. `joined_at` ends in the user id,
// so two users get different strings that compare in user id order.
FriendRecord friendOf(const QString &group, const QString &user, const QString &presence,
                      const QString &message = {}) {
    FriendRecord r{{"group_id", group},
                   {"group_name", "Team " + group},
                   {"user_id", user},
                   {"display_name", "Cat " + user},
                   {"joined_at", "2024-01-01T00:00:00Z " + user},
                   {"presence", presence},
                   {"status", QJsonValue::Null},
                   {"avatar", QJsonValue::Null}};
    // The test is for null, not for empty: the default argument leaves `status` as JSON null,
    // while "" or "  " still makes a status object. presenceChangesTheLook relies on this to pass
    // a blank message.
    if (!message.isNull())
        r["status"] = QJsonObject{{"message", message}, {"motion", "idle"}, {"is_afk", false}};
    return r;
}

// Stands in for the members request. A request is stored and left open until the test calls
// answer() or fail(), so a test decides when, and in which order, the replies arrive. The index
// into `calls` is the order of asking, and cancelled requests keep their place in it.
class FakeMembers : public FriendMembersSource {
public:
    struct Call {
        QStringList ids;
        Done done;
        bool cancelled = false;
    };
    QList<std::shared_ptr<Call>> calls;

    CancelCall visibleMembers(const QStringList &groupIds, Done done) override {
        auto call = std::make_shared<Call>(Call{groupIds, std::move(done)});
        calls << call;
        // The canceller holds a weak pointer, so it does nothing once the call is gone, and it
        // merely sets a flag. The test can then read `cancelled` to see which loads the layer gave
        // up.
        return [w = std::weak_ptr<Call>(call)] {
            if (auto asked = w.lock())
                asked->cancelled = true;
        };
    }
    // Answers call `i` (unless it was cancelled) with `members`.
    void answer(int i, const QList<FriendRecord> &members) {
        QJsonArray list;
        for (const FriendRecord &m : members)
            list << m;
        // `done` runs inside answer(), so the rows are already updated when it returns and a test
        // can check them on the next line.
        PresenceResult r;
        r.ok = true;
        r.status = 200;
        r.hasValue = true;
        r.value = QJsonObject{{"members", list}};
        if (!calls[i]->cancelled)
            calls[i]->done(r);
    }
    // Reports an HTTP failure with no value. It doesn't look at `cancelled`, so use it on a call
    // that is still running.
    void fail(int i, int status) {
        PresenceResult r;
        r.status = status;
        r.error = QStringLiteral("visible members failed: %1").arg(status);
        calls[i]->done(r);
    }
};

// Stands in for the change feed. It keeps the channel names, the bindings and the change handler
// of the latest subscribe(), so a test can push a database change by calling `onChange` itself.
// The request methods do nothing and never call back.
class FakeFeed : public AvatarSyncClient {
public:
    struct Sub : FeedSubscription {
        Sub(FakeFeed &f, QString n) : feed(f), name(std::move(n)) {}
        // Closing a channel means destroying its subscription, so the destructor is where
        // `removed` is filled. It writes to the feed through a reference, and so the feed must
        // outlive whoever holds the subscription.
        ~Sub() override { feed.removed << name; }
        FakeFeed &feed;
        QString name;
    };
    QStringList opened;
    QStringList removed;
    QList<PostgresBinding> bindings;
    ChangeHandler onChange;

    CancelCall readRow(const QString &, const QString &, const EqFilters &, RowDone) override {
        return {};
    }
    std::unique_ptr<FeedSubscription> subscribe(const QString &name,
                                                const QList<PostgresBinding> &b,
                                                ChangeHandler change, StatusHandler) override {
        opened << name;
        bindings = b;
        onChange = std::move(change);
        // The caller owns the subscription. The channel counts as open until that pointer is reset
        // or replaced.
        return std::make_unique<Sub>(*this, name);
    }
    CancelCall postStatus(const QString &, const QString &, Done) override { return {}; }
    CancelCall putAvatar(const QString &, const QString &, const QJsonObject &, Done) override {
        return {};
    }
};

// Counts the plays in place of making a sound.
class FakeTone : public NudgeTonePlayer {
public:
    int plays = 0;
    void play() override { ++plays; }
};

// One layer in a real window with its surroundings faked. Input goes in through `events`, `lists`,
// `settings`, `drag` and the mouse helpers. Results come out as widget state, `members.calls`,
// `feed` and `dispatched`. The order of the fields matters: they are destroyed from the bottom up,
// so the layer goes before the services it was given references to, and the store goes after the
// objects built on it.
struct Rig {
    QTemporaryDir dir;
    LocalStore local{dir.filePath("store.json")};
    FriendLists lists{local};
    SettingsProvider settings{local};
    PageEvents events;
    // Time in the layer moves when a test advances this clock, so delays such as 400 ms can be
    // checked to the millisecond without waiting.
    testing::ManualScheduler clock;
    FakeMembers members;
    FakeFeed feed;
    FakeTone tone;
    QWidget root;
    // The size is read through the callback when it is needed, so resizing `root` changes the
    // limits of the drag without telling the controller.
    AvatarDragController drag{[this] { return QSizeF(root.size()); }};
    // The layer has `root` as its parent and is owned here as well. As it is declared after `root`
    // it is deleted first and takes itself off the parent's child list, so it isn't deleted twice.
    std::unique_ptr<FriendAvatarsLayer> layer;
    // The names and details of the outgoing events listened for below, in order of dispatch. Other
    // events aren't recorded.
    QList<std::pair<QString, QJsonValue>> dispatched;
    std::vector<PageEvents::Subscription> subs;

    explicit Rig(const QStringList &shown, QSize size = QSize(1000, 700)) {
        // The groups must be set before the layer is made: it starts its first load while being
        // constructed, which is why `members.calls` already has one entry when a test begins.
        lists.setVisibleGroupIds(shown);
        root.resize(size);
        for (const QString &name :
             {QStringLiteral("nookling:start-direct-chat"), QStringLiteral("nookling:socket-emit"),
              QStringLiteral("nookling:open-group-chat")})
            subs.push_back(events.listen(name, [this, name](const QJsonValue &d) {
                dispatched.append({name, d});
            }));
        FriendAvatarsLayer::Options options;
        options.scheduler = &clock;
        options.tone = &tone;
        layer = std::make_unique<FriendAvatarsLayer>(members, lists, events, feed, settings, drag,
                                                     QStringLiteral("token"), &root, options);
        // Painting needs a window on screen, and the tests that count paints or grab pictures
        // depend on that.
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
    }

    FriendAvatar *avatar(const QString &key) { return layer->avatar(key); }
    // In the avatar's own coordinates, and the middle of the figure, not of the whole widget,
    // which has room for the bubble too.
    QPoint centreOf(FriendAvatar *a) { return a->figureRect().center(); }
    void press(FriendAvatar *a, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(a, button, {}, centreOf(a));
        QTest::mouseRelease(a, button, {}, centreOf(a));
    }
    // Sends what a right click gives: press, context menu request, release. An open menu therefore
    // sees a press outside itself before the request for the next menu comes.
    void contextMenu(QWidget *w, QPoint local) {
        QTest::mousePress(w, Qt::RightButton, {}, local);
        QContextMenuEvent e(QContextMenuEvent::Mouse, local, w->mapToGlobal(local));
        QApplication::sendEvent(w, &e);
        QTest::mouseRelease(w, Qt::RightButton, {}, local);
    }
    // Sends a presence change. With no `status` argument the key is left out of the event, which
    // is different from sending a null status.
    void presence(const QString &group, const QString &user, const QString &state,
                  const QJsonValue &status = QJsonValue::Undefined) {
        QJsonObject u{{"user_id", user}, {"state", state}, {"updated_at", "T"}};
        if (!status.isUndefined())
            u["status"] = status;
        events.dispatch("nookling:presence-changed", QJsonObject{{"group_id", group}, {"user", u}});
    }
    // Writes a picture of the window to the temp folder for a person to look at. The result isn't
    // checked, so a folder that can't be written to fails no test. Events are processed first so
    // that pending layout and painting are in the picture.
    void save(const QString &name) {
        QCoreApplication::processEvents();
        root.grab().save(QDir::temp().filePath(name));
    }
};

// A paint device that keeps, for every drawing call, the device rectangle it
// covers (before clipping): what a paint event draws, not just what shows.
class RecordingDevice : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : m_size(size) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    const QList<QRectF> &drawn() const { return m_engine.drawn; }

protected:
    // QPainter and QWidget::render() ask for these. The size is that of the widget, 96 dpi is a
    // plain screen, and the scaled ratio returns Qt's own scale factor, which works out as a pixel
    // ratio of 1, so recorded rectangles are in widget pixels.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    // Records rectangles in place of painting. The base class turns lines, rectangles and ellipses
    // into paths or polygons, so the overrides below catch those as well.
    struct Engine : QPaintEngine {
        // With all features claimed, QPainter passes each call on as it is and doesn't emulate
        // transforms or brushes itself. The coordinates then come untransformed, which is why
        // add() maps them.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        QList<QRectF> drawn;
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        // Clip changes arrive here and are dropped, so a call that the clip would hide entirely is
        // still recorded.
        void updateState(const QPaintEngineState &) override {}
        Type type() const override { return QPaintEngine::User; }
        void drawPixmap(const QRectF &r, const QPixmap &, const QRectF &) override { add(r); }
        void drawImage(const QRectF &r, const QImage &, const QRectF &,
                       Qt::ImageConversionFlags) override {
            add(r);
        }
        void drawPath(const QPainterPath &path) override { add(path.boundingRect()); }
        void drawPolygon(const QPointF *points, int count, PolygonDrawMode) override {
            add(QPolygonF(QList<QPointF>(points, points + count)).boundingRect());
        }
        void drawTextItem(const QPointF &p, const QTextItem &item) override {
            // The point given for text lies on the baseline, so the top is one ascent higher. A
            // baseline at y 20 with ascent 12 and descent 3 covers y 8 to 23.
            add(QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
        }
        void add(const QRectF &r) { drawn << painter()->combinedTransform().mapRect(r); }
    };
    QSize m_size;
    // Mutable because paintEngine() is const but has to hand out an engine that can be written to.
    // It lives as long as the device, so the list can be read after the painter has ended.
    mutable Engine m_engine;
};

// Drops the details, so a test can compare which events went out, and in which order, in one line.
QStringList names(const QList<std::pair<QString, QJsonValue>> &events) {
    QStringList out;
    for (const auto &e : events)
        out << e.first;
    return out;
}

} // namespace

class TestFriendAvatarsLayer : public QObject {
    Q_OBJECT

private slots:
    // Test mode sends the standard paths to separate test folders, so a run doesn't touch the
    // user's own settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void rowsBesideTheCat() {
        Rig rig({"A", "B"});
        QCOMPARE(rig.members.calls.size(), 1);
        // Both groups go into one request, in the order they are shown.
        QCOMPARE(rig.members.calls[0]->ids, (QStringList{"A", "B"}));
        QVERIFY(!rig.layer->isVisible()); // nothing loaded: nothing drawn
        rig.members.answer(0, {friendOf("A", "a1", "online", "shipping the build"),
                               friendOf("A", "a2", "online"), friendOf("B", "b1", "afk"),
                               friendOf("X", "x1", "online")});
        QVERIFY(rig.layer->isVisible());
        QCOMPARE(rig.layer->members().size(), 3); // X was not asked for

        const QList<FriendRow *> rows = rig.layer->rowWidgets();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->label()->groupName(), QStringLiteral("Team A"));
        // Cat at (100, 100): rows from x 216, the first 2 px above the cat box.
        FriendAvatar *a1 = rig.avatar("A:a1");
        FriendAvatar *a2 = rig.avatar("A:a2");
        FriendAvatar *b1 = rig.avatar("B:b1");
        QVERIFY(a1 && a2 && b1);
        const QPoint a1Box = a1->mapTo(&rig.root, QPoint(0, 0)) + a1->figureRect().topLeft();
        // The figure is drawn at 0.92 about its bottom-left corner.
        QCOMPARE(a1Box.x(), 216);
        // The scaling leaves the feet where they were: the unscaled box runs from y 98 to 190, so
        // the scaled figure, 84.64 px high, should start near 105.4. One pixel is allowed for
        // rounding.
        QVERIFY(qAbs(a1Box.y() + 0.92 * 92 - (98 + 92)) <= 1);
        // The second friend stands 76 px to the right of the first.
        QCOMPARE(a2->mapTo(&rig.root, a2->figureRect().topLeft()).x(), 216 + 76);
        QCOMPARE(b1->mapTo(&rig.root, b1->figureRect().topLeft()).x(), 216);
        // The rows are 144 px apart. The feet are compared because the scaling doesn't move them.
        QVERIFY(qAbs(b1->mapTo(&rig.root, b1->figureRect().bottomLeft()).y() -
                     a1->mapTo(&rig.root, a1->figureRect().bottomLeft()).y() - 144) <= 1);
        // A status message wins over the presence. Without one the bubble names the presence, and
        // an AFK friend sleeps though no motion was sent.
        QCOMPARE(a1->bubbleText(), QStringLiteral("shipping the build"));
        QCOMPARE(a2->bubbleText(), QStringLiteral("Online"));
        QCOMPARE(b1->bubbleText(), QStringLiteral("AFK"));
        QCOMPARE(b1->spriteMotion(), QStringLiteral("sleep"));
        QCOMPARE(a1->toolTip(), QStringLiteral("Team A: Cat a1"));

        // The layer takes the pointer on the friends only.
        const QPoint onCat = a1->mapTo(&rig.root, a1->spriteRect().center());
        // The layer's widget covers much more than the cats, so it has to let the pointer through
        // elsewhere: the answer is its region name on a cat and nothing on empty ground.
        QCOMPARE(regionAt(&rig.root, onCat), std::optional<QString>("friend-avatars-layer"));
        QCOMPARE(regionAt(&rig.root, QPointF(900, 650)), std::nullopt);
        QCOMPARE(regionAt(&rig.root, QPointF(216 + 70, 20)), std::nullopt); // beside the label
        rig.save("nookling-friends-rows.png");
        // Without a compositor the window shows what is drawn, pixel for pixel:
        // the cat, not the empty corners of its box.
        const QRegion painted = rig.layer->paintedRegion();
        QVERIFY(painted.contains(onCat));
        // Four pixels right of the sprite, level with its middle: beside the cat, where nothing is
        // drawn.
        const QPoint between(a1->spriteRect().right() + 4, a1->spriteRect().center().y());
        QVERIFY(!painted.contains(a1->mapTo(&rig.root, between)));
        QVERIFY(!painted.contains(QPoint(900, 650)));

        // The change feed follows the members' ids.
        QCOMPARE(rig.feed.opened, QStringList{"friend-avatar-sync:a1,a2,b1"});
        QCOMPARE(rig.feed.bindings.size(), 1);
        QCOMPARE(rig.feed.bindings[0].table, QStringLiteral("avatars"));
        QCOMPARE(rig.feed.bindings[0].event, QStringLiteral("*"));

        // Dragging the cat towards the right edge moves the rows to its left.
        rig.drag.pointerDown(QPointF(150, 150));
        rig.drag.pointerMove(QPointF(850, 150));
        QCOMPARE(rig.drag.pos(), QPointF(800, 100));
        // 800 + 116 + 152 does not fit in 1000: left = 800 - 152 - 20.
        QCOMPARE(a1->mapTo(&rig.root, a1->figureRect().topLeft()).x(), 628);
        rig.drag.pointerMove(QPointF(700, 150));
        // At x 650 the rows fit on the right again, since 650 + 116 + 152 is 918, so they change
        // sides back. This happens during the drag, before the release.
        QCOMPARE(a1->mapTo(&rig.root, a1->figureRect().topLeft()).x(), 650 + 116);
        rig.drag.pointerUp(QPointF(700, 150));
    }

    // The server says a shown group changed (renamed, or its members did):
    // the members are loaded again 400 ms later and the row's label takes the
    // new name. Word of a group that is not shown loads nothing.
    void groupUpdateRenamesTheRow() {
        Rig rig({"A"});
        QCOMPARE(rig.members.calls.size(), 1);
        rig.members.answer(0, {friendOf("A", "a1", "online")});
        QCOMPARE(rig.layer->rowWidgets().first()->label()->groupName(), QStringLiteral("Team A"));

        rig.events.dispatch(contract::pageevent::kGroupUpdated, QJsonObject{{"group_id", "B"}});
        // The full delay is let pass, so a reload wrongly planned for B would show up here.
        rig.clock.advance(400);
        QCOMPARE(rig.members.calls.size(), 1);

        rig.events.dispatch(contract::pageevent::kGroupUpdated, QJsonObject{{"group_id", "A"}});
        // 399 ms and then 1 ms fix the delay from both sides: not earlier, not later.
        rig.clock.advance(399);
        QCOMPARE(rig.members.calls.size(), 1);
        rig.clock.advance(1);
        QCOMPARE(rig.members.calls.size(), 2);
        FriendRecord renamed = friendOf("A", "a1", "online");
        renamed["group_name"] = QStringLiteral("Night owls");
        // a2's record still says "Team A". The label takes the name from a1's record, the first of
        // the row.
        rig.members.answer(1, {renamed, friendOf("A", "a2", "online")});
        QCOMPARE(rig.layer->rowWidgets().first()->label()->groupName(),
                 QStringLiteral("Night owls"));
        QVERIFY(rig.avatar("A:a2"));
    }

    // What each row draws (label, bubbles, cats, names) stays clear of the
    // other rows and inside the window, wherever the cat is and also after
    // the window shrinks under a cat at its bottom right.
    void rowsStayApartAndOnScreen_data() {
        QTest::addColumn<QPointF>("cat");
        QTest::addColumn<QSize>("shrunk"); // empty: no shrink
        // A default QSize is -1 by -1 and counts as empty, so this row of data skips the resize.
        QTest::newRow("cat up left") << QPointF(100, 100) << QSize();
        QTest::newRow("cat at the bottom") << QPointF(300, 604) << QSize();
        // In the 1000 by 700 window this leaves 96 px to the right and below. The drag controller
        // must accept the position as it is, which the test checks before going on.
        QTest::newRow("cat at the bottom right") << QPointF(904, 604) << QSize();
        QTest::newRow("shrink under the cat") << QPointF(904, 604) << QSize(800, 450);
    }
    void rowsStayApartAndOnScreen() {
        QFETCH(QPointF, cat);
        QFETCH(QSize, shrunk);
        Rig rig({"A", "B"});
        rig.members.answer(0, {friendOf("A", "a1", "online", "shipping the build"),
                               friendOf("A", "a2", "online"), friendOf("B", "b1", "afk")});
        // Pressing exactly on the cat's corner makes the grab offset zero, so the pointer's
        // position becomes the cat's position.
        rig.drag.pointerDown(rig.drag.pos());
        rig.drag.pointerMove(cat);
        rig.drag.pointerUp(cat);
        QCOMPARE(rig.drag.pos(), cat);
        if (!shrunk.isEmpty()) {
            rig.root.resize(shrunk);
            rig.drag.keepInside(); // as the scene does on a resize
            QCoreApplication::processEvents();
        }
        const QList<FriendRow *> rows = rig.layer->rowWidgets();
        QCOMPARE(rows.size(), 2);
        QList<QRegion> drawn;
        // A row gives its region in its own coordinates. The two are moved into the window's so
        // that they can be compared with each other and with its edges.
        for (FriendRow *row : rows)
            drawn << row->drawnRegion().translated(row->mapTo(&rig.root, QPoint(0, 0)));
        QVERIFY2(!drawn[0].intersects(drawn[1]),
                 qPrintable(QStringLiteral("rows meet: %1 and %2")
                                .arg(QDebug::toString(drawn[0].boundingRect()),
                                     QDebug::toString(drawn[1].boundingRect()))));
        // The bounding rectangle is enough here: if it lies inside the window, so does the region.
        for (const QRegion &r : drawn)
            QVERIFY2(rig.root.rect().contains(r.boundingRect()),
                     qPrintable(QDebug::toString(r.boundingRect())));
        // The data tag goes into the file name with its spaces replaced, so the four pictures
        // don't overwrite each other.
        rig.save(QStringLiteral("nookling-friends-two-rows-%1.png")
                     .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
    }

    void presenceChangesTheLook() {
        Rig rig({"A"});
        // A message of nothing but spaces counts as no message, so the bubble falls back to
        // "Online".
        rig.members.answer(0, {friendOf("A", "u", "online", "  ")});
        FriendAvatar *a = rig.avatar("A:u");
        QCOMPARE(a->bubbleText(), QStringLiteral("Online"));
        QCOMPARE(a->figureOpacity(), 1.0);
        QVERIFY(!a->isGreyscale());
        QCOMPARE(a->spriteMotion(), QStringLiteral("idle"));
        rig.save("nookling-friend-online.png");

        rig.presence("A", "u", "afk");
        // The pointer `a` is used for the rest of the test, so an update must change the existing
        // widget and not build a new one.
        QCOMPARE(rig.avatar("A:u"), a); // the same figure, updated
        QCOMPARE(a->bubbleText(), QStringLiteral("AFK"));
        QCOMPARE(a->figureOpacity(), 0.78);
        QVERIFY(!a->showsCross());
        QCOMPARE(a->spriteMotion(), QStringLiteral("sleep"));
        rig.save("nookling-friend-afk.png");

        // Offline also plans a reload 400 ms later. The clock stands still in this test, so that
        // load never starts and can't disturb the checks.
        rig.presence("A", "u", "offline");
        QCOMPARE(a->bubbleText(), QString());
        QCOMPARE(a->figureOpacity(), 0.52);
        QVERIFY(a->isGreyscale());
        QVERIFY(a->showsCross());
        // An empty motion name means the sprite isn't animated.
        QCOMPARE(a->spriteMotion(), QString());
        rig.save("nookling-friend-offline.png");

        // Back online with a working status; a bogus state changes nothing.
        rig.presence(
            "A", "u", "online",
            QJsonObject{{"message", "deep work"}, {"motion", "working"}, {"is_afk", false}});
        QCOMPARE(a->bubbleText(), QStringLiteral("deep work"));
        QCOMPARE(a->spriteMotion(), QStringLiteral("working"));
        // "away" isn't a known state, and the event is ignored as a whole: the message from before
        // stays.
        rig.presence("A", "u", "away");
        QCOMPARE(a->bubbleText(), QStringLiteral("deep work"));

        // The bubble as drawn follows each new status: a long one is cut with
        // an ellipsis, a short one after it shows whole, none shows nothing.
        const auto status = [](const QString &message) {
            return QJsonObject{{"message", message}, {"motion", "idle"}, {"is_afk", false}};
        };
        const QString longMessage = QStringLiteral("reviewing every pull request in the queue");
        rig.presence("A", "u", "online", status(longMessage));
        QCOMPARE(a->bubbleText(), longMessage);
        // bubbleText() is the full message and shownBubbleText() is what fits. With the ellipsis
        // (U+2026) taken off, the shown text must be a beginning of the message.
        QVERIFY(a->shownBubbleText().endsWith(QChar(0x2026)));
        QVERIFY(longMessage.startsWith(a->shownBubbleText().chopped(1)));
        rig.presence("A", "u", "online", status("lunch"));
        QCOMPARE(a->shownBubbleText(), QStringLiteral("lunch"));
        rig.presence("A", "u", "offline");
        QCOMPARE(a->shownBubbleText(), QString());
    }

    void offlineIsGreyAndFaded() {
        Rig rig({"A"});
        rig.members.answer(0, {friendOf("A", "u", "offline")});
        FriendAvatar *a = rig.avatar("A:u");
        // An offline friend has no bubble of its own. The nudge brings one up, so the white bubble
        // is part of the picture tested below.
        rig.events.dispatch(
            "nookling:nudge-received",
            QJsonObject{{"group_id", "A"}, {"from", QJsonObject{{"user_id", "u"}}}});
        QCOMPARE(a->bubbleText(), QStringLiteral("야!"));
        QImage img(a->size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        // Without the window background flag, pixels the avatar doesn't draw stay transparent and
        // can be skipped.
        a->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // Every drawn pixel is grey (the white bubble included) and none is fully opaque.
        int drawn = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (qAlpha(c) == 0)
                    continue;
                ++drawn;
                // Two levels of difference are allowed because colours are rounded when a half
                // transparent pixel is stored and read back.
                QVERIFY(qAbs(qRed(c) - qGreen(c)) <= 2 && qAbs(qGreen(c) - qBlue(c)) <= 2);
                // 0.52 * 255 is 132.6, cut to 132, so the limit is 134 with the rounding
                // allowance. A part drawn without the fade would be near 255.
                QVERIFY(qAlpha(c) <= int(0.52 * 255) + 2);
            }
        // Keeps the loop from passing on an empty picture, where no pixel would have been checked.
        QVERIFY(drawn > 100);
        rig.save("nookling-friend-offline-nudged.png");
    }

    void avatarUpdates() {
        Rig rig({"A", "B"});
        rig.members.answer(0, {friendOf("A", "u", "online"), friendOf("B", "u", "online"),
                               friendOf("B", "v", "online")});
        rig.events.dispatch(
            "nookling:avatar-changed",
            QJsonObject{{"group_id", "A"},
                        {"user_id", "u"},
                        {"avatar", QJsonObject{{"slot_index", 0}, {"expression", "cry"}}}});
        // Reads the member from the avatar at the time of the call and looks the avatar up by key,
        // so it still works after a reload.
        auto avatarOf = [&](const QString &key) {
            return rig.avatar(key)->member().value("avatar").toObject();
        };
        QCOMPARE(avatarOf("A:u").value("expression").toString(), QStringLiteral("cry"));
        // The event didn't name a body. The missing parts of an avatar are filled with defaults,
        // so the drawing has a full set.
        QCOMPARE(avatarOf("A:u").value("body_id").toString(), QStringLiteral("default"));
        QVERIFY(avatarOf("B:u").isEmpty()); // one membership per event

        // A database change reaches both memberships of the user; the channel stays.
        PostgresChange change;
        change.eventType = "UPDATE";
        // The row has a user id and no group, so it belongs to the person and not to one
        // membership.
        change.newRecord = QJsonObject{{"user_id", "u"}, {"slot_index", 0}, {"hair_id", "mohawk"}};
        rig.feed.onChange(change);
        QCOMPARE(avatarOf("A:u").value("hair_id").toString(), QStringLiteral("mohawk"));
        QCOMPARE(avatarOf("B:u").value("hair_id").toString(), QStringLiteral("mohawk"));
        QCOMPARE(rig.feed.opened.size(), 1);

        // A reload with the same ids keeps the channel; the socket update is kept.
        rig.events.dispatch("nookling:groups-changed");
        rig.clock.advance(400);
        QCOMPARE(rig.members.calls.size(), 2);
        // The same ids in another order, with u in two groups. The channel is named after the
        // distinct ids, "u,v", so it must not be opened again.
        rig.members.answer(1, {friendOf("A", "u", "online"), friendOf("B", "v", "online"),
                               friendOf("B", "u", "online")});
        // The reloaded record has a null avatar, so "cry" can only come from what the layer
        // remembered of the earlier event.
        QCOMPARE(avatarOf("A:u").value("expression").toString(), QStringLiteral("cry"));
        QCOMPARE(rig.feed.opened.size(), 1);
        QVERIFY(rig.feed.removed.isEmpty());
        // Another set of ids: the old channel goes, a new one comes.
        rig.events.dispatch("nookling:groups-changed");
        rig.clock.advance(400);
        rig.members.answer(2, {friendOf("A", "u", "online"), friendOf("B", "w", "online")});
        // Destroying the old subscription is what writes to `removed`, so this shows that the
        // layer let go of it.
        QCOMPARE(rig.feed.removed, QStringList{"friend-avatar-sync:u,v"});
        QCOMPARE(rig.feed.opened.last(), QStringLiteral("friend-avatar-sync:u,w"));
        // No members: no channel.
        rig.events.dispatch("nookling:groups-changed");
        rig.clock.advance(400);
        rig.members.answer(3, {});
        QCOMPARE(rig.feed.removed.last(), QStringLiteral("friend-avatar-sync:u,w"));
        QCOMPARE(rig.layer->channelName(), QString());
        QVERIFY(!rig.layer->isVisible());
    }

    void hideFromTheMenu() {
        Rig rig({"A", "B", "C"});
        rig.members.answer(0, {friendOf("A", "a", "online"), friendOf("B", "b", "online"),
                               friendOf("C", "c", "online")});
        FriendAvatar *b = rig.avatar("B:b");
        // Taken before B is hidden, to compare with C's place afterwards.
        const int cTop = rig.avatar("C:c")->mapTo(&rig.root, QPoint(0, 0)).y();
        rig.contextMenu(b, rig.centreOf(b));
        FriendActionMenu *menu = rig.layer->menu();
        QVERIFY(menu);
        // The menu's corner is where the pointer was, in the layer's coordinates, as there is room
        // for it here.
        QCOMPARE(menu->boxGeometry().topLeft(), b->mapTo(rig.layer.get(), rig.centreOf(b)));
        QCOMPARE(menu->items().size(), 3);
        rig.save("nookling-friend-menu.png");
        QTest::mouseClick(menu->item("Hide"), Qt::LeftButton);
        // The choice is kept in the friend lists under the key "group:user", so it hides this
        // membership and not the person in other groups.
        QCOMPARE(rig.lists.hiddenFriendKeys(), QStringList{"B:b"});
        QVERIFY(!rig.avatar("B:b"));
        QVERIFY(!rig.layer->menu());
        QVERIFY(rig.dispatched.isEmpty()); // hiding tells no one
        // B's slot stays empty; C keeps its place.
        QCOMPARE(rig.layer->rowWidgets().size(), 2);
        QCOMPARE(rig.avatar("C:c")->mapTo(&rig.root, QPoint(0, 0)).y(), cTop);
    }

    void menuNearTheEdgesIsKeptInside() {
        Rig rig({"A"}, QSize(600, 400));
        rig.members.answer(0, {friendOf("A", "a", "online")});
        rig.layer->openFriendMenu(QPoint(590, 390), rig.avatar("A:a")->member());
        // The wanted corner (590, 390) leaves no room, so it is pulled back to (410, 260). With a
        // width of 172 the menu ends at x 582, 18 px from the edge.
        QCOMPARE(rig.layer->menu()->boxGeometry().topLeft(), QPoint(600 - 190, 400 - 140));
        QCOMPARE(rig.layer->menu()->boxGeometry().width(), 172);
    }

    void pressElsewhereClosesTheMenu() {
        Rig rig({"A"});
        rig.members.answer(0, {friendOf("A", "a", "online"), friendOf("A", "b", "online")});
        FriendAvatar *a = rig.avatar("A:a");
        FriendAvatar *b = rig.avatar("A:b");
        rig.contextMenu(a, rig.centreOf(a));
        // A guarded pointer, since it has to tell below whether the menu was really deleted.
        QPointer<FriendActionMenu> first = rig.layer->menu();
        QVERIFY(first);
        // A press inside the menu keeps it.
        QTest::mousePress(first, Qt::LeftButton, {}, QPoint(first->width() / 2, 4));
        QCOMPARE(rig.layer->menu(), first.data());
        // A press on another friend closes it.
        rig.press(b);
        // The layer forgets the menu at once, while the widget itself is deleted later. Both
        // halves are checked.
        QVERIFY(!rig.layer->menu());
        // deleteLater() takes effect when the event loop runs. The test has none of its own, so
        // the deferred deletions are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        // A context menu on another friend replaces it.
        rig.contextMenu(a, rig.centreOf(a));
        FriendActionMenu *second = rig.layer->menu();
        rig.contextMenu(b, rig.centreOf(b));
        // `second` is compared as an address and not used, as that menu has been closed.
        QVERIFY(rig.layer->menu() && rig.layer->menu() != second);
        QCOMPARE(rig.layer->menu()->menu().member.value("user_id").toString(), QStringLiteral("b"));
        // The label's click opens the group menu, whose item asks for the group chat.
        rig.press(a);
        FriendRowLabel *label = rig.layer->rowWidgets()[0]->label();
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(rig.layer->menu());
        // The corner is the point clicked on the label, as with the friends' menus.
        QCOMPARE(rig.layer->menu()->boxGeometry().topLeft(),
                 label->mapTo(rig.layer.get(), QPoint(5, 5)));
        QCOMPARE(rig.layer->menu()->items().size(), 1);
        QTest::mouseClick(rig.layer->menu()->item("Group chat"), Qt::LeftButton);
        QCOMPARE(names(rig.dispatched), QStringList{"nookling:open-group-chat"});
        QCOMPARE(rig.dispatched[0].second, QJsonValue(QJsonObject{{"group_id", "A"}}));
        QVERIFY(!rig.layer->menu());
    }

    void doubleClickAndMenuActions_data() {
        QTest::addColumn<QString>("presence");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("nudge");
        // Chat needs a friend who is online. A nudge also reaches one who is AFK, and an offline
        // friend gets neither.
        QTest::newRow("online") << "online" << true << true;
        QTest::newRow("away") << "afk" << false << true;
        QTest::newRow("offline") << "offline" << false << false;
    }

    void doubleClickAndMenuActions() {
        QFETCH(QString, presence);
        QFETCH(bool, chat);
        QFETCH(bool, nudge);
        Rig rig({"G"});
        rig.members.answer(0, {friendOf("G", "u", presence)});
        FriendAvatar *a = rig.avatar("G:u");
        // The same object is the whole detail of a direct chat and the inner payload of a nudge.
        const QJsonValue direct = QJsonObject{{"group_id", "G"}, {"to_user_id", "u"}};

        // A double click follows the same rule as the Chat item: it starts a chat with an online
        // friend and otherwise sends nothing.
        QTest::mouseDClick(a, Qt::LeftButton, {}, rig.centreOf(a));
        QCOMPARE(names(rig.dispatched),
                 chat ? QStringList{"nookling:start-direct-chat"} : QStringList{});
        if (chat)
            QCOMPARE(rig.dispatched[0].second, direct);
        rig.dispatched.clear();

        // A disabled item does nothing and leaves the menu open; an enabled one
        // acts and closes it.
        rig.contextMenu(a, rig.centreOf(a));
        QTest::mouseClick(rig.layer->menu()->item("Chat"), Qt::LeftButton);
        QCOMPARE(bool(rig.layer->menu()), !chat);
        QCOMPARE(names(rig.dispatched),
                 chat ? QStringList{"nookling:start-direct-chat"} : QStringList{});
        rig.dispatched.clear();
        // When Chat was disabled the first menu is still open, and this request replaces it. When
        // Chat was enabled that menu has closed and a new one opens.
        rig.contextMenu(a, rig.centreOf(a));
        QTest::mouseClick(rig.layer->menu()->item("Nudge"), Qt::LeftButton);
        QCOMPARE(bool(rig.layer->menu()), !nudge);
        QCOMPARE(names(rig.dispatched),
                 nudge ? QStringList{"nookling:socket-emit"} : QStringList{});
        if (nudge)
            QCOMPARE(rig.dispatched[0].second,
                     QJsonValue(QJsonObject{{"eventName", "nudge:send"}, {"payload", direct}}));
    }

    void groupChangesReloadOnceAfterQuiet() {
        Rig rig({"A"});
        rig.members.answer(0, {friendOf("A", "a", "online")});
        // Events come at 0, 150 and 300 ms, and the loop ends at 450 ms. Without a restart of the
        // wait by each event, the first would have loaded at 400 ms.
        for (int i = 0; i < 3; ++i) {
            rig.events.dispatch("nookling:groups-changed");
            rig.clock.advance(150);
        }
        QCOMPARE(rig.members.calls.size(), 1);
        // The last event was at 300 ms, so the load is due at 700. This step goes to 699 and the
        // next one reaches 700.
        rig.clock.advance(399 - 150);
        QCOMPARE(rig.members.calls.size(), 1);
        rig.clock.advance(1);
        QCOMPARE(rig.members.calls.size(), 2);
        // One burst gives one reload; the timer doesn't repeat.
        rig.clock.advance(2000);
        QCOMPARE(rig.members.calls.size(), 2);

        // Showing another group loads at once; the refresh still running is not
        // cancelled, and its answer (the last to arrive) wins.
        rig.lists.setVisibleGroupIds({"A", "B"});
        // No clock step is needed: a change of the shown groups doesn't wait for a quiet time.
        QCOMPARE(rig.members.calls.size(), 3);
        QVERIFY(!rig.members.calls[1]->cancelled);
        rig.members.answer(2, {friendOf("A", "a", "online"), friendOf("B", "b", "online")});
        QCOMPARE(rig.layer->members().size(), 2);
        // Call 1 was asked before call 2 but is answered after it, and its single member replaces
        // the two.
        rig.members.answer(1, {friendOf("A", "a", "afk")});
        QCOMPARE(rig.layer->members().size(), 1);

        // A newer trigger cancels the older trigger's load and a pending refresh.
        rig.events.dispatch("nookling:groups-changed");
        // This starts call 3 at once, and the next line starts call 4 and cancels call 3. The
        // refresh planned by the event is dropped too, so the second that passes below adds no
        // sixth call.
        rig.lists.setVisibleGroupIds({"B"});
        rig.lists.setVisibleGroupIds({"B", "A"});
        QVERIFY(rig.members.calls[3]->cancelled);
        QVERIFY(!rig.members.calls[4]->cancelled);
        rig.clock.advance(1000);
        QCOMPARE(rig.members.calls.size(), 5);
        // A new token loads too; no token, no request.
        rig.layer->setAccessToken("other");
        QCOMPARE(rig.members.calls.size(), 6);
        QVERIFY(rig.members.calls[4]->cancelled);
        // An empty token still cancels the load that is running, as that one was asked for with
        // the old token.
        rig.layer->setAccessToken("");
        QCOMPARE(rig.members.calls.size(), 6);
        QVERIFY(rig.members.calls[5]->cancelled);
    }

    // "offline" may mean the friend left the group or deleted the account,
    // and a new connection may have missed what the server pushed meanwhile:
    // either reads the members again 400 ms later, and whoever the answer
    // leaves out leaves the row. Other presence changes do not reload.
    void offlineAndReconnectReload_data() {
        QTest::addColumn<QString>("state"); // empty: the socket (re)connected
        QTest::addColumn<bool>("reloads");
        QTest::newRow("offline") << "offline" << true;
        QTest::newRow("socket connected") << "" << true;
        QTest::newRow("afk") << "afk" << false;
        QTest::newRow("online") << "online" << false;
    }
    void offlineAndReconnectReload() {
        QFETCH(QString, state);
        QFETCH(bool, reloads);
        Rig rig({"A"});
        rig.members.answer(0, {friendOf("A", "u", "online"), friendOf("A", "v", "online")});
        // The empty state stands for the socket row of the data, which has no friend to speak of.
        if (state.isEmpty())
            rig.events.dispatch(contract::pageevent::kSocketConnected);
        else
            rig.presence("A", "u", state);
        // The rows that must not reload go through the same 400 ms, so "no reload" means the delay
        // has passed and not that the test looked too early.
        rig.clock.advance(399);
        QCOMPARE(rig.members.calls.size(), 1);
        rig.clock.advance(1);
        QCOMPARE(rig.members.calls.size(), reloads ? 2 : 1);
        if (!reloads)
            return;
        QCOMPARE(rig.members.calls[1]->ids, QStringList({"A"}));
        // u is left out of the answer and v comes back AFK, so one reply shows both a removal and
        // an update.
        rig.members.answer(1, {friendOf("A", "v", "afk")});
        QVERIFY(!rig.avatar("A:u"));
        QCOMPARE(rig.avatar("A:v")->bubbleText(), QStringLiteral("AFK"));
        QCOMPARE(rig.layer->rows().size(), 1);
        QCOMPARE(rig.layer->rows()[0].members.size(), 1);
    }

    // A friend who joins is asked about once; one who then leaves and joins
    // again is asked about again. Someone never listed is asked about once.
    void rejoinerIsAskedAgain() {
        Rig rig({"A"});
        rig.members.answer(0, {friendOf("A", "v", "online")});
        // Returns how many loads one presence event starts within the 400 ms delay. The answer is
        // left to the caller, since what it lists decides how the next event is treated.
        const auto reloadsAfter = [&](const QString &state) {
            const qsizetype before = rig.members.calls.size();
            rig.presence("A", "u", state);
            rig.clock.advance(400);
            return rig.members.calls.size() - before;
        };
        // u isn't in the row yet. Word of someone unknown in a shown group is taken as a sign that
        // the members have changed.
        QCOMPARE(reloadsAfter("online"), 1); // joined
        rig.members.answer(1, {friendOf("A", "u", "online"), friendOf("A", "v", "online")});
        QVERIFY(rig.avatar("A:u"));
        QCOMPARE(reloadsAfter("offline"), 1); // left
        rig.members.answer(2, {friendOf("A", "v", "online")});
        QVERIFY(!rig.avatar("A:u"));
        // u was listed in between, so the earlier question no longer counts and this one is asked
        // afresh.
        QCOMPARE(reloadsAfter("online"), 1);                   // joined again
        rig.members.answer(3, {friendOf("A", "v", "online")}); // but not listed
        // The last answer didn't list u, and that is remembered. Without it, a person whom the
        // server never lists would cause a load with each presence change.
        QCOMPARE(reloadsAfter("online"), 0);
        QCOMPARE(reloadsAfter("afk"), 0);
    }

    void failedLoadKeepsTheRows() {
        // Made before the rig, so it is already listening when the layer starts to log.
        testing::LogCapture log;
        Rig rig({"A"});
        rig.members.answer(0, {friendOf("A", "a", "online")});
        rig.events.dispatch("nookling:groups-changed");
        rig.clock.advance(400);
        // The failed reply has no members. Taking that as an empty list would clear the rows, so
        // the old ones must stay and the error goes to the log.
        rig.members.fail(1, 503);
        QCOMPARE(rig.layer->members().size(), 1);
        QVERIFY(rig.avatar("A:a"));
        QVERIFY(log.contains(
            "[FriendAvatarsLayer] failed to refresh members: visible members failed: 503"));
    }

    void noShownGroupsNoRequest() {
        Rig rig({});
        // The rig does give a token, so it is the empty group list that stops the request.
        QVERIFY(rig.members.calls.isEmpty());
        QVERIFY(!rig.layer->isVisible());
    }

    void nudgesMarkAndSound() {
        Rig rig({"A", "B"});
        rig.members.answer(0, {friendOf("A", "u", "online"), friendOf("B", "u", "online")});
        // The mark goes by group and sender together: u is in both groups, and it is u in A that
        // gets it.
        const QJsonObject nudge{{"group_id", "A"},
                                {"from", QJsonObject{{"user_id", "u"}, {"display_name", "U"}}}};
        rig.events.dispatch("nookling:nudge-received", nudge);
        QCOMPARE(rig.tone.plays, 1);
        QCOMPARE(rig.avatar("A:u")->bubbleText(), QStringLiteral("야!"));
        QCOMPARE(rig.avatar("B:u")->bubbleText(), QStringLiteral("Online")); // other membership
        rig.save("nookling-friend-nudged.png");
        rig.clock.advance(1000);
        // At 1000 ms, while the first mark is still showing. The tone plays again though the look
        // doesn't start over.
        rig.events.dispatch("nookling:nudge-received", nudge);
        QCOMPARE(rig.tone.plays, 2);
        // The second nudge does not lengthen the look: it ends 1600 ms after the first.
        rig.clock.advance(599);
        QCOMPARE(rig.avatar("A:u")->bubbleText(), QStringLiteral("야!"));
        rig.clock.advance(1);
        QCOMPARE(rig.avatar("A:u")->bubbleText(), QStringLiteral("Online"));

        // Sound off: the look still shows, silently; no detail: nothing.
        rig.settings.setNotificationPreference(NotificationPreference::NudgeSound, false);
        rig.events.dispatch("nookling:nudge-received", nudge);
        // An event without a detail names no friend, so it must be passed over without a mark or a
        // tone.
        rig.events.dispatch("nookling:nudge-received");
        QCOMPARE(rig.tone.plays, 2);
        QCOMPARE(rig.avatar("A:u")->bubbleText(), QStringLiteral("야!"));
        // The earlier mark ran out at 1600 ms and was removed, so what is left is the one from the
        // silent nudge.
        QCOMPARE(rig.layer->nudgedMarks().size(), 1);
    }

    void oneTimerAnimatesOnlyTheSprites() {
        Rig rig({"A"});
        rig.members.answer(0, {friendOf("A", "i", "online"), friendOf("A", "s", "afk"),
                               friendOf("A", "o", "offline")});
        FriendAvatar *idle = rig.avatar("A:i");
        FriendAvatar *sleep = rig.avatar("A:s");
        FriendAvatar *off = rig.avatar("A:o");
        // Real time, not the manual clock: the window's first paints come from Qt's event loop and
        // must be over before they are counted.
        QTest::qWait(30); // the first full paints
        // One timer for every sprite, the first step due after 0.25 s.
        QCOMPARE(rig.clock.pendingCount(), 1);
        QCOMPARE(rig.clock.nextDueIn(), std::optional<qint64>(250));
        const int idlePaints = idle->paintCount();
        const int sleepPaints = sleep->paintCount();
        const int offPaints = off->paintCount();

        // Lets events through as well as time, so that the repaint asked for by the step has been
        // done when the paints are counted.
        rig.clock.advanceWithEvents(250);
        QCOMPARE(idle->spriteFrame(), 1);
        QCOMPARE(sleep->spriteFrame(), 0); // held 0.5 s
        QCOMPARE(idle->paintCount(), idlePaints + 1);
        // The margin of one pixel allows for rounding when the sprite is scaled. A larger
        // rectangle would mean that the bubble or the name was repainted as well.
        QVERIFY(idle->spriteRect().adjusted(-1, -1, 1, 1).contains(idle->lastPaintRect()));
        // The sleeping cat's frame didn't change, so it must not be painted though the shared
        // timer fired.
        QCOMPARE(sleep->paintCount(), sleepPaints);
        rig.clock.advanceWithEvents(250);
        QCOMPARE(idle->spriteFrame(), 2);
        QCOMPARE(sleep->spriteFrame(), 1);
        QCOMPARE(sleep->paintCount(), sleepPaints + 1);
        QCOMPARE(off->paintCount(), offPaints);
        // The sprites' one timer only: a frame step measures nothing again.
        QCOMPARE(rig.clock.pendingCount(), 1);

        // A late wake-up steps past every hold time it covers.
        rig.clock.stall(760);
        rig.clock.advanceWithEvents(0);
        QCOMPARE(idle->spriteFrame(), (2 + 3) % 6);
        QCOMPARE(sleep->spriteFrame(), 2);

        // A change of motion restarts at frame 0.
        rig.presence("A", "i", "afk");
        // Frame 5 of the idle motion says nothing about the sleep motion, so counting starts again
        // with the new one.
        QCOMPARE(idle->spriteFrame(), 0);
        QCOMPARE(idle->spriteMotion(), QStringLiteral("sleep"));
    }

    // Without a compositor the window shows the layer's drawn region. It
    // holds the cat in every frame of its motion, so frame steps leave it
    // alone, and it is measured again when a bubble, a motion or a label
    // changes: a stale one would cut off what is new or show what went in black.
    void drawnRegionFollowsContentNotFrames() {
        Rig rig({"A"});
        rig.members.answer(0, {friendOf("A", "u", "online", "hi")});
        FriendAvatar *a = rig.avatar("A:u");
        QVERIFY(a);
        FriendRow *row = rig.layer->rowWidgets().value(0);
        QVERIFY(row);
        // What the row draws at this moment, in the layer's parent's coordinates.
        const auto drawnNow = [&] {
            // Draws the row afresh into a clear picture and collects the pixels that were touched,
            // so the region is checked against real drawing and not against the layer's own sums.
            QImage image(row->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return drawnPixels(image).translated(row->pos() + rig.layer->pos());
        };
        QSignalSpy changed(rig.layer.get(), &FriendAvatarsLayer::drawingChanged);
        const QRegion region = rig.layer->paintedRegion();
        QSet<int> frames;
        // Eight steps of 250 ms are more than the six idle frames, so the motion is seen in full.
        for (int step = 0; step < 8; ++step) {
            frames.insert(a->spriteFrame());
            // Taking one region from the other leaves what is drawn outside it, which must be
            // nothing. The region may be larger than one frame, as it holds them all.
            QCOMPARE(drawnNow() - region, QRegion()); // nothing drawn is cut off
            rig.clock.advanceWithEvents(250);
        }
        // Shows that the cat did move. With a single frame the checks around it would prove
        // nothing.
        QVERIFY(frames.size() > 1);
        // A change of the region would make the window be reshaped, and that must not happen four
        // times a second.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(rig.layer->paintedRegion(), region);

        // A longer status widens the bubble.
        rig.presence("A", "u", "online",
                     QJsonObject{{"message", "a much longer status line"},
                                 {"motion", "idle"},
                                 {"is_afk", false}});
        QCOMPARE(a->bubbleText(), QStringLiteral("a much longer status line"));
        QVERIFY(changed.count() > 0);
        const QRegion wider = rig.layer->paintedRegion();
        QVERIFY(wider != region);
        QCOMPARE(drawnNow() - wider, QRegion());
        QVERIFY(wider.boundingRect().width() > region.boundingRect().width());

        // Asleep: another frame set, faded.
        rig.presence("A", "u", "afk");
        QCOMPARE(a->spriteMotion(), QStringLiteral("sleep"));
        const QRegion asleep = rig.layer->paintedRegion();
        QVERIFY(asleep != wider);
        QCOMPARE(drawnNow() - asleep, QRegion());

        // A longer group name widens the label.
        const QRegion before = row->drawnRegion();
        // Sets the label directly, without an event, so the row has to notice the change by
        // itself. The check is therefore on the row's own region.
        row->label()->setGroup(QStringLiteral("A"), QStringLiteral("A rather long team name"));
        const QRegion renamed = row->drawnRegion();
        QVERIFY(renamed != before);
        QCOMPARE(drawnNow() - renamed.translated(row->pos() + rig.layer->pos()), QRegion());
    }

    // A frame step repaints the cat's square; the bubble above it and
    // everything else wholly outside are not drawn at all, and the square
    // comes out as a full paint would have it (the name overlaps its foot).
    void frameStepDrawsOnlyTheCat() {
        Rig rig({"A"});
        rig.members.answer(0, {friendOf("A", "w", "online", "deep in a long task")});
        FriendAvatar *a = rig.avatar("A:w");
        QVERIFY(a);
        QVERIFY(!a->bubbleText().isEmpty());
        const QRect step = a->spriteRect().adjusted(-1, -1, 1, 1);

        RecordingDevice all(a->size());
        // The empty flags leave out the background and the children, so what is recorded comes
        // from the avatar's own paint event.
        a->render(&all, QPoint(), QRegion(a->rect()), {});
        const auto above = [&](const QList<QRectF> &drawn) {
            // Counts the drawing calls that end above the cat's square, which is where the bubble
            // is.
            return std::count_if(drawn.begin(), drawn.end(),
                                 [&](const QRectF &r) { return r.bottom() < step.top(); });
        };
        // Shows that the recording does catch the bubble. Otherwise its absence from the partial
        // paint would mean nothing.
        QVERIFY(above(all.drawn()) > 0); // the bubble, in a full paint

        RecordingDevice part(a->size());
        // render() puts the corner of the region at the given offset. Using the square's own
        // corner keeps the recorded rectangles in the avatar's coordinates, so they can be
        // compared with `step`.
        a->render(&part, step.topLeft(), QRegion(step), {});
        QVERIFY(!part.drawn().isEmpty());
        for (const QRectF &r : part.drawn())
            QVERIFY2(r.intersects(QRectF(step)),
                     qPrintable(QStringLiteral("drawn outside the step: %1,%2 %3x%4")
                                    .arg(r.x())
                                    .arg(r.y())
                                    .arg(r.width())
                                    .arg(r.height())));

        QImage full(a->size(), QImage::Format_ARGB32_Premultiplied);
        full.fill(Qt::transparent);
        a->render(&full, QPoint(), QRegion(a->rect()), {});
        QImage stepped = full;
        {
            // The painter must be gone before render() paints on the same picture, as a picture
            // takes one painter at a time. The braces see to that.
            QPainter clear(&stepped);
            // In the usual mode, filling with transparent changes nothing. Source mode overwrites
            // the pixels and really empties the square.
            clear.setCompositionMode(QPainter::CompositionMode_Source);
            clear.fillRect(step, Qt::transparent);
        }
        a->render(&stepped, step.topLeft(), QRegion(step), {});
        // The square was emptied and filled again by a partial paint. Anything wrongly skipped, or
        // drawn twice outside it, would make the two pictures differ.
        QCOMPARE(stepped, full);
    }
};

// Supplies main() with the application object that widgets need. The include after it is there
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestFriendAvatarsLayer)
#include "tst_friendavatarslayer.moc"
