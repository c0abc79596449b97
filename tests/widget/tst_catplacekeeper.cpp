// The cat's remembered place: stored at the end of a drag while the switch
// is on, put back on the same screen only, kept inside the window.

#include "core/localstore.h"
#include "core/settings/notificationpreferences.h"
#include "core/settings/switchpreferences.h"
#include "ui/scene/avatardragcontroller.h"
#include "ui/scene/catplacekeeper.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;

namespace {
// Member order matters: the store is built from the directory and the settings from the store. The
// controllers and keepers made here capture `this`, so the rig must outlive them.
struct Rig {
    QTemporaryDir dir;
    LocalStore local{dir.filePath(QStringLiteral("store.json"))};
    SettingsProvider settings{local};
    QString screen = catPlaceKey(QStringLiteral("DP-1"), QSize(1920, 1080));
    QSizeF area{1935, 1080};

    // The area is read when the callback runs, so a test can change `area` before making the next
    // controller.
    std::unique_ptr<AvatarDragController> drag() {
        return std::make_unique<AvatarDragController>([this] { return area; });
    }
    std::unique_ptr<CatPlaceKeeper> keeper(AvatarDragController &d) {
        CatPlaceKeeper::Screen s;
        s.key = [this] { return screen; };
        s.area = [this] { return area; };
        return std::make_unique<CatPlaceKeeper>(d, local, settings, std::move(s));
    }
};

// Presses inside the 96 by 96 cat, so the cat moves by exactly `by` unless it is clamped: from
// (100, 100), a drag of (500, 300) ends at (600, 400).
void dragBy(AvatarDragController &d, QPointF by) {
    const QPointF start = d.pos() + QPointF(48, 60);
    d.pointerDown(start);
    d.pointerMove(start + by);
    d.pointerUp(start + by);
}
} // namespace

class TestCatPlaceKeeper : public QObject {
    Q_OBJECT
private slots:
    // Test mode points the standard paths at separate test folders, away from the user's own
    // files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void offByDefault() {
        Rig rig;
        auto drag = rig.drag();
        auto keeper = rig.keeper(*drag);
        dragBy(*drag, QPointF(500, 300));
        QVERIFY(!rig.local.get(settings::kCatPlacesKey));
        // A second controller and keeper on the same store stand in for the next start.
        auto again = rig.drag();
        QVERIFY(!rig.keeper(*again)->restore());
        QCOMPARE(again->pos(), QPointF(100, 100));
    }

    // The cat is first left at (600, 400). Where the key differs, it stays at the start, (100,
    // 100). In the clamped row the limits are 500 - 96 = 404 and 300 - 96 = 204.
    void backOnTheSameScreenOnly_data() {
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<QSize>("screenSize");
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("same screen")
            << "DP-1" << QSize(1920, 1080) << QSizeF(1935, 1080) << QPointF(600, 400);
        QTest::newRow("other size")
            << "DP-1" << QSize(1280, 720) << QSizeF(1295, 720) << QPointF(100, 100);
        QTest::newRow("other monitor")
            << "HDMI-1" << QSize(1920, 1080) << QSizeF(1935, 1080) << QPointF(100, 100);
        // A window smaller than the screen (say a shorter work area): inside.
        QTest::newRow("clamped") << "DP-1" << QSize(1920, 1080) << QSizeF(500, 300)
                                 << QPointF(404, 204);
    }
    void backOnTheSameScreenOnly() {
        QFETCH(QString, screenName);
        QFETCH(QSize, screenSize);
        QFETCH(QSizeF, area);
        QFETCH(QPointF, expected);
        Rig rig;
        rig.settings.setRememberCatPlace(true);
        {
            // The inner scope ends this controller and keeper before the screen changes, so only
            // the store carries the place over.
            auto drag = rig.drag();
            auto keeper = rig.keeper(*drag);
            dragBy(*drag, QPointF(500, 300));
            QCOMPARE(drag->pos(), QPointF(600, 400));
        }
        rig.screen = catPlaceKey(screenName, screenSize);
        rig.area = area;
        auto drag = rig.drag();
        rig.keeper(*drag)->restore();
        QCOMPARE(drag->pos(), expected);
    }

    // Turned on, the place the cat stands on now is kept; turned off, drags
    // are not remembered any more and nothing is put back.
    void switchedOnAndOff() {
        Rig rig;
        auto drag = rig.drag();
        auto keeper = rig.keeper(*drag);
        // Dragged while the switch is off, to (140, 120), so the value found below can only come
        // from switching on.
        dragBy(*drag, QPointF(40, 20));
        rig.settings.setRememberCatPlace(true);
        QCOMPARE(storedCatPlace(rig.local.get(settings::kCatPlacesKey), rig.screen, rig.area,
                                QSizeF(96, 96)),
                 std::optional(QPointF(140, 120)));
        rig.settings.setRememberCatPlace(false);
        // The cat now stands at (440, 120), but the entry keeps the older place.
        dragBy(*drag, QPointF(300, 0));
        QCOMPARE(storedCatPlace(rig.local.get(settings::kCatPlacesKey), rig.screen, rig.area,
                                QSizeF(96, 96)),
                 std::optional(QPointF(140, 120)));
        auto again = rig.drag();
        // The entry is still in the store here, so this shows that restoring asks the switch too.
        QVERIFY(!rig.keeper(*again)->restore());
    }
};

QTEST_GUILESS_MAIN(TestCatPlaceKeeper)
#include "tst_catplacekeeper.moc"
