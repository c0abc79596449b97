/*
 * Tests the avatar state logic: the reducer that turns a state and an action into a new state, the
 * initial state, the state shown while an editor preview is open, the stored AFK threshold and the
 * checks of hair and weapon ids. Most reducer rows copy a base state, change just the fields the
 * action should touch and compare whole states, so a field that changes by mistake fails as well.
 * Functions ending in _data supply the rows for the test of the same name.
 */
#include "core/avatar/afkthreshold.h"
#include "core/avatar/avatarcatalog.h"
#include "core/avatar/avatarstate.h"

#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using namespace nookling;

// QTest passes column values through Qt's meta-type system, so these types are declared to it, at
// global scope as the macro requires.
Q_DECLARE_METATYPE(nookling::AvatarState)
Q_DECLARE_METATYPE(nookling::AvatarAction)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The common starting point. Hair, weapon and expression differ from the initial defaults checked
// further down, so a reset to defaults would show, and the threshold lies inside the allowed
// range.
AvatarState sample() {
    AvatarState s;
    s.motionState = motion::kWorking;
    s.expression = QStringLiteral("smile");
    s.hairId = QStringLiteral("shaggy");
    s.weaponId = QStringLiteral("axe");
    s.statusText = QStringLiteral("deep work");
    s.isWorking = true;
    s.isAfk = false;
    s.afkThresholdMs = 120000;
    s.layerVisibility.pet = true;
    s.layerVisibility.weapon = false;
    return s;
}

// Sets just the named flags; the others stay unset in the patch, which is how the rows tell "not
// given" from "false".
LayerVisibilityPatch patch(std::initializer_list<std::pair<const char *, bool>> flags) {
    LayerVisibilityPatch p;
    for (const auto &[name, value] : flags)
        p.set(QString::fromLatin1(name), value);
    return p;
}

// Gives n UTF-16 units that run through a..z over and over. units(40) is the start of units(45),
// so a cut can be checked against a shorter call.
QString units(int n) {
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(u'a' + i % 26);
    return s;
}

} // namespace

class TestAvatarReducer : public QObject {
    Q_OBJECT
private slots:
    void transitions_data() {
        QTest::addColumn<AvatarState>("before");
        QTest::addColumn<AvatarAction>("action");
        QTest::addColumn<AvatarState>("expected");

        const AvatarState s = sample();
        {
            // The sample is working, and its flag stays true even though the motion is now sleep:
            // this action sets the motion alone.
            AvatarState e = s;
            e.motionState = motion::kSleep;
            QTest::newRow("SET_MOTION keeps isWorking")
                << s << AvatarAction(actions::SetMotion{motion::kSleep}) << e;
        }
        {
            AvatarState e = s;
            e.expression = QStringLiteral("cry");
            QTest::newRow("SET_EXPRESSION")
                << s << AvatarAction(actions::SetExpression{"cry"}) << e;
        }
        {
            // 45 units go in and the first 40 are kept.
            AvatarState e = s;
            e.statusText = units(40);
            QTest::newRow("SET_STATUS_TEXT cuts to 40")
                << s << AvatarAction(actions::SetStatusText{units(45)}) << e;
        }
        {
            AvatarState e = s;
            e.isAfk = true;
            QTest::newRow("SET_AFK keeps motion") << s << AvatarAction(actions::SetAfk{true}) << e;
        }
        {
            // Unlike SET_MOTION, the toggle moves both fields: turning work off also sets the
            // motion to idle.
            AvatarState e = s;
            e.isWorking = false;
            e.motionState = motion::kIdle;
            QTest::newRow("TOGGLE_WORKING off") << s << AvatarAction(actions::ToggleWorking{}) << e;
        }
        {
            AvatarState b = s;
            b.isWorking = false;
            b.motionState = motion::kIdle;
            AvatarState e = b;
            e.isWorking = true;
            e.motionState = motion::kWorking;
            QTest::newRow("TOGGLE_WORKING on") << b << AvatarAction(actions::ToggleWorking{}) << e;
        }
        {
            // Here the toggle still flips isWorking from true to false, but being AFK holds the
            // motion at sleep where the row above it would expect idle.
            AvatarState b = s;
            b.isAfk = true;
            b.motionState = motion::kSleep;
            AvatarState e = b;
            e.isWorking = false;
            QTest::newRow("TOGGLE_WORKING while afk stays asleep")
                << b << AvatarAction(actions::ToggleWorking{}) << e;
        }
        {
            AvatarState b = s;
            b.isEditing = true;
            b.editorPreview = EditorPreview{"sad", "bob", "sword", "idle", false, {}};
            // The editor stays open; only the unsaved preview goes.
            AvatarState e = b;
            e.editorPreview.reset();
            QTest::newRow("OPEN_EDITOR while open drops preview")
                << b << AvatarAction(actions::OpenEditor{}) << e;
            // Closing clears the preview too, and isEditing with it.
            AvatarState c = b;
            c.isEditing = false;
            c.editorPreview.reset();
            QTest::newRow("CLOSE_EDITOR") << b << AvatarAction(actions::CloseEditor{}) << c;
        }
        {
            // The threshold is clamped to 60000..1800000 ms: 0 rises to the lower bound, 5000000
            // drops to the upper one and 90000 passes unchanged. One expected state is reused,
            // since each row stores its own copy.
            AvatarState e = s;
            e.afkThresholdMs = 60000;
            QTest::newRow("SET_AFK_THRESHOLD 0")
                << s << AvatarAction(actions::SetAfkThreshold{0}) << e;
            e.afkThresholdMs = 1800000;
            QTest::newRow("SET_AFK_THRESHOLD 5000000")
                << s << AvatarAction(actions::SetAfkThreshold{5000000}) << e;
            e.afkThresholdMs = 90000;
            QTest::newRow("SET_AFK_THRESHOLD 90000")
                << s << AvatarAction(actions::SetAfkThreshold{90000}) << e;
            // A NaN threshold would never compare as idle: the current value stays.
            QTest::newRow("SET_AFK_THRESHOLD NaN")
                << s
                << AvatarAction(actions::SetAfkThreshold{std::numeric_limits<double>::quiet_NaN()})
                << s;
        }
        {
            AvatarState e = s;
            e.layerVisibility.hat = true;
            QTest::newRow("SET_LAYER_VISIBLE hat")
                << s << AvatarAction(actions::SetLayerVisible{"hat", true}) << e;
            // The body layer is already on, so the expected state is the starting one.
            QTest::newRow("SET_LAYER_VISIBLE body true")
                << s << AvatarAction(actions::SetLayerVisible{"body", true}) << s;
        }
        {
            AvatarState e = s;
            e.layerVisibility = s.layerVisibility; // re-normalised only
            QTest::newRow("remote empty") << s << AvatarAction(actions::ApplyRemoteSnapshot{}) << e;

            // A remote patch merges into the current flags: the hat turns on while the sample's
            // pet and weapon flags stay as they were.
            actions::ApplyRemoteSnapshot onlyHat;
            onlyHat.layerVisibility = patch({{"hat", true}});
            AvatarState h = s;
            h.layerVisibility.hat = true;
            QTest::newRow("remote only hat") << s << AvatarAction(onlyHat) << h;

            // The snapshot carries just a motion, and isWorking follows from it: false before,
            // true once the motion is working.
            actions::ApplyRemoteSnapshot working;
            working.motionState = motion::kWorking;
            AvatarState b = s;
            b.isWorking = false;
            b.motionState = motion::kIdle;
            AvatarState w = b;
            w.motionState = motion::kWorking;
            w.isWorking = true;
            QTest::newRow("remote working sets isWorking") << b << AvatarAction(working) << w;

            // Remote text is not cut, so all 60 units stay where SET_STATUS_TEXT would keep 40.
            // With no motion in the snapshot, isWorking keeps its value.
            actions::ApplyRemoteSnapshot text;
            text.statusText = units(60);
            AvatarState t = s;
            t.statusText = units(60);
            QTest::newRow("remote text whole, isWorking kept") << s << AvatarAction(text) << t;

            actions::ApplyRemoteSnapshot all;
            all.expression = "angry";
            all.hairId = "bob";
            all.weaponId = "blunt";
            all.isAfk = true;
            all.motionState = motion::kSleep;
            // The body cannot be hidden, so its false is dropped while the pet's false takes
            // effect; the expected state below changes the pet only.
            all.layerVisibility = patch({{"body", false}, {"pet", false}});
            AvatarState a = s;
            a.expression = "angry";
            a.hairId = "bob";
            a.weaponId = "blunt";
            a.isAfk = true;
            a.motionState = motion::kSleep;
            // Not part of the snapshot: it follows from the sleep motion.
            a.isWorking = false;
            a.layerVisibility.pet = false;
            QTest::newRow("remote all fields, body forced on") << s << AvatarAction(all) << a;
        }
        {
            // In order: status text, expression, hair, weapon, motion, AFK and layer flags. The
            // text is over the limit and the expression flag is false, so one row covers both the
            // cut to 40 and the refusal to hide that layer.
            actions::ApplyEditorChanges c{units(45),
                                          "sleepy",
                                          "bob",
                                          "sword",
                                          motion::kSleep,
                                          true,
                                          patch({{"hat", true}, {"expression", false}})};
            AvatarState b = s;
            b.isEditing = true;
            b.editorPreview = EditorPreview{"sad", "bob", "sword", "idle", false, {}};
            AvatarState e = b;
            e.statusText = units(40);
            e.expression = "sleepy";
            e.hairId = "bob";
            e.weaponId = "sword";
            e.motionState = motion::kSleep;
            e.isAfk = true;
            // Applying the changes derives isWorking from the sleep motion, then closes the editor
            // and drops the preview.
            e.isWorking = false;
            e.isEditing = false;
            e.editorPreview.reset();
            e.layerVisibility = LayerVisibility{}; // given flags on the defaults, not merged
            e.layerVisibility.hat = true;
            QTest::newRow("APPLY_EDITOR_CHANGES") << b << AvatarAction(c) << e;
        }
        {
            actions::SetEditorPreview p{"cry",   "shaggy",
                                        "blunt", motion::kWorking,
                                        false,   patch({{"body", false}, {"shoes", false}})};
            AvatarState e = s;
            // The preview's flags start from the defaults, not from the sample's own. Shoes go off
            // as asked, and the false for the body is ignored.
            LayerVisibility flags;
            flags.shoes = false;
            // Everything outside the preview stays as it was, isEditing included.
            e.editorPreview =
                EditorPreview{"cry", "shaggy", "blunt", motion::kWorking, false, flags};
            QTest::newRow("SET_EDITOR_PREVIEW") << s << AvatarAction(p) << e;
        }
    }
    void transitions() {
        QFETCH(AvatarState, before);
        QFETCH(AvatarAction, action);
        QFETCH(AvatarState, expected);
        // Taken before the call, so a change made to the input through shared data or a reference
        // would show.
        const AvatarState copy = before;
        QCOMPARE(reduce(before, action), expected);
        QCOMPARE(before, copy); // the old record is never modified
    }

    // Actions that change nothing: two layers that cannot be hidden and a type the reducer does
    // not know.
    void sameRecordCases_data() {
        QTest::addColumn<AvatarAction>("action");
        QTest::newRow("body off") << AvatarAction(actions::SetLayerVisible{"body", false});
        QTest::newRow("expression off")
            << AvatarAction(actions::SetLayerVisible{"expression", false});
        QTest::newRow("unknown type") << AvatarAction(actions::Other{"DANCE"});
    }
    void sameRecordCases() {
        QFETCH(AvatarAction, action);
        // An empty result from transition() means "no change"; reduce() then gives back a state
        // equal to its input.
        QVERIFY(!transition(sample(), action).has_value());
        QCOMPARE(reduce(sample(), action), sample());
    }

    void actionTypes() {
        QCOMPARE(actionType(actions::SetAfk{true}), QStringLiteral("SET_AFK"));
        QCOMPARE(actionType(actions::ApplyRemoteSnapshot{}),
                 QStringLiteral("APPLY_REMOTE_SNAPSHOT"));
        // An action of the catch-all kind reports the type string it was given.
        QCOMPARE(actionType(actions::Other{"X"}), QStringLiteral("X"));
    }

    void statusTextNeverSplitsSurrogatePair() {
        // The emoji takes two UTF-16 units, at 39 and 40. A plain cut at 40 would keep just its
        // first half, so the whole character goes and 39 units remain.
        QString text = units(39) + QString::fromUtf8("\xF0\x9F\x98\x80") + "zz"; // emoji at 39..40
        const AvatarState next = reduce(sample(), actions::SetStatusText{text});
        QCOMPARE(next.statusText, units(39));
    }

    void initialRecord_data() {
        QTest::addColumn<std::optional<QString>>("motion");
        QTest::addColumn<bool>("initWorking");
        QTest::addColumn<bool>("isWorking");
        QTest::addColumn<QString>("motionState");
        // The motion decides: isWorking comes out true although the flag passed in is false.
        QTest::newRow("working") << std::optional<QString>("working") << false << true << "working";
        // Without a motion the state starts idle, and the flag passed in as true has no effect.
        QTest::newRow("isWorking ignored") << std::optional<QString>() << true << false << "idle";
        QTest::newRow("sleep") << std::optional<QString>("sleep") << true << false << "sleep";
    }
    void initialRecord() {
        QFETCH(std::optional<QString>, motion);
        QFETCH(bool, initWorking);
        QFETCH(bool, isWorking);
        QFETCH(QString, motionState);
        AvatarInit init;
        init.motionState = motion;
        init.isWorking = initWorking;
        // The second argument is the threshold used when the init gives none, as here.
        const AvatarState s = initialAvatarState(init, 90000);
        QCOMPARE(s.isWorking, isWorking);
        QCOMPARE(s.motionState, motionState);
        QCOMPARE(s.afkThresholdMs, 90000.0);
    }

    void initialDefaultsAndUnclampedThreshold() {
        AvatarInit init;
        // 5000 lies below the 60000 that SET_AFK_THRESHOLD would raise it to, and it also wins
        // over the 90000 passed as the fallback.
        init.afkThresholdMs = 5000; // taken as given
        init.layerVisibility = patch({{"expression", false}, {"hat", true}});
        const AvatarState s = initialAvatarState(init, 90000);
        QCOMPARE(s.afkThresholdMs, 5000.0);
        QCOMPARE(s.hairId, QStringLiteral("bob"));
        QCOMPARE(s.weaponId, QStringLiteral("sword"));
        QCOMPARE(s.expression, QStringLiteral("neutral"));
        QVERIFY(s.statusText.isEmpty());
        QVERIFY(!s.isEditing && !s.isAfk && !s.editorPreview);
        // Only the hat differs from the defaults: the request to hide the expression layer is
        // ignored here too.
        LayerVisibility flags;
        flags.hat = true;
        QCOMPARE(s.layerVisibility, flags);
    }

    void displayMerge() {
        AvatarState s = sample();
        // Without a preview the shown state is the state itself.
        QCOMPARE(displayedAvatarState(s), s);
        s.editorPreview = EditorPreview{"cry", "bob", "blunt", motion::kSleep, true, {}};
        // The state has its pet on, so a different flag in the preview makes the last check fail
        // if preview flags were ever taken over.
        s.editorPreview->layerVisibility.pet = false;
        const AvatarState shown = displayedAvatarState(s);
        QCOMPARE(shown.expression, QStringLiteral("cry"));
        QCOMPARE(shown.hairId, QStringLiteral("bob"));
        QCOMPARE(shown.weaponId, QStringLiteral("blunt"));
        QCOMPARE(shown.motionState, motion::kSleep);
        QVERIFY(shown.isAfk);
        // The state itself is working; the shown one is not, because the preview's motion is
        // sleep.
        QVERIFY(!shown.isWorking);
        QCOMPARE(shown.statusText, s.statusText);
        QCOMPARE(shown.layerVisibility, s.layerVisibility); // flags stay the state's
    }

    // Text that is missing or not a finite number gives the default of 180000; a usable number is
    // clamped to 60000..1800000.
    void storedThreshold_data() {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("missing") << std::optional<QString>() << 180000.0;
        QTest::newRow("empty") << std::optional<QString>("") << 180000.0;
        QTest::newRow("abc") << std::optional<QString>("abc") << 180000.0;
        // Infinity falls back to the default instead of being clamped to the upper bound.
        QTest::newRow("infinity") << std::optional<QString>("inf") << 180000.0;
        QTest::newRow("low") << std::optional<QString>("30000") << 60000.0;
        QTest::newRow("high") << std::optional<QString>("2000000") << 1800000.0;
        QTest::newRow("blanks") << std::optional<QString>("  90000 ") << 90000.0;
        QTest::newRow("fraction not rounded") << std::optional<QString>("90000.5") << 90000.5;
    }
    void storedThreshold() {
        QFETCH(std::optional<QString>, text);
        QFETCH(double, expected);
        QCOMPARE(parseStoredAfkThreshold(text), expected);
    }

    void thresholdText() {
        QCOMPARE(formatAfkThreshold(180000), QStringLiteral("180000"));
        // Must come out as plain digits; Qt's default of six significant digits would turn this
        // value into "1.8e+06".
        QCOMPARE(formatAfkThreshold(1800000), QStringLiteral("1800000"));
        QCOMPARE(formatAfkThreshold(90000.5), QStringLiteral("90000.5"));
    }

    // The hair and weapon checks are separate, so an id valid for one has to fail the other.
    void catalog_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("hair");
        QTest::addColumn<bool>("weapon");
        QTest::newRow("bob") << QJsonValue("bob") << true << false;
        QTest::newRow("shaggy") << QJsonValue("shaggy") << true << false;
        QTest::newRow("axe") << QJsonValue("axe") << false << true;
        QTest::newRow("blunt") << QJsonValue("blunt") << false << true;
        // Ids are matched with their case, so the capitalised label is not accepted.
        QTest::newRow("Sword label") << QJsonValue("Sword") << false << false;
        QTest::newRow("number") << QJsonValue(1) << false << false;
        // Undefined is what looking up a missing JSON key yields; it is refused like null and
        // numbers are.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false << false;
        QTest::newRow("null") << QJsonValue() << false << false;
    }
    void catalog() {
        QFETCH(QJsonValue, value);
        QFETCH(bool, hair);
        QFETCH(bool, weapon);
        QCOMPARE(isValidHairId(value), hair);
        QCOMPARE(isValidWeaponId(value), weapon);
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestAvatarReducer)
#include "tst_avatarreducer.moc"
