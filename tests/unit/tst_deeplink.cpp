#include "host/deeplink.h"

#include <QTest>

using nookling::host::deepLinkFromArguments;
using nookling::host::parseUrl;

class TestDeepLink : public QObject {
    Q_OBJECT
private slots:
    // Serialisation as a WHATWG URL parser gives it for our non-special scheme.
    void normalise_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("callback with fragment")
            << "nookling://auth/callback#access_token=a.b.c&refresh_token=r"
            << "nookling://auth/callback#access_token=a.b.c&refresh_token=r";
        QTest::newRow("scheme lower-cased, host case kept") << "NooKling://Auth/Callback"
                                                            << "nookling://Auth/Callback";
        QTest::newRow("escapes kept as given") << "nookling://auth/c%41llback?x=%2c#y=%7e"
                                               << "nookling://auth/c%41llback?x=%2c#y=%7e";
        QTest::newRow("space in fragment encoded") << "nookling://auth/callback#a b"
                                                   << "nookling://auth/callback#a%20b";
        QTest::newRow("dot segments") << "nookling://auth/a/./b/../callback"
                                      << "nookling://auth/a/callback";
        QTest::newRow("non-ascii path")
            << QString::fromUtf8("nookling://h/\xEC\x95\xBC") << "nookling://h/%EC%95%BC";
        QTest::newRow("surrounding blanks and tabs") << " \tnookling://auth/\tcallback\n "
                                                     << "nookling://auth/callback";
        QTest::newRow("port normalised") << "nookling://h:0080/p"
                                         << "nookling://h:80/p";
        QTest::newRow("opaque path") << "nookling:hello"
                                     << "nookling:hello";
        QTest::newRow("no path") << "nookling://auth"
                                 << "nookling://auth";
        QTest::newRow("query quote encoded") << "nookling://h/p?a=\"b\""
                                             << "nookling://h/p?a=%22b%22";
    }
    void normalise() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const auto url = parseUrl(input);
        QVERIFY(url.has_value());
        QCOMPARE(url->href, expected);
    }

    void failures_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("no scheme") << "auth/callback";
        QTest::newRow("empty") << "";
        QTest::newRow("bad port") << "nookling://h:99999/";
        QTest::newRow("letters in port") << "nookling://h:8x/";
        QTest::newRow("forbidden host code point") << "nookling://a<b/";
        QTest::newRow("scheme starts with digit") << "1nookling://x";
    }
    void failures() {
        QFETCH(QString, input);
        QVERIFY(!parseUrl(input).has_value());
    }

    void argumentRules_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected"); // empty: no link
        QTest::newRow("one link") << QStringList{"/bin/nookling", "nookling://auth/callback#x=1"}
                                  << "nookling://auth/callback#x=1";
        QTest::newRow("upper-case scheme")
            << QStringList{"/bin/nookling", "NOOKLING://auth/callback"}
            << "nookling://auth/callback";
        QTest::newRow("two extra arguments")
            << QStringList{"/bin/nookling", "nookling://auth/callback", "x"} << "";
        QTest::newRow("other scheme") << QStringList{"/bin/nookling", "https://example.com/"} << "";
        QTest::newRow("not a url") << QStringList{"/bin/nookling", "--help"} << "";
        QTest::newRow("no argument") << QStringList{"/bin/nookling"} << "";
    }
    void argumentRules() {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        const auto link = deepLinkFromArguments(args);
        QCOMPARE(link.value_or(QString()), expected);
    }
};

QTEST_GUILESS_MAIN(TestDeepLink)
#include "tst_deeplink.moc"
