// The groups panel with real input, against an in-memory stand-in for the
// presence server.

#include "core/localstore.h"
#include "core/pageevents.h"
#include "ui/groups/grouprow.h"
#include "ui/groups/groupspanel.h"
#include "ui/groups/groupswidgets.h"
#include "ui/groups/memberrow.h"
#include "ui/presence/presencerules.h"
#include "ui/scene/friendlists.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace nookling;
using namespace nookling::ui;
using namespace nookling::ui::groups;

namespace {

// Both the fake's membership records and the GroupsPanelUser handed to the panel use this id. They
// have to agree, because that match is how a row comes out as my own, with "(You)" after the name
// and no dragging.
const QString kMe = QStringLiteral("me-0000-1111");

// These strings go into the detail answer unchanged. Dates are written year first with two-digit
// days, so comparing them as text gives the same order as comparing them by time.
struct FakeMember {
    QString userId;
    QString name;
    QString role;
    QString joinedAt;
};

// An empty `code` means there is no active invite. groupDetail then answers with a JSON null, and
// joinGroup can't match the group, since an empty optional equals no string.
struct FakeGroup {
    QString id;
    QString name;
    QList<FakeMember> members;
    std::optional<QString> code;
};

// Groups held in memory; every answer arrives on a later turn of the event
// loop, as a real one would. `failNext` makes the next call of a kind fail.
class FakeClient : public GroupsClient {
public:
    // Reported through hasSession and read nowhere else here. The request methods answer whatever
    // its value, so a test that expects silence without a session checks that `calls` stays empty.
    bool session = true;
    // The order of this list is the server's order. listGroups answers in it, and tests build on
    // that: with nothing stored the first four become the shown groups, and the first one becomes
    // the selection.
    QList<FakeGroup> groups;
    // A call is logged as it is made, before the failure check, so a refused call is in here too.
    // The entry is the kind followed by its arguments, such as "rename g|Cats", and tests compare
    // these strings exactly.
    QStringList calls;
    // Keyed by the kind alone, "leave" and not "leave g false". An entry is taken out when used,
    // so a second call of the same kind succeeds again.
    QHash<QString, PresenceResult> failNext;
    // Owner of the pending answer timers. When the client is destroyed this goes with it, and Qt
    // then drops the timers instead of running callbacks.
    QObject context;
    // Numbers the groups made through createGroup, so the first is "new1", an id a test can name
    // beforehand.
    int created = 0;

    FakeGroup &addGroup(const QString &id, QList<FakeMember> others = {},
                        const QString &myRole = QStringLiteral("owner")) {
        FakeGroup g{id, id.toUpper() + QStringLiteral(" name"), {}, std::nullopt};
        g.members << FakeMember{kMe, QStringLiteral("Me"), myRole, QStringLiteral("2024-01-01")};
        g.members << others;
        groups << g;
        return groups.last();
    }

    bool hasSession() const override { return session; }

    void listGroups(Done done) override {
        calls << QStringLiteral("list");
        if (failed(QStringLiteral("list"), done))
            return;
        QJsonArray list;
        // Groups without me are left out. That lets a test hold a group with an invite code that
        // stays out of my list until joinGroup adds me to it.
        for (const FakeGroup &g : std::as_const(groups)) {
            const FakeMember *me = memberOf(g, kMe);
            if (me)
                list << QJsonObject{{"id", g.id},
                                    {"name", g.name},
                                    {"member_count", int(g.members.size())},
                                    {"my_role", me->role}};
        }
        ok(done, list);
    }
    // The answer is put together at the time of the call and delivered later, so a change to
    // `groups` in between does not show in it. Membership is not checked; an unknown id gets a
    // 404.
    void groupDetail(const QString &id, Done done) override {
        calls << QStringLiteral("detail ") + id;
        if (failed(QStringLiteral("detail"), done))
            return;
        FakeGroup *g = find(id);
        if (!g)
            return fail(done, 404, QStringLiteral("Group not found."));
        QJsonArray members;
        for (const FakeMember &m : std::as_const(g->members))
            members << QJsonObject{{"user_id", m.userId},
                                   {"display_name", m.name},
                                   {"role", m.role},
                                   {"joined_at", m.joinedAt}};
        QJsonObject detail{{"group", QJsonObject{{"id", g->id}, {"name", g->name}}},
                           {"members", members}};
        // Without a code the key is still present, with a null value, so the panel has to tell a
        // null invite from an object.
        detail.insert("active_invite", g->code ? QJsonValue(QJsonObject{{"code", *g->code}})
                                               : QJsonValue(QJsonValue::Null));
        ok(done, detail);
    }
    // The name is stored as it came, with no trimming or length check, so what a test finds in
    // `calls` is the panel's own cleaning. An empty nickname falls back to "Me", and the creator
    // becomes owner and sole member.
    void createGroup(const QString &name, const QString &nick, Done done) override {
        calls << QStringLiteral("create %1|%2").arg(name, nick);
        if (failed(QStringLiteral("create"), done))
            return;
        FakeGroup g{QStringLiteral("new%1").arg(++created), name, {}, std::nullopt};
        g.members << FakeMember{kMe, nick.isEmpty() ? QStringLiteral("Me") : nick,
                                QStringLiteral("owner"), QStringLiteral("2025-01-01")};
        groups << g;
        ok(done, QJsonObject{{"id", g.id}, {"name", g.name}});
    }
    void renameGroup(const QString &id, const QString &name, Done done) override {
        calls << QStringLiteral("rename %1|%2").arg(id, name);
        if (failed(QStringLiteral("rename"), done))
            return;
        // The id must be one that `groups` holds: find's result is used directly here, as it is in
        // createInvite and setNickname. Only groupDetail turns an unknown id into a 404.
        find(id)->name = name;
        ok(done, QJsonObject{{"id", id}, {"name", name}});
    }
    void createInvite(const QString &id, Done done) override {
        calls << QStringLiteral("invite ") + id;
        if (failed(QStringLiteral("invite"), done))
            return;
        // The code follows from the id, "CODEG" for group "g", so a test can state it in advance
        // and asking again gives the same one.
        find(id)->code = QStringLiteral("CODE") + id.toUpper();
        ok(done, QJsonObject{{"invite", QJsonObject{{"code", *find(id)->code}}}});
    }
    void joinGroup(const QString &code, const QString &nick, Done done) override {
        calls << QStringLiteral("join %1|%2").arg(code, nick);
        if (failed(QStringLiteral("join"), done))
            return;
        for (FakeGroup &g : groups) {
            // The comparison is exact and case-sensitive, so a lower-case code would end in the
            // 404 below. This is what makes the panel's upper-casing matter.
            if (g.code == code) {
                if (!memberOf(g, kMe))
                    g.members << FakeMember{kMe, nick, QStringLiteral("member"),
                                            QStringLiteral("2025-02-01")};
                return ok(done,
                          QJsonObject{{"group", QJsonObject{{"id", g.id}, {"name", g.name}}}});
            }
        }
        fail(done, 404, QStringLiteral("That invite code is not valid."));
    }
    void setNickname(const QString &id, const QString &nick, Done done) override {
        calls << QStringLiteral("nickname %1|%2").arg(id, nick);
        if (failed(QStringLiteral("nickname"), done))
            return;
        for (FakeMember &m : find(id)->members)
            if (m.userId == kMe)
                m.name = nick;
        // Success without a body. Status 204 makes ok() clear `hasValue`, so the panel must take
        // the new nickname from what it sent or from a fresh load, not from this answer.
        ok(done, QJsonValue(), 204);
    }
    void leaveGroup(const QString &id, bool deleteIfLast, Done done) override {
        calls << QStringLiteral("leave %1 %2").arg(id, deleteIfLast ? "true" : "false");
        if (failed(QStringLiteral("leave"), done))
            return;
        // The whole group goes, whoever else was in it and whatever `deleteIfLast` says. The panel
        // sees only my groups, so the result looks the same to it; the flag is checked through the
        // entry in `calls`.
        groups.removeIf([&](const FakeGroup &g) { return g.id == id; });
        ok(done, QJsonValue(), 204);
    }

private:
    // Gives null when the user is not in the group, which listGroups and joinGroup use as the
    // membership test. The pointer goes into the group's own list and holds until that list
    // changes.
    static const FakeMember *memberOf(const FakeGroup &g, const QString &userId) {
        for (const FakeMember &m : g.members)
            if (m.userId == userId)
                return &m;
        return nullptr;
    }
    FakeGroup *find(const QString &id) {
        for (FakeGroup &g : groups)
            if (g.id == id)
                return &g;
        return nullptr;
    }
    void deliver(Done done, PresenceResult r) {
        // A zero timer fires once control is back in the event loop, so a callback cannot run
        // inside the request that caused it. Tests can thus look at the "Loading" state straight
        // after a call. The result is copied into the lambda because the caller's is gone by then.
        QTimer::singleShot(0, &context, [done = std::move(done), r] { done(r); });
    }
    void ok(Done done, const QJsonValue &value, int status = 200) {
        PresenceResult r;
        r.ok = true;
        r.status = status;
        r.hasValue = status != 204;
        r.value = value;
        deliver(std::move(done), r);
    }
    // `ok` is left at the default of PresenceResult. The failures that tests put into failNext are
    // built the same way.
    void fail(Done done, int status, const QString &error) {
        PresenceResult r;
        r.status = status;
        r.error = error;
        deliver(std::move(done), r);
    }
    // Takes `done` by reference and moves from it only when a failure is waiting. After false the
    // caller still has a usable callback; after true the answer is on its way and the caller must
    // return, or it would answer twice. The contains check comes first because take on a missing
    // key would yield a default result.
    bool failed(const QString &kind, Done &done) {
        if (!failNext.contains(kind))
            return false;
        deliver(std::move(done), failNext.take(kind));
        return true;
    }
};

// Builds plain members named after their ids. Days start at 2, zero-padded to two digits, so
// {"u1", "u2"} join on 2024-01-02 and 2024-01-03, after my 2024-01-01. A new call starts again at
// day 2.
QList<FakeMember> others(const QStringList &ids) {
    QList<FakeMember> out;
    int day = 2;
    for (const QString &id : ids)
        out << FakeMember{id, id.toUpper(), QStringLiteral("member"),
                          QStringLiteral("2024-01-%1").arg(day++, 2, 10, QLatin1Char('0'))};
    return out;
}

// A window with the panel, its shared lists and its bus.
struct Fixture {
    // The order of these members matters. The store takes its path from the directory and the
    // lists are built on the store, so each must come after what it uses. A directory of its own
    // for each fixture keeps records from passing between tests.
    QTemporaryDir dir;
    LocalStore store{dir.filePath(QStringLiteral("store.json"))};
    FriendLists lists{store};
    PageEvents events;
    FakeClient client;
    QWidget root;
    // Declared after `root`, its parent widget, so it is destroyed first and takes itself off the
    // parent. The other way round, `root` would delete the panel as its child and the unique_ptr
    // would then delete it again.
    std::unique_ptr<GroupsPanel> panel;
    // Counts kGroupsChangedEvent, the panel's word to the rest of the app. Tests compare exact
    // numbers, so an extra announcement fails them just as a lost one does.
    int announced = 0;
    // Last on purpose: the bus and the counter exist before the handler is registered and are
    // still there when the subscription goes.
    PageEvents::Subscription sub =
        events.listen(kGroupsChangedEvent, [this](const QJsonValue &) { ++announced; });

    // The placement and drag tests calculate with this width of 1200, so changing it changes their
    // expected positions.
    Fixture() { root.resize(1200, 900); }

    // Opens the panel and waits until the list and the selected detail are in.
    void open(std::optional<QPoint> at = QPoint(100, 20)) {
        // The constructor already asks for the list, so groups, failures and stored records must
        // be set up before open(). The default place at x = 100 leaves room on the left for
        // dragging out of the panel; passing std::nullopt asks for the panel's own default place.
        panel = std::make_unique<GroupsPanel>(
            client, lists, events, GroupsPanelUser{kMe, QStringLiteral("me@example.com")}, at,
            &root);
        panel->show();
        root.show();
        // A failed check in a helper like this one returns from the helper only. The failure is
        // recorded, but the calling test runs on.
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        settle();
    }
    // Waits until no answer is outstanding.
    void settle() {
        // Error ends the wait as well as Idle, so a failed load settles too. The event loop turns
        // that follow let in answers the list answer set off, each of which needs a turn of its
        // own. Tests that depend on the detail still wait for it with QTRY.
        QTRY_VERIFY_WITH_TIMEOUT(panel->loadState() != GroupsPanel::LoadState::Loading, 5000);
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Searches at any depth by object name and by type. A name that exists on a widget of another
    // type also gives null, with the warning as the hint; asking for QWidget matches whatever the
    // widget is.
    template <typename T> T *child(const char *name) {
        T *w = panel->findChild<T *>(QLatin1String(name));
        if (!w)
            qWarning("no child %s", name);
        return w;
    }
    void click(const char *name) {
        QWidget *w = child<QWidget>(name);
        // A click sent straight to a widget would reach it even when hidden, so visibility is
        // checked first. Otherwise a test could press a button the user cannot see.
        QVERIFY(w && w->isVisible());
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    QPoint inRoot(QWidget *w, QPoint p) const { return w->mapTo(&root, p); }
    // A right-click through the window, which turns it into a context-menu
    // request as the platform would.
    void rightClick(QWidget *w, QPoint p) {
        // The window finds the target by position, so the point must lie on a part of the widget
        // that is really on screen. A click sent to the widget itself would deliver just the mouse
        // events and no context-menu request.
        QTest::mouseClick(root.windowHandle(), Qt::RightButton, {}, inRoot(w, p));
    }
};

} // namespace

class TestGroupsPanel : public QObject {
    Q_OBJECT
private slots:
    // Moves the standard paths to Qt's test locations, away from the user's own settings and data.
    // It has to happen before the first panel is made.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void noGroupsLandsOnCreate() {
        Fixture f;
        f.open();
        // With no group there is nothing to manage, so the panel picks the Create tab itself,
        // disables Manage and hides the list toggle.
        QCOMPARE(f.panel->tab(), GroupsPanel::Tab::Create);
        QVERIFY(!f.child<QWidget>("tabManage")->isEnabled());
        QVERIFY(f.child<QWidget>("emptyBox")->isVisible());
        QVERIFY(f.child<QWidget>("createForm")->isVisible());
        QVERIFY(!f.child<QWidget>("listToggle")->isVisible());
        QCOMPARE(f.child<QLabel>("groupCount")->text(), QStringLiteral("0"));
    }

    void withoutSessionShowsNothingAndCallsNothing() {
        Fixture f;
        f.client.session = false;
        f.client.addGroup("a");
        f.panel = std::make_unique<GroupsPanel>(f.client, f.lists, f.events,
                                                GroupsPanelUser{kMe, {}}, std::nullopt, &f.root);
        // The panel is shown explicitly and must still stay hidden: without a session it overrules
        // show(). It is built by hand here because open() is meant for a panel that loads.
        f.panel->show();
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        QVERIFY(!f.panel->isVisible());
        QVERIFY(f.client.calls.isEmpty());
        // The token arrives: the panel shows and loads.
        f.client.session = true;
        f.panel->sessionChanged();
        // Checked before the event loop runs again, so the answer cannot have arrived yet and the
        // loading text must already be there.
        QCOMPARE(f.child<QLabel>("groupCount")->text(), QStringLiteral("Loading"));
        f.settle();
        QVERIFY(f.panel->isVisible());
        QCOMPARE(f.client.calls.first(), QStringLiteral("list"));
        QTRY_VERIFY(f.panel->detail().has_value());
    }

    // Default place and the title as the drag handle.
    void placeAndTitleDrag() {
        Fixture f;
        f.client.addGroup("a");
        f.open(std::nullopt);
        // 306 is the panel's width of 286 plus a margin of 20, which puts the left edge at 894.
        QCOMPARE(f.panel->pos(), QPoint(1200 - 306, 20));
        QCOMPARE(f.panel->width(), 286);
        QWidget *title = f.panel->titleWidget();
        const QPoint press = f.inRoot(title, QPoint(5, 5));
        QTest::mousePress(title, Qt::LeftButton, {}, QPoint(5, 5));
        // Moves and release go to the window, not to the title, so the drag must be followed
        // beyond the widget it started on. From (894, 20) a move by (-200, 100) ends at (694,
        // 120).
        QTest::mouseMove(&f.root, press + QPoint(-200, 100));
        QTest::mouseRelease(&f.root, Qt::LeftButton, {}, press + QPoint(-200, 100));
        QCOMPARE(f.panel->pos(), QPoint(1200 - 306 - 200, 120));
        // Never past the right edge.
        QTest::mousePress(title, Qt::LeftButton, {}, QPoint(5, 5));
        // From x = 694 this asks for 1594. The limit is 1200 - 286 = 914, flush with the window's
        // edge, so the 20 px margin belongs to the default place and not to dragging.
        QTest::mouseMove(&f.root, f.inRoot(title, QPoint(5, 5)) + QPoint(900, 0));
        QTest::mouseRelease(&f.root, Qt::LeftButton, {}, QPoint(1190, 100));
        QCOMPARE(f.panel->pos().x(), 1200 - 286);
    }

    // Nothing stored: the first four of the server's list are shown; a fifth
    // cannot be turned on; turning one off makes room.
    void shownGroupsAndTheLimit() {
        Fixture f;
        for (const char *id : {"a", "b", "c", "d", "e", "f"})
            f.client.addGroup(id);
        f.open();
        QCOMPARE(f.lists.visibleGroupIds(), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(f.panel->groupRowOrder(), (QStringList{"a", "b", "c", "d", "e", "f"}));
        // The number counts from 1 among the shown groups, so "b", at index 1, is #2.
        QCOMPARE(f.panel->groupRow("b")->toolTip(),
                 QStringLiteral("Shown #2. Drag visible groups to change desktop row order."));
        QCOMPARE(f.panel->groupRow("a")->toggleButton()->text(), QStringLiteral("On"));
        QCOMPARE(f.panel->groupRow("e")->toggleButton()->text(), QStringLiteral("Off"));

        // Four are already on, so the click changes nothing in the stored list and the panel says
        // why in a notice.
        QTest::mouseClick(f.panel->groupRow("e")->toggleButton(), Qt::LeftButton);
        QCOMPARE(f.lists.visibleGroupIds(), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(f.panel->notice(), std::optional<QString>("Up to 4 groups can be shown at once"));
        QVERIFY(f.child<QLabel>("notice")->isVisible());

        // Off keeps the notice; the freed place takes the next group at the end.
        QTest::mouseClick(f.panel->groupRow("b")->toggleButton(), Qt::LeftButton);
        QCOMPARE(f.lists.visibleGroupIds(), (QStringList{"a", "c", "d"}));
        QVERIFY(f.panel->notice().has_value());
        QTest::mouseClick(f.panel->groupRow("e")->toggleButton(), Qt::LeftButton);
        QCOMPARE(f.lists.visibleGroupIds(), (QStringList{"a", "c", "d", "e"}));
        QVERIFY(!f.panel->notice().has_value());
        // Shown groups come first, in their shown order, then the hidden ones in the server's
        // order. So "e" moves up behind "d", and "b" falls back among the hidden ones, ahead of
        // "f".
        QCOMPARE(f.panel->groupRowOrder(), (QStringList{"a", "c", "d", "e", "b", "f"}));
        QCOMPARE(f.announced, 0); // the friends layer follows the list itself

        // The closed list names the selection and the count.
        f.click("listToggle");
        QVERIFY(!f.child<QWidget>("groupList")->isVisible());
        // The second number is the limit, not the number of groups: six exist here. The selection
        // is still "a", since switching groups on and off does not change it.
        QCOMPARE(f.child<GroupsButton>("listToggle")->text(),
                 QStringLiteral("Current: A name \u00b7 4/4 shown"));
    }

    // Pressing a shown group's handle and moving over another shown group
    // reorders at once, by the half of the row under the pointer.
    void groupPointerDrag_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("lowerHalf");
        QTest::addColumn<QStringList>("expected");
        // Expected orders come from taking the source out and putting it back beside the target.
        // Without "a" the list is b, c, d; after "c" gives b, c, a, d and before "c" gives b, a,
        // c, d. Group "e" is the fifth, so it starts out hidden.
        QTest::newRow("down onto the lower half: after")
            << "a"
            << "c" << true << QStringList{"b", "c", "a", "d"};
        QTest::newRow("down onto the upper half: before")
            << "a"
            << "c" << false << QStringList{"b", "a", "c", "d"};
        QTest::newRow("up onto the upper half: before")
            << "d"
            << "b" << false << QStringList{"a", "d", "b", "c"};
        QTest::newRow("onto a hidden group: nothing")
            << "a"
            << "e" << true << QStringList{"a", "b", "c", "d"};
    }
    void groupPointerDrag() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, lowerHalf);
        QFETCH(QStringList, expected);
        Fixture f;
        for (const char *id : {"a", "b", "c", "d", "e"})
            f.client.addGroup(id);
        f.open();
        GroupRow *from = f.panel->groupRow(source);
        GroupRow *to = f.panel->groupRow(target);
        QVERIFY(from && to);
        // The list scrolls past 116 px: each row is brought into view when the
        // pointer comes to it, as the user would scroll.
        auto *list = f.child<QScrollArea>("groupList");
        list->ensureWidgetVisible(from, 0, 0);
        const QPoint handle = from->handle()->rect().center();
        QTest::mousePress(from->handle(), Qt::LeftButton, {}, handle);
        // The dragged row is marked with an opacity effect from the press on, before the pointer
        // has moved; the release has to take it off again.
        QVERIFY(qobject_cast<QGraphicsOpacityEffect *>(from->graphicsEffect()));
        list->ensureWidgetVisible(to, 0, 0);
        // Three pixels from the top or bottom edge, so the point falls clearly in one half of the
        // row.
        const QPoint over(to->width() / 2, lowerHalf ? to->height() - 3 : 3);
        QTest::mouseMove(&f.root, f.inRoot(to, over));
        // Checked before the release: the new order is stored during the move, and the one
        // announcement belongs to that move. The release adds nothing.
        QCOMPARE(f.lists.visibleGroupIds(), expected);
        const bool moved = expected != QStringList{"a", "b", "c", "d"};
        QCOMPARE(f.announced, moved ? 1 : 0);
        QTest::mouseRelease(&f.root, Qt::LeftButton, {}, f.inRoot(to, over));
        QVERIFY(!from->graphicsEffect());
        // After the release, moves no longer reorder.
        list->ensureWidgetVisible(f.panel->groupRow("b"), 0, 0);
        QTest::mouseMove(&f.root, f.inRoot(f.panel->groupRow("b"), QPoint(5, 5)));
        QCOMPARE(f.lists.visibleGroupIds(), expected);
        QCOMPARE(f.panel->groupRowOrder().mid(0, 4), expected);
    }

    // A hidden group's handle does not drag.
    void hiddenGroupDoesNotDrag() {
        Fixture f;
        for (const char *id : {"a", "b", "c", "d", "e"})
            f.client.addGroup(id);
        f.open();
        GroupRow *hidden = f.panel->groupRow("e");
        GroupRow *a = f.panel->groupRow("a");
        QTest::mousePress(hidden->handle(), Qt::LeftButton, {}, hidden->handle()->rect().center());
        // Three pixels into the upper half of "a". If the hidden row did drag, this is where it
        // would land in front of "a".
        QTest::mouseMove(&f.root, f.inRoot(a, QPoint(5, 3)));
        QTest::mouseRelease(&f.root, Qt::LeftButton, {}, f.inRoot(a, QPoint(5, 3)));
        QCOMPARE(f.lists.visibleGroupIds(), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(f.announced, 0);
    }

    // A member dragged down onto the next swaps with it; the order is stored
    // for the group (mine included) and announced. My own row does not drag.
    void memberPointerDrag() {
        Fixture f;
        f.client.addGroup("g", others({"u1", "u2", "u3"}));
        f.open();
        QTRY_COMPARE(f.panel->memberRowOrder(), (QStringList{kMe, "u1", "u2", "u3"}));
        MemberRow *u1 = f.panel->memberRow("u1");
        MemberRow *u2 = f.panel->memberRow("u2");
        QTest::mousePress(u1, Qt::LeftButton, {}, QPoint(10, 5));
        QTest::mouseMove(&f.root, f.inRoot(u1, QPoint(10, 8)));
        QCOMPARE(f.announced, 0); // still over itself
        // Without u1 the order is me, u2, u3, and u1 goes in after u2. The stored order holds my
        // own id as well, because my row can be a target even though it cannot be dragged.
        QTest::mouseMove(&f.root, f.inRoot(u2, QPoint(10, u2->height() / 2)));
        QCOMPARE(f.lists.memberOrders().value("g"), (QStringList{kMe, "u2", "u1", "u3"}));
        QCOMPARE(f.panel->memberRowOrder(), (QStringList{kMe, "u2", "u1", "u3"}));
        QCOMPARE(f.announced, 1);
        // The same drag-over again changes nothing more.
        QTest::mouseMove(&f.root, f.inRoot(u1, QPoint(12, u1->height() / 2)));
        // After the swap the pointer is on u1 itself, the row being dragged. That counts as no
        // move, so jitter within the row does not announce again.
        QCOMPARE(f.announced, 1);
        QTest::mouseRelease(&f.root, Qt::LeftButton, {}, f.inRoot(u1, QPoint(12, 5)));

        // Upwards onto my own row: in front of me.
        MemberRow *u3 = f.panel->memberRow("u3");
        MemberRow *mine = f.panel->memberRow(kMe);
        QTest::mousePress(u3, Qt::LeftButton, {}, QPoint(10, 5));
        QTest::mouseMove(&f.root, f.inRoot(mine, QPoint(10, 5)));
        QTest::mouseRelease(&f.root, Qt::LeftButton, {}, f.inRoot(mine, QPoint(10, 5)));
        // Before this drag the order was me, u2, u1, u3. Taking u3 out and putting it in front of
        // me gives u3, me, u2, u1.
        QCOMPARE(f.lists.memberOrders().value("g"), (QStringList{"u3", kMe, "u2", "u1"}));

        // My own row cannot be dragged.
        const int before = f.announced;
        QTest::mousePress(mine, Qt::LeftButton, {}, QPoint(10, 5));
        QTest::mouseMove(&f.root, f.inRoot(f.panel->memberRow("u1"), QPoint(10, 5)));
        QTest::mouseRelease(&f.root, Qt::LeftButton, {}, f.inRoot(mine, QPoint(10, 5)));
        QCOMPARE(f.lists.memberOrders().value("g"), (QStringList{"u3", kMe, "u2", "u1"}));
        QCOMPARE(f.announced, before);
    }

    void rightClickHidesAFriend() {
        Fixture f;
        f.client.addGroup("g", others({"u1", "u2"}));
        f.open();
        QTRY_VERIFY(f.panel->memberRow("u1"));
        MemberRow *mine = f.panel->memberRow(kMe);
        // Hiding is for friends: on my own row the same click stores nothing and announces
        // nothing.
        f.rightClick(mine, QPoint(10, 5));
        QVERIFY(f.lists.hiddenFriendKeys().isEmpty());
        QCOMPARE(f.announced, 0);

        MemberRow *u1 = f.panel->memberRow("u1");
        f.rightClick(u1, QPoint(10, 5));
        // The key joins group id and user id, so a person hidden in one group can stay visible in
        // another.
        QCOMPARE(f.lists.hiddenFriendKeys(), QStringList{"g:u1"});
        QCOMPARE(f.announced, 1);
        // The row itself stays on screen. A child of a hidden widget cannot be visible, yet the
        // unhide button is, so isHidden tells the friend's state here and not the widget's. The
        // button takes the place of the role text.
        QVERIFY(u1->isHidden());
        QVERIFY(u1->unhideButton()->isVisible());
        QCOMPARE(u1->roleText(), QString());
        QVERIFY(!f.panel->memberRow("u2")->isHidden());

        QTest::mouseClick(u1->unhideButton(), Qt::LeftButton);
        QVERIFY(f.lists.hiddenFriendKeys().isEmpty());
        QCOMPARE(f.announced, 2);
        QVERIFY(!u1->unhideButton()->isVisible());
        QCOMPARE(u1->roleText(), QStringLiteral("member"));
    }

    // The shared records change elsewhere while the panel is open (the friend
    // menu hides a friend, the scene drops a group, another order is stored):
    // the rows follow at once, so a right click on the now hidden friend
    // unhides them, as their row says.
    void followsTheSharedRecords() {
        Fixture f;
        f.client.addGroup("g", others({"u1", "u2"}));
        f.client.addGroup("h");
        f.open();
        QTRY_VERIFY(f.panel->memberRow("u1"));
        MemberRow *u1 = f.panel->memberRow("u1");
        QVERIFY(!u1->isHidden());

        // Written straight to the shared lists, without the panel. The checks follow at once, with
        // no event loop turn and on the same row pointer, so the row must be updated in place.
        f.lists.setHiddenFriendKeys({"g:u1"});
        QVERIFY(u1->isHidden());
        QVERIFY(u1->unhideButton()->isVisible());
        QCOMPARE(u1->roleText(), QString());

        f.lists.setVisibleGroupIds({"h"});
        QCOMPARE(f.panel->groupRow("g")->toggleButton()->text(), QStringLiteral("Off"));
        // "h" is now the one shown group and comes first, although the server lists "g" first.
        QCOMPARE(f.panel->groupRowOrder(), (QStringList{"h", "g"}));

        MemberOrders orders;
        orders.insert("g", {"u2", kMe, "u1"});
        f.lists.setMemberOrders(orders);
        QCOMPARE(f.panel->memberRowOrder(), (QStringList{"u2", kMe, "u1"}));

        f.rightClick(u1, QPoint(10, 5));
        QVERIFY(f.lists.hiddenFriendKeys().isEmpty());
        QVERIFY(!u1->isHidden());
        // The one announcement comes from the panel's own unhide. The three changes made from
        // outside are not announced by the panel.
        QCOMPARE(f.announced, 1);
    }

    // A mate renamed the group and someone joined it behind the panel's back:
    // the server's word on the bus loads the list and the selected group's
    // detail again, so the name and "n/4 members" follow. Word of a group
    // that is not mine loads nothing.
    void groupUpdatesFromTheServer() {
        Fixture f;
        f.client.addGroup("g", others({"u1"}), QStringLiteral("member"));
        f.client.addGroup("h");
        f.open();
        QTRY_VERIFY(f.panel->memberRow("u1"));
        QCOMPARE(f.child<QLabel>("groupName")->text(), QStringLiteral("G name"));
        f.client.groups.first().name = QStringLiteral("Night owls");
        f.client.groups.first().members << others({"u2"});
        // Forgets the calls made while opening, so the comparisons below see just what the events
        // set off.
        f.client.calls.clear();

        f.events.dispatch(ui::kGroupUpdatedEvent, QJsonObject{{"group_id", "zz"}});
        f.settle();
        // Settling first gives a wrongly started load the turns it would need to show up.
        QVERIFY(f.client.calls.isEmpty());

        f.events.dispatch(ui::kGroupUpdatedEvent, QJsonObject{{"group_id", "g"}});
        // The list is asked for first and the detail after it, because the selected group may have
        // changed or gone with the new list.
        QTRY_COMPARE(f.client.calls, (QStringList{"list", "detail g"}));
        QTRY_COMPARE(f.panel->detail()->members.size(), 3);
        QCOMPARE(f.panel->groups().first().name, QStringLiteral("Night owls"));
        QCOMPARE(f.panel->groups().first().memberCount, 3);
        QCOMPARE(f.child<QLabel>("groupName")->text(), QStringLiteral("Night owls"));
        // Members against the limit of four, then my own role, which is why the word "member"
        // appears twice.
        QCOMPARE(f.panel->groupRow("g")->nameButton()->membersLine(),
                 QStringLiteral("3/4 members \u00b7 member"));
        QVERIFY(f.panel->memberRow("u2"));
        // News that came from the server is not sent back out as a change of the panel's own.
        QCOMPARE(f.announced, 0);

        // An update of another of my groups refreshes the list, not the detail.
        f.client.groups[1].name = QStringLiteral("Renamed h");
        f.client.calls.clear();
        f.events.dispatch(ui::kGroupUpdatedEvent, QJsonObject{{"group_id", "h"}});
        QTRY_COMPARE(f.client.calls, QStringList{"list"});
        QTRY_COMPARE(f.panel->groups()[1].name, QStringLiteral("Renamed h"));
    }

    // The panel's height fits its content after every change of it, also
    // one that comes from the server while it is open: no scrolling while the
    // window has room, and no empty space below the last row.
    void heightFitsAfterUpdates() {
        Fixture f;
        // Tall enough that the window does not limit the panel, so its height is decided by the
        // content alone.
        f.root.resize(1200, 2000);
        f.client.addGroup("g", others({"u1"}), QStringLiteral("member"));
        f.open();
        QTRY_VERIFY(f.panel->memberRow("u1"));
        // The group list is a scroll area too, deeper inside. Looking at direct children only
        // finds the outer one that holds the panel's content.
        auto *scroll = f.panel->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
        // The distance from the bottom edge of the given row to the bottom of the panel, in panel
        // coordinates. The caller names the last row, since a new member is added at the end.
        auto gapBelow = [&](const QString &lastRow) {
            MemberRow *row = f.panel->memberRow(lastRow);
            return f.panel->height() - (row->mapTo(f.panel.get(), QPoint(0, row->height())).y());
        };
        QCOMPARE(gapBelow("u1"), 11); // the bottom padding and border
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);

        f.client.groups.first().members << others({"u2", "u3"});
        f.events.dispatch(ui::kGroupUpdatedEvent, QJsonObject{{"group_id", "g"}});
        QTRY_VERIFY(f.panel->memberRow("u3"));
        f.settle();
        QCOMPARE(gapBelow("u3"), 11);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    }

    // A friend's row pulled out of the panel with the button held becomes a
    // native drag that carries the user id as plain text; my own row does not.
    void memberNativeDrag() {
        Fixture f;
        f.client.addGroup("g", others({"u1", "u2"}));
        f.open();
        QTRY_VERIFY(f.panel->memberRow("u1"));
        MemberRow *u1 = f.panel->memberRow("u1");
        // 40 px left of the panel. With the panel at x = 100 that is x = 60, outside the panel but
        // still inside the window, which receives the move.
        const QPoint outside = f.panel->geometry().topLeft() + QPoint(-40, 10);
        QTest::mousePress(u1, Qt::LeftButton, {}, QPoint(10, 5));
        QTest::mouseMove(&f.root, f.inRoot(u1, QPoint(12, 6))); // still inside: no drag yet
        QVERIFY(u1->findChildren<QDrag *>().isEmpty());
        QTest::mouseMove(&f.root, outside);
        // A QDrag is a child of the widget it starts from, so it can be found under the row and
        // its contents read.
        const QList<QDrag *> drags = u1->findChildren<QDrag *>();
        QCOMPARE(drags.size(), 1);
        QCOMPARE(drags.first()->mimeData()->text(), QStringLiteral("u1"));
        QCOMPARE(drags.first()->supportedActions(), Qt::MoveAction);
        // The native drag ended the pointer drag: later moves reorder nothing.
        QTest::mouseMove(&f.root, f.inRoot(f.panel->memberRow("u2"), QPoint(10, 5)));
        // Nothing was moved, yet an order is stored: loading the detail already writes the full
        // order for the group.
        QCOMPARE(f.lists.memberOrders().value("g"), (QStringList{kMe, "u1", "u2"}));
        QTest::mouseRelease(&f.root, Qt::LeftButton, {}, outside);

        MemberRow *mine = f.panel->memberRow(kMe);
        QTest::mousePress(mine, Qt::LeftButton, {}, QPoint(10, 5));
        QTest::mouseMove(&f.root, outside);
        QTest::mouseRelease(&f.root, Qt::LeftButton, {}, outside);
        QVERIFY(mine->findChildren<QDrag *>().isEmpty());
    }

    // On a dark system theme the panel keeps its own light looks: no text,
    // field or placeholder takes the system's colours.
    void darkSystemThemeKeepsThePanelsColours() {
        const QPalette before = QApplication::palette();
        QPalette dark;
        for (auto role :
             {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
            dark.setColor(role, QColor(0x20, 0x20, 0x20));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                          QPalette::PlaceholderText})
            dark.setColor(role, QColor(0xee, 0xee, 0xee));
        // Set before the fixture is made, so the panel is built under the dark palette as on such
        // a system. The inner block ends the fixture before the old palette comes back.
        QApplication::setPalette(dark);
        {
            Fixture f;
            f.client.addGroup("g", others({"u1"}));
            f.open();
            QTRY_VERIFY(f.panel->memberRow("u1"));
            const QColor ink(0x11, 0x18, 0x27);
            QCOMPARE(f.child<QLabel>("accountLabel")->palette().color(QPalette::WindowText), ink);
            QCOMPARE(f.child<QLabel>("groupName")->palette().color(QPalette::WindowText), ink);
            // Includes labels that are hidden at the moment, so notices and confirmation texts are
            // covered before they are first shown.
            for (QLabel *label : f.panel->findChildren<QLabel *>())
                QVERIFY2(label->palette().color(QPalette::WindowText) != QColor(0xee, 0xee, 0xee),
                         qPrintable(label->text()));
            auto *field = f.child<QLineEdit>("nicknameField");
            QCOMPARE(field->palette().color(QPalette::Text), ink);
            QColor placeholder = ink; // the text at half strength, as on a light theme
            placeholder.setAlpha(128);
            QCOMPARE(field->palette().color(QPalette::PlaceholderText), placeholder);
            QCOMPARE(f.panel->palette().color(QPalette::Window), QColor(Qt::white));
            // The group name is drawn dark on the light panel.
            auto *name = f.child<QLabel>("groupName");
            const QImage shot = name->grab().toImage();
            int darkest = 255;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    darkest = std::min(darkest, qGray(shot.pixel(x, y)));
            // The ink colour has a grey value of about 23 and the dark theme's text one of 238. A
            // limit of 80 leaves room for thin strokes blended with the background and still tells
            // the two apart.
            QVERIFY2(darkest < 80, qPrintable(QString::number(darkest)));
        }
        QApplication::setPalette(before);
    }

    // A plain-text drop of a group id onto a shown group's row moves it by the
    // half of the drop point and ends the drag.
    void nativeDrop() {
        Fixture f;
        for (const char *id : {"a", "b", "c"})
            f.client.addGroup(id);
        f.open();
        GroupRow *c = f.panel->groupRow("c");
        f.child<QScrollArea>("groupList")->ensureWidgetVisible(c, 0, 0);
        QMimeData mime;
        mime.setText("a");
        // The events are made by hand and sent to the panel, so the point is in panel coordinates.
        // Two pixels above the lower edge of "c" means after it: a, b, c becomes b, c, a.
        const QPointF at = c->mapTo(f.panel.get(), QPoint(10, c->height() - 2));
        QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.panel.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at.toPoint(), Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.panel.get(), &move);
        QVERIFY(move.isAccepted());
        // Accepting is not enough: the action must remain a move, as the source offers nothing
        // else.
        QCOMPARE(move.dropAction(), Qt::MoveAction);
        QDropEvent drop(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.panel.get(), &drop);
        QCOMPARE(f.lists.visibleGroupIds(), (QStringList{"b", "c", "a"}));
        QCOMPARE(f.announced, 1);
        // Text that names no shown group is not taken over a row.
        mime.setText("zzz");
        QDragMoveEvent stranger(at.toPoint(), Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.panel.get(), &stranger);
        QVERIFY(!stranger.isAccepted());
    }

    void leaveOrDelete_data() {
        QTest::addColumn<QString>("myRole");
        QTest::addColumn<QStringList>("otherIds");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("call");
        QTest::newRow("owner alone") << "owner" << QStringList{} << "Delete"
                                     << "You are the only member. This group will be deleted."
                                     << "leave g true";
        QTest::newRow("owner with others")
            << "owner" << QStringList{"u1"} << "Leave"
            << "Ownership will move to the next member who joined this group."
            << "leave g false";
        QTest::newRow("member") << "member" << QStringList{"u1"} << "Leave"
                                << "You can rejoin later with a valid invite code."
                                << "leave g false";
    }
    void leaveOrDelete() {
        QFETCH(QString, myRole);
        QFETCH(QStringList, otherIds);
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(QString, call);
        Fixture f;
        QList<FakeMember> rest = others(otherIds);
        if (myRole == "member" && !rest.isEmpty())
            rest.first().role = QStringLiteral("owner");
        f.client.addGroup("g", rest, myRole);
        f.client.addGroup("h");
        // "h" is stored ahead of "g", yet "g" is selected below. The selection follows the
        // server's order and not the order of the shown groups.
        f.lists.setVisibleGroupIds({"h", "g"});
        f.open();
        QTRY_VERIFY(f.panel->detail().has_value());
        QCOMPARE(f.panel->selectedGroupId(), std::optional<QString>("g"));
        auto *leave = f.child<GroupsButton>("leaveButton");
        QCOMPARE(leave->text(), button);
        QCOMPARE(f.child<QWidget>("renameButton")->isVisible(), myRole == "owner");
        QCOMPARE(f.child<QWidget>("nicknameField")->isVisible(), true);
        f.click("leaveButton");
        QVERIFY(f.child<QWidget>("confirmBox")->isVisible());
        QCOMPARE(f.child<QLabel>("confirmText")->text(), text);
        QVERIFY(f.client.calls.filter("leave").isEmpty()); // only the confirmation opened
        f.click("confirmButton");
        QTRY_COMPARE(f.client.calls.filter("leave"), QStringList{call});
        QTRY_COMPARE(f.announced, 1);
        f.settle();
        QCOMPARE(f.panel->selectedGroupId(), std::optional<QString>("h"));
        QCOMPARE(f.lists.visibleGroupIds(), QStringList{"h"});
        QCOMPARE(f.panel->groupRowOrder(), QStringList{"h"});
        // The detail is empty while the next group's is being loaded, so an empty id is used until
        // it arrives and the wait goes on.
        QTRY_COMPARE(f.panel->detail() ? f.panel->detail()->group.id : QString(),
                     QStringLiteral("h"));
        QVERIFY(!f.child<QWidget>("confirmBox")->isVisible());
    }

    void leavingTheLastGroupSelectsNothing() {
        Fixture f;
        f.client.addGroup("g");
        f.open();
        QTRY_VERIFY(f.panel->detail().has_value());
        f.click("leaveButton");
        f.click("confirmButton");
        // The announcement shows that the answer was handled; settling afterwards lets the reload
        // of the now empty list finish. The panel must then look as it does when opened without
        // groups.
        QTRY_COMPARE(f.announced, 1);
        f.settle();
        QVERIFY(!f.panel->selectedGroupId());
        QVERIFY(!f.panel->detail());
        QCOMPARE(f.panel->tab(), GroupsPanel::Tab::Create);
        QVERIFY(f.child<QWidget>("emptyBox")->isVisible());
    }

    // A failure shows the server's text, or the action's own text when it has
    // none; the confirmation stays open and the data stay.
    void failureNotice_data() {
        QTest::addColumn<QString>("serverText");
        QTest::addColumn<QString>("shown");
        QTest::newRow("server text") << "Could not leave the group."
                                     << "Could not leave the group.";
        // An empty server text stands for "none given" here, and the fallback is worded for the
        // action that failed.
        QTest::newRow("no text: fallback") << ""
                                           << "Leave failed";
    }
    void failureNotice() {
        QFETCH(QString, serverText);
        QFETCH(QString, shown);
        Fixture f;
        f.client.addGroup("g", others({"u1"}));
        f.open();
        QTRY_VERIFY(f.panel->detail().has_value());
        PresenceResult failure;
        failure.status = 500;
        failure.error = serverText;
        f.client.failNext.insert("leave", failure);
        f.click("leaveButton");
        f.click("confirmButton");
        QTRY_COMPARE(f.panel->notice(), std::optional<QString>(shown));
        QCOMPARE(f.child<QLabel>("notice")->text(), shown);
        QVERIFY(f.child<QWidget>("confirmBox")->isVisible());
        // The group stays in the list and nothing is announced, so the user can press confirm
        // again from the same place.
        QCOMPARE(groupIds(f.panel->groups()), QStringList{"g"});
        QCOMPARE(f.announced, 0);
    }

    void failedListLoad() {
        Fixture f;
        PresenceResult failure;
        failure.error = QStringLiteral("Request failed: 502");
        // Put in before open(), because the panel asks for the list as soon as it is built.
        f.client.failNext.insert("list", failure);
        f.open();
        QCOMPARE(f.panel->loadState(), GroupsPanel::LoadState::Error);
        // The text is looked for among the visible labels, wherever it sits. The notice is the
        // panel's own wording and not the server's "Request failed: 502".
        bool shown = false;
        for (QLabel *l : f.panel->findChildren<QLabel *>())
            shown |= l->isVisible() && l->text() == QStringLiteral("Could not load groups");
        QVERIFY(shown);
        // "Refresh" loads again.
        f.client.addGroup("a");
        f.click("refresh");
        QTRY_VERIFY(f.panel->detail().has_value());
        QCOMPARE(f.panel->loadState(), GroupsPanel::LoadState::Idle);
    }

    // Typed letters turn upper case and are sent so; with four groups shown
    // the joined group is selected but not shown.
    void joinWithFourShown() {
        Fixture f;
        for (const char *id : {"a", "b", "c", "d"})
            f.client.addGroup(id);
        // Added directly and without me, so the list leaves it out until the join. others() makes
        // plain members, so u9 is turned into the owner below.
        f.client.groups << FakeGroup{"j", "Joined", others({"u9"}), QStringLiteral("AB3-CD")};
        f.client.groups.last().members.first().role = QStringLiteral("owner");
        f.open();
        f.click("tabJoin");
        auto *code = f.child<QLineEdit>("joinCode");
        QTest::keyClicks(code, "ab3-cd");
        QCOMPARE(code->text(), QStringLiteral("AB3-CD"));
        // The blanks around the name are typed on purpose: the call checked below carries "Mimi"
        // without them.
        QTest::keyClicks(f.child<QLineEdit>("joinNickname"), "  Mimi ");
        f.click("joinButton");
        QTRY_COMPARE(f.announced, 1);
        QVERIFY(f.client.calls.contains("join AB3-CD|Mimi"));
        QCOMPARE(f.panel->selectedGroupId(), std::optional<QString>("j"));
        // Four are shown already, so the limit keeps "j" out of the stored list, while the
        // selection still goes to it.
        QCOMPARE(f.lists.visibleGroupIds(), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(f.panel->tab(), GroupsPanel::Tab::Manage);
        QVERIFY(code->text().isEmpty());
        QTRY_COMPARE(f.panel->detail() ? f.panel->detail()->group.id : QString(),
                     QStringLiteral("j"));
        // The follow-up loads ran after the join, one after another.
        const qsizetype joinAt = f.client.calls.indexOf("join AB3-CD|Mimi");
        QCOMPARE(f.client.calls.mid(joinAt + 1, 2), (QStringList{"list", "detail j"}));
    }

    // Create with the Enter key; the new group is shown when there is room.
    void createShowsWithRoom() {
        Fixture f;
        f.open();
        auto *name = f.child<QLineEdit>("createName");
        // 45 letters are typed and the field takes 40; the nickname below stops at 20 of 25. The
        // limits act while typing, so the sent text is within them.
        QTest::keyClicks(name, QString(45, QLatin1Char('x'))); // stops at 40
        QCOMPARE(name->text().size(), 40);
        QTest::keyClicks(f.child<QLineEdit>("createNickname"), QString(25, QLatin1Char('n')));
        QCOMPARE(f.child<QLineEdit>("createNickname")->text().size(), 20);
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_COMPARE(f.announced, 1);
        QCOMPARE(f.client.calls.filter("create").size(), 1);
        QCOMPARE(f.lists.visibleGroupIds(), QStringList{"new1"});
        QCOMPARE(f.panel->selectedGroupId(), std::optional<QString>("new1"));
        QCOMPARE(f.panel->tab(), GroupsPanel::Tab::Manage);
        QVERIFY(name->text().isEmpty());
        QCOMPARE(f.child<GroupsButton>("leaveButton")->text(), QStringLiteral("Delete"));
        // An empty name sends nothing.
        f.click("tabCreate");
        // Three blanks count as empty once trimmed. The field was cleared by the successful
        // create, so they are its whole content.
        QTest::keyClicks(name, "   ");
        f.click("createButton");
        // Gives a wrongly sent request time to appear before the calls are counted again.
        QTest::qWait(10);
        QCOMPARE(f.client.calls.filter("create").size(), 1);
    }

    void renameInviteCopyAndNickname() {
        Fixture f;
        f.client.addGroup("g", others({"u1"}));
        f.open();
        QTRY_VERIFY(f.panel->detail().has_value());
        QVERIFY(!f.child<QWidget>("renameField")->isVisible());
        f.click("renameButton");
        auto *rename = f.child<QLineEdit>("renameField");
        QVERIFY(rename->isVisible());
        QCOMPARE(rename->text(), QStringLiteral("G name"));
        // The field opens with the current name in it, so the text is selected first; otherwise
        // the typing would add to "G name" instead of replacing it.
        rename->selectAll();
        QTest::keyClicks(rename, "Cats");
        f.click("renameSave");
        QTRY_COMPARE(f.panel->groups().first().name, QStringLiteral("Cats"));
        // The name is held twice, in the list and in the detail, and both must change or the
        // heading and the row would disagree.
        QCOMPARE(f.panel->detail()->group.name, QStringLiteral("Cats"));
        QVERIFY(!rename->isVisible());
        QCOMPARE(f.announced, 0);

        QVERIFY(!f.child<QWidget>("inviteCode")->isVisible());
        f.click("inviteButton");
        QTRY_VERIFY(f.child<QWidget>("inviteCode")->isVisible());
        // "CODE" plus the upper-case id, as the fake's createInvite makes it. The code shows up as
        // a button, and clicking it copies the text.
        QCOMPARE(f.child<GroupsButton>("inviteCode")->text(), QStringLiteral("CODEG"));
        f.click("inviteCode");
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("CODEG"));
        QCOMPARE(f.panel->notice(), std::optional<QString>("Invite code copied"));

        auto *nick = f.child<QLineEdit>("nicknameField");
        // Prefilled from my entry in the group's member list.
        QCOMPARE(nick->text(), QStringLiteral("Me"));
        nick->selectAll();
        QTest::keyClicks(nick, "Boss");
        f.click("nicknameSave");
        QTRY_COMPARE(f.panel->notice(), std::optional<QString>("Nickname updated"));
        QVERIFY(f.client.calls.contains("nickname g|Boss"));
        QCOMPARE(f.panel->memberRow(kMe)->nameText(), QStringLiteral("Boss (You)"));
        QCOMPARE(f.announced, 0);
    }

    // A stored member order naming someone who left loses that id; a new
    // member goes to the end.
    void memberOrderCleanedOnLoad() {
        Fixture f;
        f.client.addGroup("g", others({"u1", "u2", "u4"}));
        MemberOrders orders;
        // "gone" is not among the members and drops out, leaving u2, me, u1; u4 is not in the
        // stored order and goes to the end. The order for "other" stays untouched, even though no
        // such group is in my list.
        orders.insert("g", {"u2", "gone", kMe, "u1"});
        orders.insert("other", {"x"});
        f.lists.setMemberOrders(orders);
        f.open();
        QTRY_COMPARE(f.lists.memberOrders().value("g"), (QStringList{"u2", kMe, "u1", "u4"}));
        QCOMPARE(f.lists.memberOrders().value("other"), QStringList{"x"});
        QCOMPARE(f.panel->memberRowOrder(), (QStringList{"u2", kMe, "u1", "u4"}));
    }

    // Answers that arrive after the panel closed are dropped.
    void lateAnswersAfterClose() {
        Fixture f;
        f.client.addGroup("g");
        // Built by hand, without open(), so no event loop turn comes between the request and the
        // reset below.
        f.panel = std::make_unique<GroupsPanel>(f.client, f.lists, f.events,
                                                GroupsPanelUser{kMe, {}}, std::nullopt, &f.root);
        QCOMPARE(f.client.calls, QStringList{"list"});
        f.panel.reset();
        // The client outlives the panel, so its timer does fire and calls back after the panel is
        // gone. Had the answer been handled, "a" would have been stored as a shown group.
        QTest::qWait(20);
        QVERIFY(f.lists.visibleGroupIds().isEmpty());
    }

    // Taller than the window allows: the panel stops 40 px above the bottom
    // and scrolls.
    void heightFollowsTheWindow() {
        Fixture f;
        f.client.addGroup("g", others({"u1", "u2", "u3"}));
        f.root.resize(1200, 300);
        f.open();
        QTRY_VERIFY(f.panel->memberRow("u3"));
        // The limit is the window's height less 40, so 300 gives 260.
        QCOMPARE(f.panel->height(), 260);
        auto *scroll = f.panel->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(scroll);
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        f.root.resize(1200, 2000);
        // Below the new limit of 2000 - 40 = 1960, so the panel has stopped at the height of its
        // content instead of filling the window.
        QTRY_VERIFY(f.panel->height() < 1960);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    }

    // The described colours where they should be. With NOOKLING_SHOTS_DIR set
    // the panel is also saved as PNGs there, for checking the look by eye.
    void look() {
        Fixture f;
        f.client.addGroup("a", others({"u1", "u2", "u3"}));
        f.client.groups.first().name = QStringLiteral("Night owls with a very long group name");
        f.client.groups.first().code = QStringLiteral("K7QX2M");
        f.client.addGroup("b", others({"u5"}), QStringLiteral("member"));
        f.lists.setHiddenFriendKeys({"a:u2"});
        f.open();
        QTRY_VERIFY(f.panel->memberRow("u3"));
        // Opens the confirmation, so its box is in the picture for the colour check and for the
        // saved image.
        f.click("leaveButton");
        const QImage shot = f.panel->grab().toImage();
        auto colourAt = [&](QWidget *w, QPoint p) {
            // Turns a point of the given widget into panel coordinates and reads the colour there
            // as "#rrggbb", which leaves transparency out.
            return shot.pixelColor(w->mapTo(f.panel.get(), p)).name();
        };
        GroupRow *selected = f.panel->groupRow("a");
        // One pixel in is the selected row's border, while (4, 4) lies inside the border and clear
        // of the rounded corner, on the fill. The row that is not selected is read at x = 0.
        QCOMPARE(colourAt(selected, QPoint(1, selected->height() / 2)), QStringLiteral("#2563eb"));
        QCOMPARE(colourAt(selected, QPoint(4, 4)), QStringLiteral("#eff6ff"));
        GroupRow *other = f.panel->groupRow("b");
        QCOMPARE(colourAt(other, QPoint(0, other->height() / 2)), QStringLiteral("#e5e7eb"));
        auto *confirm = f.child<QWidget>("confirmBox");
        QCOMPARE(colourAt(confirm, QPoint(4, 4)), QStringLiteral("#fff1f2"));
        auto *invite = f.child<QWidget>("inviteButton");
        QCOMPARE(colourAt(invite, QPoint(3, 3)), QStringLiteral("#10b981"));
        auto *tab = f.child<QWidget>("tabManage");
        QCOMPARE(colourAt(tab, QPoint(1, tab->height() / 2)), QStringLiteral("#2563eb"));
        MemberRow *mine = f.panel->memberRow(kMe);
        QCOMPARE(colourAt(mine, QPoint(4, 4)), QStringLiteral("#f9fafb"));
        // The card is white to its rounded corners, which stay clear: nothing
        // fills the panel's square with the system's window colour.
        const QColor card =
            shot.pixelColor(f.child<QWidget>("groupCount")->mapTo(f.panel.get(), QPoint(0, 0)));
        QVERIFY2(qMin(card.red(), qMin(card.green(), card.blue())) >= 250, qPrintable(card.name()));
        // The point (1, 1) lies outside the rounding of the corner. Opacity is tested there and
        // not colour, since a see-through pixel has no colour worth comparing.
        QVERIFY2(shot.pixelColor(1, 1).alpha() < 128,
                 qPrintable(shot.pixelColor(1, 1).name(QColor::HexArgb)));

        const QString dir = qEnvironmentVariable("NOOKLING_SHOTS_DIR");
        if (!dir.isEmpty()) {
            QVERIFY(shot.save(dir + QStringLiteral("/groupspanel-manage.png")));
            f.click("tabCreate");
            QVERIFY(f.panel->grab().save(dir + QStringLiteral("/groupspanel-create.png")));
            // A second fixture with its own store and client, because the panel above has groups
            // and could not show the empty state.
            Fixture empty;
            empty.open();
            QVERIFY(empty.panel->grab().save(dir + QStringLiteral("/groupspanel-empty.png")));
        }
    }
};

// Makes the QApplication and runs the private slots in order, feeding a test from the slot of the
// same name ending in _data where there is one. The class is declared in a .cpp file, so its
// generated moc code has to be included below.
QTEST_MAIN(TestGroupsPanel)
#include "tst_groupspanel.moc"
