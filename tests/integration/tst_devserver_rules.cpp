// Pure rules of the devserver, without a process: command line, timestamps,
// tokens, redirect checks, column filters and Phoenix framing.
#include "devserver/auth/authapi.h"
#include "devserver/auth/jwt.h"
#include "devserver/database/clock.h"
#include "devserver/database/databaseurl.h"
#include "devserver/mail/signinmail.h"
#include "devserver/options.h"
#include "devserver/realtime/phoenix.h"
#include "devserver/rest/restapi.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimeZone>

using namespace devserver;

// Calls the devserver's parsing, formatting and token functions in-process and compares what they
// return. Qt Test runs each private slot as a test; a slot whose name ends in _data fills a table
// first, and its partner then runs once per row, fetching the columns by name and type. Slots
// share no state, so they can run alone or in another order. Refused input gets as much room as
// accepted input, and where an error text is compared, it is mostly by its start or a fragment.
class TestDevserverRules : public QObject {
    Q_OBJECT
private slots:
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::newRow("defaults") << QStringList{} << true;
        QTest::newRow("port zero") << QStringList{"--listen", "127.0.0.1:0"} << true;
        QTest::newRow("ipv6 loopback") << QStringList{"--listen", "[::1]:5"} << true;
        QTest::newRow("localhost") << QStringList{"--listen", "localhost:5"} << true;
        QTest::newRow("any") << QStringList{"--listen", "0.0.0.0:5"} << false;
        QTest::newRow("any allowed")
            << QStringList{"--listen", "0.0.0.0:5", "--allow-non-loopback"} << true;
        QTest::newRow("hostname") << QStringList{"--listen", "example.com:5"} << false;
        QTest::newRow("interval zero") << QStringList{"--link-interval", "0"} << true;
        QTest::newRow("interval text") << QStringList{"--link-interval", "soon"} << false;
    }
    // Options and error exclude each other: an accepted list leaves the error empty, a refused one
    // leaves the options unset. The field checks run only for the row without arguments, since the
    // others change some value. There "/tmp/x", the second argument of parseOptions, comes back as
    // the data directory.
    void options() {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        const ParsedOptions p = parseOptions(args, "/tmp/x");
        QCOMPARE(p.options.has_value(), ok);
        QCOMPARE(p.error.isEmpty(), ok);
        if (ok && args.isEmpty()) {
            QCOMPARE(p.options->port, quint16(54330));
            QCOMPARE(p.options->publishableKey, QString("nookling-dev-publishable-key"));
            QCOMPARE(p.options->linkIntervalSeconds, 60);
            QCOMPARE(p.options->dataDir, QString("/tmp/x"));
            QCOMPARE(p.options->redirectAllowList, QStringList{"nookling://auth/callback"});
        }
    }

    // The mail options: a URL of either scheme, a sender, a user with a
    // password file or neither; header texts on one line.
    void mailOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        // Valid on its own, so that a row adding to it fails only because of what it adds. The URL
        // has to stay at index 1, where mailOptions() looks for it.
        const QStringList base{"--smtp-url", "smtp://mail.example:587", "--mail-from",
                               "Nookling <in@example.org>"};
        const QStringList auth{"--smtp-user", "u", "--smtp-password-file", "/run/pw"};
        QTest::newRow("starttls with auth") << base + auth << "";
        QTest::newRow("smtps without auth")
            << QStringList{"--smtp-url", "smtps://mail.example:465", "--mail-from", "a@b.cd"} << "";
        // The second column is the start of the expected message; an empty text means the row must
        // parse.
        QTest::newRow("plain http")
            << QStringList{"--smtp-url", "http://mail.example", "--mail-from", "a@b.cd"}
            << "--smtp-url wants smtp://";
        QTest::newRow("no sender")
            << QStringList{"--smtp-url", "smtp://mail.example"} << "--smtp-url wants --mail-from";
        // The user and the password file go together. This row and the next leave out one half
        // each and expect the same message.
        QTest::newRow("user without password")
            << base + QStringList{"--smtp-user", "u"} << "--smtp-user and --smtp-password-file";
        QTest::newRow("password without user")
            << base + QStringList{"--smtp-password-file", "/run/pw"}
            << "--smtp-user and --smtp-password-file";
        QTest::newRow("mail option without url")
            << QStringList{"--mail-from", "a@b.cd"} << "the SMTP and mail options want --smtp-url";
        // A line break inside a header value would begin a new header, here a Bcc that adds a
        // recipient. This row uses CRLF and the next a bare LF, so a check for CRLF alone would
        // not pass both.
        QTest::newRow("subject with a header")
            << base + QStringList{"--mail-subject", "Hi\r\nBcc: x@evil.example"}
            << "--mail-subject must be one line";
        QTest::newRow("sender with a header")
            << QStringList{"--smtp-url", "smtp://m:25", "--mail-from", "a@b.cd\nBcc: x@e.f"}
            << "--mail-from must be one line";
    }
    void mailOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const ParsedOptions p = parseOptions(args, "/tmp/x");
        QCOMPARE(p.options.has_value(), error.isEmpty());
        // The empty case needs its own test: startsWith("") is true for every string, so an
        // unexpected error would otherwise go unnoticed.
        QVERIFY2(error.isEmpty() ? p.error.isEmpty() : p.error.startsWith(error),
                 qPrintable(p.error));
        if (p.options)
            QCOMPARE(p.options->smtpUrl, args.at(1));
    }

    // The environment gives the same options; the command line wins.
    void mailOptionsFromEnvironment() {
        // A default-constructed QProcessEnvironment is empty, so variables set on the machine
        // running the test can't leak into the result.
        QProcessEnvironment env;
        env.insert("NOOKLING_SMTP_URL", "smtps://env.example:465");
        env.insert("NOOKLING_SMTP_USER", "envuser");
        env.insert("NOOKLING_SMTP_PASSWORD_FILE", "/run/secret");
        env.insert("NOOKLING_MAIL_FROM", "env@example.org");
        // Only a path to a password file is taken from the environment. This variable holds a
        // password itself and must not turn into an argument, because the list built from it would
        // then carry the secret.
        env.insert("NOOKLING_SMTP_PASSWORD", "never-read");
        const QStringList args = environmentArguments(env);
        QVERIFY(!args.join(u' ').contains("never-read"));
        // The command line is appended after the environment's arguments, so --smtp-user occurs
        // twice, first "envuser" and then "cli". The later one must win; the order of this
        // concatenation is what gives the command line its precedence.
        const ParsedOptions p = parseOptions(args + QStringList{"--smtp-user", "cli"}, "/tmp/x");
        QVERIFY2(p.options, qPrintable(p.error));
        QCOMPARE(p.options->smtpUrl, QString("smtps://env.example:465"));
        QCOMPARE(p.options->smtpUser, QString("cli"));
        QCOMPARE(p.options->smtpPasswordFile, QString("/run/secret"));
        QCOMPARE(p.options->mailFrom, QString("env@example.org"));
    }

    // A PostgreSQL URL names user, host, port and database; it never carries
    // a password, and its libpq options are a known few with plain values.
    void databaseUrl_data() {
        // Every row has to fill all seven columns, also when the URL is refused. In those rows the
        // empty texts and the 0 are only fillers: databaseUrl() returns before it compares them.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error"); // start of the error, empty: taken
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("full") << "postgres://nook@db.example:6543/nookling"
                              << ""
                              << "db.example" << 6543 << "nookling"
                              << "nook" << QStringList{};
        QTest::newRow("default port, long scheme") << "postgresql://nook@127.0.0.1/n"
                                                   << ""
                                                   << "127.0.0.1" << 5432 << "n"
                                                   << "nook" << QStringList{};
        // A missing user is no error; it comes back as an empty text.
        QTest::newRow("no user") << "postgres://db:5/n"
                                 << ""
                                 << "db" << 5 << "n"
                                 << "" << QStringList{};
        // The slashes of the folder are written as %2F, since a plain slash would end the host and
        // begin the database name. The parser has to decode them after splitting:
        // "%2Frun%2Fpostgresql" becomes the host "/run/postgresql".
        QTest::newRow("socket folder") << "postgres://nook@%2Frun%2Fpostgresql:5433/n"
                                       << ""
                                       << "/run/postgresql" << 5433 << "n"
                                       << "nook" << QStringList{};
        // Options come back as "key=value" texts in the order they have in the URL.
        QTest::newRow("tls options")
            << "postgres://nook@db/n?sslmode=verify-full&sslrootcert=/etc/ca.pem"
            << ""
            << "db" << 5432 << "n"
            << "nook" << QStringList{"sslmode=verify-full", "sslrootcert=/etc/ca.pem"};
        QTest::newRow("password") << "postgres://nook:secret@db/n"
                                  << "--database-url: must not "
                                  << "" << 0 << ""
                                  << "" << QStringList{};
        // The colon alone counts as a password. A check that only looks for a non-empty password
        // would let this URL through.
        QTest::newRow("empty password") << "postgres://nook:@db/n"
                                        << "--database-url: must not "
                                        << "" << 0 << ""
                                        << "" << QStringList{};
        QTest::newRow("password option") << "postgres://nook@db/n?password=secret"
                                         << "--database-url: must not "
                                         << "" << 0 << ""
                                         << "" << QStringList{};
        // Decoded, the value is "a b host=evil". In libpq's space-separated connection string, an
        // unquoted value like this would end at the first space and its tail would be read as a
        // host setting, so the value is refused.
        QTest::newRow("option with a space")
            << "postgres://nook@db/n?application_name=a%20b%20host=evil"
            << "--database-url: the value of application_name"
            << "" << 0 << ""
            << "" << QStringList{};
        // libpq does know "host", but as an option it would compete with the host named in the URL
        // itself, so it is not among those taken.
        QTest::newRow("unknown option") << "postgres://nook@db/n?host=evil"
                                        << "--database-url: unknown option"
                                        << "" << 0 << ""
                                        << "" << QStringList{};
        QTest::newRow("no database") << "postgres://nook@db:5432"
                                     << "--database-url: names no "
                                     << "" << 0 << ""
                                     << "" << QStringList{};
        QTest::newRow("other scheme") << "mysql://nook@db/n"
                                      << "--database-url: wants "
                                      << "" << 0 << ""
                                      << "" << QStringList{};
        // Ports end at 65535. Only the common prefix is compared, which leaves the rest of the
        // wording free.
        QTest::newRow("bad port") << "postgres://nook@db:99999/n"
                                  << "--database-url: "
                                  << "" << 0 << ""
                                  << "" << QStringList{};
    }
    void databaseUrl() {
        QFETCH(QString, url);
        QFETCH(QString, error);
        QString why;
        const auto t = parseDatabaseUrl(url, &why);
        QCOMPARE(t.has_value(), error.isEmpty());
        if (!t) {
            QVERIFY2(why.startsWith(error), qPrintable(why));
            // The reason may end up in a log or on a terminal, so it must not quote the URL's
            // password. The rows "password" and "password option" contain this word and give the
            // check its force.
            QVERIFY(!why.contains("secret"));
            return;
        }
        // QTEST fetches the named column itself and compares it as the type of its first argument,
        // so the members must have exactly the column types; port, for example, has to be an int.
        QTEST(t->host, "host");
        QTEST(t->port, "port");
        QTEST(t->database, "database");
        QTEST(t->user, "user");
        QTEST(t->options, "options");
        QVERIFY(t->password.isEmpty());
    }

    // The options: checked when parsed, also from the environment; a password
    // file only goes with a URL.
    void databaseOptions() {
        QProcessEnvironment env;
        env.insert("NOOKLING_DATABASE_URL", "postgres://nook@db/env");
        env.insert("NOOKLING_DATABASE_PASSWORD_FILE", "/run/pg-password");
        ParsedOptions p = parseOptions(environmentArguments(env), "/tmp/x");
        QVERIFY2(p.options, qPrintable(p.error));
        QCOMPARE(p.options->databaseUrl, QString("postgres://nook@db/env"));
        QCOMPARE(p.options->databasePasswordFile, QString("/run/pg-password"));
        // The URL is already checked by parseOptions, so a bad one is reported at parsing and not
        // first when connecting.
        p = parseOptions({"--database-url", "postgres://nook:pw@db/n"}, "/tmp/x");
        QVERIFY(!p.options);
        QVERIFY2(p.error.contains("must not carry a password"), qPrintable(p.error));
        p = parseOptions({"--database-password-file", "/run/pw"}, "/tmp/x");
        QCOMPARE(p.error, QString("--database-password-file wants --database-url"));
        QVERIFY(parseOptions({}, "/tmp/x").options->databaseUrl.isEmpty());
    }

    // The message: CRLF lines, a non-ASCII subject and sender name encoded,
    // the link escaped in the HTML part.
    void signInMailText() {
        // Date, boundary and message id are fields set by the caller, which makes the composed
        // text the same on every run. The link holds <, > and & so that the escaped and the plain
        // form differ.
        SignInMail mail;
        mail.from = QString::fromUtf8("Nookling Anmeldung für dich <in@example.org>");
        mail.to = "a@b.cd";
        mail.subject = QString::fromUtf8("Dein Anmeldelink für Nookling");
        mail.link = "http://h:1/auth/v1/verify?token=T<x>&type=magiclink";
        mail.date = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
        mail.boundary = "BOUNDARY";
        mail.messageId = "<id@example.org>";
        const QByteArray text = composeSignInMail(mail);
        QVERIFY(!text.contains("\r\n\n"));
        // Each CRLF contains one LF, so equal counts mean that no LF stands without its CR.
        QCOMPARE(text.count('\n'), text.count("\r\n"));
        // The whole subject must fit in one encoded word. Its 30 UTF-8 bytes become 40 base64
        // characters, 52 with the framing, under the limit of 75 for an encoded word; a much
        // longer subject would need splitting and could not be compared this way.
        const QByteArray subject =
            "Subject: =?UTF-8?B?" + mail.subject.toUtf8().toBase64() + "?=\r\n";
        QVERIFY2(text.contains(subject), text.constData());
        QVERIFY(text.contains("From: =?UTF-8?B?"));
        // Only the display name is encoded. The address must stay readable ASCII, since mail
        // programs do not decode encoded words inside it.
        QVERIFY(text.contains(" <in@example.org>\r\n"));
        QVERIFY(text.contains("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"));
        // In the plain part the link stands unescaped on a line of its own. A quoted-printable
        // body would fail here, as it writes "=" as "=3D".
        QVERIFY(text.contains("\r\n" + mail.link.toUtf8() + "\r\n"));
        QVERIFY(text.contains(
            "href=\"http://h:1/auth/v1/verify?token=T&lt;x&gt;&amp;type=magiclink\""));
        QVERIFY(text.endsWith("--BOUNDARY--\r\n"));
        // With angle brackets the address between them is taken, without them the whole text.
        QCOMPARE(envelopeAddress(mail.from), QString("in@example.org"));
        QCOMPARE(envelopeAddress("plain@example.org"), QString("plain@example.org"));
    }

    // Each number option sets its own field and no other, within its range.
    void numberOptions_data() {
        // Both limits belong to the range: numberOptions() expects min and max to be taken, min -
        // 1 and max + 1 to be refused. A new number option needs a row here and an entry in the
        // map there.
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::newRow("token lifetime") << "--token-lifetime" << 1 << 604800;
        QTest::newRow("link interval") << "--link-interval" << 0 << 86400;
        QTest::newRow("link lifetime") << "--link-lifetime" << 1 << 604800;
        QTest::newRow("refresh reuse") << "--refresh-reuse-interval" << 0 << 3600;
        QTest::newRow("ping interval") << "--ping-interval-ms" << 50 << 600000;
        QTest::newRow("ping timeout") << "--ping-timeout-ms" << 50 << 600000;
        QTest::newRow("chat request expiry") << "--chat-request-expiry-ms" << 100 << 3600000;
        QTest::newRow("nudge cooldown") << "--nudge-cooldown-ms" << 0 << 3600000;
    }
    void numberOptions() {
        QFETCH(QString, option);
        QFETCH(int, min);
        QFETCH(int, max);
        // Puts all eight fields into one map keyed by option name, so a single comparison shows a
        // value that landed in the wrong field or changed a second one.
        const auto fields = [](const ServerOptions &o) {
            return QMap<QString, int>{{"--token-lifetime", o.tokenLifetimeSeconds},
                                      {"--link-interval", o.linkIntervalSeconds},
                                      {"--link-lifetime", o.linkLifetimeSeconds},
                                      {"--refresh-reuse-interval", o.refreshReuseSeconds},
                                      {"--ping-interval-ms", o.pingIntervalMs},
                                      {"--ping-timeout-ms", o.pingTimeoutMs},
                                      {"--chat-request-expiry-ms", o.chatRequestExpiryMs},
                                      {"--nudge-cooldown-ms", o.nudgeCooldownMs}};
        };
        for (int value : {min, max}) {
            const ParsedOptions p = parseOptions({option, QString::number(value)}, "/tmp/x");
            QVERIFY2(p.options, qPrintable(p.error));
            // Starts from a default-constructed ServerOptions, so the parser must leave untouched
            // fields at the defaults of the struct.
            auto expected = fields(ServerOptions{});
            expected[option] = value;
            QCOMPARE(fields(*p.options), expected);
        }
        // For a minimum of 0 the argument is "-1". It begins with a dash but must still be read as
        // the option's value, because the expected error names the option and not an unknown "-1".
        for (int value : {min - 1, max + 1}) {
            const ParsedOptions p = parseOptions({option, QString::number(value)}, "/tmp/x");
            QVERIFY(!p.options);
            QVERIFY2(p.error.startsWith(option + " wants "), qPrintable(p.error));
        }
    }

    void timestampsSortAsText() {
        // Microseconds since the epoch; the text for this moment is in the comparison after the
        // loop.
        const qint64 base = 1797303278000000LL;
        QString prev;
        // The offsets must rise, as each text is compared with the one before. They cross the
        // carry from microseconds to milliseconds, to the next second and, with 86400 seconds, to
        // the next day.
        for (qint64 d : {0LL, 1LL, 999LL, 1000LL, 999999LL, 1000000LL, 86400000000LL}) {
            const QString t = formatTimestamp(base + d);
            QVERIFY(t > prev);
            // 19 characters up to the seconds, a dot, six digits and the Z make 27. The fixed
            // width is what makes the order as text equal the order in time.
            QCOMPARE(t.size(), 27);
            QCOMPARE(parseTimestamp(t), std::optional<qint64>(base + d));
            prev = t;
        }
        QCOMPARE(formatTimestamp(base + 5), QString("2026-12-15T02:54:38.000005Z"));
        // Valid ISO 8601, but without the six fraction digits, so it would break the fixed width
        // and is refused.
        QVERIFY(!parseTimestamp("2026-12-15T02:54:38Z"));
        QVERIFY(!parseTimestamp("garbage"));
    }

    // The hand-made formatter agrees with QDateTime's across month, leap-day,
    // century and epoch boundaries, before the epoch included.
    void timestampsMatchQDateTime_data() {
        QTest::addColumn<qint64>("micros");
        // Gives whole seconds as microseconds; rows that need a fraction add it to the result, as
        // QDateTime itself stops at milliseconds.
        const auto at = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch() * 1000;
        };
        // The cast is needed: a plain 0 is an int, and Qt Test rejects a value whose type is not
        // that of the column.
        QTest::newRow("epoch") << qint64(0);
        QTest::newRow("one before the epoch") << qint64(-1);
        QTest::newRow("a second before the epoch") << qint64(-1000000);
        QTest::newRow("1969-12-31 23:59:59.5") << qint64(-500000);
        // 1900 and 2100 are divisible by 100 but not by 400 and have no 29 February, while 2000
        // has one. The days around the end of February show whether the formatter knows the
        // difference.
        QTest::newRow("1900-03-01") << at(1900, 3, 1, 0, 0, 0);
        QTest::newRow("2000-02-29 23:59:59.999999") << at(2000, 2, 29, 23, 59, 59) + 999999;
        QTest::newRow("2024-02-29 12:00") << at(2024, 2, 29, 12, 0, 0) + 42;
        QTest::newRow("2026-12-31 23:59:59") << at(2026, 12, 31, 23, 59, 59) + 123456;
        QTest::newRow("2027-01-01") << at(2027, 1, 1, 0, 0, 0);
        QTest::newRow("2100-03-01") << at(2100, 3, 1, 7, 8, 9) + 10;
        QTest::newRow("0001-01-01") << at(1, 1, 1, 0, 0, 0);
        QTest::newRow("9999-12-31 23:59:59") << at(9999, 12, 31, 23, 59, 59) + 999999;
    }
    void timestampsMatchQDateTime() {
        QFETCH(qint64, micros);
        // Rounds down, where C++ division rounds towards zero. For -1 it gives (-1 - 999999) /
        // 1000000 = -1, leaving 999999 microseconds, so the text ends in 59.999999Z. Plain
        // division would give second 0 and a fraction of -1.
        const qint64 secs = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
        const QString expected =
            QDateTime::fromSecsSinceEpoch(secs, Qt::UTC)
                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
            u'.' + QString::number(micros - secs * 1000000).rightJustified(6, u'0') + u'Z';
        QCOMPARE(formatTimestamp(micros), expected);
        QCOMPARE(parseTimestamp(expected), std::optional<qint64>(micros));
    }

    // The first argument is the clock, the second the last stamp given, if any. The result is the
    // clock when it is ahead, otherwise the last stamp plus one, so stamps stay unique and in
    // order even when the clock does not advance.
    void stampsGrowStrictly() {
        QCOMPARE(stampAfter(100, std::nullopt), 100);
        QCOMPARE(stampAfter(100, 50), 100);
        QCOMPARE(stampAfter(100, 100), 101); // same microsecond
        QCOMPARE(stampAfter(100, 500), 501); // clock stepped back
    }

    void jwtSignAndVerify() {
        const QByteArray secret(64, 's');
        // An exp of 123 lies about two minutes after the start of 1970, yet the claims are
        // expected back: verifyJwt checks form and signature and leaves the expiry to its caller.
        const QJsonObject claims{{"sub", "u"}, {"exp", 123}};
        const QByteArray token = signJwt(claims, secret);
        QCOMPARE(verifyJwt(token, secret), std::optional<QJsonObject>(claims));
        QVERIFY(!verifyJwt(token, QByteArray(64, 't')));
        // Header, payload and signature, in this order; the pieces are recombined to build the
        // tokens that must fail.
        QList<QByteArray> parts = token.split('.');
        // a changed payload with the old signature
        const QByteArray forged =
            parts[0] + '.' + base64Url(R"({"sub":"admin","exp":123})") + '.' + parts[2];
        QVERIFY(!verifyJwt(forged, secret));
        // "none" and other algorithms are refused even when signed correctly otherwise
        const QByteArray none = base64Url(R"({"alg":"none"})") + '.' + parts[1] + '.';
        QVERIFY(!verifyJwt(none, secret));
        QVERIFY(!verifyJwt("a.b", secret));
        QVERIFY(!verifyJwt("", secret));
    }

    // Two rules are mixed here: the app's own address has to match the list that redirects()
    // passes, while loopback HTTP addresses are taken without being listed.
    void redirects_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("callback") << "nookling://auth/callback" << true;
        QTest::newRow("callback with query") << "nookling://auth/callback?x=1" << true;
        QTest::newRow("other path") << "nookling://auth/other" << false;
        QTest::newRow("loopback http") << "http://127.0.0.1:9/cb" << true;
        QTest::newRow("ipv6 loopback") << "http://[::1]:9/cb" << true;
        QTest::newRow("foreign") << "https://example.com/" << false;
        // Everything before the @ is user information, so the real host is evil.example. Comparing
        // the start of the text would take it for loopback; the URL has to be parsed.
        QTest::newRow("userinfo trick") << "http://127.0.0.1@evil.example/" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("empty") << "" << false;
    }
    void redirects() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(redirectAllowed(url, {"nookling://auth/callback"}), allowed);
    }

    // A filter is an operator, a dot and a value, always as text. Matching has to bridge to the
    // JSON type of the column: "true" equals the boolean true and "0" the number 0.
    void columnFilters() {
        QString error;
        const auto f = parseFilter("status", "user_id", "eq.abc", &error);
        QVERIFY(f);
        QVERIFY(f->matches(QJsonObject{{"user_id", "abc"}}));
        QVERIFY(!f->matches(QJsonObject{{"user_id", "abd"}}));
        const auto b = parseFilter("status", "is_afk", "eq.true", &error);
        QVERIFY(b && b->matches(QJsonObject{{"is_afk", true}}));
        const auto n = parseFilter("avatars", "slot_index", "neq.0", &error);
        QVERIFY(n && !n->matches(QJsonObject{{"slot_index", 0}}) &&
                n->matches(QJsonObject{{"slot_index", 1}}));
        // Three refusals: a column the table does not offer, an operator that is not supported and
        // a text without an operator. The error is read right after the first, since the later
        // calls get the same string.
        QVERIFY(!parseFilter("status", "secret", "eq.1", &error));
        QVERIFY(error.contains("does not exist"));
        QVERIFY(!parseFilter("status", "user_id", "like.a%", &error));
        QVERIFY(!parseFilter("status", "user_id", "abc", &error));
    }

    // V2 frames are arrays of join ref, ref, topic, event and payload, V1 frames are objects.
    // decodePhx tells them apart by their shape and reports the version, which encodePhx needs to
    // write a frame in the same form.
    void phoenixFrames() {
        PhxVsn vsn;
        auto m = decodePhx(R"(["1","2","realtime:x","phx_join",{"a":1}])", &vsn);
        QVERIFY(m);
        QCOMPARE(vsn, PhxVsn::V2);
        QCOMPARE(m->joinRef.toString(), QString("1"));
        QCOMPARE(m->topic, QString("realtime:x"));
        m = decodePhx(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"7"})", &vsn);
        QVERIFY(m);
        QCOMPARE(vsn, PhxVsn::V1);
        QVERIFY(m->joinRef.isNull());
        // "[1,2,3,4,5]" has the right length but the wrong types, and one object has an array as
        // its payload. Counting elements or looking for keys is therefore not enough.
        for (const char *bad : {"", "[]", "[1,2,3,4,5]", R"({"topic":"t","event":"e"})",
                                R"({"topic":"t","event":"e","payload":[],"ref":null})", "nope"})
            QVERIFY2(!decodePhx(bad), bad);

        const PhxMessage out{QJsonValue("3"), QJsonValue(), "realtime:x", "system", {{"k", "v"}}};
        // The extra parentheses keep the preprocessor from splitting the array at its commas. The
        // null ref must keep its place, because V2 fields are known only by position.
        QCOMPARE(QJsonDocument::fromJson(encodePhx(out, PhxVsn::V2)).array(),
                 (QJsonArray{"3", QJsonValue(), "realtime:x", "system", QJsonObject{{"k", "v"}}}));
        const QJsonObject v1 = QJsonDocument::fromJson(encodePhx(out, PhxVsn::V1)).object();
        QVERIFY(!v1.contains("join_ref")); // V1 server frames never carry it
        // A missing key would read as undefined, for which isNull() is false, so the ref has to be
        // present and null.
        QVERIFY(v1["ref"].isNull());
        QCOMPARE(v1["event"].toString(), QString("system"));
    }
};

// Starts a QCoreApplication, so the test needs no display. The include after it is required
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDevserverRules)
#include "tst_devserver_rules.moc"
