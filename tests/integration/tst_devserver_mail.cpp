// Sign-in links by real mail: nookling-server submits them to an aiosmtpd
// process (STARTTLS or TLS from the start, AUTH required) that writes each
// message to a folder; the test reads the link out of the message and signs in.
#include "integration/devserverharness.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

using namespace devtest;

namespace {

const QString kUser = QStringLiteral("mailer");
// The non-ASCII letter makes the login depend on the password keeping its UTF-8 encoding all the
// way from the file to the mail server.
const QString kPassword = QStringLiteral("s3cret-Pässword");
const QString kFrom = QStringLiteral("Nookling Sign-in <signin@nookling.test>");
const QString kSubject = QStringLiteral("Sign in to Nookling (test)");

QByteArray otpBody(const QString &email) {
    return QJsonDocument(QJsonObject{{"email", email}}).toJson(QJsonDocument::Compact);
}

// One delivered message: its headers (lower-case names) and its parts by
// content type, bodies with CRLF turned into LF.
struct Message {
    // Both hashes keep one value per key: when a header or a content type repeats, the last one
    // wins.
    QHash<QByteArray, QByteArray> headers;
    QHash<QByteArray, QByteArray> parts;
};

// Splits at the first colon, so a value may hold colons itself; lines without a name before a
// colon are skipped. Folded lines are not joined, so a value is only what stands on the header's
// own line.
QHash<QByteArray, QByteArray> parseHeaders(const QByteArray &head) {
    QHash<QByteArray, QByteArray> out;
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            out.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return out;
}

// Cuts the mail at its first blank line, takes the boundary from the Content-Type header and files
// each part under its bare type. A mail without a quoted boundary comes back with headers only.
Message parseMessage(QByteArray raw) {
    raw.replace("\r\n", "\n");
    Message m;
    const qsizetype split = raw.indexOf("\n\n");
    m.headers = parseHeaders(raw.left(split));
    const QRegularExpression re(QStringLiteral("boundary=\"([^\"]+)\""));
    const auto match = re.match(QString::fromLatin1(m.headers.value("content-type")));
    if (!match.hasMatch())
        return m;
    const QByteArray boundary = "\n--" + match.captured(1).toLatin1();
    const QByteArray body = raw.mid(split + 2);
    QList<QByteArray> pieces;
    // Each piece runs up to the next boundary, so whatever follows the last one, such as the
    // closing dashes, is left out. If the body opens directly with a boundary line, that line
    // stays in the first piece and does no harm: it is no header, and parseHeaders passes over it.
    for (qsizetype at = 0, next; (next = body.indexOf(boundary, at)) >= 0;
         at = next + boundary.size())
        pieces.append(body.mid(at, next - at));
    for (const QByteArray &part : pieces) {
        // A piece without a blank line is no part, for instance the text before the first
        // boundary.
        const qsizetype end = part.indexOf("\n\n");
        if (end < 0)
            continue;
        const auto headers = parseHeaders(part.left(end));
        // Drops parameters: "text/plain; charset=utf-8" is filed as "text/plain".
        const QByteArray type = headers.value("content-type").split(';').first().trimmed();
        m.parts.insert(type, part.mid(end + 2));
    }
    return m;
}

// The link ends at the first whitespace, so it must stand unbroken in the text. No match gives an
// empty string, which fails the caller's prefix check.
QString plainLink(const QByteArray &text) {
    const QRegularExpression re(QStringLiteral("(http://\\S+/auth/v1/verify\\?\\S+)"));
    return re.match(QString::fromUtf8(text)).captured(1);
}

// Takes the first href and turns &amp; back into &, so that the result can be compared with the
// link from the plain part.
QString htmlLink(const QByteArray &html) {
    const QRegularExpression re(QStringLiteral("href=\"([^\"]+)\""));
    return re.match(QString::fromUtf8(html))
        .captured(1)
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

} // namespace

// One mail server process serves all tests and writes into m_mailDir; every row starts its own
// sign-in server on an empty data folder and points it at that process, a closed port or a silent
// listener. Tests ask for a link over HTTP, then look at the mail folder, the server's log and its
// exit code. Since the mail folder is shared, tests compare message counts before and after
// instead of expecting fixed numbers.
class TestDevserverMail : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_mailDir;
    QProcess m_smtp;
    // Both ports stay 0 until the mail server has announced them.
    quint16 m_starttlsPort = 0;
    quint16 m_smtpsPort = 0;
    // Shared by password files and data folders, so no name is used twice. A row may take the two
    // numbers in either order; only their being distinct matters.
    int m_serial = 0;

    // Returns an empty path on failure. The file closes when the function returns, so the content
    // is complete before a server is started with it.
    QString writeFile(const QString &name, const QByteArray &content) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return {};
        // The server refuses a password file every user can read.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // The server's options for mail through `url`, as `password`.
    QStringList mailOptions(const QString &url, const QString &password, bool trustCa = true) {
        QStringList args{"--link-interval", "0",   "--smtp-url",     url,     "--smtp-user", kUser,
                         "--mail-from",     kFrom, "--mail-subject", kSubject};
        // The file ends in a newline that is not part of the password the mail server knows, so
        // the login works only if the server under test leaves it off.
        args << "--smtp-password-file"
             << writeFile(QStringLiteral("password%1").arg(++m_serial), password.toUtf8() + '\n');
        // Without this option the mail server's test certificate has no authority to vouch for it,
        // which the untrusted row relies on.
        if (trustCa)
            args << "--smtp-ca-file" << m_mailDir + QStringLiteral("/cert.pem");
        return args;
    }

    // Sorted by name. Callers take last() as the newest mail, which holds as long as the file
    // names sort in order of arrival. The filter leaves out cert.pem, which lies in the same
    // folder.
    QStringList delivered() const {
        return QDir(m_mailDir).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }

    // Only makes up a path and creates nothing. A new folder for each server keeps accounts and
    // links of earlier rows out.
    QString freshDataDir() { return m_dir.filePath(QStringLiteral("data%1").arg(++m_serial)); }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(!serverBinary().isEmpty(), "NOOKLING_DEVSERVER is not set");
        QVERIFY(m_dir.isValid());
        m_mailDir = m_dir.filePath(QStringLiteral("mail"));
        QVERIFY(QDir().mkpath(m_mailDir));
        // Errors go straight to the test's own output, while standard output stays readable here
        // for the port lines.
        m_smtp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_smtp.start(QStringLiteral(NOOKLING_SYSTEM_PYTHON),
                     {QStringLiteral(NOOKLING_SMTP_SERVER), m_mailDir, kUser, kPassword});
        QVERIFY(m_smtp.waitForStarted(5000));
        // The mail server prints one line per port, such as "starttls 40001". The loop ends once
        // the smtps port is known, so the starttls line has to come before it or in the same
        // batch. If the process dies or stays silent for 15 seconds, the wait fails and the check
        // below reports it.
        while (m_smtpsPort == 0 && m_smtp.waitForReadyRead(15000)) {
            while (m_smtp.canReadLine()) {
                const QList<QByteArray> words = m_smtp.readLine().trimmed().split(' ');
                if (words.size() == 2 && words.first() == "starttls")
                    m_starttlsPort = words.last().toUShort();
                if (words.size() == 2 && words.first() == "smtps")
                    m_smtpsPort = words.last().toUShort();
            }
        }
        QVERIFY2(m_starttlsPort && m_smtpsPort, "the SMTP server did not start");
    }
    void cleanupTestCase() {
        // A process that is not running has process id 0, and kill with 0 would signal the test's
        // own process group.
        if (m_smtp.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_smtp.processId()), SIGKILL);
            m_smtp.waitForFinished(5000);
        }
    }

    // The link arrives in both parts of a well-formed mail, from the
    // configured sender with the configured subject, and signs in; it is
    // neither printed nor kept in the dev mailbox.
    void signsInByMailedLink_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("implicitTls");
        QTest::newRow("submission with STARTTLS") << QStringLiteral("smtp") << false;
        QTest::newRow("implicit TLS") << QStringLiteral("smtps") << true;
    }
    void signsInByMailedLink() {
        QFETCH(QString, scheme);
        QFETCH(bool, implicitTls);
        const quint16 port = implicitTls ? m_smtpsPort : m_starttlsPort;
        DevServer server;
        QVERIFY(server.start(
            freshDataDir(),
            mailOptions(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port), kPassword)));
        Http http(server.baseUrl());
        const QString email = QStringLiteral("%1@example.test").arg(scheme);
        // Mails of earlier rows are still in the folder, hence the relative count.
        const qsizetype before = delivered().size();

        const Reply otp = http.supa("POST", QStringLiteral("/auth/v1/otp"), otpBody(email));
        QCOMPARE(otp.status, 200);
        QCOMPARE(otp.body, QByteArray("{}"));
        // The HTTP answer does not mean that the mail has arrived, so the folder is polled.
        QTRY_COMPARE_WITH_TIMEOUT(delivered().size(), before + 1, 15000);

        QFile file(m_mailDir + u'/' + delivered().last());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Message mail = parseMessage(file.readAll());
        // The display name comes back in quotes although it was configured without them.
        QCOMPARE(mail.headers.value("from"),
                 QByteArray("\"Nookling Sign-in\" <signin@nookling.test>"));
        QCOMPARE(mail.headers.value("subject"), kSubject.toUtf8());
        QCOMPARE(mail.headers.value("to"), "<" + email.toUtf8() + ">");
        QVERIFY(mail.headers.value("content-type").startsWith("multipart/alternative;"));
        QVERIFY(mail.parts.value("text/plain").contains("Nookling"));
        QVERIFY(mail.parts.value("text/html").contains("Nookling"));
        const QString link = plainLink(mail.parts.value("text/plain"));
        // The link has to lead back to this very server, whose port is chosen anew for each start.
        QVERIFY2(link.startsWith(server.baseUrl() + QStringLiteral("/auth/v1/verify?token=")),
                 qPrintable(link));
        QCOMPARE(htmlLink(mail.parts.value("text/html")), link);

        const QString token = QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("token"));
        QVERIFY(!token.isEmpty());
        // Searching for the token itself finds a leak in any form, not just as a full link.
        QVERIFY(!server.output().join(u'\n').contains(token));
        QCOMPARE(lastLink(http, email), QString());

        const Session s = followLink(http, link, email);
        QVERIFY(!s.accessToken.isEmpty());
        // Asking for the user proves that the access token works and belongs to the address the
        // mail went to.
        const Reply user = http.supa("GET", QStringLiteral("/auth/v1/user"), {}, s.accessToken);
        QCOMPARE(user.object().value("email").toString(), email);
        QCOMPARE(server.terminate(), 0);
    }

    // A delivery that fails is answered like one that worked; the log names
    // the failure, and nothing the server writes holds the link.
    void failedDeliveryAnsweredAlike_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QString>("reason");
        // Listening and closing again yields a port that was free a moment ago, so a connection to
        // it should be refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        const QString starttls = QStringLiteral("smtp://127.0.0.1:%1").arg(m_starttlsPort);
        // The expected reasons are pieces of the logged text; if the wording of a failure changes,
        // the row has to follow.
        QTest::newRow("wrong password")
            << starttls << QStringLiteral("wrong") << true << "Login denied";
        QTest::newRow("server down") << QStringLiteral("smtp://127.0.0.1:%1").arg(closedPort)
                                     << kPassword << true << "Couldn't connect to server";
        // The password is right and the port is live; only the missing authority file makes this
        // delivery fail.
        QTest::newRow("untrusted certificate")
            << QStringLiteral("smtps://127.0.0.1:%1").arg(m_smtpsPort) << kPassword << false
            << "certificate";
    }
    void failedDeliveryAnsweredAlike() {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(bool, trustCa);
        QFETCH(QString, reason);
        DevServer server;
        QVERIFY(server.start(freshDataDir(), mailOptions(url, password, trustCa)));
        Http http(server.baseUrl());
        // The options built above have advanced m_serial, so each row gets an address of its own.
        const QString email = QStringLiteral("failed%1@example.test").arg(m_serial);
        const qsizetype before = delivered().size();

        const Reply otp = http.supa("POST", QStringLiteral("/auth/v1/otp"), otpBody(email));
        QCOMPARE(otp.status, 200);
        QCOMPARE(otp.body, QByteArray("{}"));

        QString errors;
        const QString failure = QStringLiteral("sign-in mail to %1 not delivered: ").arg(email);
        // Reading empties the process's buffer, so every round must append to errors. The checks
        // further down need the whole log, not only its last piece.
        QTRY_VERIFY_WITH_TIMEOUT(
            (errors += QString::fromUtf8(server.process()->readAllStandardError()))
                .contains(failure),
            20000);
        // Cuts out the rest of that one log line, so a matching word elsewhere in the log cannot
        // satisfy the check.
        const QString line = errors.mid(errors.indexOf(failure)).section(u'\n', 0, 0);
        QVERIFY2(line.contains(reason), qPrintable(line));
        // The server is stopped before the last read, so lines written during shutdown are
        // searched for the link too.
        QCOMPARE(server.terminate(), 0);
        errors += QString::fromUtf8(server.process()->readAllStandardError());
        const QString everything = errors + server.output().join(u'\n');
        QVERIFY2(!everything.contains(QLatin1String("token=")), qPrintable(everything));
        QVERIFY(!everything.contains(QLatin1String("/auth/v1/verify")));
        QCOMPARE(delivered().size(), before);
    }

    // Settings that cannot be read stop the server at start, not at the
    // first sign-in.
    void unreadableSettingsRefused_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("message");
        QTest::newRow("password file") << "--smtp-password-file"
                                       << "cannot read the SMTP password file";
        QTest::newRow("authority file") << "--smtp-ca-file"
                                        << "cannot find the SMTP CA file";
    }
    void unreadableSettingsRefused() {
        QFETCH(QString, option);
        QFETCH(QString, message);
        QStringList args =
            mailOptions(QStringLiteral("smtp://127.0.0.1:%1").arg(m_starttlsPort), kPassword);
        // Replaces the value that follows the option. Both options are in the list, because
        // mailOptions adds the authority file unless told otherwise.
        args[args.indexOf(option) + 1] = m_dir.filePath(QStringLiteral("missing"));
        QProcess server;
        // Started as a plain process, since this server is meant to exit by itself and never gets
        // as far as listening.
        server.start(serverBinary(),
                     QStringList{"--listen", "127.0.0.1:0", "--data", freshDataDir()} + args);
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 1);
        QVERIFY(QString::fromUtf8(server.readAllStandardError()).contains(message));
    }

    // A mail server that accepts the connection and then says nothing holds
    // up neither the sign-in answer nor anyone else, and does not keep the
    // server from stopping.
    void slowMailServerBlocksNoOne() {
        // This listener never sends the greeting an SMTP client waits for, so each delivery hangs
        // after connecting.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        DevServer server;
        QVERIFY(
            server.start(freshDataDir(),
                         mailOptions(QStringLiteral("smtp://127.0.0.1:%1").arg(silent.serverPort()),
                                     kPassword)));
        Http http(server.baseUrl());
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 5; ++i) {
            const Reply otp = http.supa("POST", QStringLiteral("/auth/v1/otp"),
                                        otpBody(QStringLiteral("slow%1@example.test").arg(i)));
            QCOMPARE(otp.status, 200);
        }
        // From here on a delivery is known to be under way, so the request below really runs
        // beside a stuck one.
        QTRY_VERIFY(silent.hasPendingConnections());
        const Reply health = http.supa("GET", QStringLiteral("/auth/v1/user"));
        // No access token is sent, so 403 is the expected answer; what counts is that it comes
        // promptly.
        QCOMPARE(health.status, 403);
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        t.restart();
        // Stopping must not wait for the stuck deliveries: the exit has to be regular and come
        // within four seconds.
        QCOMPARE(server.terminate(), 0);
        QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestDevserverMail)
#include "tst_devserver_mail.moc"
