/*
 * Checks the bubble widget inside a bare 800 × 600 parent window, with no store behind it. A test
 * builds a fresh Fixture, hands the bubble an AvatarState or simulated mouse events, then reads
 * back its text, its geometry and what its handlers recorded. The _data functions supply table
 * rows that Qt Test feeds one by one to the test of the same name. Simulated events use the
 * bubble's own coordinates, while the drag handlers receive those of the parent window.
 */
#include "ui/panels/statusbubble.h"
#include "ui/panels/statusrules.h"

#include <QTest>

using namespace nookling;
using namespace nookling::ui::panels;

class TestStatusBubble : public QObject {
    Q_OBJECT

    struct Fixture {
        QWidget root;
        // Owned by root through Qt's parent link, so it is deleted together with root.
        StatusBubble *bubble;
        QList<QPointF> downs, moves, ups;
        int opened = 0;
        Fixture() {
            root.resize(800, 600);
            bubble = new StatusBubble(&root);
            bubble->setPos(QPoint(100, 100));
            // These handlers just record, so the bubble stays put during a simulated drag unless a
            // test installs its own.
            bubble->setDragHandlers([this](QPointF p) { downs << p; },
                                    [this](QPointF p) { moves << p; },
                                    [this](QPointF p) { ups << p; });
            bubble->setOnOpenEditor([this] { ++opened; });
            root.show();
            QVERIFY(QTest::qWaitForWindowExposed(&root));
        }
    };

private slots:
    void textsFollowTheDisplayedRecord_data() {
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("afk");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("shown");
        // Motion sleep or the away flag replaces the whole text: neither the status nor an emoji
        // for smile may show beside Zzz.
        QTest::newRow("asleep smile Lunch") << "sleep" << false << "smile"
                                            << "Lunch"
                                            << "Zzz";
        QTest::newRow("away") << "idle" << true << "smile"
                              << "Lunch"
                              << "Zzz";
        // With neither a status nor an expression to show, the bubble falls back to a prompt.
        QTest::newRow("neutral empty") << "idle" << false << "neutral"
                                       << ""
                                       << "What's up?";
        QTest::newRow("sad Tired") << "idle" << false << "sad"
                                   << "Tired" << QStringLiteral("\U0001F614 Tired");
    }
    void textsFollowTheDisplayedRecord() {
        QFETCH(QString, motion);
        QFETCH(bool, afk);
        QFETCH(QString, expression);
        QFETCH(QString, status);
        QFETCH(QString, shown);
        Fixture f;
        AvatarState s;
        s.motionState = motion;
        s.isAfk = afk;
        s.expression = expression;
        s.statusText = status;
        f.bubble->setState(s);
        QCOMPARE(f.bubble->text(), shown);
        QCOMPARE(f.bubble->shownText(), shown);
        QCOMPARE(f.bubble->property("nooklingRegion").toString(), QStringLiteral("status-bubble"));
        QCOMPARE(f.bubble->toolTip(), QStringLiteral("Edit status"));
    }

    // Bottom centre at (x + 58, y + 4), wherever the cat goes and whatever the width.
    void placedAboveTheCat_data() {
        QTest::addColumn<QPoint>("cat");
        QTest::addColumn<QString>("status");
        QTest::newRow("short") << QPoint(100, 100) << "Hi";
        QTest::newRow("long") << QPoint(300, 250) << QString(120, QLatin1Char('w'));
    }
    void placedAboveTheCat() {
        QFETCH(QPoint, cat);
        QFETCH(QString, status);
        Fixture f;
        AvatarState s;
        s.statusText = status;
        f.bubble->setState(s);
        f.bubble->setPos(cat);
        const QRect g = f.bubble->geometry();
        // An odd width cannot be centred on a whole pixel, hence the half-pixel tolerance. With
        // the cat at x = 100 the target is 158; a bubble 51 px wide at left 132 has its centre at
        // 157.5.
        QVERIFY(qAbs(g.left() + g.width() / 2.0 - (cat.x() + 58)) <= 0.5);
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge:
        // cat y 100 gives bottom() 103 and an edge at 104.
        QCOMPARE(g.bottom() + 1, cat.y() + 4);
        QVERIFY(g.width() <= 200);
    }

    // One line, cut with an ellipsis, never wider than 200 px.
    void longTextIsElided() {
        Fixture f;
        AvatarState s;
        s.statusText = QString(40, QChar(u'\uD55C')); // 40 Hangul syllables
        f.bubble->setState(s);
        QCOMPARE(f.bubble->width(), 200);
        QVERIFY(f.bubble->shownText().endsWith(QChar(0x2026)));
        // Shorter than 40 even with the ellipsis counted, so at least two syllables were dropped.
        QVERIFY(f.bubble->shownText().size() < s.statusText.size());
        // The sum comes to 27.4 and is expected as 27 whole pixels.
        QCOMPARE(f.bubble->boxRect().height(), 27); // 11 px × 1.4 + 2 × 5 + 2 × 1
    }

    void clickOpensTheEditor_data() {
        QTest::addColumn<QPoint>("shift");
        QTest::addColumn<int>("opened");
        QTest::newRow("still") << QPoint(0, 0) << 1;
        QTest::newRow("4 px") << QPoint(4, 0) << 1;
        // This row fixes how distance is measured: 3 across and 4 down is 5 in a straight line,
        // though neither axis alone goes past the 4 px that still counts as a click.
        QTest::newRow("3-4 is 5 px") << QPoint(3, 4) << 0;
        QTest::newRow("5 px") << QPoint(0, 5) << 0;
    }
    void clickOpensTheEditor() {
        QFETCH(QPoint, shift);
        QFETCH(int, opened);
        Fixture f;
        const QPoint press = f.bubble->rect().center();
        QTest::mousePress(f.bubble, Qt::LeftButton, {}, press);
        // The still row sends no move at all, so a press and release alone must be enough to open
        // the editor.
        if (!shift.isNull())
            QTest::mouseMove(f.bubble, press + shift);
        QTest::mouseRelease(f.bubble, Qt::LeftButton, {}, press + shift);
        QCOMPARE(f.opened, opened);
        // Presses and releases always go to the cat's drag, in window coordinates.
        QCOMPARE(f.downs.size(), 1);
        QCOMPARE(f.ups.size(), 1);
        // Mapping after the release is still correct, because the recording handlers never moved
        // the bubble.
        QCOMPARE(f.downs.first(), QPointF(f.bubble->mapTo(&f.root, press)));
        QCOMPARE(f.ups.first(), QPointF(f.bubble->mapTo(&f.root, press + shift)));
    }

    void secondaryButtonDragsButDoesNotOpen() {
        Fixture f;
        const QPoint at = f.bubble->rect().center();
        QTest::mouseClick(f.bubble, Qt::RightButton, {}, at);
        QCOMPARE(f.downs.size(), 1);
        QCOMPARE(f.ups.size(), 1);
        QCOMPARE(f.opened, 0);
    }

    // The drag moves the cat, and the bubble follows it.
    void dragMovesTheCatAndTheBubbleFollows() {
        Fixture f;
        QPointF offset;
        QPoint cat(100, 100);
        // Replaces the recording handlers. The press stores how far the pointer is from the cat,
        // and each move subtracts that offset, so the cat keeps its distance to the pointer
        // instead of jumping under it. A move of (40, 30) takes it from (100, 100) to (140, 130).
        f.bubble->setDragHandlers([&](QPointF p) { offset = p - QPointF(cat); },
                                  [&](QPointF p) {
                                      cat = (p - offset).toPoint();
                                      f.bubble->setPos(cat);
                                  },
                                  [](QPointF) {});
        const QPoint press = f.bubble->rect().center();
        const QPoint start = f.bubble->geometry().topLeft();
        QTest::mousePress(f.bubble, Qt::LeftButton, {}, press);
        QTest::mouseMove(f.bubble, press + QPoint(40, 30));
        // The bubble has already moved, so this local point now lies further along in the window.
        // The release handler ignores its argument, which leaves the cat at (140, 130).
        QTest::mouseRelease(f.bubble, Qt::LeftButton, {}, press + QPoint(40, 30));
        QCOMPARE(cat, QPoint(140, 130));
        QCOMPARE(f.bubble->geometry().topLeft(), start + QPoint(40, 30));
        QCOMPARE(f.opened, 0);
    }
};

QTEST_MAIN(TestStatusBubble)
#include "tst_statusbubble.moc"
