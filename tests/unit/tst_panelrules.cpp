/*
 * Checks the rules behind the status bubble and the editor panel as plain functions, without
 * creating a window. The first tests turn an avatar state into bubble text and split it into emoji
 * and text runs. The next ones place, clamp and click-test panels by arithmetic. The last ones
 * follow the editor's choices from a stored state through the toggles to preview and save, and
 * check the length limit applied while typing.
 */
#include "ui/panels/statusrules.h"

#include <QTest>

using namespace nookling;
using namespace nookling::ui::panels;

namespace {
// Fills in the four fields the bubble and editor tests vary; the rest of the state keeps its
// defaults.
AvatarState stateOf(const QString &motionState, bool isAfk, const QString &expression,
                    const QString &statusText) {
    AvatarState s;
    s.motionState = motionState;
    s.isAfk = isAfk;
    s.expression = expression;
    s.statusText = statusText;
    return s;
}
const QString kSmile = QStringLiteral("\U0001F60A");
const QString kSad = QStringLiteral("\U0001F614");
} // namespace

class TestPanelRules : public QObject {
    Q_OBJECT
private slots:
    void emojiTables_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("bubble");
        QTest::addColumn<QString>("editor");
        // The one row where the tables differ: the bubble shows no emoji for a neutral face, while
        // the editor still needs one to display.
        QTest::newRow("neutral") << "neutral"
                                 << "" << QStringLiteral("\U0001F610");
        QTest::newRow("smile") << "smile" << kSmile << kSmile;
        QTest::newRow("sad") << "sad" << kSad << kSad;
        QTest::newRow("cry") << "cry" << QStringLiteral("\U0001F622")
                             << QStringLiteral("\U0001F622");
        QTest::newRow("angry") << "angry" << QStringLiteral("\U0001F620")
                               << QStringLiteral("\U0001F620");
        QTest::newRow("sleepy") << "sleepy" << QStringLiteral("\U0001F62A")
                                << QStringLiteral("\U0001F62A");
        // An expression outside the table gives empty text in both places rather than a substitute
        // face.
        QTest::newRow("unknown") << "grin"
                                 << ""
                                 << "";
    }
    void emojiTables() {
        QFETCH(QString, expression);
        QFETCH(QString, bubble);
        QFETCH(QString, editor);
        QCOMPARE(bubbleEmoji(expression), bubble);
        QCOMPARE(editorEmoji(expression), editor);
    }

    void bubbleTexts_data() {
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("afk");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("shown");
        // Sleep replaces the whole bubble: neither the smile nor "Lunch" is shown.
        QTest::newRow("asleep smile Lunch") << "sleep" << false << "smile"
                                            << "Lunch"
                                            << "Zzz";
        // Being away is enough for "Zzz", even though the motion still says working.
        QTest::newRow("afk while working") << "working" << true << "sad"
                                           << "Busy"
                                           << "Zzz";
        QTest::newRow("neutral empty") << "idle" << false << "neutral"
                                       << ""
                                       << "What's up?";
        QTest::newRow("sad Tired") << "idle" << false << "sad"
                                   << "Tired" << kSad + " Tired";
        // The emoji and the placeholder are independent: an empty status gets "What's up?" and the
        // emoji is still put in front with a space.
        QTest::newRow("smile empty") << "working" << false << "smile"
                                     << "" << kSmile + " What's up?";
        QTest::newRow("neutral text") << "idle" << false << "neutral"
                                      << "Hi"
                                      << "Hi";
        QTest::newRow("korean") << "idle" << false << "smile" << QStringLiteral("점심 먹는 중")
                                << kSmile + QStringLiteral(" 점심 먹는 중");
    }
    void bubbleTexts() {
        QFETCH(QString, motion);
        QFETCH(bool, afk);
        QFETCH(QString, expression);
        QFETCH(QString, status);
        QFETCH(QString, shown);
        QCOMPARE(bubbleText(stateOf(motion, afk, expression, status)), shown);
    }

    // Emoji runs are drawn with the colour font; everything else with the text font.
    void emojiRunsSplitText() {
        using Runs = QList<TextRun>;
        // The separating space belongs to the text run, so the runs joined together give back the
        // original string.
        QCOMPARE(emojiRuns(kSad + QStringLiteral(" Tired")),
                 Runs({{kSad, true}, {QStringLiteral(" Tired"), false}}));
        // Characters outside ASCII are not taken for emoji on that ground alone.
        QCOMPARE(emojiRuns(QStringLiteral("점심 먹는 중")),
                 Runs({{QStringLiteral("점심 먹는 중"), false}}));
        // A joined family and a coffee cup with its emoji selector stay whole.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // The family is three emoji held together by zero-width joiners. The cup follows with
        // nothing between, so both land in a single emoji run; splitting at a joiner or selector
        // would draw the pieces separately.
        QCOMPARE(emojiRuns(QStringLiteral("a") + family + QStringLiteral("\u2615\uFE0Fb")),
                 Runs({{QStringLiteral("a"), false},
                       {family + QStringLiteral("\u2615\uFE0F"), true},
                       {QStringLiteral("b"), false}}));
        QVERIFY(emojiRuns(QString()).isEmpty());
    }

    void bubbleAnchorSitsAboveTheCat() {
        // The anchor is the cat's position plus a fixed (58, 4), with no clamping at the window's
        // corner.
        QCOMPARE(bubbleAnchor(QPoint(100, 100)), QPoint(158, 104));
        QCOMPARE(bubbleAnchor(QPoint(0, 0)), QPoint(58, 4));
    }

    void clickTolerance_data() {
        QTest::addColumn<QPointF>("release");
        QTest::addColumn<bool>("click");
        QTest::newRow("same point") << QPointF(10, 10) << true;
        // Exactly 4 px still counts as a click; the 4.1 px row marks the other side of the limit.
        QTest::newRow("4 px") << QPointF(14, 10) << true;
        // The distance is measured in a straight line. Neither axis moves more than 4 px here, yet
        // the length is 5, so a check per axis would wrongly accept it.
        QTest::newRow("3-4-5 is 5 px") << QPointF(13, 14) << false;
        QTest::newRow("diagonal 2.8 px") << QPointF(12, 12) << true;
        QTest::newRow("4.1 px") << QPointF(10, 14.1) << false;
    }
    void clickTolerance() {
        QFETCH(QPointF, release);
        QFETCH(bool, click);
        QCOMPARE(isClick(QPointF(10, 10), release), click);
    }

    // The rows follow this arithmetic: the editor goes to catX + 104 if 240 px fit from there,
    // otherwise to catX - 260. The side panel goes to left + 280 if 310 px fit, otherwise to left
    // - 350. Neither goes below 0.
    void editorPlacement_data() {
        QTest::addColumn<int>("catX");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("side");
        QTest::newRow("right edge") << 1700 << 1920 << 1440 << 1090;
        QTest::newRow("left side") << 100 << 1920 << 204 << 484;
        // 1576 + 104 = 1680, and 1680 + 240 is exactly 1920. One pixel more, in the next row,
        // flips the editor to 1577 - 260 = 1317.
        QTest::newRow("editor just fits") << 1576 << 1920 << 1680 << 1330;
        QTest::newRow("editor one px short") << 1577 << 1920 << 1317 << 1597;
        // 1330 + 280 = 1610, and 1610 + 310 is exactly 1920, so the side panel stays on the right.
        QTest::newRow("side just fits") << 1226 << 1920 << 1330 << 1610;
        // Nothing fits on either side: 10 - 260 and 0 - 350 are negative and both become 0.
        QTest::newRow("narrow window") << 10 << 300 << 0 << 0;
    }
    void editorPlacement() {
        QFETCH(int, catX);
        QFETCH(int, windowWidth);
        QFETCH(int, left);
        QFETCH(int, side);
        QCOMPARE(editorLeft(catX, windowWidth), left);
        // Uses the expected left edge, not the one just computed, so the side panel rule is
        // checked on its own.
        QCOMPARE(sidePanelLeft(left, windowWidth), side);
    }

    void panelClamp_data() {
        QTest::addColumn<QPoint>("start");
        QTest::addColumn<QPoint>("shift");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("result");
        const QSize fullHd(1920, 1080);
        QTest::newRow("free move")
            << QPoint(100, 100) << QPoint(30, -20) << fullHd << QPoint(130, 80);
        // x stops at 1920 - 310 = 1610, which keeps the full panel width inside the window.
        QTest::newRow("right edge")
            << QPoint(1500, 100) << QPoint(500, 0) << fullHd << QPoint(1610, 100);
        // y stops at 1080 - 48 = 1032, so a 48 px strip stays in reach while the rest may hang
        // below the window.
        QTest::newRow("bottom keeps 48")
            << QPoint(100, 900) << QPoint(0, 500) << fullHd << QPoint(100, 1032);
        QTest::newRow("top left") << QPoint(100, 100) << QPoint(-400, -400) << fullHd
                                  << QPoint(0, 0);
        // The upper limits turn negative here (200 - 310 and 30 - 48). Zero has to win, or the
        // panel's top left corner would leave the window.
        QTest::newRow("window narrower than panel")
            << QPoint(0, 0) << QPoint(50, 10) << QSize(200, 30) << QPoint(0, 0);
    }
    void panelClamp() {
        QFETCH(QPoint, start);
        QFETCH(QPoint, shift);
        QFETCH(QSize, window);
        QFETCH(QPoint, result);
        QCOMPARE(clampPanelPosition(start, shift, 310, 48, window), result);
    }

    void choicesStartFromStoredState_data() {
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("afk");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("sleep");
        QTest::newRow("idle") << "idle" << false << false << false;
        QTest::newRow("working") << "working" << false << true << false;
        QTest::newRow("sleep") << "sleep" << false << false << true;
        QTest::newRow("idle sleep while working") << "sleep" << true << false << true;
        // The two switches exclude each other, so a state that claims both has to be settled on
        // loading: being away beats working.
        QTest::newRow("both on: sleep wins") << "working" << true << false << true;
    }
    void choicesStartFromStoredState() {
        QFETCH(QString, motion);
        QFETCH(bool, afk);
        QFETCH(bool, working);
        QFETCH(bool, sleep);
        AvatarState s = stateOf(motion, afk, QStringLiteral("cry"), QStringLiteral("x"));
        // Set for every row, including those expecting working = false, to show that the switch
        // follows motionState and not this flag.
        s.isWorking = true;
        const EditorChoices c = EditorChoices::from(s);
        QCOMPARE(c.working, working);
        QCOMPARE(c.sleep, sleep);
        QCOMPARE(c.expression, QStringLiteral("cry"));
        QCOMPARE(c.text, QStringLiteral("x"));
        QVERIFY(!c.characterOpen);
    }

    void switchesAreExclusive() {
        EditorChoices c;
        c.toggleWorking();
        QVERIFY(c.working && !c.sleep);
        QCOMPARE(c.motion(), motion::kWorking);
        c.toggleSleep();
        QVERIFY(!c.working && c.sleep);
        QCOMPARE(c.motion(), motion::kSleep);
        c.toggleWorking();
        QVERIFY(c.working && !c.sleep);
        // Toggling the switch that is already on turns it off and leaves neither, which is the
        // idle motion.
        c.toggleWorking();
        QVERIFY(!c.working && !c.sleep);
        QCOMPARE(c.motion(), motion::kIdle);
    }

    // Preview and save carry the stored look and the editor's choices.
    void actionsCarryChoicesAndStoredLook() {
        AvatarState s = stateOf(motion::kWorking, false, QStringLiteral("neutral"), "old");
        s.hairId = QStringLiteral("shaggy");
        s.weaponId = QStringLiteral("axe");
        s.layerVisibility.hat = true;
        EditorChoices c = EditorChoices::from(s);
        c.text = QStringLiteral("new");
        c.expression = QStringLiteral("angry");
        // The stored state says working and not away, so the sleep motion and isAfk checked below
        // can come just from this toggle.
        c.toggleSleep();
        // The look is taken from the state passed in, while expression and motion come from the
        // choices; hair and weapon were not touched in the editor.
        const actions::SetEditorPreview p = c.preview(s);
        QCOMPARE(p.expression, QStringLiteral("angry"));
        QCOMPARE(p.hairId, QStringLiteral("shaggy"));
        QCOMPARE(p.weaponId, QStringLiteral("axe"));
        QCOMPARE(p.motionState, motion::kSleep);
        QVERIFY(p.isAfk);
        QCOMPARE(p.layerVisibility.normalised(), s.layerVisibility);
        const actions::ApplyEditorChanges a = c.changes(s);
        QCOMPARE(a.statusText, QStringLiteral("new"));
        QCOMPARE(a.motionState, motion::kSleep);
        QVERIFY(a.isAfk);
        QCOMPARE(a.hairId, QStringLiteral("shaggy"));
        QCOMPARE(a.layerVisibility.normalised(), s.layerVisibility);
    }

    // Lengths count UTF-16 units with a limit of 40, so an emoji outside the basic plane costs
    // two. `kept` and `cursor` are compared for accepted rows alone; rejected rows fill them with
    // placeholders.
    void typingLimit_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("cursor");
        const QString a39(39, QLatin1Char('a'));
        const QString a40(40, QLatin1Char('a'));
        const QString a60(60, QLatin1Char('a'));
        const QString smile = kSmile;
        QTest::newRow("fits") << "ab"
                              << "abc" << true << "abc" << 3;
        QTest::newRow("40th unit") << a39 << a39 + "b" << true << a39 + "b" << 40;
        QTest::newRow("41st unit") << a40 << a40 + "b" << false << "" << 0;
        // 39 + 2 = 41. Half a pair cannot be kept, so nothing of the insertion fits and the edit
        // is refused.
        QTest::newRow("emoji needs two units") << a39 << a39 + smile << false << "" << 0;
        QTest::newRow("emoji fits at 38")
            << a39.left(38) << a39.left(38) + smile << true << a39.left(38) + smile << 40;
        // 37 + 4 = 41, so the paste loses its last letter and ends at exactly 40.
        QTest::newRow("paste cut at limit")
            << a39.left(37) << a39.left(37) + "xyzw" << true << a39.left(37) + "xyz" << 40;
        QTest::newRow("paste keeps whole pairs")
            << a39.left(37) << a39.left(37) + "x" + smile + smile << true
            << a39.left(37) + "x" + smile << 40;
        // After "x" the length is 39 and the emoji would make 41. The paste stops at 39 and leaves
        // one unit unused rather than keep half a pair.
        QTest::newRow("paste never splits a pair")
            << a39.left(38) << a39.left(38) + "x" + smile << true << a39.left(38) + "x" << 39;
        // The text is cut from the inserted part, not from the end: of "XY" one unit fits, the old
        // tail survives, and the cursor lands after the X.
        QTest::newRow("insert in the middle")
            << "ab" + a39.left(37) << "aXYb" + a39.left(37) << true << "aXb" + a39.left(37) << 2;
        // Text that is already too long may still be shortened, though 59 is over the limit as
        // well. Refusing this would leave the user unable to edit it down.
        QTest::newRow("long server text: delete")
            << a60 << a60.left(59) << true << a60.left(59) << 59;
        QTest::newRow("long server text: typing") << a60 << a60 + "b" << false << "" << 0;
        // U+1F600 and U+1F60A share their high surrogate: the inserted part
        // must still be taken as whole characters.
        const QString grin = QStringLiteral("\U0001F600");
        // Comparing unit by unit, the common start would run into the new emoji's first half.
        // Taken whole, the insertion needs 39 + 2 = 41 units and is refused.
        QTest::newRow("shared high surrogate")
            << a39.left(37) + smile << a39.left(37) + grin + smile << false << "" << 0;
        // 36 + 2 + 2 = 40 fits, and the cursor at 38 sits between the two emoji.
        QTest::newRow("shared high surrogate fits")
            << a39.left(36) + smile << a39.left(36) + grin + smile << true
            << a39.left(36) + grin + smile << 38;
    }
    void typingLimit() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, accepted);
        QFETCH(QString, kept);
        QFETCH(int, cursor);
        // Not a valid cursor position, so an accepted edit that fails to set it is caught.
        int at = -1;
        const std::optional<QString> result = limitTyping(before, after, kStatusTextLimit, &at);
        QCOMPARE(result.has_value(), accepted);
        if (accepted) {
            QCOMPARE(*result, kept);
            QCOMPARE(at, cursor);
        }
    }
};

QTEST_GUILESS_MAIN(TestPanelRules)
#include "tst_panelrules.moc"
