// nookling-server run as a service: --check-settings' verdicts, secrets that
// come from files and show nowhere, and a start on a full disk.
#include "integration/devserverharness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace devtest;

namespace {

// What a finished run of the server printed, and how it ended.
struct Run {
    // Stays at -100 when runToEnd gives up on a process. The callers compare with 0 or 1, so a
    // server that hung cannot pass for one that ended with a verdict.
    int exitCode = -100;
    QString out;
    QString err;
};

// Blocks for up to ten seconds while QProcess buffers both streams, then reads them once the
// process has ended. A binary that does not start takes the same way out as one that hangs: the
// Run comes back with its default values and empty texts.
Run runToEnd(const QStringList &args) {
    QProcess p;
    p.start(serverBinary(), args);
    Run run;
    if (!p.waitForFinished(10000)) {
        p.kill();
        // Waits for the killed child to be gone, so that `p` is not destroyed while its process
        // still runs.
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// Hex text of 64 digits, 32 bytes once decoded. The searches for leaks look for this text, while
// secretsShowNowhere signs with the decoded bytes; a change of the value must keep both uses
// working.
const QByteArray kSigningSecret =
    "5f0c2d8e9a7b41c3b2e6d1f08a9c7e3d4b5a69f8e7d6c5b4a3928170f6e5d4c3";
const QByteArray kSmtpPassword = "smtp-pass-1b2d3f4h5j";

// Writes `path` until the filesystem has no room left; false on other errors.
bool fillDisk(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    // Large chunks fill most of the space quickly. After the first ENOSPC the size drops from
    // 65536 to 1, and it does not grow again.
    const QByteArray chunk(64 * 1024, 'x');
    qsizetype size = chunk.size();
    for (;;) {
        // A write that stores only part of the chunk returns a positive count and the loop simply
        // goes on, so short writes need no handling of their own.
        const ssize_t n = ::write(fd, chunk.constData(), size_t(size));
        // The disk counts as full when not even a single byte fits. Stopping at the first refused
        // chunk could leave up to 65535 bytes free, enough for a small database write to succeed
        // in fullDisk.
        if (n < 0 && errno == ENOSPC && size == 1)
            break;
        if (n < 0 && errno == ENOSPC)
            size = 1; // the last few bytes
        else if (n < 0)
            return ::close(fd), false;
    }
    ::close(fd);
    // The file stays behind on purpose: it holds the space until the caller removes it to make
    // room again.
    return true;
}

} // namespace

class TestDevserverService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns the path, or an empty text when the file could not be written in full. The mode is
    // set by chmod after the write, so the umask does not change it: a row that asks for 0644 or
    // 0604 gets exactly those bits, which is what the permission verdicts depend on.
    QString writeFile(const QString &name, const QByteArray &content, mode_t mode = 0600) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(content) != content.size())
            return {};
        // Closing flushes QFile's buffer, so the server finds the whole content.
        f.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    // Mounts made from here on are this process's (and its children's) alone.
    // Returns why not, or an empty text.
    static QString ownMounts() {
        // A static set by a lambda that runs once per process: the first caller leaves the
        // machine's mount namespace, and later callers get the same answer without a second
        // unshare. Children inherit the namespace, so the servers started afterwards see the same
        // mounts as the test.
        static QString why = [] {
            if (::geteuid() != 0)
                return QStringLiteral(
                    "mounting a filesystem needs root (CI runs the tests as root)");
            // A new mount namespace starts with the propagation settings of the old one. Where /
            // is shared, as under systemd, a mount made here would still appear on the machine;
            // making the whole tree private, recursively, stops that and has to come before the
            // first mount.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return QStringLiteral("no mount namespace of our own here: %1")
                    .arg(QString::fromLocal8Bit(strerror(errno)));
            return QString();
        }();
        return why;
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(!serverBinary().isEmpty(), "NOOKLING_DEVSERVER is not set");
        QVERIFY(m_dir.isValid());
    }

    // 0 only when the server could start; 1 names each problem; 2 for
    // settings that do not parse. Nothing is made while checking.
    void checkSettingsVerdicts_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Neither `never-made` nor the folder below it exists. The verdict test looks for the
        // upper one at its end, so even a half-made path would show.
        const QString data = m_dir.filePath("never-made/data");
        // The newline after the secret is what an editor or echo leaves; the rows using this file
        // expect it to be accepted.
        const QString secret = writeFile("jwt-ok", kSigningSecret + '\n');
        const QString password = writeFile("smtp-ok", kSmtpPassword + '\n');
        // The order matters: the first six entries are three option and value pairs, and the
        // password file is the last pair. The row "password readable by all" takes mail.mid(0, 6)
        // and adds a password file of its own.
        const QStringList mail{
            "--smtp-url", "smtp://127.0.0.1:2525", "--mail-from", "n@example.org", "--smtp-user",
            "n",          "--smtp-password-file",  password};
        QTest::newRow("sound") << QStringList{"--data", data} << 0 << "settings are sound";
        QTest::newRow("the example as installed")
            << QStringList{"--config", NOOKLING_SERVER_CONF_EXAMPLE, "--data", data} << 0
            << "settings are sound";
        QTest::newRow("sound with secrets")
            << QStringList{"--data", data, "--jwt-secret-file", secret} + mail << 0
            << "settings are sound";
        // The secret's file serves as an existing path that is no folder; the message has to name
        // it in full.
        QTest::newRow("data is a file")
            << QStringList{"--data", secret} << 1 << "data: " + secret + " is not a folder";
        // The address belongs to a block reserved for documentation, so a machine is not expected
        // to have it and the bind fails. Port 0 lets the system choose, which rules out a port in
        // use as the cause.
        QTest::newRow("address not here")
            << QStringList{"--data", data, "--listen", "192.0.2.1:0", "--allow-non-loopback"} << 1
            << "listen: cannot listen on 192.0.2.1";
        // The content is the same sound secret as above, so the mode 0644 is the one thing left to
        // object to.
        QTest::newRow("secret readable by all")
            << QStringList{"--data", data, "--jwt-secret-file",
                           writeFile("jwt-open", kSigningSecret, 0644)}
            << 1 << "every user";
        // The reverse of the row before: the mode is the default 0600, and the six characters are
        // the fault.
        QTest::newRow("secret too short")
            << QStringList{"--data", data, "--jwt-secret-file", writeFile("jwt-short", "abc123")}
            << 1 << "at least 32";
        QTest::newRow("secret missing")
            << QStringList{"--data", data, "--jwt-secret-file", m_dir.filePath("none")} << 1
            << "jwt-secret-file: cannot read";
        // Mode 0604 gives read access to others but not to the group, so a check that looked at
        // the group bits alone would miss it.
        QTest::newRow("password readable by all")
            << QStringList{"--data", data} + mail.mid(0, 6) +
                   QStringList{"--smtp-password-file", writeFile("smtp-open", "pw", 0604)}
            << 1 << "smtp-password-file: ";
        // The file given exists and can be read but holds no certificate, so the verdict must come
        // from its content.
        QTest::newRow("no CA certificate")
            << QStringList{"--data", data, "--smtp-ca-file", secret} + mail << 1 << "smtp-ca-file";
        QTest::newRow("unknown setting in the file")
            << QStringList{"--config",
                           writeFile("bad.conf", "# ok\nlisten = 127.0.0.1:0\nport = 1\n", 0644)}
            << 2 << "bad.conf:3: unknown setting \"port\"";
        // The last entry is no argument. checkSettingsVerdicts takes it out of the list and puts
        // it into the server's environment, and the message must name the variable.
        QTest::newRow("bad value in the environment")
            << QStringList{"--data", data, "NOOKLING_LINK_LIFETIME=-5"} << 2
            << "NOOKLING_LINK_LIFETIME: --link-lifetime wants";
    }
    void checkSettingsVerdicts() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QProcess p;
        // setProcessEnvironment replaces the whole environment, so the row's variable is added to
        // a copy of the current one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // one row's setting comes from the environment
        if (args.removeOne("NOOKLING_LINK_LIFETIME=-5"))
            env.insert("NOOKLING_LINK_LIFETIME", "-5");
        p.setProcessEnvironment(env);
        p.start(serverBinary(), QStringList{"--check-settings"} + args);
        QVERIFY(p.waitForFinished(10000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(err.contains(message), qPrintable(err));
        // With code 0 or 1 the settings were parsed and are printed on standard output, next to
        // the verdict on standard error. With code 2 there may be nothing to print, so nothing is
        // asked for.
        if (exitCode != 2)
            QVERIFY2(out.contains("data = "), qPrintable(out));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("never-made")));
        QVERIFY(!(out + err).contains(QString::fromLatin1(kSigningSecret)));
        QVERIFY(!(out + err).contains(QString::fromLatin1(kSmtpPassword)));
    }

    // The secrets come from files named in the settings file: they are not in
    // the process's arguments or environment, not in what it prints, and the
    // tokens it issues are signed with the file's secret.
    void secretsShowNowhere() {
        const QString secretFile = writeFile("jwt-secret", kSigningSecret + '\n');
        const QString passwordFile = writeFile("smtp-password", kSmtpPassword + '\n');
        // The settings file holds paths to the secrets, not the secrets. Mail goes to local port
        // 1, where no mail server is expected, so that delivery fails and the failure is logged.
        const QString config = writeFile(
            "server.conf",
            "jwt-secret-file = " + secretFile.toUtf8() + "\nsmtp-url = smtp://127.0.0.1:1\n" +
                "smtp-user = nookling\nsmtp-password-file = " + passwordFile.toUtf8() +
                "\nmail-from = n@example.org\nlink-interval = 0\n");
        // Outlives both servers: the second one starts on the folder that the first has left,
        // after the inner scope has ended it.
        QTemporaryDir data;
        {
            DevServer server;
            // The server inherits this at its start and logs at debug level in every category but
            // Qt's own, which gives a secret the most chances to show.
            qputenv("QT_LOGGING_RULES", "*.debug=true;qt.*=false");
            const bool started = server.start(data.path(), {"--config", config});
            // Comes before the check of `started`, since a failing QVERIFY returns from the
            // function and would leave the variable set for later tests.
            qunsetenv("QT_LOGGING_RULES");
            QVERIFY(started);
            const QString proc = QStringLiteral("/proc/%1/").arg(server.pid());
            for (const char *part : {"cmdline", "environ"}) {
                QFile f(proc + QLatin1String(part));
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QByteArray seen = f.readAll();
                // Finding the settings file's path shows that the right process was read and that
                // a search in its arguments can succeed, so the search for the secrets below means
                // something. The QByteArray makes this a comparison of text, not of pointers.
                if (part == QByteArray("cmdline"))
                    QVERIFY2(seen.contains(config.toUtf8()), seen.constData());
                QVERIFY(!seen.contains(kSigningSecret) && !seen.contains(kSmtpPassword));
            }
            // a mail that cannot go out is logged, without the password
            Http http(server.baseUrl());
            // The request is answered with 200 although the mail will fail; the failure shows in
            // the log alone.
            QCOMPARE(http.supa("POST", "/auth/v1/otp", R"({"email":"a@example.org"})").status, 200);
            QByteArray err;
            // The macro evaluates the expression again and again, and each read empties the
            // process's buffer. Adding to `err` keeps a message whole when it arrives in two
            // reads.
            QTRY_VERIFY_WITH_TIMEOUT(
                (err += server.process()->readAllStandardError()).contains("not delivered"), 20000);
            QCOMPARE(server.terminate(), 0);
            const QByteArray printed =
                server.output().join(u'\n').toUtf8() + server.process()->readAllStandardError();
            QVERIFY(!printed.contains(kSigningSecret) && !printed.contains(kSmtpPassword));
        }
        const Run check = runToEnd({"--check-settings", "--config", config, "--data", data.path()});
        QCOMPARE(check.exitCode, 0);
        // In place of the value the check prints the file it came from.
        QVERIFY2(check.out.contains("jwt-secret = (from " + secretFile + ")"),
                 qPrintable(check.out));
        QVERIFY2(check.out.contains("smtp-password = (from " + passwordFile + ")"),
                 qPrintable(check.out));
        QVERIFY(!(check.out + check.err).contains(QString::fromLatin1(kSmtpPassword)));

        // tokens are signed with the file's secret; none is made in the folder
        DevServer server;
        QVERIFY(server.start(data.path(), {"--jwt-secret-file", secretFile}));
        Http http(server.baseUrl());
        const Session s = signIn(http, "b@example.org");
        QVERIFY(!s.accessToken.isEmpty());
        // A JWT is header, payload and signature joined by dots. The HMAC covers the first two
        // parts exactly as sent, still encoded, and its key is the 32 decoded bytes; a server that
        // used the hex text as key would give another signature.
        const QList<QByteArray> parts = s.accessToken.split('.');
        QCOMPARE(parts.size(), 3);
        const QByteArray signature =
            QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1],
                                             QByteArray::fromHex(kSigningSecret),
                                             QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QCOMPARE(parts[2], signature);
        // A server started without a secret makes this file, as checkFindsTheServiceCredentials
        // expects. Here it must be missing, because a secret was given.
        QVERIFY(!QFileInfo::exists(data.filePath("jwt-secret")));
        QCOMPARE(server.terminate(), 0);
    }

    // Log lines go to standard error; when that is the journal (as systemd
    // names it in JOURNAL_STREAM) each carries its priority.
    void logsOnStandardErrorWithPriorities_data() {
        QTest::addColumn<QString>("stream"); // "": none, "match": stderr's own
        QTest::addColumn<QString>("request");
        QTest::newRow("terminal") << ""
                                  << "[devserver] GET /nowhere -> 404";
        QTest::newRow("journal") << "match"
                                 << "<6>[devserver] GET /nowhere -> 404";
        // 1:1 is a device and inode pair that does not belong to the server's standard error, so
        // the variable is present but the line must stay without a priority.
        QTest::newRow("inherited, output elsewhere") << "1:1"
                                                     << "[devserver] GET /nowhere -> 404";
    }
    void logsOnStandardErrorWithPriorities() {
        QFETCH(QString, stream);
        QFETCH(QString, request);
        QTemporaryDir data;
        // A shell names its standard error, which the server inherits, as
        // systemd would, then becomes the server.
        const QString naming =
            stream == u"match"
                ? QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2)")
                : QStringLiteral("JOURNAL_STREAM=") + stream;
        QProcess p;
        // The binary and its options are passed as $0 and $@, so paths need no quoting inside the
        // script. Within $(...) only standard output is redirected, so stat reports the pipe the
        // server will inherit as standard error. exec keeps the process id, which is why the
        // SIGTERM below reaches the server and not a shell.
        p.start("/bin/sh",
                {"-c",
                 (stream.isEmpty() ? QString("unset JOURNAL_STREAM") : "export " + naming) +
                     "; exec \"$0\" \"$@\"",
                 serverBinary(), "--listen", "127.0.0.1:0", "--data", data.path()});
        QVERIFY(p.waitForStarted());
        QString url;
        // Reads whole lines until the server names its address. Both loops test the text, so that
        // a later line does not replace the one found; a server that ends or stays silent for ten
        // seconds ends the loop, and the check below prints its errors.
        while (!url.startsWith("listening on ") && p.waitForReadyRead(10000))
            while (p.canReadLine() && !url.startsWith("listening on "))
                url = QString::fromUtf8(p.readLine()).trimmed();
        QVERIFY2(url.startsWith("listening on "), p.readAllStandardError().constData());
        // "listening on " has 13 characters; the rest of the line is the base URL.
        Http http(url.mid(13));
        QCOMPARE(http.send("GET", "/nowhere").status, 404);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(5000));
        // Split into lines because contains() on a list compares whole entries: the plain text
        // does not match a line that starts with <6>, and the other way round.
        const QStringList err = QString::fromUtf8(p.readAllStandardError()).split(u'\n');
        QVERIFY2(err.contains(request), qPrintable(err.join(u'\n')));
        QVERIFY(!QString::fromUtf8(p.readAllStandardOutput()).contains("GET /nowhere"));
    }

    // A check run by hand looks for the secrets where the unit's
    // LoadCredential= takes them from; a start outside systemd does not.
    void checkFindsTheServiceCredentials() {
        if (const QString why = ownMounts(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // a /run of our own, so the machine's credential store is not touched
        if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs on /run here: %1")
                                 .arg(QString::fromLocal8Bit(strerror(errno)))));
        // Runs on every way out, failed checks included, so later tests do not see this /run.
        // Objects declared further down, such as the server, are destroyed first, and a detached
        // unmount works even while something is in use.
        const auto unmount = qScopeGuard([] { ::umount2("/run", MNT_DETACH); });
        // The mount hides /run but not /etc, so a secret kept there could decide the outcome
        // instead of the one written below.
        if (QFileInfo::exists("/etc/credstore/nookling-server.jwt-secret"))
            QSKIP("this machine keeps a signing secret for the service in /etc/credstore");
        QVERIFY(QDir().mkpath("/run/credstore"));
        const QString stored = "/run/credstore/nookling-server.jwt-secret";
        QFile f(stored);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A secret that must be refused shows where the check looked: the failure names the stored
        // file although no option or setting mentioned it.
        f.write("too-short\n");
        f.close();
        // Owner only, so that the length is what gets refused. Truncating the file further down
        // keeps these permissions.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QTemporaryDir data;
        Run check = runToEnd({"--check-settings", "--data", data.path()});
        QCOMPARE(check.exitCode, 1);
        QVERIFY2(check.err.contains("jwt-secret-file: " + stored), qPrintable(check.err));

        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kSigningSecret + '\n');
        f.close();
        check = runToEnd({"--check-settings", "--data", data.path()});
        QCOMPARE(check.exitCode, 0);
        QVERIFY2(check.out.contains("jwt-secret = (from " + stored + ")"), qPrintable(check.out));
        DevServer server;
        // The same stored secret is in place, but a plain start passes it by and makes a secret of
        // its own in the data folder.
        QVERIFY(server.start(data.path()));
        QVERIFY(QFileInfo::exists(data.filePath("jwt-secret")));
        QCOMPARE(server.terminate(), 0);
    }

    // An existing database on a full disk: the server starts, answers reads,
    // refuses writes with a reason, and writes again once there is room. The
    // disk is a 4 MB tmpfs in a mount namespace of this process alone, so it
    // is gone when the test ends, however it ends.
    void fullDisk() {
        if (const QString why = ownMounts(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString disk = m_dir.filePath("disk");
        QVERIFY(QDir().mkpath(disk));
        if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=4m") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: %1")
                                 .arg(QString::fromLocal8Bit(strerror(errno)))));
        const auto unmount =
            qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        const QString data = disk + "/data";
        // Declared outside the scope because the token from the first server is used with the
        // second one, which runs on the same data folder.
        Session a;
        {
            // Creates the database, the account and a status row while there is room, then ends in
            // an orderly way. The second server thus meets existing data and a disk that is
            // already full.
            DevServer server;
            QVERIFY(server.start(data));
            Http http(server.baseUrl());
            a = signIn(http, "a@example.org");
            QVERIFY(!a.accessToken.isEmpty());
            QCOMPARE(http.api("POST", "/status",
                              QJsonObject{{"message", "before"}, {"mood", "smile"}}, a.accessToken)
                         .status,
                     200);
            QCOMPARE(server.terminate(), 0);
        }
        QVERIFY(fillDisk(disk + "/filler"));

        DevServer server;
        if (!server.start(data))
            QFAIL(server.process()->readAllStandardError().constData());
        Http http(server.baseUrl());
        const QString readStatus = "/rest/v1/status?select=message&user_id=eq." + a.userId;
        Reply read = http.supa("GET", readStatus, {}, a.accessToken);
        QCOMPARE(read.status, 200);
        QCOMPARE(read.array()[0]["message"].toString(), QString("before"));
        QCOMPARE(http.supa("GET", "/auth/v1/user", {}, a.accessToken).status, 200);

        const Reply refused = http.api(
            "POST", "/status", QJsonObject{{"message", "during"}, {"mood", "sad"}}, a.accessToken);
        // 507 is HTTP's Insufficient Storage. The text is read from `error` here and from
        // `message` for the sign-in request below.
        QCOMPARE(refused.status, 507);
        QVERIFY2(refused.object()["error"].toString().contains("disk is full"), refused.body);
        const Reply link = http.supa("POST", "/auth/v1/otp", R"({"email":"b@example.org"})");
        QCOMPARE(link.status, 507);
        QVERIFY2(link.object()["message"].toString().contains("disk is full"), link.body);
        QCOMPARE(http.supa("GET", readStatus, {}, a.accessToken).array()[0]["message"].toString(),
                 QString("before"));

        // The server is not restarted, so the next write shows that it recovers by itself.
        QVERIFY(QFile::remove(disk + "/filler"));
        QCOMPARE(http.api("POST", "/status", QJsonObject{{"message", "after"}, {"mood", "smile"}},
                          a.accessToken)
                     .status,
                 200);
        read = http.supa("GET", readStatus, {}, a.accessToken);
        QCOMPARE(read.array()[0]["message"].toString(), QString("after"));
        QCOMPARE(server.terminate(), 0);
        // the reason for holding the database alone is logged on standard error
        const QString err = QString::fromUtf8(server.process()->readAllStandardError());
        QVERIFY2(err.contains("no space for the shared index"), qPrintable(err));
    }
};

// Runs on a QCoreApplication: there is an event loop for the sockets and processes, and no display
// is needed.
QTEST_GUILESS_MAIN(TestDevserverService)
#include "tst_devserver_service.moc"
