// The friend rows' rules: answer handling, updates, row layout, flags, menus.
#include "ui/friends/friendrules.h"

#include <QJsonArray>
#include <QtTest>

using namespace nookling::ui;
using namespace nookling::ui::friends;

namespace {

// The names are built from the ids, "Group A" and "Name u", and the tooltip checks rely on that.
// Status and avatar start as null, so a test that needs them sets them afterwards.
FriendRecord member(const QString &group, const QString &user, const QString &joined,
                    const QString &presence = QStringLiteral("online")) {
    return FriendRecord{{"group_id", group},
                        {"group_name", "Group " + group},
                        {"user_id", user},
                        {"display_name", "Name " + user},
                        {"joined_at", joined},
                        {"presence", presence},
                        {"status", QJsonValue::Null},
                        {"avatar", QJsonValue::Null}};
}

// "A:u1" for each member of a group, joined in the order given.
QList<FriendRecord> group(const QString &id, int count, int firstJoin = 0) {
    // The date pattern has room for one day digit, so firstJoin + count must not go above 9. A
    // tenth member would get "2024-01-010", which sorts as text ahead of "2024-01-02" and breaks
    // the joining order.
    QList<FriendRecord> out;
    for (int i = 0; i < count; ++i)
        out << member(id, QStringLiteral("%1u%2").arg(id).arg(i + 1),
                      QStringLiteral("2024-01-0%1T00:00:00Z").arg(firstJoin + i + 1));
    return out;
}

// Each row as "group@left,top:user,user".
QStringList describe(const QList<RowRecord> &rows) {
    // One text per row lets a single comparison cover the number, order, place and drawn members
    // of the rows. Group name and width are left out; rowLabelAndWidth checks those.
    QStringList out;
    for (const RowRecord &r : rows) {
        QStringList users;
        for (const FriendRecord &m : r.members)
            users << m.value("user_id").toString();
        out << QStringLiteral("%1@%2,%3:%4")
                   .arg(r.groupId)
                   .arg(r.position.x())
                   .arg(r.position.y())
                   .arg(users.join(','));
    }
    return out;
}

// A complete set of layer flags in which only the hat varies. The merge tests change that flag and
// expect the others as they stand here.
QJsonObject fullVisibility(bool hat) {
    return QJsonObject{{"pet", false},   {"body", true},      {"pants", true}, {"shirt", true},
                       {"shoes", true},  {"hair", true},      {"hat", hat},    {"accessory", false},
                       {"weapon", true}, {"expression", true}};
}

} // namespace

// Qt Test runs the private slots in declaration order, and repeats a slot for each row of the one
// with the same name plus _data. The class has no fields, so no test depends on what another left
// behind. A column must be fetched with the type it was added with.
class TestFriendRules : public QObject {
    Q_OBJECT

private slots:
    // Before clamping, a row starts at cat x + 116 and cat y - 2, rows are 144 px apart and a
    // member takes 76 px, so a cat at (100, 100) gives 216,98 and then 216,242. Without room on
    // the right, the left edge is cat x - 20 - the widest row. Hidden entries are written
    // "group:user".
    void layout_data() {
        QTest::addColumn<QList<FriendRecord>>("members");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<MemberOrders>("orders");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QPointF>("cat");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<QStringList>("rows");

        const QSize screen(1920, 1080);
        const QList<FriendRecord> ab = group("A", 2) + group("B", 1);
        // A row draws from 30 px above its top (the label) to 110 px below it
        // (the names): rows 144 apart leave 4 px between one and the next.
        QTest::newRow("right of the cat, 2 px above it, a row apart")
            << ab << QStringList{"A", "B"} << MemberOrders{} << QStringList{} << QPointF(100, 100)
            << screen << QStringList{"A@216,98:Au1,Au2", "B@216,242:Bu1"};
        // 1800 + 116 + 152 does not fit: the rows end 20 px left of the cat.
        QTest::newRow("near the right edge: left of the cat")
            << ab << QStringList{"A", "B"} << MemberOrders{} << QStringList{} << QPointF(1800, 100)
            << screen << QStringList{"A@1628,98:Au1,Au2", "B@1628,242:Bu1"};
        // X + 116 + widest equal to the width does not count as fitting.
        QTest::newRow("exactly the width: left")
            << group("A", 1) << QStringList{"A"} << MemberOrders{} << QStringList{}
            << QPointF(1728, 300) << screen << QStringList{"A@1632,298:Au1"};
        // 1727 + 116 + 76 = 1919 is below 1920, so the row stays on the right at 1727 + 116 =
        // 1843. With the row above, this fixes the comparison as a strict one.
        QTest::newRow("one px to spare: right")
            << group("A", 1) << QStringList{"A"} << MemberOrders{} << QStringList{}
            << QPointF(1727, 300) << screen << QStringList{"A@1843,298:Au1"};
        // B's members are all hidden: its slot stays, C is two steps below A.
        QTest::newRow("empty slot keeps its place")
            << group("A", 1) + group("B", 2) + group("C", 1) << QStringList{"A", "B", "C"}
            << MemberOrders{} << QStringList{"B:Bu1", "B:Bu2"} << QPointF(100, 100) << screen
            << QStringList{"A@216,98:Au1", "C@216,386:Cu1"};
        // Three members with one hidden still reserve 228 px: 1600 + 116 + 228 does
        // not fit, although the two drawn ones would.
        QTest::newRow("hidden members still widen")
            << group("A", 3) << QStringList{"A"} << MemberOrders{} << QStringList{"A:Au2"}
            << QPointF(1600, 100) << screen << QStringList{"A@1352,98:Au1,Au3"};
        // Only four rows; the fifth group neither draws nor widens.
        QTest::newRow("five shown groups: four rows")
            << group("A", 1) + group("B", 1) + group("C", 1) + group("D", 1) + group("E", 9)
            << QStringList{"A", "B", "C", "D", "E"} << MemberOrders{} << QStringList{}
            << QPointF(100, 100) << screen
            << QStringList{"A@216,98:Au1", "B@216,242:Bu1", "C@216,386:Cu1", "D@216,530:Du1"};
        // Unclamped, the place is -200 + 116 = -84 and -50 - 2 = -52. The lower bounds raise it to
        // 12 and 32, and 32 leaves room for the label 30 px higher.
        QTest::newRow("lower clamps")
            << group("A", 1) << QStringList{"A"} << MemberOrders{} << QStringList{}
            << QPointF(-200, -50) << screen << QStringList{"A@12,32:Au1"};
        // Clamped one by one, both rows would sit 4 px apart, on one another:
        // the block is lifted until the lower row's names are on screen.
        QTest::newRow("upper clamps lift the rows as one")
            << group("A", 1) + group("B", 1) << QStringList{"A", "B"} << MemberOrders{}
            << QStringList{} << QPointF(1000, 1000) << QSize(1200, 1100)
            << QStringList{"A@1116,846:Au1", "B@1116,990:Bu1"};
        // The cat at the bottom edge: two rows would both land on 1080 - 98.
        QTest::newRow("cat at the bottom: both rows on screen")
            << ab << QStringList{"A", "B"} << MemberOrders{} << QStringList{} << QPointF(100, 984)
            << screen << QStringList{"A@216,826:Au1,Au2", "B@216,970:Bu1"};
        // 1824 + 116 + 76 does not fit, so the left edge is 1824 - 20 - 76 = 1728. The fourth row
        // would start at 982 + 3 * 144 = 1414, which is 444 below the limit of 970. The whole
        // block moves up by 444, and the first row lands on 538.
        QTest::newRow("cat at the bottom, four rows")
            << group("A", 1) + group("B", 1) + group("C", 1) + group("D", 1)
            << QStringList{"A", "B", "C", "D"} << MemberOrders{} << QStringList{}
            << QPointF(1824, 984) << screen
            << QStringList{"A@1728,538:Au1", "B@1728,682:Bu1", "C@1728,826:Cu1", "D@1728,970:Du1"};
        // Only drawn rows count: an empty last slot does not lift the others.
        QTest::newRow("cat at the bottom, last slot empty")
            << ab << QStringList{"A", "B"} << MemberOrders{} << QStringList{"B:Bu1"}
            << QPointF(100, 984) << screen << QStringList{"A@216,970:Au1,Au2"};
        // 1080 - 110 is the lowest top that keeps a lone row's names on screen.
        QTest::newRow("one row at the bottom keeps its names on screen")
            << group("A", 1) << QStringList{"A"} << MemberOrders{} << QStringList{}
            << QPointF(100, 1060) << screen << QStringList{"A@216,970:Au1"};
        // A window narrower than the widest row: its right end stays inside.
        QTest::newRow("narrow window: the widest row ends inside")
            << group("A", 4) << QStringList{"A"} << MemberOrders{} << QStringList{}
            << QPointF(100, 100) << QSize(300, 1080) << QStringList{"A@0,98:Au1,Au2,Au3,Au4"};
        // The upper bound is applied last, so it wins in a tiny window.
        QTest::newRow("tiny window: upper bounds win")
            << group("A", 1) << QStringList{"A"} << MemberOrders{} << QStringList{} << QPointF(0, 0)
            << QSize(50, 60) << QStringList{"A@-22,-50:Au1"};
        // Listed members first in the listed order, the rest by joining time.
        QTest::newRow("member order, unlisted after")
            << group("A", 4) << QStringList{"A"} << MemberOrders{{"A", {"Au3", "Au1", "zz"}}}
            << QStringList{} << QPointF(100, 100) << screen
            << QStringList{"A@216,98:Au3,Au1,Au2,Au4"};
        // group() returns members in joining order, so two are swapped to give Au3, Au2, Au1;
        // otherwise the row would pass without any sorting. The stored order belongs to B and must
        // not affect A.
        QList<FriendRecord> shuffled = group("A", 3);
        std::swap(shuffled[0], shuffled[2]);
        QTest::newRow("no order: by joining time")
            << shuffled << QStringList{"A"} << MemberOrders{{"B", {"Au3"}}} << QStringList{}
            << QPointF(100, 100) << screen << QStringList{"A@216,98:Au1,Au2,Au3"};
        QTest::newRow("no shown groups") << ab << QStringList{} << MemberOrders{} << QStringList{}
                                         << QPointF(100, 100) << screen << QStringList{};
    }

    // The two small windows show the upper bound for the left edge, which is width - widest + 4.
    // Four members in 300 px give 300 - 304 + 4 = 0, and one member in 50 px gives 50 - 76 + 4 =
    // -22, although the lower bound alone would give 12.
    void layout() {
        QFETCH(QList<FriendRecord>, members);
        QFETCH(QStringList, visible);
        QFETCH(MemberOrders, orders);
        QFETCH(QStringList, hidden);
        QFETCH(QPointF, cat);
        QFETCH(QSize, viewport);
        QFETCH(QStringList, rows);
        QCOMPARE(describe(layoutRows(members, visible, orders, hidden, cat, viewport)), rows);
    }

    void rowLabelAndWidth() {
        QList<FriendRecord> one = group("A", 1);
        // A record without a group name still needs a label, so the row falls back to the plain
        // word "Group".
        one[0].remove("group_name");
        const QList<RowRecord> rows =
            layoutRows(one, {"A"}, {}, {}, QPointF(100, 100), QSize(1920, 1080));
        // QCOMPARE leaves the slot when it fails, so an empty list is not indexed below.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].groupName, QStringLiteral("Group"));
        QCOMPARE(rows[0].width(), 76);
        QCOMPARE(layoutRows(group("A", 3), {"A"}, {}, {}, QPointF(100, 100), QSize(1920, 1080))[0]
                     .width(),
                 228);
    }

    // membersFromResponse keeps the records of the shown groups and skips entries that are not
    // objects, here X and the 3. An answer of the wrong shape gives no value, which is different
    // from an empty list.
    void answer() {
        QJsonArray list;
        list << member("B", "b1", "2024-02") << member("X", "x1", "2024-01")
             << member("A", "a2", "2024-03") << member("A", "a1", "2024-01") << QJsonValue(3);
        const auto kept = membersFromResponse(QJsonObject{{"members", list}}, {"A", "B"}, {});
        QVERIFY(kept);
        QStringList keys;
        for (const FriendRecord &m : *kept)
            keys << recordKey(m);
        // Records are grouped first and sorted by joining time inside the group. Sorting by time
        // alone would give a1, b1, a2, because b1 joined between the two members of A.
        QCOMPARE(keys, (QStringList{"A:a1", "A:a2", "B:b1"}));
        QVERIFY(!membersFromResponse(QJsonObject{{"members", 1}}, {"A"}, {}));
        QVERIFY(!membersFromResponse(QJsonArray{}, {"A"}, {}));
    }

    // mergeAvatar lays a received update over the avatar in the record. Expression and layer flags
    // can change, while item ids stay with the record, or come from a default set when it has no
    // avatar.
    void mergeRule_data() {
        QTest::addColumn<QJsonValue>("recordAvatar");
        QTest::addColumn<QJsonObject>("received");
        QTest::addColumn<QJsonObject>("expected");

        const QJsonObject own{{"slot_index", 0},
                              {"body_id", "tabby"},
                              {"hair_id", "bob"},
                              {"weapon_id", "axe"},
                              {"expression", "smile"},
                              {"hat_id", "cap"},
                              {"layer_visibility", fullVisibility(true)}};
        // The copy keeps hair_id at bob and body_id at tabby, against mohawk and other in the
        // update. The hat flag goes to false as asked, but body and expression stay true although
        // the update sends false for both.
        QJsonObject expectedA = own;
        expectedA["expression"] = "angry";
        QJsonObject layersA = fullVisibility(false);
        expectedA["layer_visibility"] = layersA;
        // Item ids never come from the update; body and expression stay drawn.
        QTest::newRow("items stay, flags overlay, body forced")
            << QJsonValue(own)
            << QJsonObject{{"slot_index", 0},
                           {"hair_id", "mohawk"},
                           {"body_id", "other"},
                           {"expression", "angry"},
                           {"layer_visibility",
                            QJsonObject{{"hat", false}, {"body", false}, {"expression", false}}}}
            << expectedA;
        QTest::newRow("no expression keeps the old one")
            << QJsonValue(own) << QJsonObject{{"slot_index", 0}} << own;
        // The mohawk in the update is ignored here too, so hair_id is "default". The expression is
        // neutral because the update brings none, the hat flag is true as sent, and the false for
        // the body is overruled.
        const QJsonObject expectedDefault{{"slot_index", 0},
                                          {"body_id", "default"},
                                          {"hair_id", "default"},
                                          {"shirt_id", "default"},
                                          {"pants_id", "default"},
                                          {"shoes_id", "default"},
                                          {"weapon_id", "default"},
                                          {"hat_id", QJsonValue::Null},
                                          {"accessory_id", QJsonValue::Null},
                                          {"pet_id", QJsonValue::Null},
                                          {"expression", "neutral"},
                                          {"layer_visibility", fullVisibility(true)}};
        QTest::newRow("no avatar: the default record")
            << QJsonValue(QJsonValue::Null)
            << QJsonObject{{"slot_index", 0},
                           {"hair_id", "mohawk"},
                           {"layer_visibility", QJsonObject{{"hat", true}, {"body", false}}}}
            << expectedDefault;
    }

    // Whole objects are compared, so a stray extra key in the result fails the test just as a
    // missing one does.
    void mergeRule() {
        QFETCH(QJsonValue, recordAvatar);
        QFETCH(QJsonObject, received);
        QFETCH(QJsonObject, expected);
        QCOMPARE(mergeAvatar(recordAvatar, received), expected);
    }

    // The same user belongs to A and B. presenceB stays online in all the rows, because an event
    // for A must not reach the membership in B.
    void presenceChange_data() {
        QTest::addColumn<QJsonValue>("detail");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("presenceA");
        QTest::addColumn<QString>("presenceB");
        QTest::addColumn<QJsonValue>("statusA");

        const QJsonObject status{{"message", "hi"}, {"motion", "working"}, {"is_afk", false}};
        // The stored status takes over the updated_at of the user object, "T2", which the sent
        // status lacks. The row wraps it as QJsonValue because a streamed value must match the
        // type of its column.
        QJsonObject stamped = status;
        stamped["updated_at"] = "T2";
        auto event = [](const QString &groupId, const QString &user, const QString &state,
                        const QJsonValue &st) {
            QJsonObject u{{"user_id", user}, {"state", state}, {"updated_at", "T2"}};
            if (!st.isUndefined())
                u["status"] = st;
            return QJsonValue(QJsonObject{{"group_id", groupId}, {"user", u}});
        };
        // Must equal the status that presenceChange() puts into the first record, since the rows
        // that expect no new status compare against it.
        const QJsonValue old = QJsonObject{{"message", "old"}};
        // Only the membership of the event's group changes.
        QTest::newRow("afk with status") << event("A", "u", "afk", status) << true << "afk"
                                         << "online" << QJsonValue(stamped);
        // The presence changes, but the old status stays as it was, without a new updated_at.
        QTest::newRow("without status keeps it")
            << event("A", "u", "offline", QJsonValue::Undefined) << true << "offline"
            << "online" << old;
        // An unknown state drops the event as a whole, so even the valid status sent with it is
        // not stored.
        QTest::newRow("unknown state") << event("A", "u", "busy", status) << false << "online"
                                       << "online" << old;
        QTest::newRow("stranger") << event("A", "zz", "afk", status) << false << "online"
                                  << "online" << old;
        QTest::newRow("no detail") << QJsonValue() << false << "online"
                                   << "online" << old;
    }

    void presenceChange() {
        QFETCH(QJsonValue, detail);
        QFETCH(bool, changed);
        QList<FriendRecord> members{member("A", "u", "1"), member("B", "u", "1")};
        members[0]["status"] = QJsonObject{{"message", "old"}};
        QCOMPARE(applyPresenceChange(members, detail), changed);
        QTEST(members[0].value("presence").toString(), "presenceA");
        QTEST(members[1].value("presence").toString(), "presenceB");
        QTEST(members[0].value("status"), "statusA");
    }

    // newcomerKey returns a key when the group is shown, the state is online or afk, and the list
    // has no record of that user in that group. One failed condition is enough for no key.
    void newcomer_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("key"); // empty: not a newcomer
        QTest::newRow("joined a shown group") << "A"
                                              << "new"
                                              << "online" << friendKey("A", "new");
        QTest::newRow("away newcomer") << "A"
                                       << "new"
                                       << "afk" << friendKey("A", "new");
        QTest::newRow("known member") << "A"
                                      << "u"
                                      << "online"
                                      << "";
        // Group and user are looked up together: u is known in A, yet an event for B still yields
        // a key.
        QTest::newRow("known elsewhere, new here") << "B"
                                                   << "u"
                                                   << "online" << friendKey("B", "u");
        QTest::newRow("group not shown") << "C"
                                         << "new"
                                         << "online"
                                         << "";
        QTest::newRow("offline") << "A"
                                 << "new"
                                 << "offline"
                                 << "";
        QTest::newRow("unknown state") << "A"
                                       << "new"
                                       << "busy"
                                       << "";
    }
    void newcomer() {
        QFETCH(QString, group);
        QFETCH(QString, user);
        QFETCH(QString, state);
        QFETCH(QString, key);
        const QList<FriendRecord> members{member("A", "u", "1")};
        const QJsonObject detail{{"group_id", group},
                                 {"user", QJsonObject{{"user_id", user}, {"state", state}}}};
        // A and B are the shown groups. value_or turns a missing key into the empty string that
        // the column uses for no newcomer.
        QCOMPARE(newcomerKey(members, {"A", "B"}, detail).value_or(QString()), key);
    }

    // A socket avatar update survives a reload of the members.
    void avatarOverrideSurvivesReload() {
        // applyAvatarChange writes to two places: the record, for now, and the overrides, so that
        // the change can be laid over the members when they are loaded again.
        QList<FriendRecord> members{member("A", "u", "1")};
        QHash<QString, QJsonObject> overrides;
        const QJsonObject update{{"slot_index", 0},
                                 {"expression", "cry"},
                                 {"layer_visibility", QJsonObject{{"hat", true}}}};
        // An update for slot 1 is refused. It must leave no override behind, or the next reload
        // would apply it after all.
        QVERIFY(!applyAvatarChange(members, overrides,
                                   QJsonObject{{"group_id", "A"},
                                               {"user_id", "u"},
                                               {"avatar", QJsonObject{{"slot_index", 1}}}}));
        QVERIFY(overrides.isEmpty());
        QVERIFY(applyAvatarChange(
            members, overrides,
            QJsonObject{{"group_id", "A"}, {"user_id", "u"}, {"avatar", update}}));
        QCOMPARE(members[0]["avatar"].toObject()["expression"].toString(), QStringLiteral("cry"));

        // The reloaded record says neutral and hat off. Both contradict the update, so the checks
        // below can tell which side won.
        FriendRecord fresh = member("A", "u", "1");
        fresh["avatar"] = QJsonObject{{"slot_index", 0},
                                      {"body_id", "tabby"},
                                      {"expression", "neutral"},
                                      {"layer_visibility", fullVisibility(false)}};
        const auto reloaded =
            membersFromResponse(QJsonObject{{"members", QJsonArray{fresh}}}, {"A"}, overrides);
        QVERIFY(reloaded);
        const QJsonObject avatar = (*reloaded)[0]["avatar"].toObject();
        // Expression and hat come from the override, but the body comes from the fresh record. An
        // override is laid over the new avatar and does not replace it as a whole.
        QCOMPARE(avatar["expression"].toString(), QStringLiteral("cry"));
        QCOMPARE(avatar["layer_visibility"].toObject()["hat"].toBool(), true);
        QCOMPARE(avatar["body_id"].toString(), QStringLiteral("tabby"));
    }

    // A row here is flat: the user id sits beside the avatar fields and no group is named. The
    // match is by user id alone, so one row can change several records.
    void avatarRow_data() {
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<int>("updated"); // records now holding the row
        const QJsonObject row{{"user_id", "u"}, {"slot_index", 0}, {"hair_id", "x"}};
        QJsonObject slot1 = row;
        slot1["slot_index"] = 1;
        QJsonObject stranger = row;
        stranger["user_id"] = "zz";
        QJsonObject numericId = row;
        numericId["user_id"] = 5;
        // One person in two shown groups: both memberships take it.
        QTest::newRow("update, two groups") << "UPDATE" << row << 2;
        QTest::newRow("insert") << "INSERT" << row << 2;
        // The row itself is usable, but a delete stores nothing and the call returns false.
        QTest::newRow("delete") << "DELETE" << row << 0;
        QTest::newRow("other slot") << "UPDATE" << slot1 << 0;
        QTest::newRow("stranger") << "UPDATE" << stranger << 0;
        QTest::newRow("id not text") << "UPDATE" << numericId << 0;
    }

    void avatarRow() {
        QFETCH(QString, eventType);
        QFETCH(QJsonObject, row);
        QFETCH(int, updated);
        QList<FriendRecord> members{member("A", "u", "1"), member("B", "u", "1"),
                                    member("B", "v", "1")};
        QCOMPARE(applyAvatarRow(members, eventType, row), updated > 0);
        // The row becomes the avatar without its user_id. Unlike in mergeRule, item ids are taken
        // over here and no default keys are added.
        const QJsonObject expected{{"slot_index", 0}, {"hair_id", "x"}};
        int holding = 0;
        // An untouched record has a null avatar, which toObject() turns into an empty object, so
        // it adds 0 to the count.
        for (const FriendRecord &m : members)
            holding += m["avatar"].toObject() == expected;
        QCOMPARE(holding, updated);
    }

    void channelName() {
        QCOMPARE(avatarChannelName({}), QString());
        // Four memberships, three people: b is in A and C but appears once in the name, while B is
        // a different id.
        const QList<FriendRecord> members{member("A", "b", "1"), member("B", "a", "1"),
                                          member("A", "B", "1"), member("C", "b", "1")};
        // Sorted by code unit: upper case first.
        QCOMPARE(avatarChannelName(members), QStringLiteral("friend-avatar-sync:B,a,b"));
    }

    // Being away has two sources. The presence "afk" puts the sprite to sleep and closes the chat,
    // while is_afk in the status leaves the chat open. A nudge is possible in both cases, but not
    // when the friend is offline.
    void flags_data() {
        QTest::addColumn<FriendRecord>("record");
        QTest::addColumn<bool>("nudged");
        QTest::addColumn<QString>("bubble");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("nudge");
        QTest::addColumn<QString>("tooltip");

        FriendRecord away = member("A", "u", "1", "afk");
        QTest::newRow("away") << away << false << "AFK"
                              << "sleep" << false << true << "Group A: Name u";
        // is_afk beats both message and motion: the bubble reads AFK instead of x, and the sprite
        // is idle although the motion says working.
        FriendRecord afkStatus = member("A", "u", "1");
        afkStatus["status"] =
            QJsonObject{{"message", "x"}, {"motion", "working"}, {"is_afk", true}};
        QTest::newRow("online, status afk") << afkStatus << false << "AFK"
                                            << "idle" << true << true << "Group A: Name u";
        FriendRecord working = member("A", "u", "1");
        working["status"] = QJsonObject{{"message", "  shipping  "}, {"motion", "working"}};
        QTest::newRow("working") << working << false << "shipping"
                                 << "working" << true << true << "Group A: Name u";
        // The message is trimmed first, so three spaces count as no message and the bubble shows
        // "Online" again.
        FriendRecord blank = member("A", "u", "1");
        blank["status"] = QJsonObject{{"message", "   "}};
        QTest::newRow("blank message") << blank << false << "Online"
                                       << "idle" << true << true << "Group A: Name u";
        QTest::newRow("no status") << member("A", "u", "1") << false << "Online"
                                   << "idle" << true << true << "Group A: Name u";
        // Offline wins over a leftover status: the working motion is ignored and the bubble is
        // empty.
        FriendRecord offline = member("A", "u", "1", "offline");
        offline["status"] = QJsonObject{{"motion", "working"}};
        QTest::newRow("offline") << offline << false << ""
                                 << "idle" << false << false << "Group A: Name u";
        // A nudge fills the bubble even for an offline friend. The motion and the two actions stay
        // as they were.
        QTest::newRow("offline, nudged") << offline << true << "야!"
                                         << "idle" << false << false << "Group A: Name u";
    }

    void flags() {
        QFETCH(FriendRecord, record);
        QFETCH(bool, nudged);
        const FriendFlags f = friendFlags(record);
        QTEST(bubbleText(record, nudged), "bubble");
        QTEST(spriteMotion(f.away, f.working), "motion");
        QTEST(canChat(record), "chat");
        QTEST(canNudge(record), "nudge");
        QTEST(friendTooltip(record), "tooltip");
        const QList<MenuItem> items = friendMenuItems(record);
        // The entries stand in the order chat, nudge, hide. The first two must agree with canChat
        // and canNudge, so that the menu does not offer an action the rules refuse.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].enabled, canChat(record));
        QCOMPARE(items[1].enabled, canNudge(record));
        QVERIFY(items[2].enabled); // Hide
    }

    // The lower bound is 8. The upper bound is the window size minus 190 across and minus 140
    // down, so 1920 x 1080 allows at most 1920 - 190 = 1730 and 1080 - 140 = 940.
    void menuClamp_data() {
        QTest::addColumn<QPoint>("requested");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("placed");
        QTest::newRow("room") << QPoint(300, 200) << QSize(1920, 1080) << QPoint(300, 200);
        QTest::newRow("near right and bottom")
            << QPoint(1800, 1000) << QSize(1920, 1080) << QPoint(1730, 940);
        QTest::newRow("near top left") << QPoint(2, -5) << QSize(1920, 1080) << QPoint(8, 8);
        // 100 - 190 = -90 and 100 - 140 = -40. The upper bound beats the lower one here, so the
        // result goes negative instead of stopping at 8.
        QTest::newRow("tiny window") << QPoint(50, 50) << QSize(100, 100) << QPoint(-90, -40);
    }

    void menuClamp() {
        QFETCH(QPoint, requested);
        QFETCH(QSize, window);
        QTEST(menuPosition(requested, window), "placed");
    }

    // The record's user_id goes out as to_user_id. A nudge wraps the same pair in a payload beside
    // the event name, and a group chat carries the group id alone.
    void eventDetails() {
        const FriendRecord m = member("G", "u", "1");
        QCOMPARE(directChatDetail(m), (QJsonObject{{"group_id", "G"}, {"to_user_id", "u"}}));
        QCOMPARE(nudgeEmitDetail(m),
                 (QJsonObject{{"eventName", "nudge:send"},
                              {"payload", QJsonObject{{"group_id", "G"}, {"to_user_id", "u"}}}}));
        QCOMPARE(groupChatDetail("G"), (QJsonObject{{"group_id", "G"}}));
    }
};

// Supplies a main() with QCoreApplication, so no display is needed. The .moc include below has to
// stay, because the Q_OBJECT class is defined in a .cpp file and its meta-object code comes from
// there.
QTEST_GUILESS_MAIN(TestFriendRules)
#include "tst_friendrules.moc"
