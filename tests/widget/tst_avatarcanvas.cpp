/*
 * Tests the animated cat at several levels: the pixels it paints, the box that takes mouse input
 * for it, and the timing of its frames. Rendering cases paint into an image and inspect it, while
 * mouse and repaint cases need a shown, exposed window. Timing cases run on a manual clock, so
 * frame changes fall at exact milliseconds. The last one compares three kinds of cat on a single
 * clock.
 */
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "ui/chat/chatwidgets.h"
#include "ui/friends/friendsprite.h"
#include "ui/sprites/avatarbox.h"
#include "ui/sprites/avatarcanvas.h"
#include "ui/sprites/spritelibrary.h"

#include <QJsonObject>
#include <QPaintEvent>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace nookling::ui;

namespace {

// Notes the area of each paint event of the widget it is installed on. Returning false lets the
// event through, so the widget still paints.
class PaintRects : public QObject {
public:
    QList<QRect> rects;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent *>(event)->rect();
        return false;
    }
};

} // namespace

class TestAvatarCanvas : public QObject {
    Q_OBJECT
private slots:
    void sharpAtEveryScale_data() {
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<QString>("motion");
        for (qreal dpr : {1.0, 1.25, 1.5, 2.0})
            for (const char *motion : {"idle", "sleep", "working"})
                QTest::addRow("%s@%g", motion, dpr) << dpr << QString::fromLatin1(motion);
    }
    // Nearest-neighbour sampling on whole device pixels: every drawn pixel
    // is one of the sheets' colours, never a blend with the background.
    void sharpAtEveryScale() {
        QFETCH(qreal, dpr);
        QFETCH(QString, motion);
        QWidget root;
        root.resize(400, 300);
        AvatarCanvas canvas(&root);
        canvas.setPosition(QPointF(101.3, 57.7)); // a drag can leave fractions
        canvas.setMotionState(motion);
        const QList<QRgb> colours = SpriteLibrary::shared().colours();
        const QSet<QRgb> sheetColours(colours.begin(), colours.end());
        // The image is sized in device pixels, so at 1.25 it is 500 by 375. With the ratio set,
        // the painter still works in logical coordinates, while the loops below walk device
        // pixels.
        QImage image(QSize(400, 300) * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        // A new QImage holds undefined data; clearing it makes alpha 0 mean that nothing was drawn
        // there.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is read.
            QPainter p(&image);
            canvas.companion().paint(p);
        }
        QRect drawn;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                if (qAlpha(px) == 0)
                    continue;
                QVERIFY2(sheetColours.contains(px),
                         qPrintable(QStringLiteral("blended pixel %1 at %2,%3")
                                        .arg(px, 8, 16, QLatin1Char('0'))
                                        .arg(x)
                                        .arg(y)));
                // Starts as a null rectangle and grows into the bounding box of all drawn pixels.
                drawn |= QRect(x, y, 1, 1);
            }
        }
        // The drawing lies in the cat's device rectangle and fills most of it.
        const QRect device = canvas.companion().deviceRect(dpr);
        // QRect::contains() is false for a null rectangle, so an image with nothing drawn fails
        // here too.
        QVERIFY(device.contains(drawn));
        QVERIFY(drawn.width() > device.width() / 2);
    }

    void avatarBox() {
        QWidget root;
        root.resize(800, 600);
        AvatarCanvas canvas(&root);
        canvas.setPosition(QPointF(100, 100));
        AvatarBox *box = canvas.avatarBox();
        QVERIFY(box);
        QCOMPARE(box->parentWidget(), &root); // not a child of the mouse-transparent surface
        QCOMPARE(box->geometry(), QRect(100, 100, 96, 96));
        QCOMPARE(box->property("nooklingRegion").toString(), QStringLiteral("avatar"));
        QCOMPARE(box->cursor().shape(), Qt::OpenHandCursor);
        QVERIFY(canvas.testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(canvas.geometry(), root.rect());
        // The point (150, 150) lies inside the 96-pixel box at (100, 100). At (300, 300) there is
        // just the canvas, which childAt() passes over because it is transparent for the mouse.
        QCOMPARE(root.childAt(QPoint(150, 150)), box);
        QCOMPARE(root.childAt(QPoint(300, 300)), nullptr);
        canvas.setMotionState("sleep");
        QCOMPARE(box->geometry(), QRect(100, 100, 96, 96)); // the box does not take the pose
    }

    void resizeKeepsTheCat() {
        QWidget root;
        root.resize(800, 600);
        AvatarCanvas canvas(&root);
        canvas.setPosition(QPointF(700, 500));
        // Qt holds back resize events for a hidden widget until it is shown, so the window must be
        // visible for the canvas to follow the resize at once.
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        root.resize(300, 200);
        QCOMPARE(canvas.geometry(), QRect(0, 0, 300, 200));
        // The position now lies outside the 300 by 200 window and is kept as it is, not clamped.
        QCOMPARE(canvas.position(), QPointF(700, 500));
        QCOMPARE(canvas.avatarBox()->pos(), QPoint(700, 500));
    }

    void clickTolerance_data() {
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<int>("clicks");
        QTest::newRow("same point") << QPoint(40, 40) << 1;
        QTest::newRow("4 px") << QPoint(44, 40) << 1;
        QTest::newRow("5 px") << QPoint(45, 40) << 0;
        // Neither axis moves more than 4 px, but the straight distance is 5, so this row tells a
        // distance check from one made per axis.
        QTest::newRow("3,4 = 5 px") << QPoint(43, 44) << 0;
    }
    void clickTolerance() {
        QFETCH(QPoint, release);
        QFETCH(int, clicks);
        QWidget root;
        root.resize(400, 400);
        AvatarCanvas canvas(&root);
        canvas.setPosition(QPointF(100, 100));
        int clicked = 0;
        QList<QPointF> downs, ups;
        canvas.setOnAvatarClick([&] { ++clicked; });
        canvas.setDragHandlers({[&](QPointF p) { downs << p; }, {}, [&](QPointF p) { ups << p; }});
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QWidget *box = canvas.avatarBox();
        QTest::mousePress(box, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseRelease(box, Qt::LeftButton, {}, release);
        QCOMPARE(clicked, clicks);
        // The press at (40, 40) in the box is reported with the box's position (100, 100) added.
        QCOMPARE(downs, QList<QPointF>{QPointF(140, 140)}); // window coordinates
        // The release is reported in every row, whether or not it counts as a click.
        QCOMPARE(ups.size(), 1);
    }

    void failedSheetsFallBackWithWarning() {
        nookling::testing::LogCapture logs;
        // Declared before the canvas, which is given its address, so that it is destroyed after
        // it.
        const SpriteLibrary broken = SpriteLibrary::load("/nonexistent-sprites");
        QWidget root;
        root.resize(300, 300);
        AvatarCanvas canvas(&root, &broken);
        const QStringList lines =
            logs.matching("[AvatarCanvas] asset preload failed, continuing: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(broken.error()));
        QVERIFY(!canvas.companion().hasSprite());
        QCOMPARE(canvas.nextFrameDelayMs(), -1); // nothing to animate
    }

    // Only the cat's rectangle is repainted, and only on frame changes:
    // 4 times a second idle, twice asleep.
    void repaintsOnlyOnFrameChanges() {
        nookling::testing::ManualScheduler clock;
        QWidget root;
        root.resize(1000, 700);
        AvatarCanvas canvas(&root, nullptr, &clock);
        canvas.setPosition(QPointF(300, 200));
        PaintRects paints;
        canvas.installEventFilter(&paints);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // Lets the paints caused by showing the window happen first, so that clearing the list
        // leaves just those of the animation.
        QCoreApplication::processEvents();
        paints.rects.clear();
        QSignalSpy frames(&canvas, &AvatarCanvas::frameChanged);
        // At 250 ms a frame, 1000 ms hold four changes. Qt merges update requests until events are
        // processed, so counting one paint per frame depends on events running while the clock
        // moves.
        clock.advanceWithEvents(1000);
        QCOMPARE(frames.count(), 4);
        QCOMPARE(paints.rects.size(), 4);
        // Allows 2 px around the cat; an update of the whole 1000 by 700 canvas would fail the
        // check.
        const QRect allowed = canvas.catRect().adjusted(-2, -2, 2, 2);
        for (const QRect &r : paints.rects)
            QVERIFY(allowed.contains(r));

        canvas.setMotionState("sleep");
        QCoreApplication::processEvents();
        // The change of motion may itself repaint, so its paints and frame signals are dropped
        // before counting starts again.
        paints.rects.clear();
        frames.clear();
        clock.advanceWithEvents(1000);
        QCOMPARE(frames.count(), 2);
        QCOMPARE(paints.rects.size(), 2);
    }

    void frameTimerFollowsClock() {
        nookling::testing::ManualScheduler clock;
        QWidget root;
        root.resize(300, 300);
        AvatarCanvas canvas(&root, nullptr, &clock);
        canvas.setMotionState("sleep");
        QCOMPARE(canvas.nextFrameDelayMs(), 500);
        // One millisecond short of the step, the frame is still 0 and the delay has shrunk to 1.
        // The last millisecond brings frame 1 and a full 500 ms delay.
        clock.advance(499);
        QCOMPARE(canvas.companion().frameIndex(), 0);
        QCOMPARE(canvas.nextFrameDelayMs(), 1);
        clock.advance(1);
        QCOMPARE(canvas.companion().frameIndex(), 1);
        QCOMPARE(canvas.nextFrameDelayMs(), 500);
    }

    // The user's cat, a friend's and a chat stage's, started at odd moments,
    // all step on the same 250 ms points, so one repaint serves them all.
    void catsStartedApartStepTogether() {
        nookling::testing::ManualScheduler clock;
        QWidget root;
        root.resize(300, 300);
        // The cats start 30, 110 and 170 ms into the test, and the motion changes at 210. If the
        // friend's cat counted from its own start, its first step would come at 360 instead of
        // 250.
        clock.advance(30);
        AvatarCanvas own(&root, nullptr, &clock);
        clock.advance(80);
        friends::FriendSpriteClock friendClock(clock);
        friends::FriendSprite friendCat(friendClock, SpriteLibrary::shared(), [] {});
        friendCat.setState(false, true, QString());
        clock.advance(60);
        chat::ChatAvatar stageCat(QJsonObject{{"display_name", "Mia"}}, false, nullptr, clock,
                                  &root);
        clock.advance(40);
        own.setMotionState("sleep"); // a new motion keeps to the grid too

        QMap<QString, QList<qint64>> steps;
        QMap<QString, int> last{{"own", own.companion().frameIndex()},
                                {"friend", friendCat.frameIndex()},
                                {"stage", stageCat.frameIndex()}};
        // Each change is noted at the first 5 ms tick that shows it, so a step on the grid is
        // recorded exactly, while one at 252 would appear as 255. The condition is checked before
        // advancing, so the pass from 1495 still covers the step at 1500.
        while (clock.monotonicMs() < 1500) {
            clock.advance(5);
            const QMap<QString, int> now{{"own", own.companion().frameIndex()},
                                         {"friend", friendCat.frameIndex()},
                                         {"stage", stageCat.frameIndex()}};
            for (auto it = now.cbegin(); it != now.cend(); ++it)
                if (it.value() != last[it.key()])
                    steps[it.key()] << clock.monotonicMs();
            last = now;
        }
        // The extra parentheses keep the preprocessor from splitting the list at its commas into
        // further macro arguments.
        QCOMPARE(steps.value("friend"), (QList<qint64>{250, 500, 750, 1000, 1250, 1500}));
        QCOMPARE(steps.value("stage"), (QList<qint64>{250, 500, 750, 1000, 1250, 1500}));
        // Sleeping uses every second grid point. Counted from the change of motion at 210, the
        // first step would fall at 710.
        QCOMPARE(steps.value("own"), (QList<qint64>{500, 1000, 1500})); // asleep: 500 ms a frame
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestAvatarCanvas)
#include "tst_avatarcanvas.moc"
