/*
 * Feeds a groups reducer one action at a time and checks what comes back. Each test builds a
 * GroupsState and GroupsRecords by hand, sends them with an action through run(), and compares the
 * outcome: the new state, the new records, and the follow-ups it asks for, such as a detail load,
 * a list reload, a log line or an announcement. The inputs are passed by const reference, so a
 * test can compare the outcome with the state it started from. Steps that build on each other must
 * pass the previous outcome back in, as the repeated drag does.
 */
#include "ui/groups/groupsstate.h"

#include <QTest>

using namespace nookling::ui;
using namespace nookling::ui::groups;

// Lets the data tables use optional strings as a column type. The macro specialises a Qt template,
// so it has to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The same id goes into the context and into the first member that detail() builds, which is how
// the reducer can tell my own row. It must stay above kContext, which is initialised from it.
const QString kMe = QStringLiteral("me");
const GroupsContext kContext{kMe};
using Type = GroupsAction::Type;

// Builds the group through the JSON parser, so "a" gets the name "a-name". The parse result is
// dereferenced unchecked, so the object must keep to fields that fromJson accepts.
GroupSummary summary(const QString &id, int count = 2, const QString &role = kRoleMember) {
    return *GroupSummary::fromJson(QJsonObject{{"id", id},
                                               {"name", id + QStringLiteral("-name")},
                                               {"member_count", count},
                                               {"my_role", role}});
}

// My row comes first as the owner, followed by the others in the given order. The embedded summary
// still says two members and a plain member role whatever the list holds; detailLoaded relies on
// that mismatch to show that count and role are taken from the members.
GroupDetail detail(const QString &id, const QStringList &others, const QString &name = {}) {
    GroupDetail d;
    d.group = summary(id);
    if (!name.isEmpty())
        d.group.name = name;
    d.members << GroupMember{kMe, QStringLiteral("Me"), kRoleOwner, QStringLiteral("2024-01-01")};
    // Joining dates follow the list order: mine is the 1st, the first other gets 2024-01-02, the
    // next 2024-01-03. The zero padding keeps the strings sortable as dates.
    int day = 2;
    for (const QString &o : others)
        d.members << GroupMember{o, o.toUpper(), kRoleMember,
                                 QStringLiteral("2024-01-%1").arg(day++, 2, 10, QLatin1Char('0'))};
    return d;
}

// Sets only type and id; a test fills in the further fields its action needs, and the rest keep
// their defaults.
GroupsAction act(Type type, const QString &id = {}) {
    GroupsAction a{type};
    a.id = id;
    return a;
}

GroupsOutcome run(const GroupsState &s, const GroupsRecords &r, const GroupsAction &a) {
    return reduce(s, r, a, kContext);
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the slot
// with the same name before it.
class TestGroupsState : public QObject {
    Q_OBJECT
private slots:
    // After a list load: which group is selected, whether its detail is
    // loaded, the shown groups and the tab.
    void listLoaded_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<std::optional<QString>>("current");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<bool>("reloadDetail");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<std::optional<QString>>("loadDetail");
        QTest::addColumn<QStringList>("shown");
        // The rows need a typed empty optional, since a streamed value must have exactly the
        // column's type.
        const std::optional<QString> none;
        QTest::newRow("first load selects the first")
            << QStringList{"a", "b"} << none << "" << false << std::optional<QString>("a")
            << std::optional<QString>("a") << QStringList{"a", "b"};
        // With "b" still listed and no reload asked for, no detail request is expected.
        QTest::newRow("the current stays, no detail load")
            << QStringList{"a", "b"} << std::optional<QString>("b") << "" << false
            << std::optional<QString>("b") << none << QStringList{"a", "b"};
        QTest::newRow("the current stays, detail asked for")
            << QStringList{"a", "b"} << std::optional<QString>("b") << "" << true
            << std::optional<QString>("b") << std::optional<QString>("b") << QStringList{"a", "b"};
        // Nobody asked for a detail reload here, yet one is expected, because the selection moves
        // from "a" to "c".
        QTest::newRow("the preferred wins")
            << QStringList{"a", "b", "c"} << std::optional<QString>("a") << "c" << false
            << std::optional<QString>("c") << std::optional<QString>("c")
            << QStringList{"a", "b", "c"};
        // Even with a reload asked for, an empty list leaves no group whose detail could be
        // loaded.
        QTest::newRow("nothing left") << QStringList{} << std::optional<QString>("a") << "" << true
                                      << none << none << QStringList{};
    }
    void listLoaded() {
        QFETCH(QStringList, listed);
        QFETCH(std::optional<QString>, current);
        QFETCH(QString, preferred);
        QFETCH(bool, reloadDetail);
        QFETCH(std::optional<QString>, selected);
        QFETCH(std::optional<QString>, loadDetail);
        QFETCH(QStringList, shown);
        GroupsState s;
        s.selected = current;
        s.load = LoadState::Loading;
        if (current)
            s.detail = detail(*current, {"u1"});
        GroupsAction a = act(Type::ListLoaded, preferred);
        a.reloadDetail = reloadDetail;
        // An empty list has to be set explicitly: it means a load that returned no groups, while
        // an unset list means a failed one, as in failedListLoad.
        a.list = QList<GroupSummary>{};
        for (const QString &id : listed)
            a.list->append(summary(id));
        // The shown groups start with an id that no row lists, so the expected result proves both
        // that stale ids are dropped and that newly listed groups are added.
        const GroupsOutcome out = run(s, GroupsRecords{{"gone"}, {}, {}}, a);
        QCOMPARE(out.state.selected, selected);
        QCOMPARE(out.loadDetail, loadDetail);
        QCOMPARE(out.records.shown, shown);
        QCOMPARE(out.state.load, LoadState::Idle);
        QCOMPARE(out.state.tab, listed.isEmpty() ? GroupsTab::Create : GroupsTab::Manage);
        // The old detail outlives a change of selection: in the "preferred wins" row the detail of
        // "a" is still there while that of "c" is requested. Only an empty list removes it.
        QCOMPARE(out.state.detail.has_value(), current && !listed.isEmpty());
        QVERIFY(!out.logError);
        QVERIFY(!out.announce);
    }

    // A failed list load keeps everything but the load state and logs.
    void failedListLoad() {
        GroupsState s;
        s.groups = {summary("a")};
        s.selected = QStringLiteral("a");
        s.detail = detail("a", {});
        // The list stays unset, which marks the failure; the text ends up at the tail of the log
        // line.
        GroupsAction a = act(Type::ListLoaded);
        a.text = QStringLiteral("Request failed: 502");
        const GroupsRecords records{{"a"}, {}, {}};
        const GroupsOutcome out = run(s, records, a);
        QCOMPARE(out.state.load, LoadState::Error);
        QCOMPARE(out.state.groups, s.groups);
        QCOMPARE(out.records, records);
        QCOMPARE(out.logError, std::optional<QString>(
                                   "[GroupsPanel] failed to load groups: Request failed: 502"));
    }

    // A detail sets the counts, the fields and the cleaned member order; one
    // that comes after another group was selected is dropped.
    void detailLoaded() {
        GroupsState s;
        s.groups = {summary("g", 1), summary("h", 1)};
        s.selected = QStringLiteral("g");
        s.confirm = Confirm::Leave;
        GroupsRecords records;
        // The stored order names someone who is no longer a member and lacks "u1". Cleaning drops
        // "gone", keeps "u2" before me, and appends "u1".
        records.memberOrders.insert("g", {"u2", "gone", kMe});
        GroupsAction a = act(Type::DetailLoaded, "g");
        a.detail = detail("g", {"u1", "u2"}, QStringLiteral("Den"));
        const GroupsOutcome out = run(s, records, a);
        QCOMPARE(out.state.confirm, Confirm::None);
        QCOMPARE(out.state.groups.first().memberCount, 3);
        QCOMPARE(out.state.groups.first().myRole, kRoleOwner);
        QCOMPARE(out.renameText, std::optional<QString>("Den"));
        QCOMPARE(out.nicknameText, std::optional<QString>("Me"));
        QCOMPARE(out.records.memberOrders.value("g"), (QStringList{"u2", kMe, "u1"}));

        // "h" is in the list but not selected, so its late answer must change nothing, not even
        // the member count of "h".
        a.id = QStringLiteral("h");
        a.detail = detail("h", {});
        const GroupsOutcome stale = run(s, records, a);
        QCOMPARE(stale.state, s);
        QCOMPARE(stale.records, records);
        QVERIFY(!stale.renameText);
    }

    // The server says one of the groups changed (a rename, a join, a leave,
    // a nickname): the list is loaded again, and the detail when it is the
    // selected group, so its name and "n/4 members" follow.
    void groupUpdated_data() {
        QTest::addColumn<QString>("groupId");
        QTest::addColumn<bool>("reloadList");
        QTest::addColumn<bool>("reloadDetail");
        QTest::newRow("the selected group") << "g" << true << true;
        QTest::newRow("another of mine") << "h" << true << false;
        QTest::newRow("not one of mine") << "x" << false << false;
    }
    void groupUpdated() {
        QFETCH(QString, groupId);
        QFETCH(bool, reloadList);
        QFETCH(bool, reloadDetail);
        GroupsState s;
        s.groups = {summary("g"), summary("h")};
        s.selected = QStringLiteral("g");
        s.detail = detail("g", {"u1"});
        const GroupsOutcome out = run(s, {}, act(Type::GroupUpdated, groupId));
        QCOMPARE(out.reloadList, reloadList);
        QCOMPARE(out.reloadDetail, reloadDetail);
        // The update only requests loads; the state stays as it was until their answers arrive.
        QCOMPARE(out.state, s);
        QVERIFY(!out.announce);
    }

    // Dragging over rows: a repeated live drag-over moves once; hidden groups
    // are no targets; members move by index, whatever the half.
    void dragOver() {
        GroupsState s;
        s.groups = {summary("a"), summary("b"), summary("c")};
        s.detail = detail("a", {"u1", "u2"});
        s.selected = QStringLiteral("a");
        // "c" is among the groups but not among the shown ones, which is what makes it hidden.
        const GroupsRecords records{{"a", "b"}, {}, {}};
        GroupsAction over = act(Type::DragOverRow, "a");
        over.target = QStringLiteral("b");
        over.position = DropPosition::After;
        over.live = true;
        GroupsOutcome out = run(s, records, over);
        QCOMPARE(out.records.shown, (QStringList{"b", "a"}));
        QVERIFY(out.announce);
        // Starts from the first outcome, where "a" already follows "b", so the same drag-over has
        // nothing left to move.
        out = run(out.state, out.records, over);
        QVERIFY(!out.announce);
        QCOMPARE(out.records.shown, (QStringList{"b", "a"}));

        over.target = QStringLiteral("c"); // hidden
        QVERIFY(!run(s, records, over).announce);

        // The detail order is me, u1, u2. Dropping "u2" on my row puts it at index 0 although the
        // position says After; honouring the half would give me, u2, u1.
        GroupsAction member = act(Type::DragOverRow, "u2");
        member.dragKind = DragKind::Member;
        member.target = kMe;
        member.position = DropPosition::After;
        out = run(s, records, member);
        QCOMPARE(out.records.memberOrders.value("a"), (QStringList{"u2", kMe, "u1"}));
        QVERIFY(out.announce);
    }

    // Hiding works on the records as given, so a friend hidden elsewhere is
    // unhidden by the next toggle; my own row never hides.
    void toggleHidden() {
        GroupsState s;
        s.detail = detail("g", {"u1"});
        // Hidden entries are keyed as group id, colon, member id. The group part comes from the
        // detail, since no group is selected here, and the entry of group "h" must survive the
        // toggle.
        const GroupsRecords hiddenElsewhere{{}, {}, {"g:u1", "h:u9"}};
        GroupsOutcome out = run(s, hiddenElsewhere, act(Type::ToggleHidden, "u1"));
        QCOMPARE(out.records.hidden, QStringList{"h:u9"});
        QVERIFY(out.announce);
        out = run(s, hiddenElsewhere, act(Type::ToggleHidden, kMe));
        QCOMPARE(out.records, hiddenElsewhere);
        QVERIFY(!out.announce);
    }

    // Leaving: the group goes from the list and the shown groups, the first
    // remaining one is selected, detail and confirmation go.
    void left() {
        GroupsState s;
        s.groups = {summary("g"), summary("h")};
        s.selected = QStringLiteral("g");
        s.detail = detail("g", {});
        s.confirm = Confirm::Delete;
        const GroupsOutcome out = run(s, GroupsRecords{{"g", "h"}, {}, {}}, act(Type::Left, "g"));
        QCOMPARE(groupIds(out.state.groups), QStringList{"h"});
        QCOMPARE(out.state.selected, std::optional<QString>("h"));
        QCOMPARE(out.records.shown, QStringList{"h"});
        QVERIFY(!out.state.detail);
        QCOMPARE(out.state.confirm, Confirm::None);
    }

    // A rename's answer replaces the name in the list and the detail and ends
    // renaming; nothing is announced.
    void renamed() {
        GroupsState s;
        s.groups = {summary("g")};
        s.selected = QStringLiteral("g");
        s.detail = detail("g", {});
        s.renaming = true;
        GroupsAction a = act(Type::Renamed);
        // The answer has no member count, so replacing the whole list entry with it would lose the
        // count of 2. The action carries no id either; the group is identified by the answer.
        a.answer = QJsonObject{{"id", "g"}, {"name", "Cats"}};
        a.summary = GroupSummary::fromJson(a.answer);
        const GroupsOutcome out = run(s, {}, a);
        QCOMPARE(out.state.groups.first().name, QStringLiteral("Cats"));
        QCOMPARE(out.state.groups.first().memberCount, 2); // kept from the list
        QCOMPARE(out.state.detail->group.name, QStringLiteral("Cats"));
        QVERIFY(!out.state.renaming);
        QVERIFY(!out.announce);
    }
};

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestGroupsState)
#include "tst_groups_state.moc"
