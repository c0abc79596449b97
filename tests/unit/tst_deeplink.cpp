/*
 * Checks how link text turns into a URL, and which program arguments count as a link. Each row of
 * normalise_data must come out of parseUrl with exactly the expected href, and each row of
 * failures_data must give no value. The argumentRules rows pass whole argument lists to
 * deepLinkFromArguments, which has to hand back the normalised link or nothing. The rows share no
 * state, so their order does not matter.
 */
#include "host/deeplink.h"

#include <QTest>

using nookling::host::deepLinkFromArguments;
using nookling::host::parseUrl;

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first, so the two names must stay paired.
class TestDeepLink : public QObject {
    Q_OBJECT
private slots:
    // Serialisation as a WHATWG URL parser gives it for our non-special scheme.
    void normalise_data() {
        // The column names and types must match the QFETCH calls in normalise(), which look them
        // up by name at run time.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("callback with fragment")
            << "nookling://auth/callback#access_token=a.b.c&refresh_token=r"
            << "nookling://auth/callback#access_token=a.b.c&refresh_token=r";
        // Only the scheme is lower-cased. The host of a non-special scheme is opaque text, so Auth
        // must not become auth.
        QTest::newRow("scheme lower-cased, host case kept") << "NooKling://Auth/Callback"
                                                            << "nookling://Auth/Callback";
        // %41 is an escaped A and stays escaped. The hex digits in %2c and %7e also keep their
        // lower case.
        QTest::newRow("escapes kept as given") << "nookling://auth/c%41llback?x=%2c#y=%7e"
                                               << "nookling://auth/c%41llback?x=%2c#y=%7e";
        QTest::newRow("space in fragment encoded") << "nookling://auth/callback#a b"
                                                   << "nookling://auth/callback#a%20b";
        // The single dot disappears and the double dot takes b with it, so a/./b/../callback
        // leaves a/callback.
        QTest::newRow("dot segments") << "nookling://auth/a/./b/../callback"
                                      << "nookling://auth/a/callback";
        QTest::newRow("non-ascii path")
            << QString::fromUtf8("nookling://h/\xEC\x95\xBC") << "nookling://h/%EC%95%BC";
        // Blanks are trimmed at both ends, while the tab inside the path is removed rather than
        // encoded as %09.
        QTest::newRow("surrounding blanks and tabs") << " \tnookling://auth/\tcallback\n "
                                                     << "nookling://auth/callback";
        // 0080 is read as the number 80 and written without zeros. It is not dropped, because this
        // scheme has no default port.
        QTest::newRow("port normalised") << "nookling://h:0080/p"
                                         << "nookling://h:80/p";
        QTest::newRow("opaque path") << "nookling:hello"
                                     << "nookling:hello";
        // An empty path stays empty; no slash is added after the host as it would be for https.
        QTest::newRow("no path") << "nookling://auth"
                                 << "nookling://auth";
        QTest::newRow("query quote encoded") << "nookling://h/p?a=\"b\""
                                             << "nookling://h/p?a=%22b%22";
        // IPv6 hosts are parsed and written back in their shortest form.
        QTest::newRow("ipv6 loopback") << "nookling://[::1]/cb"
                                       << "nookling://[::1]/cb";
        QTest::newRow("ipv6 compressed with port") << "nookling://[0:0:0:0:0:0:0:1]:8080/p"
                                                   << "nookling://[::1]:8080/p";
        QTest::newRow("ipv6 lower-cased, leading zeros dropped") << "nookling://[FE80::0001]/"
                                                                 << "nookling://[fe80::1]/";
        // There are two zero runs, one of two pieces and one of three. Only the longer becomes
        // "::", so the first stays as 0:0.
        QTest::newRow("ipv6 first longest zero run") << "nookling://[1:0:0:2:0:0:0:3]/"
                                                     << "nookling://[1:0:0:2::3]/";
        QTest::newRow("ipv6 single zero kept") << "nookling://[1:0:2:3:4:5:6:7]/"
                                               << "nookling://[1:0:2:3:4:5:6:7]/";
        // "::" stands for seven zero pieces here, and the run reaches the end of the address, so
        // nothing follows the two colons.
        QTest::newRow("ipv6 trailing zeros") << "nookling://[1::]/"
                                             << "nookling://[1::]/";
        // The dotted tail fills two pieces: 192.168 is c0a8 in hex, and 0.1 is 0001, shortened to
        // 1.
        QTest::newRow("ipv6 with ipv4 tail") << "nookling://[::ffff:192.168.0.1]/"
                                             << "nookling://[::ffff:c0a8:1]/";
        QTest::newRow("userinfo") << "nookling://user:pass@h/p"
                                  << "nookling://user:pass@h/p";
        QTest::newRow("userinfo empty password dropped") << "nookling://user:@h/"
                                                         << "nookling://user@h/";
        QTest::newRow("userinfo password only") << "nookling://:pw@h/"
                                                << "nookling://:pw@h/";
        QTest::newRow("userinfo empty") << "nookling://@h/"
                                        << "nookling://h/";
        // The last @ ends the userinfo and the first colon splits it: user a@b, password c:d. The
        // leftover @ and colon are escaped as %40 and %3A so that the result parses the same way
        // again.
        QTest::newRow("userinfo earlier @ and second colon encoded") << "nookling://a@b:c:d@h/"
                                                                     << "nookling://a%40b:c%3Ad@h/";
        QTest::newRow("userinfo, ipv6 and port") << "nookling://u@[::1]:1/"
                                                 << "nookling://u@[::1]:1/";
        // A colon with no digits means no port, so the colon goes too. Port 0 below is a real port
        // and stays.
        QTest::newRow("empty port") << "nookling://h:/p"
                                    << "nookling://h/p";
        QTest::newRow("empty port after ipv6") << "nookling://[::1]:/"
                                               << "nookling://[::1]/";
        QTest::newRow("port zero") << "nookling://h:0/"
                                   << "nookling://h:0/";
        QTest::newRow("largest port") << "nookling://h:65535/"
                                      << "nookling://h:65535/";
        // The limit is on the value, not on the number of digits: fifteen digits that amount to 80
        // are accepted.
        QTest::newRow("long zero-padded port") << "nookling://h:000000000000080/"
                                               << "nookling://h:80/";
    }
    // has_value() is checked before url is dereferenced; QVERIFY leaves the function on failure.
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
        // A scheme has to begin with a letter; digits are allowed only after it.
        QTest::newRow("scheme starts with digit") << "1nookling://x";
        QTest::newRow("port 65536") << "nookling://h:65536/";
        // The value does not fit in 64 bits either, so a parser that let the number wrap could
        // take it for a valid port.
        QTest::newRow("port of twenty digits") << "nookling://h:99999999999999999999/";
        // General number parsers such as QString::toInt accept a leading sign or blank, so this
        // row and the next require plain digits.
        QTest::newRow("signed port") << "nookling://h:+80/";
        QTest::newRow("space in port") << "nookling://h: 80/";
        // These are the Arabic-Indic digits for 80. QChar::isDigit accepts them, but a port takes
        // ASCII digits only.
        QTest::newRow("non-ascii digits in port")
            << QString::fromUtf8("nookling://h:\xD9\xA8\xD9\xA0/");
        QTest::newRow("second colon") << "nookling://h:1:2/";
        // An empty host cannot carry a port or userinfo; this row and the next three cover the
        // combinations.
        QTest::newRow("port without host") << "nookling://:80/";
        QTest::newRow("colon without host") << "nookling://:/";
        QTest::newRow("userinfo without host") << "nookling://u@/";
        QTest::newRow("userinfo and port without host") << "nookling://u@:80/";
        QTest::newRow("ipv6 unclosed") << "nookling://[::1/";
        QTest::newRow("ipv6 text after bracket") << "nookling://[::1]x/";
        QTest::newRow("ipv6 not hex") << "nookling://[::g]/";
        // Without "::" all eight pieces must be written out, and here there are three.
        QTest::newRow("ipv6 too few pieces") << "nookling://[1:2:3]/";
        QTest::newRow("ipv6 too many pieces") << "nookling://[1:2:3:4:5:6:7:8:9]/";
        QTest::newRow("ipv6 two compressions") << "nookling://[1::2::3]/";
        QTest::newRow("ipv6 single leading colon") << "nookling://[:1]/";
        QTest::newRow("ipv6 zone id") << "nookling://[fe80::1%25eth0]/";
        QTest::newRow("ipv6 short ipv4 tail") << "nookling://[::1.2.3]/";
        // Each decimal part may not start with a zero, so 04 is refused although 4 would pass.
        QTest::newRow("ipv6 ipv4 leading zero") << "nookling://[::1.2.3.04]/";
        QTest::newRow("brackets inside a host") << "nookling://a[::1]/";
    }
    void failures() {
        QFETCH(QString, input);
        QVERIFY(!parseUrl(input).has_value());
    }

    // The first argument is the program's own path, as in QCoreApplication::arguments(), and is
    // never taken for a link.
    void argumentRules_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected"); // empty: no link
        QTest::newRow("one link") << QStringList{"/bin/nookling", "nookling://auth/callback#x=1"}
                                  << "nookling://auth/callback#x=1";
        QTest::newRow("upper-case scheme")
            << QStringList{"/bin/nookling", "NOOKLING://auth/callback"}
            << "nookling://auth/callback";
        // Exactly one argument may follow the program path. A valid link with anything beside it
        // is ignored.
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
        // No link is folded into an empty string so that one column can express both outcomes.
        QCOMPARE(link.value_or(QString()), expected);
    }
};

QTEST_GUILESS_MAIN(TestDeepLink)
#include "tst_deeplink.moc"
