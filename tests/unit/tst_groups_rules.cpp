/*
 * Checks the rules behind a panel of groups: which groups are shown and selected, how groups and
 * members are ordered and dragged, what leaving means, how JSON answers are merged into the list,
 * and the texts on screen. The rules take plain values and return their results, so the tests call
 * them directly, without a window or a server. Small builders make the members, summaries and JSON
 * values, and the _data slots feed rows to the slots they are named after. The slots share no
 * state and can run alone or in a different order.
 */
#include "ui/groups/groupsrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace nookling::ui;
using namespace nookling::ui::groups;

// addColumn stores values in a QVariant, and these types need a declaration for that. The macro
// has to stand outside any namespace, so it comes before the anonymous one and spells the names
// out in full.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QStringList>)
Q_DECLARE_METATYPE(nookling::ui::groups::DropPosition)
Q_DECLARE_METATYPE(nookling::ui::groups::ToggleOutcome::Notice)
Q_DECLARE_METATYPE(nookling::ui::groups::LeaveKind)

namespace {

// The parameters put joinedAt before role, while GroupMember takes the role first. Both are
// strings, so a swap would compile unnoticed. The display name is the id in upper case, "me"
// giving "ME".
GroupMember member(const QString &id, const QString &joinedAt, const QString &role = kRoleMember) {
    return GroupMember{id, id.toUpper(), role, joinedAt};
}

// The summary is built through fromJson, as for a real answer. The result is dereferenced
// unchecked, so the object must be one that fromJson accepts.
GroupSummary summary(const QString &id, int count = 2, const QString &role = kRoleMember) {
    return *GroupSummary::fromJson(
        QJsonObject{{QStringLiteral("id"), id},
                    {QStringLiteral("name"), id + QStringLiteral("-name")},
                    {QStringLiteral("member_count"), count},
                    {QStringLiteral("my_role"), role}});
}

QStringList userIds(const QList<GroupMember> &members) {
    QStringList out;
    for (const GroupMember &m : members)
        out << m.userId;
    return out;
}

// The text is wrapped in brackets and the first element taken back out, so an object, an array or
// a bare value can be passed alike. Malformed text gives an undefined value, not an error.
QJsonValue json(const char *text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

} // namespace

// In several tests the slot has the same name as the function it checks. Inside the class the slot
// hides that function, so the calls need the groups:: prefix.
class TestGroupsRules : public QObject {
    Q_OBJECT
private slots:
    // A stored choice is filtered against the groups that exist. The first four groups are used
    // only when nothing of it is left.
    void shownAfterLoad_data() {
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("expected");
        const QStringList six{"a", "b", "c", "d", "e", "f"};
        QTest::newRow("nothing stored: first four")
            << QStringList{} << six << QStringList{"a", "b", "c", "d"};
        // Two stored groups stay two: the list is not filled up to four, and e stays ahead of b
        // although the answer has them the other way round.
        QTest::newRow("stored kept in stored order")
            << QStringList{"e", "b"} << six << QStringList{"e", "b"};
        QTest::newRow("gone ones dropped") << QStringList{"x", "c", "y"} << six << QStringList{"c"};
        QTest::newRow("all gone: first four again")
            << QStringList{"x", "y"} << six << QStringList{"a", "b", "c", "d"};
        QTest::newRow("fewer than four groups")
            << QStringList{} << QStringList{"a", "b"} << QStringList{"a", "b"};
        QTest::newRow("no groups") << QStringList{"a"} << QStringList{} << QStringList{};
    }
    void shownAfterLoad() {
        QFETCH(QStringList, shown);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, expected);
        QCOMPARE(groups::shownAfterLoad(shown, ids), expected);
    }

    // The choice falls through three steps: the preferred group if it is in the list, then the
    // current one, then the first. An empty list gives no selection, even when both candidates are
    // set.
    void selectionAfterLoad_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<std::optional<QString>>("preferred");
        QTest::addColumn<std::optional<QString>>("current");
        QTest::addColumn<std::optional<QString>>("expected");
        const QStringList ids{"a", "b", "c"};
        const std::optional<QString> none;
        QTest::newRow("preferred wins")
            << ids << std::optional<QString>("c") << std::optional<QString>("b")
            << std::optional<QString>("c");
        QTest::newRow("preferred missing: current")
            << ids << std::optional<QString>("x") << std::optional<QString>("b")
            << std::optional<QString>("b");
        QTest::newRow("current gone: first")
            << ids << none << std::optional<QString>("x") << std::optional<QString>("a");
        QTest::newRow("empty list: none")
            << QStringList{} << std::optional<QString>("a") << std::optional<QString>("a") << none;
    }
    void selectionAfterLoad() {
        QFETCH(QStringList, ids);
        QFETCH(std::optional<QString>, preferred);
        QFETCH(std::optional<QString>, current);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(groups::selectionAfterLoad(ids, preferred, current), expected);
    }

    // The result names each present member once: stored ids first, in stored order, then the
    // members that the stored list lacks, in the order of the answer.
    void cleanedMemberOrder_data() {
        QTest::addColumn<std::optional<QStringList>>("stored");
        QTest::addColumn<QStringList>("expected");
        // Members in the answer's order: u1, u3, u4 (u2 has left, u4 is new).
        QTest::newRow("leaver dropped, newcomer at the end")
            << std::optional<QStringList>(QStringList{"u3", "u2", "u1"})
            << QStringList{"u3", "u1", "u4"};
        QTest::newRow("nothing stored: answer order")
            << std::optional<QStringList>() << QStringList{"u1", "u3", "u4"};
        // The second u4 is skipped, so the first place counts, and the missing u3 is added at the
        // end.
        QTest::newRow("duplicates collapse")
            << std::optional<QStringList>(QStringList{"u4", "u4", "u1"})
            << QStringList{"u4", "u1", "u3"};
    }
    void cleanedMemberOrder() {
        QFETCH(std::optional<QStringList>, stored);
        QFETCH(QStringList, expected);
        const QList<GroupMember> members{member("u1", "2024-01-01"), member("u3", "2024-01-03"),
                                         member("u4", "2024-01-04")};
        QCOMPARE(groups::cleanedMemberOrder(stored, members), expected);
    }

    // No order and an empty order are different inputs. Without one, the members stay as the
    // server sent them: m, a, z, b. An empty list is an order that names nobody, so all four count
    // as unlisted and are sorted by joined_at: a, z, m, b.
    void orderedMembers_data() {
        QTest::addColumn<std::optional<QStringList>>("order");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no order: server order")
            << std::optional<QStringList>() << QStringList{"m", "a", "z", "b"};
        // b and m lead as listed, although b joined last. The rest follow by date, a on the first
        // and z on the second.
        QTest::newRow("listed first, then unlisted by joined_at")
            << std::optional<QStringList>(QStringList{"b", "m"}) << QStringList{"b", "m", "a", "z"};
        QTest::newRow("full order") << std::optional<QStringList>(QStringList{"z", "b", "a", "m"})
                                    << QStringList{"z", "b", "a", "m"};
        QTest::newRow("empty order: all by joined_at")
            << std::optional<QStringList>(QStringList{}) << QStringList{"a", "z", "m", "b"};
    }
    void orderedMembers() {
        QFETCH(std::optional<QStringList>, order);
        QFETCH(QStringList, expected);
        // joined_at compared as text: "2024-01-02T09" < "2024-01-02T10" < "2024-01-03".
        const QList<GroupMember> members{member("m", "2024-01-03"), member("a", "2024-01-01"),
                                         member("z", "2024-01-02T09:00:00Z"),
                                         member("b", "2024-01-04")};
        QCOMPARE(userIds(groups::orderedMembers(members, order)), expected);
    }

    // Shown groups come first in their shown order, and the others keep their place from the list.
    // The id "gone" matches no group and is skipped without leaving a hole.
    void orderedGroupsPutsShownFirst() {
        const QList<GroupSummary> list{summary("a"), summary("b"), summary("c"), summary("d")};
        QCOMPARE(groupIds(orderedGroups(list, {"c", "a", "gone"})),
                 (QStringList{"c", "a", "b", "d"}));
        QCOMPARE(groupIds(orderedGroups(list, {})), (QStringList{"a", "b", "c", "d"}));
    }

    // Four groups may be shown. Adding a fifth leaves the list as it was and reports ShownLimit, a
    // successful addition reports Clear, and turning a group off reports Keep.
    void toggleShown_data() {
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<ToggleOutcome::Notice>("notice");
        using N = ToggleOutcome::Notice;
        QTest::newRow("shown group turned off")
            << QStringList{"a", "b", "c", "d"} << "b" << QStringList{"a", "c", "d"} << N::Keep;
        QTest::newRow("fifth refused") << QStringList{"a", "b", "c", "d"} << "e"
                                       << QStringList{"a", "b", "c", "d"} << N::ShownLimit;
        QTest::newRow("added at the end")
            << QStringList{"c", "a"} << "b" << QStringList{"c", "a", "b"} << N::Clear;
        // The boundary case: with three shown there is still room for one, so the limit refuses
        // the fifth group and not the fourth.
        QTest::newRow("fourth allowed")
            << QStringList{"a", "b", "c"} << "d" << QStringList{"a", "b", "c", "d"} << N::Clear;
    }
    void toggleShown() {
        QFETCH(QStringList, shown);
        QFETCH(QString, group);
        QFETCH(QStringList, expected);
        QFETCH(ToggleOutcome::Notice, notice);
        const ToggleOutcome out = groups::toggleShown(shown, group);
        QCOMPARE(out.shown, expected);
        QCOMPARE(out.notice, notice);
    }

    // The source is taken out first and then put beside the target. For a after c, the list
    // without a is b, c, d, and inserting behind c gives b, c, a, d.
    void movedGroup_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<DropPosition>("position");
        QTest::addColumn<QStringList>("expected");
        // Shown: a, b, c, d.
        QTest::newRow("down, after")
            << "a"
            << "c" << DropPosition::After << QStringList{"b", "c", "a", "d"};
        QTest::newRow("down, before")
            << "a"
            << "c" << DropPosition::Before << QStringList{"b", "a", "c", "d"};
        QTest::newRow("up, before")
            << "d"
            << "b" << DropPosition::Before << QStringList{"a", "d", "b", "c"};
        QTest::newRow("up, after") << "d"
                                   << "a" << DropPosition::After << QStringList{"a", "d", "b", "c"};
        QTest::newRow("onto the last, after")
            << "b"
            << "d" << DropPosition::After << QStringList{"a", "c", "d", "b"};
        QTest::newRow("same group")
            << "b"
            << "b" << DropPosition::After << QStringList{"a", "b", "c", "d"};
        // Both ends must be shown groups. If either one is missing, the order comes back
        // unchanged.
        QTest::newRow("target hidden")
            << "a"
            << "x" << DropPosition::Before << QStringList{"a", "b", "c", "d"};
        QTest::newRow("source hidden")
            << "x"
            << "a" << DropPosition::Before << QStringList{"a", "b", "c", "d"};
    }
    void movedGroup() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(DropPosition, position);
        QFETCH(QStringList, expected);
        QCOMPARE(groups::movedGroup({"a", "b", "c", "d"}, source, target, position), expected);
    }

    // There is no before or after here: the source is removed and inserted at the index the target
    // had. Moving a onto c, index 3, leaves me, b, c and puts a at 3, behind c. Moving c onto a,
    // index 1, puts c at 1, in front of a. The direction of the drag therefore decides the side.
    void movedMember_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("expected");
        // Ordered: me, a, b, c.
        QTest::newRow("down onto the next swaps") << "a"
                                                  << "b" << QStringList{"me", "b", "a", "c"};
        QTest::newRow("down two lands behind") << "a"
                                               << "c" << QStringList{"me", "b", "c", "a"};
        QTest::newRow("up lands in front") << "c"
                                           << "a" << QStringList{"me", "c", "a", "b"};
        QTest::newRow("onto my own row") << "b"
                                         << "me" << QStringList{"b", "me", "a", "c"};
        QTest::newRow("missing target") << "a"
                                        << "x" << QStringList{"me", "a", "b", "c"};
        QTest::newRow("same member") << "a"
                                     << "a" << QStringList{"me", "a", "b", "c"};
    }
    void movedMember() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QStringList, expected);
        QCOMPARE(groups::movedMember({"me", "a", "b", "c"}, source, target), expected);
    }

    // The exact middle belongs to the lower half: 119.5 is still Before, 120 is already After. The
    // values are written as doubles because the column has that type.
    void dropPosition_data() {
        QTest::addColumn<double>("y");
        QTest::addColumn<DropPosition>("expected");
        // A row from 100 to 140: its middle is 120.
        QTest::newRow("top edge") << 100.0 << DropPosition::Before;
        QTest::newRow("just above the middle") << 119.5 << DropPosition::Before;
        QTest::newRow("the middle") << 120.0 << DropPosition::After;
        QTest::newRow("bottom") << 139.0 << DropPosition::After;
    }
    void dropPosition() {
        QFETCH(double, y);
        QFETCH(DropPosition, expected);
        QCOMPARE(dropPositionAt(y, 100, 40), expected);
    }

    // An owner with nobody else in the group deletes it; in the other cases the group lives on.
    // The confirm text needs the role as well as the kind, since an owner and a member who leave
    // read different warnings.
    void leaveDecision_data() {
        QTest::addColumn<QString>("myRole");
        QTest::addColumn<int>("others");
        QTest::addColumn<LeaveKind>("kind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("confirm");
        QTest::newRow("owner alone") << kRoleOwner << 0 << LeaveKind::Delete << "Delete"
                                     << "You are the only member. This group will be deleted."
                                     << "Delete group";
        QTest::newRow("owner with others")
            << kRoleOwner << 2 << LeaveKind::Leave << "Leave"
            << "Ownership will move to the next member who joined this group."
            << "Leave group";
        QTest::newRow("member") << kRoleMember << 1 << LeaveKind::Leave << "Leave"
                                << "You can rejoin later with a valid invite code."
                                << "Leave group";
    }
    void leaveDecision() {
        QFETCH(QString, myRole);
        QFETCH(int, others);
        QFETCH(LeaveKind, kind);
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(QString, confirm);
        GroupDetail detail;
        // This summary says two members and the role member. The owner who is alone still gets
        // Delete, so the decision rests on the member list added below and not on the summary.
        detail.group = summary("g");
        detail.members << member("me", "2024-01-01", myRole);
        // The others get the opposite role, so the group has one owner in each of the rows.
        for (int i = 0; i < others; ++i)
            detail.members << member(QStringLiteral("o%1").arg(i), "2024-02-01",
                                     myRole == kRoleOwner ? kRoleMember : kRoleOwner);
        QCOMPARE(leaveKind(detail, "me"), kind);
        QCOMPARE(leaveButtonText(kind), button);
        QCOMPARE(confirmText(kind, detail.isOwner("me")), text);
        QCOMPARE(confirmButtonText(kind), confirm);
        QCOMPARE(confirmTitle(kind, "Cats"), button + QStringLiteral(" \"Cats\"?"));
    }

    void listAfterCreateJoinLeave() {
        // b has a count of 0 and the owner role, which lets the rejoin below show that the count
        // is raised and the role kept.
        const QList<GroupSummary> list{summary("a", 3), summary("b", 0, kRoleOwner)};

        // The answer brings only id and name. withCreatedGroup puts the group first and fills in
        // the rest: one member, with the creator as owner.
        GroupSummary created = *GroupSummary::fromJson(json(R"({"id":"n","name":"New"})"));
        const QList<GroupSummary> afterCreate = withCreatedGroup(list, created);
        QCOMPARE(groupIds(afterCreate), (QStringList{"n", "a", "b"}));
        QCOMPARE(afterCreate.first().memberCount, 1);
        QCOMPARE(afterCreate.first().myRole, kRoleOwner);

        // Joining a known group keeps its place, with at least one member.
        const QList<GroupSummary> rejoined = withJoinedGroup(list, summary("b", 7));
        QCOMPARE(groupIds(rejoined), (QStringList{"a", "b"}));
        // The entry in the list wins over the joined summary: the 7 is ignored and the old 0 is
        // raised to 1. In the same way a keeps its 3 and not the 9.
        QCOMPARE(rejoined[1].memberCount, 1);
        QCOMPARE(rejoined[1].myRole, kRoleOwner);
        QCOMPARE(withJoinedGroup(list, summary("a", 9))[0].memberCount, 3);
        // An unknown group goes to the front with one member and the member role, although the
        // summary says three and owner.
        const QList<GroupSummary> joined = withJoinedGroup(list, summary("j", 3, kRoleOwner));
        QCOMPARE(groupIds(joined), (QStringList{"j", "a", "b"}));
        QCOMPARE(joined.first().memberCount, 1);
        QCOMPARE(joined.first().myRole, kRoleMember);

        // A new group is appended to the shown ones while fewer than four are there. With four,
        // the list stays as it is and nothing is pushed out.
        QCOMPARE(shownWithRoom({"a", "b", "c"}, "n"), (QStringList{"a", "b", "c", "n"}));
        QCOMPARE(shownWithRoom({"a", "b", "c", "d"}, "n"), (QStringList{"a", "b", "c", "d"}));

        // Leaving removes the group from the list and from the shown ids together, and the
        // selection moves to a group that remains. After the last group there is no selection.
        const LeaveOutcome left = afterLeave(list, {"b", "a"}, "a");
        QCOMPARE(groupIds(left.groups), QStringList{"b"});
        QCOMPARE(left.selected, std::optional<QString>("b"));
        QCOMPARE(left.shown, QStringList{"b"});
        const LeaveOutcome last = afterLeave({summary("a")}, {"a"}, "a");
        QVERIFY(last.groups.isEmpty());
        QVERIFY(!last.selected);
        QVERIFY(last.shown.isEmpty());
    }

    void renameMergeKeepsOtherFields() {
        const QList<GroupSummary> list{
            *GroupSummary::fromJson(
                json(R"({"id":"g","name":"Old","member_count":3,"my_role":"owner","x":1})")),
            summary("h")};
        // The answer is merged over the stored fields by key. name is replaced, y is added, and x,
        // the count and the role survive because the answer does not mention them.
        const QList<GroupSummary> out =
            withRenamedGroup(list, json(R"({"id":"g","name":"New","y":2})").toObject());
        QCOMPARE(out[0].name, QStringLiteral("New"));
        QCOMPARE(out[0].memberCount, 3);
        QCOMPARE(out[0].myRole, kRoleOwner);
        QCOMPARE(out[0].fields.value("x").toInt(), 1);
        QCOMPARE(out[0].fields.value("y").toInt(), 2);
        QCOMPARE(out[1], list[1]);
    }

    void detailCountsFollowTheMembers() {
        GroupDetail detail = *GroupDetail::fromJson(json(
            R"({"group":{"id":"g","name":"G"},
                "members":[{"user_id":"me","display_name":"Me","role":"owner","joined_at":"1"},
                           {"user_id":"o","display_name":"O","role":"member","joined_at":"2"}],
                "active_invite":{"code":"ABC123"}})"));
        QCOMPARE(detail.inviteCode, std::optional<QString>("ABC123"));
        const QList<GroupSummary> list{summary("g", 1, kRoleMember), summary("h", 4)};
        // The list says one member and the role member, but the detail holds two people with "me"
        // as owner. Both values are taken from the detail, and h is left alone.
        QList<GroupSummary> out = withDetailCounts(list, detail, "me");
        QCOMPARE(out[0].memberCount, 2);
        QCOMPARE(out[0].myRole, kRoleOwner);
        QCOMPARE(out[1], list[1]);
        // Not among the members: the role stays.
        out = withDetailCounts(list, detail, "stranger");
        QCOMPARE(out[0].memberCount, 2);
        QCOMPARE(out[0].myRole, kRoleMember);

        // A null invite and an empty member list are valid and give a detail without a code. A
        // missing group, below, gives no detail at all.
        const auto noInvite = GroupDetail::fromJson(
            json(R"({"group":{"id":"g","name":"G"},"members":[],"active_invite":null})"));
        QVERIFY(noInvite && !noInvite->inviteCode);
        QVERIFY(!GroupDetail::fromJson(json(R"({"members":[]})")));
    }

    void groupListParsing() {
        QVERIFY(!groupListFromJson(json(R"({"id":"a"})")));
        // Bad entries are skipped one by one without failing the whole list: the object without an
        // id, the number 3 and the empty id. b stays although it has no count or role.
        const auto list = groupListFromJson(
            json(R"([{"id":"a","name":"A","member_count":2,"my_role":"owner"},{"name":"no id"},
                     3,{"id":""},{"id":"b","name":"B"}])"));
        QVERIFY(list);
        QCOMPARE(groupIds(*list), (QStringList{"a", "b"}));
        QCOMPARE(list->first().memberCount, 2);
    }

    // toggledHidden appends the key "group:user" when it is missing and removes it when it is
    // there, so a second call for g and u undoes the first and leaves h:u in place.
    void hiddenToggle() {
        QStringList hidden{"g:x"};
        hidden = toggledHidden(hidden, "g", "u");
        QCOMPARE(hidden, (QStringList{"g:x", "g:u"}));
        // The key is per group: the same person in another group is separate.
        hidden = toggledHidden(hidden, "h", "u");
        QCOMPARE(hidden, (QStringList{"g:x", "g:u", "h:u"}));
        hidden = toggledHidden(hidden, "g", "u");
        QCOMPARE(hidden, (QStringList{"g:x", "h:u"}));
    }

    // The left edge is the window width minus 306, but at least 20. 1920 gives 1614, 326 gives
    // exactly 20, and 200 would give -106 and is raised to 20.
    void defaultPlace_data() {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("full HD") << 1920 << QPoint(1614, 20);
        QTest::newRow("just wide enough") << 326 << QPoint(20, 20);
        QTest::newRow("narrow") << 200 << QPoint(20, 20);
    }
    void defaultPlace() {
        QFETCH(int, windowWidth);
        QFETCH(QPoint, expected);
        QCOMPARE(defaultPanelPosition(windowWidth), expected);
    }

    // The functions are called while the rows are being built, so the columns already hold their
    // results and texts() only compares two strings.
    void texts_data() {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("toggle open")
            << listToggleText(true, QString("Cats"), 2) << "Hide group list";
        QTest::newRow("toggle closed")
            << listToggleText(false, QString("Cats"), 2) << "Current: Cats \u00b7 2/4 shown";
        QTest::newRow("toggle closed, no group")
            << listToggleText(false, std::nullopt, 0) << "Current: No group \u00b7 0/4 shown";
        // The name must come out as typed. If it were filled in by a first arg() and the count by
        // a second, the 3 would land on the %1 inside the name.
        QTest::newRow("name with a placeholder")
            << listToggleText(false, QString("%1 %2"), 3) << "Current: %1 %2 \u00b7 3/4 shown";
        QTest::newRow("members line") << membersLine(3, kRoleOwner) << "3/4 members \u00b7 owner";
        QTest::newRow("row tooltip")
            << shownRowTooltip(2) << "Shown #2. Drag visible groups to change desktop row order.";
        // While the list is loading, the count passed in is ignored.
        QTest::newRow("count loading") << groupCountText(true, 3) << "Loading";
        QTest::newRow("count") << groupCountText(false, 3) << "3";
        QTest::newRow("no email") << accountLabel({}) << "Unknown account";
        QTest::newRow("email") << accountLabel("a@b.c") << "a@b.c";
        QTest::newRow("short id") << shortUserId("0123456789abcdef") << "01234567";
        QTest::newRow("code upper-cased") << typedInviteCode("ab3-cd") << "AB3-CD";
        QTest::newRow("my row") << memberRowText(member("me", "1"), true) << "ME (You)";
        QTest::newRow("other row") << memberRowText(member("o", "1"), false) << "O";
    }
    void texts() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }
};

// As main() comes from this macro, the file builds into a test program of its own.
QTEST_GUILESS_MAIN(TestGroupsRules)
#include "tst_groups_rules.moc"
