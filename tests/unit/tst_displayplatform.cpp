/*
 * Checks how the program decides where to show itself, given the session's display settings and
 * the command line. Each table row is passed to decideDisplayPlatform as plain values, so the
 * result does not depend on the session the tests run in. The rows show an order of precedence: a
 * platform the user chose wins, then a missing X display is refused, and only then do signs of
 * Wayland separate Xwayland from plain X11. A refusal also carries a reason, which noXServerText
 * turns into the message for the user.
 */
#include "host/displayplatform.h"

#include <QTest>

using namespace nookling::host;

// Lets Qt's meta-type system store the enum, which the table needs for its plan column. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(DisplayPlan)

class TestDisplayPlatform : public QObject {
    Q_OBJECT
private slots:
    // Where the program runs, from what the session sets before Qt starts.
    void decide_data() {
        // Each row must stream its values in the order the columns are added here. The first four
        // are all strings, so Qt Test cannot notice two of them swapped.
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("qpaPlatform");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<DisplayPlan>("plan");
        const QStringList plain{"nookling"};
        QTest::newRow("X11 session") << ""
                                     << ":0"
                                     << ""
                                     << "x11" << plain << DisplayPlan::X11;
        QTest::newRow("X11, no session type") << ""
                                              << ":0"
                                              << ""
                                              << "" << plain << DisplayPlan::X11;
        QTest::newRow("Wayland with Xwayland") << "wayland-0"
                                               << ":0"
                                               << ""
                                               << "wayland" << plain << DisplayPlan::Xwayland;
        // Either sign of Wayland is enough by itself: the display name here, the session type in
        // the next row.
        QTest::newRow("WAYLAND_DISPLAY alone says Wayland") << "wayland-1"
                                                            << ":1"
                                                            << ""
                                                            << "" << plain << DisplayPlan::Xwayland;
        QTest::newRow("session type alone says Wayland")
            << ""
            << ":0"
            << ""
            << "wayland" << plain << DisplayPlan::Xwayland;
        // The same session as "Wayland with Xwayland" apart from the platform setting, which is
        // enough to turn the plan into Chosen.
        QTest::newRow("user chose wayland") << "wayland-0"
                                            << ":0"
                                            << "wayland"
                                            << "wayland" << plain << DisplayPlan::Chosen;
        QTest::newRow("user chose -platform")
            << "wayland-0"
            << ":0"
            << ""
            << "wayland" << QStringList{"nookling", "-platform", "wayland"} << DisplayPlan::Chosen;
        QTest::newRow("user chose --platform")
            << "wayland-0"
            << ":0"
            << ""
            << "wayland" << QStringList{"nookling", "--platform", "wayland"} << DisplayPlan::Chosen;
        // With no value after it the option is ignored, and the session decides as if it were not
        // there.
        QTest::newRow("-platform without a name is no choice")
            << "wayland-0"
            << ":0"
            << ""
            << "wayland" << QStringList{"nookling", "-platform"} << DisplayPlan::Xwayland;
        // An extra argument that is not a platform option leaves the decision to the session.
        QTest::newRow("a link named -platform is not an option")
            << "wayland-0"
            << ":0"
            << ""
            << "wayland" << QStringList{"nookling", "nookling://auth/callback"}
            << DisplayPlan::Xwayland;
        // A choice is honoured before any display is looked for. Without "offscreen" these inputs
        // are those of "no display at all", which is refused.
        QTest::newRow("chosen offscreen without any display") << ""
                                                              << ""
                                                              << "offscreen"
                                                              << "" << plain << DisplayPlan::Chosen;
        // A Wayland display alone is not enough, since the program needs an X server to run on.
        QTest::newRow("Wayland without Xwayland") << "wayland-0"
                                                  << ""
                                                  << ""
                                                  << "wayland" << plain << DisplayPlan::NoXServer;
        QTest::newRow("no display at all") << ""
                                           << ""
                                           << ""
                                           << "" << plain << DisplayPlan::NoXServer;
        // A session type other than "wayland" does not make up for the missing display.
        QTest::newRow("tty session") << ""
                                     << ""
                                     << ""
                                     << "tty" << plain << DisplayPlan::NoXServer;
    }
    void decide() {
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, display);
        QFETCH(QString, qpaPlatform);
        QFETCH(QString, sessionType);
        QFETCH(QStringList, arguments);
        QFETCH(DisplayPlan, plan);
        // The braces fill the input by position, so this order must match the struct's fields.
        // Swapped strings would still compile.
        const DisplayDecision d =
            decideDisplayPlatform({waylandDisplay, display, qpaPlatform, sessionType, arguments});
        QCOMPARE(d.plan, plan);
        // Only a refusal carries a reason, and it names what is missing.
        QCOMPARE(d.reason.isEmpty(), plan != DisplayPlan::NoXServer);
        // Checked for refusals only, since the other plans have an empty reason.
        if (plan == DisplayPlan::NoXServer)
            QVERIFY(d.reason.contains(QLatin1String("DISPLAY")));
    }

    // Uses the inputs of the "Wayland without Xwayland" row and follows the refusal through to its
    // final text. Only two phrases are looked for, so the rest of the wording can change freely.
    void refusalSaysWhy() {
        const DisplayDecision d =
            decideDisplayPlatform({"wayland-0", "", "", "wayland", {"nookling"}});
        const QString text = noXServerText(d.reason);
        QVERIFY(text.contains(QLatin1String("Xwayland")));
        QVERIFY(text.contains(QLatin1String("cannot run here")));
    }
};

QTEST_GUILESS_MAIN(TestDisplayPlatform)
#include "tst_displayplatform.moc"
