/*
 * Drives the editor widget through a small host window built on a real AvatarStore. Clicks and
 * keys in the editor come back through callbacks; Scene records the actions among them and passes
 * them to the store, whose stateChanged signal then creates, updates or drops the editor. Tests
 * read the outcome in three places: the editor's widgets, the store's state, and the flags and
 * lists kept in Scene. A pointer returned by open() must not be used once that editing session has
 * ended, because the editor is then queued for deletion.
 */
#include "core/avatar/avatarstore.h"
#include "core/localstore.h"
#include "ui/panels/characterpanel.h"
#include "ui/panels/editorbuttons.h"
#include "ui/panels/statuseditor.h"
#include "ui/panels/switchrow.h"

#include <QAccessible>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;
using namespace nookling::ui::panels;

namespace {

// The part of the overlay scene the editor talks to: the store, the panel
// flags, the window and the host. The editor exists while the store is editing.
struct Scene {
    // The order of these members matters: local takes its path from dir and store is built on
    // local, so each must be constructed after the one it uses. Destruction runs the other way, so
    // the store goes before its storage and the directory goes last.
    QTemporaryDir dir;
    LocalStore local{dir.filePath(QStringLiteral("store.json"))};
    AvatarStore store;
    QWidget root;
    // A QPointer turns null by itself if the editor is deleted elsewhere, for example along with
    // root.
    QPointer<StatusEditor> editor;
    QPoint catPos{100, 100};
    bool groupsOpen = false;
    bool settingsOpen = false;
    // Keeps the point last passed to onToggleSettings; empty when that call asked to close.
    std::optional<QPoint> settingsPos;
    bool alwaysOnTop = true;
    QList<bool> windowOnTopCalls;
    int quitCalls = 0;
    QList<QString> sent; // action types, in order

    explicit Scene(const AvatarInit &init = {}) : store(init, local) {
        root.resize(1920, 1080);
        // With root as the context object, the connection ends when root is destroyed, so sync()
        // is not called on a Scene that is being torn down past that point.
        QObject::connect(&store, &AvatarStore::stateChanged, &root,
                         [this](const AvatarState &s) { sync(s); });
        root.show();
    }
    // Deletes a still open editor first, while the members its callbacks write to are alive. After
    // a close the pointer is null and the delete does nothing.
    ~Scene() { delete editor.data(); }

    void dispatch(const AvatarAction &a) {
        // Recorded before the store runs, because a dispatch can trigger another one from inside
        // stateChanged. The outer action then stands before the inner one, for example a layer
        // change followed by the preview it causes.
        sent << actionType(a);
        store.dispatch(a);
    }

    // Makes the editor's lifetime follow isEditing: it is created when editing starts, dropped
    // when editing stops, and given the new state in between. With no editor and no editing,
    // nothing happens.
    void sync(const AvatarState &s) {
        if (s.isEditing && !editor) {
            StatusEditorCallbacks cb;
            cb.dispatch = [this](const AvatarAction &a) { dispatch(a); };
            cb.onToggleGroups = [this](bool open) {
                groupsOpen = open;
                // The editor pointer is null while the constructor below is still running and
                // again after a close. The flag is stored either way, and the editor is told only
                // if there is one.
                if (editor)
                    editor->setGroupsOpen(open);
            };
            // A point means open the settings panel there; an empty optional means close it.
            cb.onToggleSettings = [this](std::optional<QPoint> at) {
                settingsOpen = at.has_value();
                settingsPos = at;
                if (editor)
                    editor->setSettingsOpen(settingsOpen);
            };
            cb.onToggleAlwaysOnTop = [this](bool on) {
                alwaysOnTop = on;
                if (editor)
                    editor->setAlwaysOnTop(on);
            };
            // Kept apart from onToggleAlwaysOnTop: that callback updates the flag, while this one
            // stands for the call to the real window, so tests can check the calls and their
            // order.
            cb.setWindowAlwaysOnTop = [this](bool on) { windowOnTopCalls << on; };
            cb.quitApp = [this] { ++quitCalls; };
            editor = new StatusEditor(s, cb, &root);
            // The flags in Scene outlive a single editor, so a new one is brought up to date with
            // the position and all three flags before it is shown.
            editor->setPos(catPos);
            editor->setGroupsOpen(groupsOpen);
            editor->setSettingsOpen(settingsOpen);
            editor->setAlwaysOnTop(alwaysOnTop);
            editor->show();
        } else if (!s.isEditing && editor) {
            editor->hide();
            // A close can start in an event handler of the editor or of one of its buttons, so
            // deleting it here at once would destroy an object whose code is still on the call
            // stack. Clearing the pointer right away lets the next OpenEditor build a new editor
            // before the old one is gone.
            editor->deleteLater();
            editor = nullptr;
        } else if (editor) {
            editor->setState(s);
        }
    }

    StatusEditor *open() {
        // The store's signal creates the editor during this dispatch, so the pointer is set when
        // the call returns. It stays null if the store did not enter editing, which is why several
        // tests check the result.
        dispatch(actions::OpenEditor{});
        // The first preview is sent once the editor is in place.
        QCoreApplication::processEvents();
        return editor;
    }
};

// What an input method (or an emoji picker) sends: the whole character at once.
void commit(QWidget *field, const QString &text) {
    // QTest::keyClicks sends one UTF-16 unit per key event and would split an emoji into its two
    // surrogates. A commit string delivers both in a single event.
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(field, &event);
}

AvatarInit initWith(const QString &motion, const QString &text = QString()) {
    AvatarInit init;
    init.motionState = motion;
    init.statusText = text;
    // 180000 ms is three minutes, far longer than a test should take.
    init.afkThresholdMs = 180000;
    return init;
}

} // namespace

class TestStatusEditor : public QObject {
    Q_OBJECT
private slots:
    // Sends QStandardPaths to its test locations, so settings and data of the user running the
    // tests are left alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void placement_data() {
        QTest::addColumn<int>("catX");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("side");
        // At 1700 the right-hand side has no room: 1700 + 104 + 240 is 2044, beyond the 1920 px
        // window. The editor goes to the left instead, and its right edge at 1440 + 240 = 1680
        // ends 20 px before the cat's x.
        QTest::newRow("cat near the right edge") << 1700 << 1440 << 1090;
        // Here the editor fits on the right: 100 + 104 gives 204, its right edge is at 444, and
        // the side panel starts 40 px further on at 484.
        QTest::newRow("cat at the left") << 100 << 204 << 484;
    }
    // The editor sits beside the cat at its y; the character panel opens at (S, cat y).
    void placement() {
        QFETCH(int, catX);
        QFETCH(int, left);
        QFETCH(int, side);
        Scene scene;
        // Must be set before open(), since sync() reads catPos when it creates the editor.
        scene.catPos = QPoint(catX, 300);
        StatusEditor *editor = scene.open();
        QVERIFY(editor);
        QCOMPARE(editor->geometry().topLeft(), QPoint(left, 300));
        QCOMPARE(editor->width(), 240);
        QCOMPARE(editor->property("nooklingRegion").toString(), QStringLiteral("status-editor"));
        QTest::mouseClick(editor->characterRow(), Qt::LeftButton);
        QVERIFY(editor->characterPanel());
        QCOMPARE(editor->characterPanel()->geometry().topLeft(), QPoint(side, 300));
        QTest::mouseClick(editor->settingsButton(), Qt::LeftButton);
        // The settings panel is not created by the editor. It only reports the point, which has to
        // be the same one its character panel used.
        QCOMPARE(scene.settingsPos, std::optional<QPoint>(QPoint(side, 300)));
        // A new cat x places the editor afresh, keeping the top at the cat's y.
        editor->setPos(QPoint(catX == 100 ? 1700 : 100, 500));
        QCOMPARE(editor->geometry().topLeft(), QPoint(catX == 100 ? 1440 : 204, 500));
    }

    void opensWithFocusAndPreview() {
        Scene scene(initWith(motion::kWorking, QStringLiteral("Busy")));
        StatusEditor *editor = scene.open();
        QVERIFY(editor);
        // Focus arrives through the event loop, so the check is repeated until it holds or times
        // out.
        QTRY_VERIFY(editor->textField()->hasFocus());
        QCOMPARE(editor->textField()->text(), QStringLiteral("Busy"));
        // The exact list shows that opening sends a single preview, and after the open action
        // rather than before it.
        QCOMPARE(scene.sent, QList<QString>({"OPEN_EDITOR", "SET_EDITOR_PREVIEW"}));
        QVERIFY(scene.store.state().editorPreview);
        QCOMPARE(scene.store.state().editorPreview->motionState, motion::kWorking);
        QVERIFY(editor->workingSwitch()->isChecked());
        QVERIFY(!editor->sleepSwitch()->isChecked());
    }

    // Typing stays in the editor: the preview (and the bubble) keep the stored text.
    void typingDoesNotPreview() {
        Scene scene(initWith(motion::kIdle, QStringLiteral("old")));
        StatusEditor *editor = scene.open();
        // Counting the sent actions before typing shows that keystrokes dispatch nothing at all,
        // not merely that the text on display is unchanged.
        const int before = scene.sent.size();
        editor->textField()->selectAll();
        QTest::keyClicks(editor->textField(), QStringLiteral("new"));
        QCOMPARE(editor->textField()->text(), QStringLiteral("new"));
        QCOMPARE(scene.sent.size(), before);
        QCOMPARE(scene.store.displayed().statusText, QStringLiteral("old"));
        QTest::mouseClick(editor->expressionButtons().at(2), Qt::LeftButton); // sad
        QCOMPARE(scene.sent.last(), QStringLiteral("SET_EDITOR_PREVIEW"));
        QCOMPARE(scene.store.displayed().expression, QStringLiteral("sad"));
        // The preview sent by the expression click carries the new expression but still the stored
        // text. The typed text reaches the store only with Save.
        QCOMPARE(scene.store.displayed().statusText, QStringLiteral("old"));
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QCOMPARE(scene.store.state().statusText, QStringLiteral("new"));
        QCOMPARE(scene.store.state().expression, QStringLiteral("sad"));
    }

    void switchesAreExclusiveAndSaved_data() {
        QTest::addColumn<QString>("startMotion");
        QTest::addColumn<bool>("startAfk");
        QTest::addColumn<QString>("clicks"); // W = Working, S = Sleep
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("afk");
        QTest::addColumn<bool>("working");
        QTest::newRow("idle, no click") << "idle" << false << ""
                                        << "idle" << false << false;
        QTest::newRow("idle, Working") << "idle" << false << "W"
                                       << "working" << false << true;
        // The second click has to switch Working off as well as Sleep on. Sleep is saved as two
        // values, motion sleep and the away flag.
        QTest::newRow("Working then Sleep") << "idle" << false << "WS"
                                            << "sleep" << true << false;
        QTest::newRow("Sleep then Working") << "idle" << false << "SW"
                                            << "working" << false << true;
        // The switch already starts on, so one click turns it off and the saved motion falls back
        // to idle.
        QTest::newRow("working, Working off") << "working" << false << "W"
                                              << "idle" << false << false;
        // Idle sleep while working: Sleep shows on, and saving clears isWorking.
        QTest::newRow("idle sleep, no click") << "sleep" << true << ""
                                              << "sleep" << true << false;
        QTest::newRow("idle sleep, Sleep off") << "sleep" << true << "S"
                                               << "idle" << false << false;
    }
    void switchesAreExclusiveAndSaved() {
        QFETCH(QString, startMotion);
        QFETCH(bool, startAfk);
        QFETCH(QString, clicks);
        QFETCH(QString, motion);
        QFETCH(bool, afk);
        QFETCH(bool, working);
        AvatarInit init = initWith(motion::kWorking);
        Scene scene(init); // isWorking true from the start
        // The store already starts in working, so the row that wants exactly that needs no
        // actions. The other rows change motion and away flag while isWorking stays set.
        if (startMotion != motion::kWorking || startAfk) {
            scene.dispatch(actions::SetAfk{startAfk});
            scene.dispatch(actions::SetMotion{startMotion});
        }
        // Since isWorking is true before every row, a row that expects false at the end proves
        // that Save cleared it.
        QVERIFY(scene.store.state().isWorking);
        StatusEditor *editor = scene.open();
        // An empty string skips the loop, so those rows save the choices the editor derived from
        // the store by itself.
        for (QChar c : clicks) {
            QTest::mouseClick(c == u'W' ? editor->workingSwitch() : editor->sleepSwitch(),
                              Qt::LeftButton);
            // Both switches may be off, which means idle, but never both on.
            QVERIFY(!(editor->workingSwitch()->isChecked() && editor->sleepSwitch()->isChecked()));
            // The preview follows every click.
            QCOMPARE(scene.store.displayed().motionState, editor->choices().motion());
        }
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        const AvatarState &s = scene.store.state();
        QCOMPARE(s.motionState, motion);
        QCOMPARE(s.isAfk, afk);
        QCOMPARE(s.isWorking, working);
        QVERIFY(!s.isEditing);
        QVERIFY(!s.editorPreview);
    }

    // Switches announce themselves as toggles with their on/off state.
    void switchesExposeTheirState() {
        Scene scene;
        StatusEditor *editor = scene.open();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(editor->sleepSwitch());
        QVERIFY(iface);
        QVERIFY(iface->state().checkable);
        QVERIFY(!iface->state().checked);
        QTest::mouseClick(editor->sleepSwitch(), Qt::LeftButton);
        // The reported state changes with the click itself and does not wait for the knob's
        // animation.
        QVERIFY(iface->state().checked);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Sleep"));
        // The knob travels over 140 ms rather than jumping.
        QVERIFY(editor->sleepSwitch()->knobProgress() < 1.0);
        // The limit of 1000 ms leaves a slow machine plenty of room beyond the 140 ms animation.
        QTRY_COMPARE_WITH_TIMEOUT(editor->sleepSwitch()->knobProgress(), 1.0, 1000);
    }

    void keysAnywhere_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("inOtherPanel");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Escape in the editor") << int(Qt::Key_Escape) << 0 << false << false;
        QTest::newRow("Escape in the groups panel") << int(Qt::Key_Escape) << 0 << true << false;
        QTest::newRow("Ctrl+Enter in the editor")
            << int(Qt::Key_Return) << int(Qt::ControlModifier) << false << true;
        // Qt reports the keypad's Enter as Key_Enter, a different code from Key_Return, and adds
        // KeypadModifier. A shortcut that compares for exactly Key_Return with Ctrl would miss it.
        QTest::newRow("Ctrl+keypad Enter")
            << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << false << true;
        QTest::newRow("Meta+Enter in another panel")
            << int(Qt::Key_Return) << int(Qt::MetaModifier) << true << true;
    }
    // Escape cancels and Ctrl/Meta+Enter saves from anywhere in the window,
    // closing the groups and settings panels too.
    void keysAnywhere() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, inOtherPanel);
        QFETCH(bool, saved);
        Scene scene(initWith(motion::kIdle, QStringLiteral("old")));
        StatusEditor *editor = scene.open();
        // Declared after scene, so it is destroyed first and takes itself off root's list of
        // children; root then does not delete an object that lives on the stack.
        QLineEdit groupsField(&scene.root); // stands in for the groups panel's search box
        groupsField.move(800, 100);
        groupsField.show();
        QTest::mouseClick(editor->groupsRow(), Qt::LeftButton);
        QVERIFY(scene.groupsOpen);
        // Set directly, without telling the editor. Closing must therefore ask for the settings
        // panel to close even when the editor does not know that it is open.
        scene.settingsOpen = true; // opened from the tray beside the groups panel
        // Leaves a changed text and a changed expression unsaved, so that cancelling and saving
        // give different results in the store.
        editor->textField()->setText(QStringLiteral("typed"));
        QTest::mouseClick(editor->expressionButtons().at(1), Qt::LeftButton);
        QWidget *target = inOtherPanel ? static_cast<QWidget *>(&groupsField) : editor->textField();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!scene.store.state().isEditing);
        QVERIFY(!scene.groupsOpen);
        QVERIFY(!scene.settingsOpen);
        // Being last in the list also shows that no further preview was sent after the save or
        // cancel.
        QCOMPARE(scene.sent.last(),
                 saved ? QStringLiteral("APPLY_EDITOR_CHANGES") : QStringLiteral("CLOSE_EDITOR"));
        QCOMPARE(scene.store.state().statusText,
                 saved ? QStringLiteral("typed") : QStringLiteral("old"));
        QCOMPARE(scene.store.state().expression,
                 saved ? QStringLiteral("smile") : QStringLiteral("neutral"));
        QVERIFY(!scene.store.state().editorPreview);
        // The Escape did not reach the other panel's field as typing.
        QVERIFY(groupsField.text().isEmpty());
    }

    void plainEnterDoesNotSave() {
        Scene scene;
        StatusEditor *editor = scene.open();
        QTest::keyClick(editor->textField(), Qt::Key_Return);
        QVERIFY(scene.store.state().isEditing);
        QVERIFY(editor);
    }

    // 40 units can be typed (an emoji counts as two); a longer stored text shows whole
    // and Save keeps its first 40 units.
    void textLimit() {
        const QString sixty = QString(60, QLatin1Char('x'));
        Scene scene(initWith(motion::kIdle, sixty));
        StatusEditor *editor = scene.open();
        QLineEdit *field = editor->textField();
        QCOMPARE(field->text(), sixty);
        // Over the limit, input is refused but the existing text is not cut, and deleting still
        // works: 60 stays 60 after the y and becomes 59 after Backspace. The save then keeps 40 of
        // those 59.
        QTest::keyClicks(field, QStringLiteral("y"));
        QCOMPARE(field->text(), sixty);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->text().size(), 59);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(scene.store.state().statusText, sixty.left(40));

        // The save ended the first session, so this is a new editor and the old field pointer has
        // to be replaced.
        StatusEditor *again = scene.open();
        field = again->textField();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QString(39, QLatin1Char('a')));
        // The emoji is refused as a whole. Letting in only what fits would leave half a surrogate
        // pair in the text.
        commit(field, QStringLiteral("\U0001F60A")); // needs two units, one is left
        QCOMPARE(field->text(), QString(39, QLatin1Char('a')));
        // The b takes the fortieth unit and the c is refused.
        QTest::keyClicks(field, QStringLiteral("bc"));
        QCOMPARE(field->text(), QString(39, QLatin1Char('a')) + QLatin1Char('b'));
        // The text is 39 a's and a b. From position 38, two Backspaces leave 36 a's before the
        // cursor and "ab" after it, 38 units in all, so the emoji goes in between and brings the
        // total to 40.
        field->setCursorPosition(38);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Backspace); // 38 units: the emoji fits now
        commit(field, QStringLiteral("\U0001F60A"));
        QCOMPARE(field->text(), QString(36, QLatin1Char('a')) + QStringLiteral("\U0001F60A") +
                                    QStringLiteral("ab"));
    }

    // At most one of the character, groups and settings panels through the editor.
    void oneSidePanel() {
        Scene scene;
        StatusEditor *editor = scene.open();
        QTest::mouseClick(editor->characterRow(), Qt::LeftButton);
        // A QPointer is used because the editor lets go of its panel at once, while the panel
        // object itself may be deleted a little later by the event loop; that is why its end is
        // awaited further down.
        QPointer<CharacterPanel> character = editor->characterPanel();
        QVERIFY(character);
        QCOMPARE(character->property("nooklingRegion").toString(),
                 QStringLiteral("character-panel"));

        QTest::mouseClick(editor->groupsRow(), Qt::LeftButton);
        QVERIFY(scene.groupsOpen);
        QVERIFY(!editor->characterPanel());
        QTRY_VERIFY(!character);

        QTest::mouseClick(editor->settingsButton(), Qt::LeftButton);
        QVERIFY(scene.settingsOpen);
        QVERIFY(!scene.groupsOpen);
        QCOMPARE(editor->settingsButton()->look(), SquareButton::Look::Active);

        // Opening the character panel has to go through the callbacks as well, since the settings
        // and groups flags belong to the host.
        QTest::mouseClick(editor->characterRow(), Qt::LeftButton);
        QVERIFY(editor->characterPanel());
        QVERIFY(!scene.settingsOpen);
        QVERIFY(!scene.groupsOpen);

        // The Character row closes its panel again; so does the panel's own button.
        QTest::mouseClick(editor->characterRow(), Qt::LeftButton);
        QVERIFY(!editor->characterPanel());
        QTest::mouseClick(editor->characterRow(), Qt::LeftButton);
        QTest::mouseClick(editor->characterPanel()->closeButton(), Qt::LeftButton);
        QVERIFY(!editor->characterPanel());

        // Settings button again closes the settings panel only.
        QTest::mouseClick(editor->settingsButton(), Qt::LeftButton);
        QVERIFY(scene.settingsOpen);
        QTest::mouseClick(editor->settingsButton(), Qt::LeftButton);
        QVERIFY(!scene.settingsOpen);
        QCOMPARE(editor->settingsButton()->look(), SquareButton::Look::Normal);

        // The character panel closes with the editor.
        QTest::mouseClick(editor->characterRow(), Qt::LeftButton);
        character = editor->characterPanel();
        // Cancel also ends the editor, so from here on only the guarded panel pointer may be
        // checked.
        QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!character);
    }

    void alwaysOnTopAndQuit() {
        Scene scene;
        StatusEditor *editor = scene.open();
        SquareButton *onTop = editor->alwaysOnTopButton();
        // The tooltip names the mode a click would switch to, while the look and the icon show the
        // current one. Scene starts with alwaysOnTop true, hence the active look and the open eye.
        QCOMPARE(onTop->toolTip(), QStringLiteral("비가시모드로 전환 (바탕화면 위)"));
        QCOMPARE(onTop->look(), SquareButton::Look::Active);
        QCOMPARE(onTop->iconKind(), SquareButton::Icon::EyeOpen);
        QTest::mouseClick(onTop, Qt::LeftButton);
        QVERIFY(!scene.alwaysOnTop);
        QCOMPARE(scene.windowOnTopCalls, QList<bool>({false}));
        QCOMPARE(onTop->toolTip(), QStringLiteral("가시모드로 전환 (모든 창 위)"));
        QCOMPARE(onTop->look(), SquareButton::Look::Normal);
        QCOMPARE(onTop->iconKind(), SquareButton::Icon::EyeClosed);
        QTest::mouseClick(onTop, Qt::LeftButton);
        QCOMPARE(scene.windowOnTopCalls, QList<bool>({false, true}));

        QCOMPARE(editor->quitButton()->toolTip(), QStringLiteral("Quit"));
        QCOMPARE(editor->quitButton()->look(), SquareButton::Look::Danger);
        QTest::mouseClick(editor->quitButton(), Qt::LeftButton);
        QCOMPARE(scene.quitCalls, 1);
    }

    // A changed hair, weapon or layer set in the store re-sends the preview.
    void storedLookChangeResendsPreview() {
        Scene scene;
        StatusEditor *editor = scene.open();
        // Makes the preview differ from the stored idle motion, so the checks below can tell which
        // of the two is on display.
        QTest::mouseClick(editor->sleepSwitch(), Qt::LeftButton);
        const int before = scene.sent.size();
        scene.dispatch(actions::SetLayerVisible{QStringLiteral("hat"), true});
        // Two actions: the layer change itself and the preview the editor sends in reply. The new
        // preview takes over the hat and keeps the unsaved Sleep choice.
        QCOMPARE(scene.sent.size(), before + 2);
        QCOMPARE(scene.sent.last(), QStringLiteral("SET_EDITOR_PREVIEW"));
        QVERIFY(scene.store.state().editorPreview->layerVisibility.hat);
        QCOMPARE(scene.store.state().editorPreview->motionState, motion::kSleep);
        // Idle detection changing the stored motion does not touch the preview.
        scene.dispatch(actions::SetMotion{motion::kIdle});
        // Only one more, the motion change itself; a preview in reply would make it four.
        QCOMPARE(scene.sent.size(), before + 3);
        QCOMPARE(scene.store.displayed().motionState, motion::kSleep);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in a .cpp file rather
// than in a header.
QTEST_MAIN(TestStatusEditor)
#include "tst_statuseditor.moc"
