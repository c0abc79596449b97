/*
 * Drives the character panel as a user would and checks its options, animated previews, choice,
 * scrolling, closing and title drag. Each test puts a panel on a root widget of its own and gives
 * it a six-colour sheet, so the frame on show can be read back as a pixel colour. The animation
 * tests also pass a manual clock, and frames then depend only on how far the test advances it.
 * Tests that click, scroll, drag or grab show the root first. The panel is a stack object with a
 * parent, so it must be declared after its root and be destroyed before it.
 */
#include "support/manualscheduler.h"
#include "ui/panels/characterpanel.h"
#include "ui/panels/paneldragcontroller.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace nookling::ui::panels;

namespace {

// A sheet whose six frames are told apart by one colour each.
QImage colouredSheet() {
    // Six frames of 32 px make the 192 px width, and the fills below cover every pixel, so the
    // uninitialised image keeps no stray content.
    QImage sheet(192, 32, QImage::Format_ARGB32);
    for (int f = 0; f < 6; ++f) {
        QPainter p(&sheet);
        // Hues lie 60 degrees apart, from 0 for frame 0 to 300 for frame 5, so no two frames share
        // a colour.
        p.fillRect(QRect(f * 32, 0, 32, 32), QColor::fromHsv(f * 60, 255, 200));
        p.fillRect(QRect(f * 32, 0, 1, 1), Qt::black); // a sharp corner pixel
    }
    return sheet;
}

// Grabbing renders the widget at once. The preview's rectangle is used directly as image
// coordinates, which holds at a device pixel ratio of 1. The centre is far from the black corner
// pixel, so it gives the frame's plain colour.
QColor previewCentre(CharacterOptionButton *cat) {
    const QImage shot = cat->grab().toImage();
    return shot.pixelColor(cat->previewRect().center());
}

} // namespace

class TestCharacterPanel : public QObject {
    Q_OBJECT
private slots:
    void optionsTable() {
        QWidget root;
        root.resize(1920, 1080);
        // The empty braces pass no close callback. At 310 px wide the panel ends at x = 1400, well
        // inside the root, so its position is not clamped.
        CharacterPanel panel(QPoint(1090, 100), {}, &root, colouredSheet());
        const QList<CharacterOptionButton *> buttons = panel.optionButtons();
        QCOMPARE(buttons.size(), 6);
        QCOMPARE(buttons[0]->option().id, QStringLiteral("cat"));
        QCOMPARE(buttons[0]->text(), QStringLiteral("Cat"));
        QVERIFY(buttons[0]->isEnabled());
        // Places 1 to 5 are disabled fillers with numbered ids but one shared label, so the id is
        // what tells them apart.
        for (int i = 1; i < 6; ++i) {
            QCOMPARE(buttons[i]->option().id, QStringLiteral("tbu%1").arg(i));
            QCOMPARE(buttons[i]->text(), QStringLiteral("TBU"));
            QVERIFY(!buttons[i]->isEnabled());
        }
        QCOMPARE(panel.geometry().topLeft(), QPoint(1090, 100));
        QCOMPARE(panel.width(), 310);
    }

    // With reduced motion the previews hold the first frame (at once, and
    // however long it stays on); switched off they move on with the time.
    void previewHoldsStillWithReducedMotion() {
        // Declared before the panel so that it is destroyed after it; the panel holds a pointer to
        // this clock.
        nookling::testing::ManualScheduler clock;
        QWidget root;
        root.resize(800, 600);
        const QImage sheet = colouredSheet();
        CharacterPanel panel(QPoint(10, 10), {}, &root, sheet, &clock);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        CharacterOptionButton *cat = panel.optionButtons().first();
        // 600 / 250 gives 2 whole steps, so the hold begins away from frame 0 and the jump back
        // can be seen.
        clock.advanceWithEvents(600);
        QCOMPARE(panel.frameIndex(), 2);
        panel.setReducedMotion(true);
        QCOMPARE(panel.frameIndex(), 0);
        QCOMPARE(previewCentre(cat), sheet.pixelColor(16, 16));
        clock.advanceWithEvents(3000);
        QCOMPARE(panel.frameIndex(), 0);
        panel.setReducedMotion(false);
        // The time went on during the hold: 3600 / 250 gives 14 steps, and 14 mod 6 is frame 2.
        // Starting again from the hold would give frame 0.
        QCOMPARE(panel.frameIndex(), 2); // 3.6 s in
        // 3850 / 250 gives 15 steps, and 15 mod 6 is frame 3, so the timer is running again.
        clock.advanceWithEvents(250);
        QCOMPARE(panel.frameIndex(), 3);
    }

    // Frames advance every 250 ms: frame 4 after 1.1 s, frame 0 again after
    // 1.6 s; a late timer catches up to the frame the time calls for.
    void previewAnimates() {
        nookling::testing::ManualScheduler clock;
        QWidget root;
        root.resize(800, 600);
        const QImage sheet = colouredSheet();
        CharacterPanel panel(QPoint(10, 10), {}, &root, sheet, &clock);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        CharacterOptionButton *cat = panel.optionButtons().first();
        QCOMPARE(panel.frameIndex(), 0);
        QCOMPARE(previewCentre(cat), sheet.pixelColor(16, 16));
        // One millisecond short of the step, then the last one, to pin the change to exactly 250
        // ms.
        clock.advanceWithEvents(249);
        QCOMPARE(panel.frameIndex(), 0);
        clock.advanceWithEvents(1);
        QCOMPARE(panel.frameIndex(), 1);
        clock.advanceWithEvents(850); // 1.1 s
        QCOMPARE(panel.frameIndex(), 4);
        // Frame 4 starts at x = 128 in the sheet, so x = 144 is its middle.
        QCOMPARE(previewCentre(cat), sheet.pixelColor(4 * 32 + 16, 16));
        clock.advanceWithEvents(500); // 1.6 s
        QCOMPARE(panel.frameIndex(), 0);
        QCOMPARE(previewCentre(cat), sheet.pixelColor(16, 16));
        // ×2 without smoothing: the sheet's corner pixel covers exactly 2 × 2 px.
        const QImage shot = cat->grab().toImage();
        const QPoint o = cat->previewRect().topLeft();
        // Offset (1, 1) is the last pixel of the doubled corner and (2, 2) the first one past it.
        // Smoothing would blend the two colours here.
        QCOMPARE(shot.pixelColor(o + QPoint(1, 1)), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(o + QPoint(2, 2)), sheet.pixelColor(16, 16));
        // A timer held up for 0.8 s (a stalled event loop) lands on the frame
        // of the time it runs at, not on the next one in turn.
        clock.stall(800); // 2.4 s
        // Advancing by 0 runs the overdue timer without adding time: 2400 / 250 gives 9 steps, and
        // 9 mod 6 is frame 3. The next in turn after frame 0 would be 1.
        clock.advanceWithEvents(0);
        QCOMPARE(panel.frameIndex(), 3);
    }

    void unavailableOptionsCannotBeChosen() {
        QWidget root;
        root.resize(800, 600);
        CharacterPanel panel(QPoint(10, 10), {}, &root, colouredSheet());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        CharacterOptionButton *tbu = panel.optionButtons().at(1);
        // The click goes to a disabled button, so the choice must stay where it began.
        QTest::mouseClick(tbu, Qt::LeftButton);
        QCOMPARE(panel.selectedId(), QStringLiteral("cat"));
        QVERIFY(panel.optionButtons().first()->isSelected());
        QVERIFY(!tbu->isSelected());
        // The selected place has the green 2-px border.
        const QImage shot = panel.optionButtons().first()->grab().toImage();
        // Half way down the left edge the border is straight, so the rounded corners cannot
        // disturb the count of its pixels.
        const int mid = shot.height() / 2;
        QCOMPARE(shot.pixelColor(0, mid), QColor(0x22, 0xc5, 0x5e));
        QCOMPARE(shot.pixelColor(1, mid), QColor(0x22, 0xc5, 0x5e));
        QVERIFY(shot.pixelColor(2, mid) != QColor(0x22, 0xc5, 0x5e));
    }

    // Only the first row shows until the body is scrolled.
    void secondRowNeedsScrolling() {
        QWidget root;
        root.resize(800, 600);
        CharacterPanel panel(QPoint(10, 10), {}, &root, colouredSheet());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QScrollArea *scroll = panel.scrollArea();
        QCOMPARE(scroll->height(), 114);
        const QRect viewport = scroll->viewport()->rect();
        // A button counts as visible only when its whole rectangle lies in the viewport. Mapping
        // to the viewport takes the scroll offset into account, so the same check serves before
        // and after scrolling.
        auto visible = [&](int i) {
            QWidget *b = panel.optionButtons().at(i);
            const QRect r(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
            return viewport.contains(r);
        };
        QVERIFY(visible(0) && visible(1) && visible(2));
        QVERIFY(!visible(3) && !visible(4) && !visible(5));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(visible(3) && visible(4) && visible(5));
    }

    void closeButtonCallsOnClose() {
        QWidget root;
        root.resize(800, 600);
        // Counted rather than flagged, so a callback that ran twice for one click would fail.
        int closed = 0;
        CharacterPanel panel(
            QPoint(10, 10), [&] { ++closed; }, &root, colouredSheet());
        root.show();
        QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
        QCOMPARE(closed, 1);
    }

    // The panel's x is kept within 0 to 1920 - 310 = 1610 and its y within 0 to 1080 - 48 = 1032.
    // The bottom row asks for y = 2100 and gets 1032, which leaves 48 px of the panel in view.
    void titleDragClamps_data() {
        QTest::addColumn<QPoint>("shift");
        QTest::addColumn<QPoint>("position");
        QTest::newRow("free") << QPoint(-50, 40) << QPoint(1040, 140);
        QTest::newRow("right edge") << QPoint(900, 0) << QPoint(1920 - 310, 100);
        QTest::newRow("bottom keeps 48 px") << QPoint(0, 2000) << QPoint(1090, 1080 - 48);
        QTest::newRow("top left") << QPoint(-3000, -3000) << QPoint(0, 0);
    }
    // The title drags the panel; moves and the release are followed window-wide.
    void titleDragClamps() {
        QFETCH(QPoint, shift);
        QFETCH(QPoint, position);
        QWidget root;
        root.resize(1920, 1080);
        CharacterPanel panel(QPoint(1090, 100), {}, &root, colouredSheet());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QWidget *title = panel.titleWidget();
        // Taken before the press, in root coordinates, because the title moves along with the
        // panel.
        const QPoint press = title->mapTo(&root, QPoint(5, 5));
        QTest::mousePress(title, Qt::LeftButton, {}, QPoint(5, 5));
        // The pointer leaves the title at once: moves arrive at the window.
        QTest::mouseMove(&root, press + shift / 2);
        // The shift is measured from the press. If the moves were added up, the free row would go
        // (-75, 60) instead of (-50, 40).
        QTest::mouseMove(&root, press + shift);
        QTest::mouseRelease(&root, Qt::LeftButton, {}, press + shift);
        QCOMPARE(panel.position(), position);
        QCOMPARE(panel.geometry().topLeft(), position);
        // After the release, moves no longer drag.
        QTest::mousePress(&root, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseMove(&root, QPoint(400, 400));
        QTest::mouseRelease(&root, Qt::LeftButton, {}, QPoint(400, 400));
        QCOMPARE(panel.position(), position);
    }

    void secondaryButtonDoesNotDrag_data() {
        QTest::addColumn<int>("button");
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }
    void secondaryButtonDoesNotDrag() {
        QFETCH(int, button);
        QWidget root;
        root.resize(1920, 1080);
        // The target (600, 200) would be well inside the limits, so a drag begun by the wrong
        // button would show and not be hidden by clamping.
        CharacterPanel panel(QPoint(500, 100), {}, &root, colouredSheet());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QWidget *title = panel.titleWidget();
        const QPoint press = title->mapTo(&root, QPoint(5, 5));
        QTest::mousePress(title, Qt::MouseButton(button), {}, QPoint(5, 5));
        QTest::mouseMove(&root, press + QPoint(100, 100));
        QTest::mouseRelease(&root, Qt::MouseButton(button), {}, press + QPoint(100, 100));
        QCOMPARE(panel.position(), QPoint(500, 100));
        QCOMPARE(panel.geometry().topLeft(), QPoint(500, 100));
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestCharacterPanel)
#include "tst_characterpanel.moc"
