/*
 * Checks how stored settings text becomes preferences, and how a SettingsProvider repairs,
 * changes, stores and announces them. The provider tests share a pattern: a LocalStore in a
 * temporary directory is optionally seeded, a provider is built over it, and the result is read
 * back through a separate store on the same path. Where a fake host is passed in, its recorded
 * calls show what the provider handed on. The remaining tests cover plain decision functions:
 * which monitor to cover, whether to offer a choice, and when the overlay stays on top.
 */
#include "core/localstore.h"
#include "core/settings/monitorchoice.h"
#include "core/settings/notificationpreferences.h"
#include "support/fakehostbridge.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;

// Lets a data table carry an optional string as a column, so a row can tell a missing record from
// one that is present but empty. The macro has to stay at global scope, outside the namespaces.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
NotificationPreferences prefs(bool chat, bool toasts, bool sound) {
    return NotificationPreferences{chat, toasts, sound};
}

// The stored value as an object, checked to hold exactly the three fields.
QJsonObject storedObject(const QString &path) {
    // Opens its own store on the path instead of borrowing the test's, so the answer does not rest
    // on what the store under test holds in memory.
    const std::optional<QString> text = LocalStore(path).get(settings::kPreferencesKey);
    if (!text)
        return {};
    // Text that does not parse gives a null document, whose object() is empty. A missing key and a
    // damaged record therefore look the same to callers: no fields.
    return QJsonDocument::fromJson(text->toUtf8()).object();
}
} // namespace

class TestNotificationPreferences : public QObject {
    Q_OBJECT
private slots:
    // Sends QStandardPaths to test locations for the whole run, so code that looks up a standard
    // path does not land in the user's real settings. The stores in these tests are given explicit
    // temporary paths anyway.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Qt Test pairs this with normalise() by the _data suffix and runs the test once per row.
    // Renaming one without the other leaves QFETCH without its columns.
    void normalise_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<NotificationPreferences>("expected");
        const auto defaults = prefs(true, true, true);
        QTest::newRow("missing") << std::optional<QString>() << defaults;
        QTest::newRow("empty text") << std::optional<QString>(QString()) << defaults;
        // Three booleans in a row are not matched to the fields by position; anything but an
        // object gives the defaults.
        QTest::newRow("array") << std::optional<QString>("[false,false,false]") << defaults;
        QTest::newRow("not json") << std::optional<QString>("chatStatusToasts=false") << defaults;
        // nudgeSound could be picked out by eye, but a record that does not parse is dropped
        // whole, so its false is not salvaged.
        QTest::newRow("truncated object")
            << std::optional<QString>("{\"nudgeSound\":false") << defaults;
        QTest::newRow("null") << std::optional<QString>("null") << defaults;
        QTest::newRow("number") << std::optional<QString>("0") << defaults;
        QTest::newRow("string") << std::optional<QString>("\"false\"") << defaults;
        QTest::newRow("boolean") << std::optional<QString>("false") << defaults;
        QTest::newRow("all off")
            << std::optional<QString>(
                   "{\"chatStatusToasts\":false,\"nudgeToasts\":false,\"nudgeSound\":false}")
            << prefs(false, false, false);
        // Fallback works per field: the two valid false values are kept and the string alone
        // becomes the default true.
        QTest::newRow("nudgeSound a string")
            << std::optional<QString>(
                   "{\"chatStatusToasts\":false,\"nudgeToasts\":false,\"nudgeSound\":\"no\"}")
            << prefs(false, false, true);
        // A loose conversion would turn 0 and null into false. Expecting true for both pins the
        // rule that a field counts when it is a real JSON boolean.
        QTest::newRow("numbers and null are not booleans")
            << std::optional<QString>(
                   "{\"chatStatusToasts\":0,\"nudgeToasts\":null,\"nudgeSound\":false}")
            << prefs(true, true, false);
        QTest::newRow("one field, others default")
            << std::optional<QString>(" {\"nudgeToasts\": false} ") << prefs(true, false, true);
        // Field names are case-sensitive: "NudgeSound" is just another unknown field, so
        // nudgeSound keeps its default true.
        QTest::newRow("extra fields ignored")
            << std::optional<QString>("{\"chatStatusToasts\":false,\"volume\":3,\"NudgeSound\":"
                                      "false}")
            << prefs(false, true, true);
    }
    void normalise() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(NotificationPreferences, expected);
        QCOMPARE(normalisePreferences(stored), expected);
    }

    // Whatever was stored is replaced by the clean record as soon as the
    // provider exists: exactly the three fields, extras gone.
    void writesCleanRecordAtCreation_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        // Compared as exact text, so field order and the absence of spaces matter. QJsonObject
        // keeps its keys sorted and would put nudgeSound before nudgeToasts, so writing the record
        // through it would break these rows.
        QTest::addColumn<QString>("written");
        QTest::newRow("nothing stored")
            << std::optional<QString>()
            << "{\"chatStatusToasts\":true,\"nudgeToasts\":true,\"nudgeSound\":true}";
        QTest::newRow("damaged")
            << std::optional<QString>("[1,2")
            << "{\"chatStatusToasts\":true,\"nudgeToasts\":true,\"nudgeSound\":true}";
        // Traced: nudgeToasts is a boolean and stays false, nudgeSound is a string and becomes
        // true, the absent chatStatusToasts becomes true, and theme is dropped.
        QTest::newRow("extras and a wrong type")
            << std::optional<QString>("{\"nudgeToasts\":false,\"nudgeSound\":\"x\",\"theme\":1}")
            << "{\"chatStatusToasts\":true,\"nudgeToasts\":false,\"nudgeSound\":true}";
    }
    void writesCleanRecordAtCreation() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, written);
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        // The "nothing stored" row skips the seeding, so the key is really absent rather than
        // present with empty text.
        if (stored) {
            // The seeding store is gone before the one under test is opened, so the provider meets
            // the record as if an earlier run had left it.
            LocalStore seed(path);
            seed.set(settings::kPreferencesKey, *stored);
        }
        LocalStore local(path);
        SettingsProvider provider(local);
        // A missing record becomes an empty string here, which fails the comparison with a
        // readable message instead of dereferencing an empty optional.
        QCOMPARE(LocalStore(path).get(settings::kPreferencesKey).value_or(QString()), written);
        QCOMPARE(storedObject(path).keys().size(), 3);
    }

    void changeIsStoredAndAnnounced() {
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        LocalStore local(path);
        SettingsProvider provider(local);
        // Attached after the provider is built, so the counts below cover the setter calls and not
        // the work done at creation.
        QSignalSpy spy(&provider, &SettingsProvider::changed);

        provider.setNotificationPreference(NotificationPreference::NudgeSound, false);
        QCOMPARE(provider.preferences(), prefs(true, true, false));
        QCOMPARE(spy.size(), 1);
        // The signal carries the whole record after the change, not just the field that was set.
        QCOMPARE(spy.at(0).at(0).value<NotificationPreferences>(), prefs(true, true, false));
        // This also fails if the field is absent, because an undefined QJsonValue does not equal
        // false.
        QCOMPARE(storedObject(path).value("nudgeSound"), QJsonValue(false));
        QCOMPARE(storedObject(path).value("nudgeToasts"), QJsonValue(true));

        // The overload taking a name uses the JSON field's spelling and returns whether it knew
        // that name.
        QVERIFY(provider.setNotificationPreference(QStringLiteral("chatStatusToasts"), false));
        QCOMPARE(provider.preferences(), prefs(false, true, false));
        QCOMPARE(storedObject(path).value("chatStatusToasts"), QJsonValue(false));

        // The same value again changes nothing worth announcing.
        provider.setNotificationPreference(NotificationPreference::NudgeSound, false);
        // One signal came from NudgeSound and one from chatStatusToasts; the repeated NudgeSound
        // call added none.
        QCOMPARE(spy.size(), 2);

        // A new provider (the next sign-in) reads what was kept.
        LocalStore reread(path);
        SettingsProvider next(reread);
        // Both earlier changes have to be there: chat from the call by name, sound from the call
        // by enumerator.
        QCOMPARE(next.preferences(), prefs(false, true, false));
    }

    void unknownNameChangesNothing() {
        QTemporaryDir dir;
        LocalStore local(dir.filePath("store.json"));
        SettingsProvider provider(local);
        QSignalSpy spy(&provider, &SettingsProvider::changed);
        // This is the enumerator's spelling, not the field's "nudgeSound", so the lookup by name
        // must be case-sensitive.
        QVERIFY(!provider.setNotificationPreference(QStringLiteral("NudgeSound"), false));
        QVERIFY(!provider.setNotificationPreference(QStringLiteral("volume"), false));
        QCOMPARE(provider.preferences(), prefs(true, true, true));
        QCOMPARE(spy.size(), 0);
    }

    // The default is true, so damaged input shows up as hide = true with the record rewritten to
    // the text in `on`. The "off" rows matter most: they prove that a stored false is really read.
    void desktopPreferencesFromStore_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("hide");
        QTest::addColumn<QString>("written");
        const QString on = QStringLiteral("{\"hideBehindFullscreen\":true}");
        const QString off = QStringLiteral("{\"hideBehindFullscreen\":false}");
        QTest::newRow("missing") << std::optional<QString>() << true << on;
        QTest::newRow("off") << std::optional<QString>(off) << false << off;
        QTest::newRow("not JSON") << std::optional<QString>("{hide") << true << on;
        QTest::newRow("array") << std::optional<QString>("[false]") << true << on;
        QTest::newRow("string value")
            << std::optional<QString>("{\"hideBehindFullscreen\":\"false\"}") << true << on;
        QTest::newRow("extra field dropped")
            << std::optional<QString>("{\"hideBehindFullscreen\":false,\"x\":1}") << false << off;
    }
    void desktopPreferencesFromStore() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, hide);
        QFETCH(QString, written);
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        if (stored) {
            LocalStore seed(path);
            seed.set(settings::kDesktopPreferencesKey, *stored);
        }
        LocalStore local(path);
        // Declared before the provider so that it is destroyed after it; the provider is given
        // just its address.
        testing::FakeHostBridge host;
        SettingsProvider provider(local, &host);
        QCOMPARE(provider.desktopPreferences().hideBehindFullscreen, hide);
        // The host hears the stored choice at once, and the record is repaired.
        QCOMPARE(host.hideBehindFullscreenCalls, QList<bool>{hide});
        QCOMPARE(LocalStore(path).get(settings::kDesktopPreferencesKey).value_or(QString()),
                 written);
    }

    // The monitor the overlay covers: the chosen one while connected, else
    // the primary, else the first listed.
    void chooseMonitor_data() {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("primary");
        // The result is an index into the list of monitors, not a name.
        QTest::addColumn<int>("chosen"); // -1: none
        const QStringList ab{"A", "B"};
        QTest::newRow("chosen and connected") << "B" << ab << "A" << 1;
        QTest::newRow("chosen is the primary") << "A" << ab << "A" << 0;
        QTest::newRow("chosen gone: the primary") << "C" << ab << "B" << 1;
        // The primary is B at index 1 on purpose: falling through to the first listed would give 0
        // and fail the row.
        QTest::newRow("no choice: the primary") << "" << ab << "B" << 1;
        QTest::newRow("no primary named: the first") << "" << ab << "" << 0;
        QTest::newRow("primary not listed: the first") << "C" << ab << "Z" << 0;
        // Ignoring case would match B and give 1. With exact names "b" counts as not connected, so
        // the primary A at 0 is taken.
        QTest::newRow("names compare exactly") << "b" << ab << "A" << 0;
        QTest::newRow("no monitors") << "B" << QStringList{} << "A" << -1;
    }
    void chooseMonitor() {
        QFETCH(QString, preferred);
        QFETCH(QStringList, names);
        QFETCH(QString, primary);
        QFETCH(int, chosen);
        QList<MonitorEntry> monitors;
        // The size is read before the entry is appended, which lays the monitors side by side: the
        // first at x = 0, the second at x = 1920.
        for (const QString &name : names)
            monitors << MonitorEntry{name, QRect(int(monitors.size()) * 1920, 0, 1920, 1080)};
        // The namespace is needed because inside the class the plain name finds this test slot,
        // which takes no arguments.
        const auto got = nookling::chooseMonitor(preferred, monitors, primary);
        QCOMPARE(got ? int(*got) : -1, chosen);
    }

    // The settings panel offers a choice only where there is one to make, or
    // where the stored one is not connected.
    void monitorChoiceOffered_data() {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("offered");
        QTest::newRow("two monitors") << "" << QStringList{"A", "B"} << true;
        QTest::newRow("one, no choice") << "" << QStringList{"A"} << false;
        QTest::newRow("one, chosen and connected") << "A" << QStringList{"A"} << false;
        // One monitor is normally nothing to choose from, but here the stored B is not connected,
        // so the choice is offered. Compare the row above, where the stored one is present.
        QTest::newRow("one, chosen gone") << "B" << QStringList{"A"} << true;
        QTest::newRow("none") << "" << QStringList{} << false;
    }
    void monitorChoiceOffered() {
        QFETCH(QString, preferred);
        QFETCH(QStringList, names);
        QFETCH(bool, offered);
        QList<MonitorEntry> monitors;
        for (const QString &name : names)
            monitors << MonitorEntry{name, QRect(int(monitors.size()) * 1920, 0, 1920, 1080)};
        // Qualified for the same reason as chooseMonitor: the slot hides the function of that
        // name.
        QCOMPARE(nookling::monitorChoiceOffered(preferred, monitors), offered);
    }

    // The chosen monitor is stored by name with the desktop preferences and
    // handed to the host; the primary (no choice) is not written.
    void monitorIsStoredAndHandedToHost_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("monitor");
        QTest::newRow("missing") << std::optional<QString>() << "";
        QTest::newRow("named") << std::optional<QString>(
                                      "{\"hideBehindFullscreen\":true,\"monitor\":\"HDMI-1\"}")
                               << "HDMI-1";
        // The number is not turned into the text "2"; a wrong type means no choice, while the
        // valid field beside it does not matter to this check.
        QTest::newRow("not a string")
            << std::optional<QString>("{\"hideBehindFullscreen\":true,\"monitor\":2}") << "";
    }
    void monitorIsStoredAndHandedToHost() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, monitor);
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        if (stored) {
            LocalStore seed(path);
            seed.set(settings::kDesktopPreferencesKey, *stored);
        }
        LocalStore local(path);
        testing::FakeHostBridge host;
        SettingsProvider provider(local, &host);
        QCOMPARE(provider.desktopPreferences().monitor, monitor);
        // The host is told once at creation even when there is no choice, in which case it gets
        // the empty name.
        QCOMPARE(host.preferredMonitorCalls, QStringList{monitor});

        QSignalSpy spy(&provider, &SettingsProvider::desktopChanged);
        // Quotes and a backslash need escaping in JSON and the accented letter needs correct
        // UTF-8, so a record glued together without escaping would not read back equal.
        const QString odd = QStringLiteral("DP-1 \"left\" \\ \u00e9"); // survives quoting
        provider.setMonitor(odd);
        // Setting the same name again is no change: it must add neither a signal nor a host call.
        provider.setMonitor(odd);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(host.preferredMonitorCalls, (QStringList{monitor, odd}));
        const DesktopPreferences reread =
            normaliseDesktopPreferences(LocalStore(path).get(settings::kDesktopPreferencesKey));
        QCOMPARE(reread.monitor, odd);
        // Both desktop settings live in one record, so writing the monitor must carry the other
        // field along.
        QVERIFY(reread.hideBehindFullscreen);
        // Clearing the choice takes the field out of the record altogether instead of storing an
        // empty name, as the exact text below shows.
        provider.setMonitor(QString());
        QCOMPARE(LocalStore(path).get(settings::kDesktopPreferencesKey).value_or(QString()),
                 QStringLiteral("{\"hideBehindFullscreen\":true}"));
    }

    void hideBehindFullscreenIsStoredAndHandedToHost() {
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        LocalStore local(path);
        testing::FakeHostBridge host;
        SettingsProvider provider(local, &host);
        QSignalSpy spy(&provider, &SettingsProvider::desktopChanged);
        provider.setHideBehindFullscreen(false);
        provider.setHideBehindFullscreen(false); // no change: nothing more
        // The leading true is the default handed over at creation; the false comes from the first
        // setter call.
        QCOMPARE(host.hideBehindFullscreenCalls, (QList<bool>{true, false}));
        QCOMPARE(spy.size(), 1);
        LocalStore reread(path);
        QVERIFY(!normaliseDesktopPreferences(reread.get(settings::kDesktopPreferencesKey))
                     .hideBehindFullscreen);
        // The notification record is left as it was.
        QCOMPARE(storedObject(path).keys().size(), 3);
    }

    // Start at log-in is whatever the desktop says, before and after a write;
    // nothing of it is kept in the store.
    void startAtLoginGoesThroughHost() {
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        LocalStore local(path);
        testing::FakeHostBridge host;
        host.autostart = true; // already on disk from an earlier run
        SettingsProvider provider(local, &host);
        QVERIFY(provider.startAtLogin());
        QString error;
        QVERIFY(provider.setStartAtLogin(false, error));
        QVERIFY(!provider.startAtLogin());
        // Makes the fake host refuse the next write, standing in for an autostart entry that
        // cannot be changed.
        host.autostartWritable = false;
        QVERIFY(!provider.setStartAtLogin(true, error));
        QCOMPARE(error, QStringLiteral("read-only"));
        // After the refusal the answer is still the host's state, not the value that was asked
        // for.
        QVERIFY(!provider.startAtLogin());
        // The refused attempt is in the list too: the provider passes the request on and reports
        // what the host answered.
        QCOMPARE(host.autostartCalls, (QList<bool>{false, true}));
        QFile stored(path);
        // The file exists because the provider writes its records at creation, so a failed open
        // would itself be an error.
        QVERIFY(stored.open(QIODevice::ReadOnly));
        // Leaving off the start of the word lets the search catch both "startAtLogin" and
        // "StartAtLogin" as a key.
        QVERIFY(!stored.readAll().contains("tAtLogin"));
        // Without a host there is no start at log-in to offer.
        SettingsProvider alone(local);
        QVERIFY(!alone.startAtLogin());
        QVERIFY(!alone.setStartAtLogin(true, error));
    }

    // The rows amount to: above = user and not (hide and fullscreen). The user's own switch comes
    // first, and a full-screen window matters just while the hide setting is on.
    void keepAbove_data() {
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("hide");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<bool>("above");
        QTest::newRow("no full-screen") << true << true << false << true;
        QTest::newRow("full-screen") << true << true << true << false;
        QTest::newRow("full-screen, setting off") << true << false << true << true;
        QTest::newRow("user off") << false << true << false << false;
        QTest::newRow("user off, full-screen") << false << true << true << false;
    }
    void keepAbove() {
        QFETCH(bool, user);
        QFETCH(bool, hide);
        QFETCH(bool, fullscreen);
        QFETCH(bool, above);
        QCOMPARE(keepOverlayAbove(user, hide, fullscreen), above);
    }

    // A store that cannot reach the disk still serves the changed record.
    void failedWriteIsIgnored() {
        QTemporaryDir dir;
        // An ordinary file takes the name the store needs as its parent directory, so the store's
        // file cannot be created there, whatever rights the test runs with.
        QFile blocker(dir.filePath("not-a-dir"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LocalStore local(dir.filePath("not-a-dir/store.json"));
        // Creation already tries to write the clean records, so the failure has to be survived
        // here as well as in the setter below.
        SettingsProvider provider(local);
        provider.setNotificationPreference(NotificationPreference::NudgeToasts, false);
        QCOMPARE(provider.preferences(), prefs(true, false, true));
        // Confirms that the setup worked and the write really had nowhere to go.
        QVERIFY(!QFile::exists(dir.filePath("not-a-dir/store.json")));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include below it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestNotificationPreferences)
#include "tst_notificationpreferences.moc"
