/*
 * Checks the text handling behind Linux desktop integration: quoting a program path for an Exec
 * line, writing launcher and autostart entries, reading entries back, setting a default handler in
 * a mimeapps list and interpreting a GNOME animation setting. Input goes in as strings, so the
 * paths in the cases need not exist. Qt Test runs each slot by itself, and a slot with a twin
 * ending in _data runs once per row of that table.
 */
#include "host/platform/xdg/desktopmotion.h"
#include "host/platform/xdg/xdgscheme.h"

#include <QTest>

using namespace nookling::platform::xdg;

class TestXdgScheme : public QObject {
    Q_OBJECT
private slots:
    void quoting_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/usr/bin/nookling"
                               << "\"/usr/bin/nookling\"";
        QTest::newRow("space") << "/opt/my apps/nookling"
                               << "\"/opt/my apps/nookling\"";
        // Quoting rule first (\" \$ \` \\), then each backslash doubles.
        QTest::newRow("quote") << "/a\"b"
                               << "\"/a\\\\\"b\"";
        // The path /a$b`c becomes /a\$b\`c by the quoting rule and /a\\$b\\`c by the doubling, so
        // the finished line has two backslashes before each special character.
        QTest::newRow("dollar and backtick") << "/a$b`c"
                                             << "\"/a\\\\$b\\\\`c\"";
        // One backslash grows to two by the quoting rule and to four by the doubling, which the
        // C++ literal spells as eight.
        QTest::newRow("backslash") << "/a\\b"
                                   << "\"/a\\\\\\\\b\"";
        QTest::newRow("percent") << "/50%/nookling"
                                 << "\"/50%%/nookling\"";
    }
    void quoting() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(quoteExecArgument(path.toStdString())), expected);
    }

    void desktopEntryHandlesScheme() {
        const QString entry = QString::fromStdString(
            desktopEntry("Nookling", "/home/u/my apps/nookling", "nookling"));
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        // The field code stands outside the quotes as an argument of its own. The line breaks in
        // the pattern make it match a whole line, not part of one.
        QVERIFY(entry.contains("\nExec=\"/home/u/my apps/nookling\" %u\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/nookling;\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
    }

    void autostartEntryStartsTheProgram() {
        const QString entry =
            QString::fromStdString(autostartEntry("Nookling", "/home/u/my $apps/nookling"));
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nName=Nookling\n"));
        // Quoted, escaped, and no field code: nothing is passed at log-in.
        QVERIFY(entry.contains("\nExec=\"/home/u/my \\\\$apps/nookling\"\n"));
        QVERIFY(autostartEnabled(entry.toStdString()));
    }

    void enabledByText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain") << "[Desktop Entry]\nType=Application\nExec=x\n" << true;
        QTest::newRow("hidden") << "[Desktop Entry]\nExec=x\nHidden=true\n" << false;
        // Neither the spaces round the equals sign nor the carriage return may stay in the key or
        // value, or Hidden would go unnoticed.
        QTest::newRow("hidden, spaced, CRLF") << "[Desktop Entry]\r\nExec=x\r\nHidden = true\r\n"
                                              << false;
        // There is no Exec line here, yet the entry is enabled: the answer depends on the
        // switches, not on whether there is something to start.
        QTest::newRow("hidden false") << "[Desktop Entry]\nHidden=false\n" << true;
        QTest::newRow("GNOME switch off") << "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"
                                          << false;
        QTest::newRow("Hidden in another group")
            << "[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n"
            << true;
        QTest::newRow("comment") << "[Desktop Entry]\n# Hidden=true\nExec=x\n" << true;
        QTest::newRow("empty file") << "" << false;
        QTest::newRow("no entry group") << "Exec=x\n" << false;
    }
    void enabledByText() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QCOMPARE(autostartEnabled(text.toStdString()), enabled);
    }

    // What an entry starts: the packaged entry's bare name, and the per-user
    // entry the program writes itself (quoted, escaped) read back.
    void execProgram_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("program");
        QTest::newRow("packaged") << "[Desktop Entry]\nName=Nookling\nExec=nookling %u\n"
                                  << "nookling";
        // The written line is Exec="/home/u/my \\$apps/50%%/\\"n\\"" %u. Reading it must halve the
        // doubled backslashes, then undo the quoting, turn %% into % and stop at the closing
        // quote, which leaves out %u. A change to the writer's escaping alone fails here.
        QTest::newRow("own entry read back")
            << QString::fromStdString(
                   desktopEntry("Nookling", "/home/u/my $apps/50%/\"n\"", "nookling"))
            << "/home/u/my $apps/50%/\"n\"";
        // String escapes come first: an escaped space still ends the argument.
        QTest::newRow("string-escaped space") << "[Desktop Entry]\nExec=/opt/a\\sb\n"
                                              << "/opt/a";
        QTest::newRow("Exec of an action only")
            << "[Desktop Entry]\nName=x\n[Desktop Action new]\nExec=other\n"
            << "";
        QTest::newRow("spaced key, CRLF") << "[Desktop Entry]\r\nExec = /usr/bin/nookling\r\n"
                                          << "/usr/bin/nookling";
        QTest::newRow("commented out") << "[Desktop Entry]\n# Exec=nookling\n"
                                       << "";
        QTest::newRow("TryExec is not Exec") << "[Desktop Entry]\nTryExec=a\nExec=b %u\n"
                                             << "b";
    }
    void execProgram() {
        QFETCH(QString, text);
        QFETCH(QString, program);
        // The full qualification is needed: inside this class the plain name finds the slot
        // execProgram(), which hides the function of the namespace.
        QCOMPARE(QString::fromStdString(nookling::platform::xdg::execProgram(text.toStdString())),
                 program);
    }

    void mimeapps_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString line = "x-scheme-handler/nookling=com.nookling.app.desktop";
        QTest::newRow("empty file") << ""
                                    << "[Default Applications]\n" + line + "\n";
        // A new group goes at the end after one blank line, while an empty file gets no blank line
        // in front.
        QTest::newRow("other groups kept")
            << "[Added Associations]\ntext/plain=gedit.desktop;\n"
            << "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" +
                   line + "\n";
        // The new line goes straight after the last entry, ahead of the blank line, so the gap
        // before the next group survives.
        QTest::newRow("appended to existing group before next group")
            << "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\na=b\n"
            << "[Default Applications]\ntext/html=firefox.desktop\n" + line +
                   "\n\n[Added Associations]\na=b\n";
        // The old value is overwritten where it stands, ahead of text/html; appending instead
        // would leave two lines for one key.
        QTest::newRow("old handler replaced in place")
            << "[Default "
               "Applications]\nx-scheme-handler/nookling=old.desktop\ntext/html=f.desktop\n"
            << "[Default Applications]\n" + line + "\ntext/html=f.desktop\n";
        QTest::newRow("idempotent") << "[Default Applications]\n" + line + "\n"
                                    << "[Default Applications]\n" + line + "\n";
        QTest::newRow("same key in another group untouched")
            << "[Added Associations]\nx-scheme-handler/nookling=other.desktop;\n"
            << "[Added Associations]\nx-scheme-handler/nookling=other.desktop;\n\n"
               "[Default Applications]\n" +
                   line + "\n";
    }
    void mimeapps() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QCOMPARE(QString::fromStdString(setDefaultHandler(before.toStdString(),
                                                          "x-scheme-handler/nookling",
                                                          "com.nookling.app.desktop")),
                 after);
    }

    // GNOME's enable-animations as gsettings prints it: off is reduced motion.
    void animationsSetting_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("reduced"); // -1: the desktop says nothing
        QTest::newRow("on") << "true\n" << 0;
        QTest::newRow("off") << "false\n" << 1;
        QTest::newRow("off, no line end") << "false" << 1;
        QTest::newRow("no such key") << "" << -1;
        QTest::newRow("something else") << "'false'\n" << -1;
    }
    void animationsSetting() {
        QFETCH(QString, answer);
        QFETCH(int, reduced);
        const std::optional<bool> r = reducedMotionFromAnimations(answer.toStdString());
        // As a condition, r tells whether there is a value, not what it is: "false" gives true and
        // so 1, "true" gives false and so 0, and an empty optional gives -1.
        QCOMPARE(r ? int(*r) : -1, reduced);
    }
};

// Runs on a QCoreApplication, with no window system, which is enough for string tests. The moc
// include below has to follow the class, because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestXdgScheme)
#include "tst_xdgscheme.moc"
