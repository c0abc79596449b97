/*
 * Tests the settings panel in a real shown window, driving it with simulated clicks, drags and key
 * presses. A test builds a Session, which holds the stores on a temporary profile, a fake host and
 * a parent window, and a FakeAccount, whose callbacks the panel calls. It then checks the widgets,
 * the stores in memory, the file on disk and the calls the fakes recorded. Account requests stay
 * pending until the test answers them, so the states between request and answer can be examined.
 * The session and the fake must be declared before the panel, because the panel uses both until it
 * is destroyed.
 */
#include "core/avatar/afkthreshold.h"
#include "core/avatar/avatarstore.h"
#include "core/localstore.h"
#include "core/settings/notificationpreferences.h"
#include "support/fakehostbridge.h"
#include "ui/panels/afkslider.h"
#include "ui/panels/monitorpicker.h"
#include "ui/panels/palette.h"
#include "ui/panels/paneldragcontroller.h"
#include "ui/panels/settingspanel.h"
#include "ui/panels/switchrow.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace nookling;
using namespace nookling::ui::panels;

namespace {

// What the panel asks of the session, answered when the test decides.
struct FakeAccount {
    // Read anew at each hasAccessToken call, so a test may change it before or after account() has
    // been called.
    bool token = true;
    int deleteCalls = 0;
    int signOutCalls = 0;
    // The callback of the last unanswered request. A second request made before the answer would
    // replace it, and the first could then no longer be answered.
    std::function<void(bool)> pendingDelete;
    std::function<void(bool)> pendingSignOut;
    std::function<void()> onSignOut; // runs before the sign-out answers

    // Builds the callbacks handed to the panel. They capture this, so the fake must stay at the
    // same address and outlive any use of them, including an answer that arrives after the panel
    // has gone.
    SettingsPanel::Account
    account(QString email = QStringLiteral("mina@example.com"),
            QString id = QStringLiteral("3f2b9c1d-77aa-4e0b-9c1e-0a1b2c3d4e5f")) {
        SettingsPanel::Account a;
        a.email = std::move(email);
        a.userId = std::move(id);
        a.hasAccessToken = [this] { return token; };
        // Only counts the call and keeps the callback. Nothing is answered here, which leaves the
        // panel in its waiting state until answerDelete runs.
        a.deleteAccount = [this](std::function<void(bool)> done) {
            ++deleteCalls;
            pendingDelete = std::move(done);
        };
        a.signOut = [this](std::function<void(bool)> done) {
            ++signOutCalls;
            // Kept before onSignOut runs, because that hook may delete the panel. The answer can
            // then still be delivered afterwards through answerSignOut.
            pendingSignOut = std::move(done);
            if (onSignOut)
                onSignOut();
        };
        return a;
    }
    // Takes the callback out and leaves the member empty before calling it, so an answer that
    // leads to a new request can store its callback without being overwritten. Each request can be
    // answered once; with none pending, the empty std::function throws std::bad_function_call.
    void answerDelete(bool ok) { std::exchange(pendingDelete, {})(ok); }
    void answerSignOut(bool ok) { std::exchange(pendingSignOut, {})(ok); }
};

// One signed-in session's stores on a temporary profile, and a window.
struct Session {
    // Members are destroyed in reverse order, so the window goes first, the store file's owner
    // outlives the two stores that refer to it, and the directory is removed last.
    QTemporaryDir dir;
    std::unique_ptr<LocalStore> local;
    std::unique_ptr<AvatarStore> avatar;
    std::unique_ptr<SettingsProvider> settings;
    testing::FakeHostBridge host;
    QWidget root;

    // The defaults give a stored threshold of 180000 ms, which is 3 minutes, and a window of 1920
    // by 1080. With storedPrefs left at nullopt the preferences key is not written at all, which
    // differs from storing an empty text.
    explicit Session(double thresholdMs = 180000, QSize window = QSize(1920, 1080),
                     std::optional<QString> storedPrefs = std::nullopt) {
        local = std::make_unique<LocalStore>(dir.filePath("store.json"));
        // The stored values are written before the avatar store and the settings provider are
        // built on the same LocalStore, so that both start from them.
        local->set(afk::kThresholdKey, formatAfkThreshold(thresholdMs));
        if (storedPrefs)
            local->set(settings::kPreferencesKey, *storedPrefs);
        avatar = std::make_unique<AvatarStore>(AvatarInit{}, *local);
        // The host is declared after this pointer, yet its address can be used here because every
        // member is already constructed when the constructor body runs.
        settings = std::make_unique<SettingsProvider>(*local, &host);
        root.resize(window);
    }
    // Opens a second LocalStore on the same file, so the result shows what has reached the disk
    // and not what the session holds in memory. A missing key or text that is not a JSON object
    // gives an empty object, whose size() is 0.
    QJsonObject storedPrefs() const {
        const QString text = LocalStore(dir.filePath("store.json"))
                                 .get(settings::kPreferencesKey)
                                 .value_or(QString());
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }
};

// Clicks and geometry checks need a window that is shown and laid out. A failed QVERIFY marks the
// test as failed but returns only from this helper, so the calling test goes on.
void showAndWait(QWidget &root) {
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
}

// Finds a tick by its minutes and not by its index. The result is null when the row has no such
// tick, so a caller must be sure of the value or check the pointer.
AfkTickMark *tick(SettingsPanel &panel, int minutes) {
    for (AfkTickMark *t : panel.tickRow()->ticks()) {
        if (t->minutes() == minutes)
            return t;
    }
    return nullptr;
}

// Texts of the visible labels and buttons of the footer, left to right.
QStringList visibleFooter(SettingsPanel &panel) {
    QStringList out;
    // The order of the result comes from this list and not from measured positions. A new footer
    // widget has to be added here, or the tests will not notice it.
    const QList<QWidget *> candidates = {
        panel.deleteButton(),  panel.questionLabel(), panel.cancelButton(), panel.confirmButton(),
        panel.deletingLabel(), panel.signOutButton(), panel.saveButton()};
    for (QWidget *w : candidates) {
        // Asks whether the widget would be seen if the panel were shown, so hidden parents above
        // the panel make no difference and a widget hidden inside it is left out.
        if (!w->isVisibleTo(&panel))
            continue;
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            out << b->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            out << l->text();
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test of its own, with initTestCase once before the others. A
// slot whose name ends in _data supplies the rows for the slot of the same name, which then runs
// once per row. Every test builds its own Session, so nothing stored by one is seen by another.
class TestSettingsPanel : public QObject {
    Q_OBJECT
private slots:
    // Sends QStandardPaths to separate test locations, so code that asks it for a folder does not
    // reach the real user's files. The session's store is in its own temporary directory in any
    // case.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // 90 s shows as 2 minutes; Save waits for a different value and goes
    // quiet again when the slider returns to the stored minutes.
    void sliderStartsAtRoundedThreshold() {
        // The session comes first in every test for the sake of destruction. The panel is a child
        // of s.root but lives on the stack, so it must be destroyed before the window; otherwise
        // the window would try to delete it as a child.
        Session s(90000);
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        // 90000 ms is 1.5 minutes, which rounds up to 2.
        QCOMPARE(panel.slider()->value(), 2);
        QCOMPARE(panel.minutesPill()->text(), QStringLiteral("2 min"));
        QVERIFY(!panel.saveButton()->isEnabled());
        // Clicking the disabled button must leave the stored 90000 ms alone. If the click counted,
        // the rounded 2 minutes would be stored as 120000 ms and the user's exact value would be
        // lost.
        QTest::mouseClick(panel.saveButton(), Qt::LeftButton);
        QCOMPARE(s.avatar->state().afkThresholdMs, 90000.0);

        QTest::keyClick(panel.slider(), Qt::Key_Right);
        QCOMPARE(panel.sliderMinutes(), 3);
        QCOMPARE(panel.minutesPill()->text(), QStringLiteral("3 min"));
        QVERIFY(panel.saveButton()->isEnabled());
        // Back at 2 minutes, which equals the rounded stored value, so Save goes off again. The
        // comparison is made in shown minutes, since 2 minutes is not 90000 ms.
        QTest::keyClick(panel.slider(), Qt::Key_Left);
        QCOMPARE(panel.sliderMinutes(), 2);
        QVERIFY(!panel.saveButton()->isEnabled());
        // Moving alone stores nothing.
        QCOMPARE(s.avatar->state().afkThresholdMs, 90000.0);
    }

    void saveStoresMinutes() {
        Session s(90000);
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        // The slider starts at 2, and five steps to the right give 7 minutes.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(panel.slider(), Qt::Key_Right);
        QCOMPARE(panel.sliderMinutes(), 7);
        QTest::mouseClick(panel.saveButton(), Qt::LeftButton);
        // 7 minutes times 60000 gives 420000 ms. The value is checked in the avatar store and then
        // through a fresh LocalStore, which proves that it was also written to the file, as plain
        // digits without a decimal part.
        QCOMPARE(s.avatar->state().afkThresholdMs, 420000.0);
        QCOMPARE(LocalStore(s.dir.filePath("store.json")).get(afk::kThresholdKey),
                 std::optional<QString>(QStringLiteral("420000")));
        // The saved value is now the one to compare with, so the slider's 7 minutes no longer
        // count as a change.
        QVERIFY(!panel.saveButton()->isEnabled());
        // The ends of the range by keyboard.
        QTest::keyClick(panel.slider(), Qt::Key_End);
        QCOMPARE(panel.sliderMinutes(), 30);
        QTest::keyClick(panel.slider(), Qt::Key_Home);
        QCOMPARE(panel.sliderMinutes(), 1);
    }

    // A press on the slider takes the value under the pointer; dragging follows.
    void sliderFollowsPointer() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        AfkSlider *slider = panel.slider();
        const int y = slider->height() / 2;
        // width() - 1 is the last pixel inside the slider. A click at width() would fall just
        // outside it.
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, y));
        QCOMPARE(panel.sliderMinutes(), 30);
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(0, y));
        QCOMPARE(panel.sliderMinutes(), 1);
        // positionOf gives the x of a minute value, so this checks that the slider's reading of a
        // press is the inverse of its own placing: 12 goes to a position and comes back as 12.
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->positionOf(12), y));
        QCOMPARE(panel.sliderMinutes(), 12);
        // The press lands on the value already set, so the change to 20 can come only from the
        // drag.
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->positionOf(12), y));
        QTest::mouseMove(slider, QPoint(slider->positionOf(20), y));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->positionOf(20), y));
        QCOMPARE(panel.sliderMinutes(), 20);
        // The default 3 minutes are still stored. Clicks and drags on the slider change only what
        // is shown until Save is used.
        QCOMPARE(s.avatar->state().afkThresholdMs, 180000.0);
    }

    // The seven values are the full set of ticks, with both ends of the slider's range of 1 to 30
    // among them.
    void ticks_data() {
        QTest::addColumn<int>("minutes");
        for (int m : {1, 5, 10, 15, 20, 25, 30})
            QTest::newRow(qPrintable(QStringLiteral("%1m").arg(m))) << m;
    }
    // Clicking a tick moves the slider there and highlights only that tick.
    void ticks() {
        QFETCH(int, minutes);
        Session s(300000); // 5 min stored
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        AfkTickMark *t = tick(panel, minutes);
        QVERIFY(t);
        QCOMPARE(t->text(), QStringLiteral("%1m").arg(minutes));
        QTest::mouseClick(t, Qt::LeftButton);
        QCOMPARE(panel.sliderMinutes(), minutes);
        QCOMPARE(panel.slider()->value(), minutes);
        QCOMPARE(panel.minutesPill()->text(), QStringLiteral("%1 min").arg(minutes));
        // Compares every tick, so a highlight left behind on the 5 minute tick, where the slider
        // started, would fail as well as a missing one on the clicked tick.
        for (AfkTickMark *other : panel.tickRow()->ticks())
            QCOMPARE(other->isCurrent(), other == t);
        // 5 is the stored value, so in that row of the data the click changes nothing and Save
        // stays off. The other six rows turn it on.
        QCOMPARE(panel.saveButton()->isEnabled(), minutes != 5);
    }

    // The labels in order; the first tick starts at the row's left edge, the
    // last ends at its right edge, the middle one is centred on its point.
    void tickLabelsAndPlaces() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QStringList labels;
        for (AfkTickMark *t : panel.tickRow()->ticks())
            labels << t->text();
        QCOMPARE(labels, (QStringList{"1m", "5m", "10m", "15m", "20m", "25m", "30m"}));
        const int rowWidth = panel.tickRow()->width();
        // The places of the ticks match the slider only if both widgets are equally wide.
        QCOMPARE(rowWidth, panel.slider()->width());
        QCOMPARE(tick(panel, 1)->geometry().left(), 0);
        // QRect::right() is left + width - 1, so 1 is added to get the edge itself.
        QCOMPARE(tick(panel, 30)->geometry().right() + 1, rowWidth);
        const QRect mid = tick(panel, 15)->geometry();
        // From 1 to 30 there are 29 steps, and 15 is 14 steps from the start. In a row 290 px wide
        // its centre would be at 140. One pixel of difference is allowed for rounding to whole
        // pixels.
        QVERIFY(qAbs(mid.left() + mid.width() / 2.0 - 14.0 / 29.0 * rowWidth) <= 1.0);
    }

    // The field travels as an int and is cast back to the enum in switches(). The key is the
    // preference's name in the stored JSON object.
    void switches_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("key");
        QTest::newRow("chat status")
            << int(NotificationPreference::ChatStatusToasts) << "Chat status"
            << "chatStatusToasts";
        QTest::newRow("nudge notice") << int(NotificationPreference::NudgeToasts) << "Nudge notice"
                                      << "nudgeToasts";
        QTest::newRow("nudge sound") << int(NotificationPreference::NudgeSound) << "Nudge sound"
                                     << "nudgeSound";
    }
    // A click flips the preference and stores it at once; the others stay.
    void switches() {
        QFETCH(int, field);
        QFETCH(QString, label);
        QFETCH(QString, key);
        const auto f = NotificationPreference(field);
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        SwitchRow *row = panel.switchRow(f);
        QVERIFY(row);
        QCOMPARE(row->text(), label);
        QVERIFY(row->isCheckable());
        // Nothing was stored for this session, so this also checks that the preference is on by
        // default.
        QVERIFY(row->isChecked());

        QTest::mouseClick(row, Qt::LeftButton);
        QVERIFY(!preferenceValue(s.settings->preferences(), f));
        QVERIFY(!row->isChecked());
        const QJsonObject stored = s.storedPrefs();
        QCOMPARE(stored.value(key), QJsonValue(false));
        // One click writes the whole object with its three keys, not just the changed one. The
        // loop below then checks that the other two are still true.
        QCOMPARE(stored.size(), 3);
        for (const QString &other : stored.keys()) {
            if (other != key)
                QCOMPARE(stored.value(other), QJsonValue(true));
        }
        // The checked state changes at once, but the knob slides there over time, so its end
        // position has to be waited for. 0.0 is off and 1.0 is on.
        QTRY_COMPARE(row->knobProgress(), 0.0);

        QTest::mouseClick(row, Qt::LeftButton);
        QVERIFY(preferenceValue(s.settings->preferences(), f));
        QCOMPARE(s.storedPrefs().value(key), QJsonValue(true));
        QTRY_COMPARE(row->knobProgress(), 1.0);
    }

    // The switches open showing the stored preferences (without moving), and
    // follow changes made elsewhere.
    void switchesShowStoredPreferences() {
        // One preference is stored as a proper false, one as a string and one not at all. The
        // string "off" is not a boolean, so it must not switch the notice off; that row keeps its
        // default, which is on.
        Session s(180000, QSize(1920, 1080),
                  QStringLiteral("{\"nudgeSound\":false,\"nudgeToasts\":\"off\"}"));
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        SwitchRow *sound = panel.switchRow(NotificationPreference::NudgeSound);
        SwitchRow *notice = panel.switchRow(NotificationPreference::NudgeToasts);
        QVERIFY(!sound->isChecked());
        // Read before the window is shown and before any events are processed, so a knob that
        // started at the default and slid to the stored value would fail here.
        QCOMPARE(sound->knobProgress(), 0.0);
        QVERIFY(notice->isChecked());
        QCOMPARE(notice->knobProgress(), 1.0);
        showAndWait(s.root);
        // The change goes through the provider and not through the row, and the row must follow
        // within the call, since nothing waits before the check.
        s.settings->setNotificationPreference(NotificationPreference::NudgeSound, true);
        QVERIFY(sound->isChecked());
    }

    // "Hide behind full-screen apps": on by default; a click stores the
    // flipped value at once and tells the host.
    void hideBehindFullscreenSwitch() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        SwitchRow *row = panel.hideBehindFullscreenRow();
        QCOMPARE(row->text(), QStringLiteral("Hide behind full-screen apps"));
        QVERIFY(row->isChecked());
        QTest::mouseClick(row, Qt::LeftButton);
        QVERIFY(!row->isChecked());
        // Compares the whole list: the host must have heard the starting value true as well as the
        // flipped false, and nothing besides.
        QCOMPARE(s.host.hideBehindFullscreenCalls, (QList<bool>{true, false}));
        QVERIFY(!normaliseDesktopPreferences(
                     LocalStore(s.dir.filePath("store.json")).get(settings::kDesktopPreferencesKey))
                     .hideBehindFullscreen);
        QTRY_COMPARE(row->knobProgress(), 0.0);
        // The notification switches are not touched by it.
        QCOMPARE(s.storedPrefs().size(), 3);
        QVERIFY(panel.switchRow(NotificationPreference::NudgeSound)->isChecked());
    }

    // The monitor row: the primary until the user picks another from the list
    // that a click opens under it; the pick is stored and handed to the host,
    // and a picked monitor that goes is shown as not connected.
    void monitorPicker() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        MonitorPicker *picker = panel.monitorPicker();
        // Two monitors side by side, with A named as the primary. The second member of the list is
        // the primary's name, not an index.
        const MonitorList both{{{"A", QRect(0, 0, 1280, 720)}, {"B", QRect(1280, 0, 1600, 900)}},
                               QStringLiteral("A")};
        // Replaces the real screens, so the test does not depend on the machine it runs on. Here
        // and further down the new source shows in the picker at once, without a call to
        // refresh().
        picker->setScreenSource([&] { return both; });
        showAndWait(s.root);
        // As tall as a switch row: the section stays one even column.
        QCOMPARE(picker->row()->height(), panel.hideBehindFullscreenRow()->height());
        QCOMPARE(picker->shownChoice(), QStringLiteral("A \u00b7 1280\u00d7720"));
        // Measured with the monitor row shown but its list closed. The later heights are compared
        // with this one.
        const int closedHeight = panel.height();

        QTest::mouseClick(picker->row(), Qt::LeftButton);
        QVERIFY(picker->isOpen());
        QStringList labels;
        for (BoxButton *option : picker->options()) {
            QVERIFY(option->isVisibleTo(&panel));
            labels << option->text();
        }
        QCOMPARE(labels, (QStringList{QStringLiteral("A \u00b7 1280\u00d7720"),
                                      QStringLiteral("B \u00b7 1600\u00d7900")}));
        // The background colour marks the option in force. Nothing has been picked yet, so that is
        // the primary, A.
        QCOMPARE(picker->options()[0]->boxStyle().background, ui::palette::kEmerald50);
        // The panel's new height comes only when the layout has been worked through, so it is
        // waited for, here and after the list closes.
        QTRY_VERIFY(panel.height() > closedHeight);

        QTest::mouseClick(picker->options()[1], Qt::LeftButton);
        QVERIFY(!picker->isOpen());
        QCOMPARE(s.settings->desktopPreferences().monitor, QStringLiteral("B"));
        QCOMPARE(s.host.preferredMonitorCalls, (QStringList{QString(), QStringLiteral("B")}));
        QCOMPARE(picker->shownChoice(), QStringLiteral("B \u00b7 1600\u00d7900"));
        QTRY_COMPARE(panel.height(), closedHeight);

        // B goes: the choice stays, shown as absent; A is what the overlay covers.
        const MonitorList onlyA{{both.monitors[0]}, QStringLiteral("A")};
        picker->setScreenSource([&] { return onlyA; });
        QCOMPARE(picker->shownChoice(), QStringLiteral("B (not connected)"));
        QCOMPARE(s.settings->desktopPreferences().monitor, QStringLiteral("B"));
        // One monitor is connected, but the row must stay because the stored choice is still B.
        // Without it the user could neither see that choice nor leave it.
        QVERIFY(picker->isVisibleTo(&panel));
        QTest::mouseClick(picker->row(), Qt::LeftButton);
        // The options are fetched again after the source has changed; the list now holds A alone,
        // marked as the one in force although the stored choice is B.
        QCOMPARE(picker->options().size(), 1);
        QCOMPARE(picker->options()[0]->boxStyle().background, ui::palette::kEmerald50);

        // Back on the primary with one monitor: nothing to choose, no row,
        // and the panel is as tall as before the row was there.
        QTest::mouseClick(picker->options()[0], Qt::LeftButton);
        QCOMPARE(s.settings->desktopPreferences().monitor, QStringLiteral("A"));
        // Picking A does not hide the row by itself in this test; refresh() makes the picker weigh
        // the choice against the monitors again. With A both chosen and the only one, the row
        // goes.
        picker->refresh();
        QVERIFY(!picker->isVisibleTo(&panel));
        QTRY_VERIFY(panel.height() < closedHeight);
    }

    // "Start at log-in" shows what the desktop has when the panel opens; a
    // click asks the desktop for the opposite and then shows what it has,
    // so a refused write leaves the switch where it was.
    void startAtLoginSwitch_data() {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<bool>("writable");
        // The state expected after one click from onDisk. In the refused case the click asks for
        // true, but the desktop still has false, so the switch must be off again.
        QTest::addColumn<bool>("after");
        QTest::newRow("off, switched on") << false << true << true;
        QTest::newRow("on, switched off") << true << true << false;
        QTest::newRow("off, write refused") << false << false << false;
    }
    void startAtLoginSwitch() {
        QFETCH(bool, onDisk);
        QFETCH(bool, writable);
        QFETCH(bool, after);
        Session s;
        // Set before the panel is built, because the row is checked straight after construction,
        // with its knob already in place and before the window is shown.
        s.host.autostart = onDisk;
        s.host.autostartWritable = writable;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        SwitchRow *row = panel.startAtLoginRow();
        QCOMPARE(row->text(), QStringLiteral("Start at log-in"));
        QCOMPARE(row->isChecked(), onDisk);
        QCOMPARE(row->knobProgress(), onDisk ? 1.0 : 0.0);
        showAndWait(s.root);
        QTest::mouseClick(row, Qt::LeftButton);
        // Exactly one request, for the opposite of the starting state, and it is made even when
        // the write will be refused. Opening the panel must make none.
        QCOMPARE(s.host.autostartCalls, QList<bool>{!onDisk});
        QCOMPARE(row->isChecked(), after);
        QCOMPARE(s.host.autostart.value_or(false), after);
    }

    // The switches fold under "More switches" (the panel grows by one row
    // until it is opened); each click stores the flip at once. A shortcut the
    // desktop refuses stays off; reduced motion shows the desktop's setting
    // until the user picks.
    void moreSwitches() {
        Session s;
        // The settings provider already exists at this point, so the row can show this value only
        // if it is read no earlier than the building of the panel.
        s.host.reducedMotionSetting = true;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QVERIFY(!panel.shortcutRow()->isVisible());
        const int folded = panel.height();
        QTest::mouseClick(panel.moreSwitchesRow(), Qt::LeftButton);
        QVERIFY(panel.shortcutRow()->isVisible());
        QTRY_VERIFY(panel.height() > folded);
        QCOMPARE(panel.shortcutRow()->text(), QStringLiteral("Hide/show with Ctrl+Alt+N"));
        QVERIFY(!panel.shortcutRow()->isChecked());
        QVERIFY(!panel.appearOfflineRow()->isChecked());
        QVERIFY(panel.reducedMotionRow()->isChecked()); // the desktop's
        QVERIFY(!panel.rememberPlaceRow()->isChecked());

        // One click on each row. Three go from off to on, while reduced motion goes from the
        // desktop's on to off, so the four results are not all alike.
        for (SwitchRow *row : {panel.shortcutRow(), panel.appearOfflineRow(),
                               panel.reducedMotionRow(), panel.rememberPlaceRow()})
            QTest::mouseClick(row, Qt::LeftButton);
        const SwitchPreferences stored = normaliseSwitchPreferences(
            LocalStore(s.dir.filePath("store.json")).get(settings::kSwitchesKey));
        QVERIFY(stored.toggleShortcut && stored.appearOffline && stored.rememberCatPlace);
        // An optional tells a picked false from no pick at all. An empty one would let the
        // desktop's true show through again.
        QCOMPARE(stored.reducedMotion, std::optional<bool>(false)); // picked over the desktop
        QCOMPARE(s.host.shortcutCalls.last(), QStringLiteral("Ctrl+Alt+N"));
        QVERIFY(panel.shortcutRow()->isChecked());
        QVERIFY(!panel.reducedMotionRow()->isChecked());

        QTest::mouseClick(panel.shortcutRow(), Qt::LeftButton);
        QCOMPARE(s.host.shortcutCalls.last(), QString()); // given back
        // From here on the fake host refuses the shortcut. The click still asks for it, and the
        // row has to follow the answer and not the click.
        s.host.shortcutTaken = false;
        QTest::mouseClick(panel.shortcutRow(), Qt::LeftButton);
        QVERIFY(!panel.shortcutRow()->isChecked()); // refused: stays off
        QTest::mouseClick(panel.moreSwitchesRow(), Qt::LeftButton);
        QVERIFY(!panel.shortcutRow()->isVisible());
        QTRY_COMPARE(panel.height(), folded);
    }

    // Recording another shortcut: the old one is given back while the keys
    // are heard; a modifier-less key or Shift alone is not taken; Escape
    // gives up; a combination becomes the shortcut (taken at once while on).
    void recordShortcut() {
        Session s;
        FakeAccount fake;
        // Switched on before the panel opens, so there is a held shortcut that recording has to
        // give back and take again.
        s.settings->setToggleShortcut(true);
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QTest::mouseClick(panel.moreSwitchesRow(), Qt::LeftButton);
        QAbstractButton *record = panel.recordShortcutRow();
        // The row becomes visible before the layout has given it its final size, so the height is
        // checked too before the row is clicked.
        QTRY_VERIFY(record->isVisible() && record->height() > 20); // laid out
        // Forgets the calls made while setting up, so the lists compared below hold only what
        // recording caused.
        s.host.shortcutCalls.clear();
        QTest::mouseClick(record, Qt::LeftButton);
        QCOMPARE(s.host.shortcutCalls, QStringList{QString()}); // paused
        // Four inputs that must not become the shortcut: K alone, Shift with K, the Control key by
        // itself, and Ctrl with a semicolon. The last shows that a modifier is not enough; the key
        // must also be one that is accepted.
        QTest::keyClick(record, Qt::Key_K);
        QTest::keyClick(record, Qt::Key_K, Qt::ShiftModifier);
        QTest::keyClick(record, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyClick(record, Qt::Key_Semicolon, Qt::ControlModifier);
        QCOMPARE(s.settings->switches().shortcut, QStringLiteral("Ctrl+Alt+N"));
        QTest::keyClick(record, Qt::Key_Escape);
        // Just two calls, the pause and the return of the old shortcut, so the four keys that were
        // not taken caused no call to the host.
        QCOMPARE(s.host.shortcutCalls, (QStringList{QString(), "Ctrl+Alt+N"})); // back
        QCOMPARE(record->text(), QStringLiteral("Record another shortcut"));

        s.host.shortcutCalls.clear();
        QTest::mouseClick(record, Qt::LeftButton);
        QTest::keyClick(record, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(s.settings->switches().shortcut, QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(s.host.shortcutCalls.first(), QString());
        QCOMPARE(s.host.shortcutCalls.last(), QStringLiteral("Ctrl+Alt+K"));
        // The old combination must not be taken again between the end of recording and the new
        // one, since the host would then hold a shortcut the user has just replaced.
        QVERIFY(!s.host.shortcutCalls.contains(QStringLiteral("Ctrl+Alt+N")));
        QCOMPARE(panel.shortcutRow()->text(), QStringLiteral("Hide/show with Ctrl+Alt+K"));
        QVERIFY(panel.shortcutRow()->isChecked());
        QCOMPARE(normaliseSwitchPreferences(
                     LocalStore(s.dir.filePath("store.json")).get(settings::kSwitchesKey))
                     .shortcut,
                 QStringLiteral("Ctrl+Alt+K"));
        // A combination the desktop refuses: kept as the choice, switched off.
        s.host.shortcutTaken = false;
        QTest::mouseClick(record, Qt::LeftButton);
        QTest::keyClick(record, Qt::Key_F5, Qt::MetaModifier);
        // The Meta modifier is written as Super in the stored text. The refusal turns the switch
        // off but does not bring back Ctrl+Alt+K.
        QCOMPARE(s.settings->switches().shortcut, QStringLiteral("Super+F5"));
        QVERIFY(!panel.shortcutRow()->isChecked());
    }

    // The window shrinks (a smaller monitor): the panel moves back inside as
    // a drag would clamp it; a window that grows leaves it where it is.
    void windowShrinkKeepsPanelInside() {
        Session s;
        FakeAccount fake;
        // The place fits the first window: 1500 is below 1920 - 310 = 1610, so the panel's full
        // width is inside and it is not moved on opening.
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), QPoint(1500, 900), &s.root);
        showAndWait(s.root);
        QCOMPARE(panel.position(), QPoint(1500, 900));
        s.root.resize(1200, 700);
        // The full 310 px of width must stay inside, giving x = 890, while downwards only
        // kDefaultMinVisibleHeight px have to remain in view.
        QTRY_COMPARE(panel.position(), QPoint(1200 - 310, 700 - kDefaultMinVisibleHeight));
        QCOMPARE(panel.geometry().topLeft(), panel.position());
        s.root.resize(2560, 1440);
        // A short wait is needed because no change is expected. A retrying check would pass at
        // once, before the resize had been handled.
        QTest::qWait(20);
        QCOMPARE(panel.position(), QPoint(1200 - 310, 700 - kDefaultMinVisibleHeight));
    }

    void closeButton() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QCOMPARE(panel.property("nooklingRegion").toString(), QStringLiteral("settings-panel"));
        QCOMPARE(panel.closeButton()->accessibleName(), QStringLiteral("Close settings"));
        QCOMPARE(panel.closeButton()->text(), QStringLiteral("x"));
        QSignalSpy closed(&panel, &SettingsPanel::closeRequested);
        // The click only emits closeRequested. The panel must not delete itself, as it is on the
        // stack here; taking it away is left to the receiver of the signal.
        QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
        QCOMPARE(closed.size(), 1);
    }

    void account_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("tooltip");
        const QString id = QStringLiteral("3f2b9c1d-77aa-4e0b-9c1e-0a1b2c3d4e5f");
        // The second line is the id up to its first hyphen, 8 characters, while the tooltip has it
        // in full. An empty email is replaced by a text, but an empty id leaves out both its line
        // and the tooltip.
        QTest::newRow("signed in")
            << "mina@example.com" << id << QStringList{"mina@example.com", "3f2b9c1d"} << id;
        QTest::newRow("no email") << "" << id << QStringList{"Unknown account", "3f2b9c1d"} << id;
        QTest::newRow("no id") << "mina@example.com"
                               << "" << QStringList{"mina@example.com"} << "";
    }
    void account() {
        QFETCH(QString, email);
        QFETCH(QString, id);
        QFETCH(QStringList, lines);
        QFETCH(QString, tooltip);
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(email, id), std::nullopt, &s.root);
        QStringList shown;
        // The children come in the order in which they were added, so the comparison covers the
        // order of the lines too. Any further child widget in the block would add an entry and
        // fail it.
        for (QWidget *w : panel.accountBlock()->findChildren<QWidget *>())
            shown << w->accessibleName();
        QCOMPARE(shown, lines);
        QCOMPARE(panel.accountBlock()->toolTip(), tooltip);
        if (lines.size() == 2) {
            const QWidget *mono = panel.accountBlock()->findChildren<QWidget *>().at(1);
            // QFontInfo describes the font actually in use and not the one asked for, so this
            // needs a fixed-pitch font on the machine running the test.
            QVERIFY(QFontInfo(mono->font()).fixedPitch());
        }
    }

    // The first click only changes the footer from Idle to Confirming, and Cancel takes it back.
    // No request may go out on that path, which is why the count is checked at both steps.
    void deletionAsksFirst() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QCOMPARE(visibleFooter(panel), (QStringList{"Delete account", "Sign out", "Save"}));
        QTest::mouseClick(panel.deleteButton(), Qt::LeftButton);
        QCOMPARE(panel.deletionState(), DeletionState::Confirming);
        QCOMPARE(visibleFooter(panel),
                 (QStringList{"Really delete?", "Cancel", "Yes, delete", "Sign out", "Save"}));
        QCOMPARE(fake.deleteCalls, 0);
        QTest::mouseClick(panel.cancelButton(), Qt::LeftButton);
        QCOMPARE(panel.deletionState(), DeletionState::Idle);
        QCOMPARE(visibleFooter(panel), (QStringList{"Delete account", "Sign out", "Save"}));
        QCOMPARE(fake.deleteCalls, 0);
    }

    // A failure offers a retry, which sends the request again; success signs out.
    void deletionFailureThenRetry() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QTest::mouseClick(panel.deleteButton(), Qt::LeftButton);
        QTest::mouseClick(panel.confirmButton(), Qt::LeftButton);
        QCOMPARE(fake.deleteCalls, 1);
        QCOMPARE(panel.deletionState(), DeletionState::Deleting);
        // While the request runs, the question and its two buttons give way to the label, so a
        // second request cannot be started from there. Sign out and Save stay.
        QCOMPARE(visibleFooter(panel), (QStringList{"Deleting\u2026", "Sign out", "Save"}));

        fake.answerDelete(false);
        QCOMPARE(panel.deletionState(), DeletionState::Error);
        QCOMPARE(visibleFooter(panel),
                 (QStringList{"Failed. Retry?", "Cancel", "Retry", "Sign out", "Save"}));
        QCOMPARE(fake.signOutCalls, 0);

        QTest::mouseClick(panel.confirmButton(), Qt::LeftButton);
        QCOMPARE(fake.deleteCalls, 2);
        QCOMPARE(panel.deletionState(), DeletionState::Deleting);
        fake.answerDelete(true);
        // Signing out follows from the successful deletion within the same call, without another
        // click. Its own answer is still pending here.
        QCOMPARE(fake.signOutCalls, 1);
        // A failing sign-out after the deletion shows the failure too.
        fake.answerSignOut(false);
        QCOMPARE(panel.deletionState(), DeletionState::Error);
        QCOMPARE(panel.questionLabel()->text(), QStringLiteral("Failed. Retry?"));
    }

    void deletionNeedsToken() {
        Session s;
        FakeAccount fake;
        fake.token = false;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QTest::mouseClick(panel.deleteButton(), Qt::LeftButton);
        QTest::mouseClick(panel.confirmButton(), Qt::LeftButton);
        // Confirming without a token sends nothing and leaves the question open, so the user can
        // press the button again or cancel.
        QCOMPARE(fake.deleteCalls, 0);
        QCOMPARE(panel.deletionState(), DeletionState::Confirming);
        QVERIFY(panel.confirmButton()->isVisible());
    }

    // The successful sign-out removes the panel while it is still answering.
    void signOutMayRemoveThePanel() {
        Session s;
        FakeAccount fake;
        // On the heap, because the test deletes it halfway. The QPointer turns null when that
        // happens; if it did not happen, the window would delete the panel as its child.
        QPointer<SettingsPanel> panel =
            new SettingsPanel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        fake.onSignOut = [&] { delete panel.data(); };
        showAndWait(s.root);
        QTest::mouseClick(panel->deleteButton(), Qt::LeftButton);
        QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
        // The order here is: the deletion answer enters the panel's callback, that calls signOut,
        // and onSignOut deletes the panel before signOut returns. Whatever the callback does after
        // that call must not touch the panel.
        fake.answerDelete(true);
        QVERIFY(panel.isNull());
        // The answer arrives when the panel is long gone, so the callback given to signOut must
        // cope with that too.
        fake.answerSignOut(true);
        QCOMPARE(fake.signOutCalls, 1);
    }

    // Closing the panel while the request runs still signs the deleted account out.
    void deletionOutlivesThePanel() {
        Session s;
        FakeAccount fake;
        auto *panel =
            new SettingsPanel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QTest::mouseClick(panel->deleteButton(), Qt::LeftButton);
        QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
        delete panel;
        // The account has been deleted, so the sign-out has to follow even without a panel. The
        // deletion callback therefore needs its own hold on the signOut function and cannot fetch
        // it from the panel.
        fake.answerDelete(true);
        QCOMPARE(fake.signOutCalls, 1);
        fake.answerSignOut(false);
    }

    void signOutButton() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QTest::mouseClick(panel.signOutButton(), Qt::LeftButton);
        QCOMPARE(fake.signOutCalls, 1);
        fake.answerSignOut(false);
        // A failed plain sign-out is not a failed deletion, so the footer must not switch to the
        // retry question. After a deletion the same failure does lead there.
        QCOMPARE(panel.deletionState(), DeletionState::Idle);
        QCOMPARE(fake.deleteCalls, 0);
    }

    void placement_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<std::optional<QPoint>>("initial");
        QTest::addColumn<QPoint>("position");
        // With no place given, the panel picks one from the window's width: x is 1280 in a window
        // 1920 wide and 20 in one 500 wide, with y at 76 both times. A given place is used as it
        // is.
        QTest::newRow("wide window")
            << QSize(1920, 1080) << std::optional<QPoint>() << QPoint(1280, 76);
        QTest::newRow("narrow window")
            << QSize(500, 800) << std::optional<QPoint>() << QPoint(20, 76);
        QTest::newRow("given") << QSize(1920, 1080) << std::optional<QPoint>(QPoint(484, 300))
                               << QPoint(484, 300);
    }
    void placement() {
        QFETCH(QSize, window);
        QFETCH(std::optional<QPoint>, initial);
        QFETCH(QPoint, position);
        Session s(180000, window);
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), initial, &s.root);
        showAndWait(s.root);
        QCOMPARE(panel.geometry().topLeft(), position);
        QCOMPARE(panel.position(), position);
        QCOMPARE(panel.width(), 310);
    }

    // In a short window the panel stops 40 px short of its height and scrolls.
    void heightLimitAndScrolling() {
        Session s(180000, QSize(1200, 900));
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        const int natural = panel.height();
        // The limit is the window's height less 40, so 860 here. Being below it means that the
        // panel has its natural height and nothing to scroll.
        QVERIFY(natural < 860);
        QCOMPARE(panel.scrollArea()->verticalScrollBar()->maximum(), 0);

        s.root.resize(1200, 300);
        // 300 - 40 = 260.
        QTRY_COMPARE(panel.height(), 260);
        QTRY_VERIFY(panel.scrollArea()->verticalScrollBar()->maximum() > 0);
        // Scrolled to the end, Save can be reached and used.
        panel.scrollArea()->verticalScrollBar()->setValue(
            panel.scrollArea()->verticalScrollBar()->maximum());
        // The last tick is 30 minutes. The click is needed because Save is enabled only when the
        // value differs from the stored 3 minutes.
        QTest::mouseClick(panel.tickRow()->ticks().last(), Qt::LeftButton);
        // The visible region is empty for a widget scrolled out of view, so this shows that
        // scrolling to the end really uncovers the button.
        QVERIFY(!panel.saveButton()->visibleRegion().isEmpty());
        QTest::mouseClick(panel.saveButton(), Qt::LeftButton);
        QCOMPARE(s.avatar->state().afkThresholdMs, 1800000.0);

        s.root.resize(1200, 900);
        QTRY_COMPARE(panel.height(), natural);
    }

    // The confirming question needs more room than one line of the footer:
    // its parts wrap, and every part of the footer stays inside the panel.
    void footerFitsWhileConfirming() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        const int before = panel.height();
        QTest::mouseClick(panel.deleteButton(), Qt::LeftButton);
        // The wrapped footer makes the panel taller once the layout has settled. Measuring the
        // parts before that would give their old places.
        QTRY_VERIFY(panel.height() > before);
        const QRect inside = panel.scrollArea()->viewport()->rect();
        // The casts give the list a single element type, since labels and buttons are different
        // classes. These five are the parts shown while confirming.
        for (QWidget *w : {static_cast<QWidget *>(panel.questionLabel()),
                           static_cast<QWidget *>(panel.cancelButton()),
                           static_cast<QWidget *>(panel.confirmButton()),
                           static_cast<QWidget *>(panel.signOutButton()),
                           static_cast<QWidget *>(panel.saveButton())}) {
            const QRect r(w->mapTo(panel.scrollArea()->viewport(), QPoint(0, 0)), w->size());
            QVERIFY2(inside.contains(r),
                     qPrintable(w->accessibleName() + QLatin1Char(' ') + QString::number(r.x()) +
                                ',' + QString::number(r.y()) + ' ' + QString::number(r.width()) +
                                'x' + QString::number(r.height()) + " in " +
                                QString::number(inside.width()) + 'x' +
                                QString::number(inside.height())));
            // A part can be inside the panel and still be squeezed. Having at least its hinted
            // width means that its text is not cut off.
            QVERIFY(w->width() >= w->sizeHint().width());
        }
        QTest::mouseClick(panel.cancelButton(), Qt::LeftButton);
        QTRY_COMPARE(panel.height(), before);
    }

    void titleDrags() {
        Session s;
        FakeAccount fake;
        SettingsPanel panel(*s.avatar, *s.settings, fake.account(), std::nullopt, &s.root);
        showAndWait(s.root);
        QWidget *title = panel.titleWidget();
        const QPoint press = title->mapTo(&s.root, QPoint(5, 5));
        QTest::mousePress(title, Qt::LeftButton, {}, QPoint(5, 5));
        // The moves go to the window and not to the title, in window coordinates, so the drag must
        // be followed after the pointer has left the title.
        QTest::mouseMove(&s.root, press + QPoint(400, 20));
        QTest::mouseMove(&s.root, press + QPoint(900, 2000));
        QTest::mouseRelease(&s.root, Qt::LeftButton, {}, press + QPoint(900, 2000));
        // From its start at (1280, 76) the drag would lead to (2180, 2076). It is clamped to x =
        // 1610, where the full width is still inside, and y = 1032, where the top 48 px stay in
        // reach.
        QCOMPARE(panel.position(), QPoint(1920 - 310, 1080 - 48));
        QCOMPARE(panel.geometry().topLeft(), QPoint(1920 - 310, 1080 - 48));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestSettingsPanel)
#include "tst_settingspanel.moc"
