// The switches' record as stored, the shortcut text, the reduced-motion
// choice and the remembered places of the cat; and the settings provider
// keeping them and handing the shortcut to the host.

#include "core/localstore.h"
#include "core/settings/notificationpreferences.h"
#include "core/settings/switchpreferences.h"
#include "support/fakehostbridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;

// The tables below hold optionals, and Qt Test stores cells by metatype. The declarations let
// addColumn and QFETCH use these types.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<QPointF>)

class TestSwitchPreferences : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase before the other slots. Test mode moves the standard paths to
    // separate locations, so nothing run here touches the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void normalise_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("written");
        // reducedMotion is missing on purpose: the setting has three states, and an absent key
        // means that the user has not chosen. The exact string comparison also fixes the order of
        // the keys.
        const QString defaults = "{\"toggleShortcut\":false,\"shortcut\":\"Ctrl+Alt+N\","
                                 "\"appearOffline\":false,\"rememberCatPlace\":false}";
        QTest::newRow("missing") << std::optional<QString>() << defaults;
        QTest::newRow("not JSON") << std::optional<QString>("{toggle") << defaults;
        QTest::newRow("array") << std::optional<QString>("[true]") << defaults;
        // Types are not converted: the string "true" leaves appearOffline off, and the number 1
        // leaves reducedMotion unset, so its key is not written.
        QTest::newRow("strings are not booleans")
            << std::optional<QString>("{\"appearOffline\":\"true\",\"reducedMotion\":1}")
            << defaults;
        // The shortcut is rewritten in its standard spelling and the unknown key x is dropped.
        // reducedMotion false is written, since here it is a choice and not a default.
        QTest::newRow("all on")
            << std::optional<QString>("{\"toggleShortcut\":true,\"shortcut\":\"alt+shift+f5\","
                                      "\"appearOffline\":true,\"reducedMotion\":false,"
                                      "\"rememberCatPlace\":true,\"x\":1}")
            << "{\"toggleShortcut\":true,\"shortcut\":\"Alt+Shift+F5\",\"appearOffline\":true,"
               "\"reducedMotion\":false,\"rememberCatPlace\":true}";
        // Shift alone is not enough of a modifier, so the text is refused and Ctrl+Alt+N stays.
        // One bad field does not make the whole record invalid.
        QTest::newRow("a shortcut that does not parse keeps the default")
            << std::optional<QString>("{\"shortcut\":\"Shift+N\"}") << defaults;
    }
    void normalise() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, written);
        const SwitchPreferences prefs = normaliseSwitchPreferences(stored);
        QCOMPARE(serialiseSwitchPreferences(prefs), written);
        // Reading the written form again must give the same preferences, so a record does not
        // change further with repeated loading and saving.
        QCOMPARE(normaliseSwitchPreferences(written), prefs);
    }

    void shortcut_data() {
        // A shortcut is one key with at least one modifier other than Shift. The result lists
        // modifiers in the order Ctrl, Alt, Shift, Super, whatever order was typed, so equal
        // shortcuts have equal text.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // "" when refused
        QTest::newRow("default") << "Ctrl+Alt+N"
                                 << "Ctrl+Alt+N";
        QTest::newRow("any case and order") << "alt+CONTROL+n"
                                            << "Ctrl+Alt+N";
        QTest::newRow("blanks") << " Ctrl + Alt + n "
                                << "Ctrl+Alt+N";
        // Win is accepted as another name for Super, and the output uses only Super, placed after
        // Shift.
        QTest::newRow("super names") << "Win+Shift+7"
                                     << "Shift+Super+7";
        QTest::newRow("function key") << "Ctrl+F12"
                                      << "Ctrl+F12";
        QTest::newRow("F13") << "Ctrl+F13"
                             << "";
        QTest::newRow("F0") << "Ctrl+F0"
                            << "";
        // F05 is refused although its number is in range. Together with F0 and F13, the rows leave
        // only the plain spellings up to F12.
        QTest::newRow("F05") << "Ctrl+F05"
                             << "";
        QTest::newRow("no modifier") << "N"
                                     << "";
        QTest::newRow("shift alone") << "Shift+N"
                                     << "";
        QTest::newRow("modifier twice") << "Ctrl+Ctrl+N"
                                        << "";
        QTest::newRow("unknown modifier") << "Hyper+N"
                                          << "";
        QTest::newRow("two keys") << "Ctrl+NM"
                                  << "";
        QTest::newRow("punctuation") << "Ctrl+;"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void shortcut() {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const auto s = parseShortcut(text);
        // A refused text gives a null QString, which compares equal to the empty string in the
        // table.
        QCOMPARE(s ? formatShortcut(*s) : QString(), parsed);
    }

    void reducedMotion_data() {
        QTest::addColumn<std::optional<bool>>("user");
        QTest::addColumn<std::optional<bool>>("desktop");
        QTest::addColumn<bool>("reduced");
        // The user's choice comes first, then the desktop's, and with neither the motion stays on.
        // The empty optionals spell out their type because there is no value to deduce it from.
        QTest::newRow("nobody says") << std::optional<bool>() << std::optional<bool>() << false;
        QTest::newRow("desktop reduces") << std::optional<bool>() << std::optional(true) << true;
        // An explicit false must win over the desktop's true. Code that only tested whether either
        // side is true would fail this row.
        QTest::newRow("user wants motion over the desktop")
            << std::optional(false) << std::optional(true) << false;
        QTest::newRow("user reduces over the desktop")
            << std::optional(true) << std::optional(false) << true;
        QTest::newRow("user reduces, desktop silent")
            << std::optional(true) << std::optional<bool>() << true;
    }
    void reducedMotion() {
        QFETCH(std::optional<bool>, user);
        QFETCH(std::optional<bool>, desktop);
        QFETCH(bool, reduced);
        QCOMPARE(reducedMotionIn(user, desktop), reduced);
    }

    void catPlace_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<QPointF>>("place");
        // The key combines the screen's name and size, so a place is found again only when both
        // match.
        const QString one = catPlaceKey("DP-1", QSize(1920, 1080));
        // Places are stored in whole numbers: 600.4 becomes 600 and 400.6 becomes 401, which is
        // what the first row expects back.
        const std::optional<QString> at = withCatPlace(std::nullopt, one, QPointF(600.4, 400.6));
        QTest::newRow("same screen") << at << one << std::optional(QPointF(600, 401));
        QTest::newRow("same name, other size")
            << at << catPlaceKey("DP-1", QSize(1280, 720)) << std::optional<QPointF>();
        QTest::newRow("other name, same size")
            << at << catPlaceKey("HDMI-1", QSize(1920, 1080)) << std::optional<QPointF>();
        QTest::newRow("nothing stored")
            << std::optional<QString>() << one << std::optional<QPointF>();
        QTest::newRow("not JSON") << std::optional<QString>("{") << one << std::optional<QPointF>();
        // This record is written by hand, so it also fixes the stored layout: an object "places"
        // that maps each key to an array of x and y. The string "1" is not accepted as a number.
        QTest::newRow("not two numbers")
            << std::optional<QString>(QString("{\"places\":{\"%1\":[\"1\",2]}}").arg(one)) << one
            << std::optional<QPointF>();
        // Clamped inside the area (1000 x 500 here), the whole cat visible.
        QTest::newRow("beyond the right and bottom")
            << std::optional<QString>(QString("{\"places\":{\"%1\":[5000,900]}}").arg(one)) << one
            << std::optional(QPointF(904, 404));
        QTest::newRow("beyond the left and top")
            << std::optional<QString>(QString("{\"places\":{\"%1\":[-50,-3]}}").arg(one)) << one
            << std::optional(QPointF(0, 0));
    }
    void catPlace() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, key);
        QFETCH(std::optional<QPointF>, place);
        // The row's name picks the area, so a new row that starts with "beyond" gets the small
        // one. In the large one the stored (600, 401) lies well inside and comes back unclamped.
        const QSizeF area = QString(QTest::currentDataTag()).startsWith("beyond")
                                ? QSizeF(1000, 500)
                                : QSizeF(1935, 1080);
        QCOMPARE(storedCatPlace(stored, key, area, QSizeF(96, 96)), place);
    }

    // A few screens are kept: the oldest goes first, rewriting one keeps it.
    void catPlacesAreFew() {
        // Widths 100 to 109 are ten screens, and with eight kept, 100 and 101 drop out. Rewriting
        // 102 makes it the newest, so adding 110 pushes out 103. What remains is 102 and 104 to
        // 110.
        std::optional<QString> stored;
        for (int i = 0; i < 10; ++i)
            stored = withCatPlace(stored, catPlaceKey("S", QSize(100 + i, 100)), QPointF(i, i));
        stored = withCatPlace(stored, catPlaceKey("S", QSize(102, 100)), QPointF(7, 7));
        stored = withCatPlace(stored, catPlaceKey("S", QSize(110, 100)), QPointF(1, 1));
        // The area is large enough that no place here is clamped, so a wrong value can only come
        // from the store.
        const QSizeF big(1000, 1000);
        const QSizeF cat(96, 96);
        QCOMPARE(storedCatPlace(stored, catPlaceKey("S", QSize(102, 100)), big, cat),
                 std::optional(QPointF(7, 7)));
        QCOMPARE(storedCatPlace(stored, catPlaceKey("S", QSize(109, 100)), big, cat),
                 std::optional(QPointF(9, 9)));
        for (int gone : {100, 101, 103})
            QVERIFY(!storedCatPlace(stored, catPlaceKey("S", QSize(gone, 100)), big, cat));
        // The count is taken from the raw record, which shows that old entries are really removed
        // and not just ignored when read.
        const QJsonObject all = QJsonDocument::fromJson(stored->toUtf8()).object();
        QCOMPARE(all.value("places").toObject().size(), 8);
    }

    // The provider stores each switch at once and tells the host about the
    // shortcut; a refused shortcut is recorded off.
    void providerKeepsSwitches() {
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        {
            // The provider is declared last and so destroyed first, while the store and the host
            // it was given still exist. The block ends all three before the file is read again, so
            // the second half sees only what reached the disk.
            LocalStore local(path);
            testing::FakeHostBridge host;
            SettingsProvider provider(local, &host);
            QSignalSpy spy(&provider, &SettingsProvider::switchesChanged);
            QCOMPARE(host.shortcutCalls, QStringList{QString()}); // off: nothing taken
            QVERIFY(provider.setToggleShortcut(true));
            provider.setAppearOffline(true);
            provider.setRememberCatPlace(true);
            provider.setAppearOffline(true); // no change, no signal
            // Three switches really changed. The repeated setAppearOffline(true) must not count as
            // a fourth.
            QCOMPARE(spy.size(), 3);
            // The host hears about the shortcut at construction and when it is turned on; the
            // other switches add no call.
            QCOMPARE(host.shortcutCalls, (QStringList{QString(), "Ctrl+Alt+N"}));
            // This is set after the provider was built and still shows in the next line, so the
            // desktop's value is not fixed at construction.
            host.reducedMotionSetting = true;
            QVERIFY(provider.reducedMotion()); // the desktop's, until the user picks
            provider.setReducedMotion(false);
            QVERIFY(!provider.reducedMotion());
        }
        LocalStore reread(path);
        testing::FakeHostBridge host;
        // The desktop asks for reduced motion again, so the false checked below can only come from
        // the stored choice.
        host.reducedMotionSetting = true;
        SettingsProvider again(reread, &host);
        QCOMPARE(host.shortcutCalls, QStringList{"Ctrl+Alt+N"}); // taken again at the start
        QVERIFY(again.switches().toggleShortcut);
        QVERIFY(again.switches().appearOffline);
        QVERIFY(again.switches().rememberCatPlace);
        QVERIFY(!again.reducedMotion());
        // Another program holds it: the switch is recorded off.
        host.shortcutTaken = false;
        // Turning the switch off succeeds even while the host refuses shortcuts. It also makes the
        // next call a real change from off to on.
        QVERIFY(again.setToggleShortcut(false));
        QVERIFY(!again.setToggleShortcut(true));
        QVERIFY(!again.switches().toggleShortcut);
        // A fresh store reads the same file while the provider is still alive, so the refused
        // switch must already be off on disk and not only in memory.
        QVERIFY(!normaliseSwitchPreferences(LocalStore(path).get(settings::kSwitchesKey))
                     .toggleShortcut);
    }
};

// The host is a fake and no window is needed, so a main without a GUI application is enough.
QTEST_GUILESS_MAIN(TestSwitchPreferences)
#include "tst_switchpreferences.moc"
