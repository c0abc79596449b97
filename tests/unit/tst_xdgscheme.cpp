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
        QTest::newRow("dollar and backtick") << "/a$b`c"
                                             << "\"/a\\\\$b\\\\`c\"";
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
        QVERIFY(entry.contains("\nExec=\"/home/u/my apps/nookling\" %u\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/nookling;\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
    }

    void mimeapps_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString line = "x-scheme-handler/nookling=com.nookling.app.desktop";
        QTest::newRow("empty file") << ""
                                    << "[Default Applications]\n" + line + "\n";
        QTest::newRow("other groups kept")
            << "[Added Associations]\ntext/plain=gedit.desktop;\n"
            << "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" +
                   line + "\n";
        QTest::newRow("appended to existing group before next group")
            << "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\na=b\n"
            << "[Default Applications]\ntext/html=firefox.desktop\n" + line +
                   "\n\n[Added Associations]\na=b\n";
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
};

QTEST_GUILESS_MAIN(TestXdgScheme)
#include "tst_xdgscheme.moc"
