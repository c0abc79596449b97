/*
 * Checks the rules that place the avatar and the groups panel in a window, and those that turn
 * stored JSON text into friend lists. The placing and parsing rules are plain functions driven by
 * tables: Qt Test calls the function ending in _data first, then runs its partner once per row,
 * with QFETCH picking values by column name. The storage tests follow the whole path instead: text
 * in a file, FriendLists cleaning it on construction, setters writing back, and a fresh LocalStore
 * on the same path reading the outcome. Each of them builds its own store, so they share no lists.
 */
#include "core/localstore.h"
#include "ui/scene/friendlists.h"
#include "ui/scene/scenegeometry.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;

// Lets std::optional<QString> be a column type, so that a value missing from the store and one
// that is present but unreadable can be separate rows.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestSceneRules : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once, before the other tests. Test mode points QStandardPaths at separate
    // directories, so code that asks it for a storage place stays away from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void dragClamp_data() {
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QPointF>("expected");
        const QSizeF w(1920, 1080);
        // The result is pointer minus offset, with each axis held between 0 and the window's size
        // less 96, the avatar's side. In 1920 x 1080 the largest position is therefore (1824,
        // 984).
        QTest::newRow("inside") << QPointF(500, 400) << QPointF(10, 20) << w << QPointF(490, 380);
        QTest::newRow("past right")
            << QPointF(5000, 400) << QPointF(10, 20) << w << QPointF(1824, 380);
        QTest::newRow("past bottom")
            << QPointF(500, 5000) << QPointF(10, 20) << w << QPointF(490, 984);
        QTest::newRow("past left and top")
            << QPointF(5, 5) << QPointF(10, 20) << w << QPointF(0, 0);
        // 80 - 96 and 60 - 96 are negative, so the upper bound drops below the lower one; 0 has to
        // win.
        QTest::newRow("narrow window")
            << QPointF(50, 50) << QPointF(0, 0) << QSizeF(80, 60) << QPointF(0, 0);
        QTest::newRow("fractions kept")
            << QPointF(100.5, 200.25) << QPointF(0.5, 0) << w << QPointF(100, 200.25);
    }
    void dragClamp() {
        QFETCH(QPointF, pointer);
        QFETCH(QPointF, offset);
        QFETCH(QSizeF, window);
        QFETCH(QPointF, expected);
        QCOMPARE(clampAvatarDrag(pointer, offset, window), expected);
    }

    // After the window changed size: a cat that still fits stays; one pushed
    // out comes back inside the work area (a bottom taskbar of 40 px here).
    void keepInside_data() {
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QRectF>("workArea");
        QTest::addColumn<QPointF>("expected");
        const QSizeF small(1935, 1080);
        const QRectF above(15, 0, 1920, 1040);
        // 980 + 96 = 1076 is within the window's 1080, though past the work area's bottom at 1040.
        // The window alone decides whether the cat moves; the work area only decides where a
        // pushed-out cat lands.
        QTest::newRow("still fits, over the taskbar: stays")
            << QPointF(1000, 980) << small << above << QPointF(1000, 980);
        // The work area ends at x = 15 + 1920 = 1935 and y = 1040, which less 96 gives (1839,
        // 944). Leaving out its left offset of 15 would give 1824.
        QTest::newRow("pushed out at the bottom right: above the taskbar")
            << QPointF(2479, 1344) << small << above << QPointF(1839, 944);
        QTest::newRow("pushed out to the right only")
            << QPointF(2479, 500) << small << above << QPointF(1839, 500);
        QTest::newRow("no work area: the window")
            << QPointF(2479, 1344) << small << QRectF() << QPointF(1839, 984);
        // 50 x 50 cannot hold a cat of 96, so the window's bounds apply and y is 1080 - 96 = 984,
        // not 944.
        QTest::newRow("work area too small: the window")
            << QPointF(2479, 1344) << small << QRectF(0, 0, 50, 50) << QPointF(1839, 984);
    }
    void keepInside() {
        QFETCH(QPointF, pos);
        QFETCH(QSizeF, window);
        QFETCH(QRectF, workArea);
        QFETCH(QPointF, expected);
        QCOMPARE(keepAvatarInside(pos, window, workArea), expected);
    }

    void groupsPanelX_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("expected");
        // Nothing fits to the right here. The expected values agree with an editor 240 wide placed
        // 8 from the cat, then a gap of 40 and a panel of 286: 1700 - 8 - 240 = 1452, and 1452 -
        // 40 - 286 = 1126.
        QTest::newRow("cat at 1700 of 1920") << 1700.0 << 1920.0 << 1126.0;
        // To the right the cat's own 96 counts too: the editor starts at 100 + 96 + 8 = 204 and
        // the panel at 204 + 240 + 40 = 484.
        QTest::newRow("cat at 100 of 1920") << 100.0 << 1920.0 << 484.0;
        // Editor fits right (E = 1000), panel does not (1280 + 286 > 1500): left of the editor.
        QTest::newRow("editor right, panel left") << 896.0 << 1500.0 << 674.0;
        // 484 + 286 = 770, so a panel that ends exactly on the window's edge still fits.
        QTest::newRow("exact fit right") << 100.0 << 770.0 << 484.0;
        QTest::newRow("nothing fits") << 10.0 << 300.0 << 0.0;
    }
    void groupsPanelX() {
        QFETCH(double, x);
        QFETCH(double, width);
        QFETCH(double, expected);
        QCOMPARE(groupsPanelInitialX(x, width), expected);
    }

    void idSets_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("missing") << std::optional<QString>() << QStringList{};
        QTest::newRow("not json") << std::optional<QString>("[a,") << QStringList{};
        QTest::newRow("empty text") << std::optional<QString>("") << QStringList{};
        QTest::newRow("object") << std::optional<QString>("{\"a\":1}") << QStringList{};
        QTest::newRow("string") << std::optional<QString>("\"a\"") << QStringList{};
        QTest::newRow("null") << std::optional<QString>("null") << QStringList{};
        // Two arrays side by side are not one JSON document, so the whole text is refused and the
        // first array is not used.
        QTest::newRow("two values") << std::optional<QString>("[\"a\"],[\"b\"]") << QStringList{};
        // Inside a valid array entries are dropped one at a time: 3 is not a string, and the
        // second a is a repeat of one already kept.
        QTest::newRow("a, 3, b, a")
            << std::optional<QString>("[\"a\",3,\"b\",\"a\"]") << QStringList{"a", "b"};
        QTest::newRow("order kept")
            << std::optional<QString>(" [\"g2\",\"g1\",null] ") << QStringList{"g2", "g1"};
    }
    void idSets() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QStringList, expected);
        QCOMPARE(readStoredIdSet(stored), expected);
    }

    void memberOrders_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<MemberOrders>("expected");
        QTest::newRow("missing") << std::optional<QString>() << MemberOrders{};
        QTest::newRow("null") << std::optional<QString>("null") << MemberOrders{};
        QTest::newRow("array") << std::optional<QString>("[[\"u\"]]") << MemberOrders{};
        QTest::newRow("not json") << std::optional<QString>("{") << MemberOrders{};
        // h goes together with its key because its value is not an array, while g stays and loses
        // only the 5.
        QTest::newRow("g: u1 and 5, h: text")
            << std::optional<QString>("{\"g\":[\"u1\",5],\"h\":\"x\"}")
            << MemberOrders{{"g", {"u1"}}};
        QTest::newRow("order within group") << std::optional<QString>("{\"g\":[\"u2\",\"u1\"]}")
                                            << MemberOrders{{"g", {"u2", "u1"}}};
    }
    void memberOrders() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(MemberOrders, expected);
        QCOMPARE(readStoredMemberOrders(stored), expected);
    }

    void friendKeys() { QCOMPARE(friendKey("g1", "u9"), QStringLiteral("g1:u9")); }

    void listsAreCleanedAndWrittenBack() {
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        {
            LocalStore seed(path);
            seed.set(friendlistkeys::kVisibleGroupIds, "[\"a\",3,\"b\",\"a\"]");
            seed.set(friendlistkeys::kMemberOrders, "{\"g\":[\"u1\",5],\"h\":\"x\"}");
            seed.set(friendlistkeys::kHiddenFriends, "not json");
        }
        LocalStore store(path);
        FriendLists lists(store);
        QCOMPARE(lists.visibleGroupIds(), (QStringList{"a", "b"}));
        // A new store on the same file, opened while the first is still alive and before a setter
        // is called: constructing FriendLists must already have written the cleaned lists.
        LocalStore reread(path);
        QCOMPARE(reread.get(friendlistkeys::kVisibleGroupIds).value_or(""),
                 QStringLiteral("[\"a\",\"b\"]"));
        QCOMPARE(reread.get(friendlistkeys::kMemberOrders).value_or(""),
                 QStringLiteral("{\"g\":[\"u1\"]}"));
        QCOMPARE(reread.get(friendlistkeys::kHiddenFriends).value_or(""), QStringLiteral("[]"));

        QSignalSpy spy(&lists, &FriendLists::hiddenFriendKeysChanged);
        // The repeated a:u1 is removed before the list is kept, which is why the next call, with
        // just the two keys, counts as unchanged.
        lists.setHiddenFriendKeys({"a:u1", "b:u2", "a:u1"});
        QCOMPARE(lists.hiddenFriendKeys(), (QStringList{"a:u1", "b:u2"}));
        lists.setHiddenFriendKeys({"a:u1", "b:u2"}); // unchanged: no write, no signal
        QCOMPARE(spy.count(), 1);
        lists.setMemberOrders({{"g", {"u3", "u1"}}});
        lists.setVisibleGroupIds({"b"});
        LocalStore after(path);
        QCOMPARE(after.get(friendlistkeys::kHiddenFriends).value_or(""),
                 QStringLiteral("[\"a:u1\",\"b:u2\"]"));
        QCOMPARE(after.get(friendlistkeys::kMemberOrders).value_or(""),
                 QStringLiteral("{\"g\":[\"u3\",\"u1\"]}"));
        QCOMPARE(after.get(friendlistkeys::kVisibleGroupIds).value_or(""),
                 QStringLiteral("[\"b\"]"));
    }

    void unwritableStorageKeepsListsInMemory() {
        // Linux lets no directory be created under /proc, so this store cannot reach the disk. The
        // list that was set must still be readable from memory.
        LocalStore store(QStringLiteral("/proc/nookling-cannot-write/store.json"));
        FriendLists lists(store);
        lists.setVisibleGroupIds({"x"});
        QCOMPARE(lists.visibleGroupIds(), QStringList{"x"});
    }
};

QTEST_GUILESS_MAIN(TestSceneRules)
#include "tst_scenerules.moc"
