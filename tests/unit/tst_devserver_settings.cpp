// The server's settings: `key = value` files, NOOKLING_* variables, which
// source wins, what is refused and where, how the effective settings are
// shown, and what a secret file must be.
#include "devserver/auth/secret.h"
#include "devserver/options.h"
#include "devserver/settings.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace devserver;

namespace {

// Starts from an empty environment, so variables of the shell running the tests cannot leak in.
// Each pair is split at the first equals sign only: A=b=c gives the name A and the value b=c.
QProcessEnvironment environment(const QStringList &pairs) {
    QProcessEnvironment env;
    for (const QString &pair : pairs)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    return env;
}

// An expected error: none, or the start of the one given.
bool errorMatches(const QString &actual, const QString &expected) {
    // The empty case needs its own branch, because every string starts with an empty one and an
    // unexpected error would pass.
    return expected.isEmpty() ? actual.isEmpty() : actual.startsWith(expected);
}

} // namespace

// One temporary folder, m_dir, serves every test and data row of the object and is removed with
// it. Tests therefore keep to their own file names, and the data functions can already build paths
// inside it.
class TestDevserverSettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns the full path, or an empty string if the file could not be opened or fully written.
    // A folder within name must already exist, as this does not create one.
    QString writeFile(const QString &name, const QByteArray &content,
                      QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(content) != content.size())
            return {};
        // Closing flushes the content to disk before the mode is set and before the code under
        // test opens the file.
        f.close();
        // Sets the mode explicitly, so that it does not depend on the umask of whoever runs the
        // tests.
        QFile::setPermissions(path, permissions);
        return path;
    }

private slots:
    // Every line of a file either becomes arguments or is refused with the
    // file's name and the line's number.
    void settingsFile_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << QStringList{} << "";
        // A hash starts a comment even after leading blanks. The setting on the last line becomes
        // a switch and its value, as two separate arguments.
        QTest::newRow("comments and blanks") << "# the mail\n\n   # indented\nlink-interval = 5\n"
                                             << QStringList{"--link-interval", "5"} << "";
        // The carriage return goes along with the trailing blanks, so files with Windows line ends
        // are read the same way.
        QTest::newRow("spaces around") << "  listen=127.0.0.1:9000  \r\n"
                                       << QStringList{"--listen", "127.0.0.1:9000"} << "";
        // Blanks are trimmed outside the quotes and kept within them, and the quotes themselves
        // are removed.
        QTest::newRow("quotes keep spaces") << "mail-subject = \" Sign in \"\n"
                                            << QStringList{"--mail-subject", " Sign in "} << "";
        // After a value has begun, a hash is ordinary text; it marks a comment only at the start
        // of a line.
        QTest::newRow("hash inside a value") << "mail-subject = Link #1\n"
                                             << QStringList{"--mail-subject", "Link #1"} << "";
        // A flag that is on becomes the bare switch, with no value after it. One that is off, in
        // the next row, yields no argument at all.
        QTest::newRow("flag on") << "allow-non-loopback = yes\n"
                                 << QStringList{"--allow-non-loopback"} << "";
        QTest::newRow("flag off") << "allow-non-loopback = false\n" << QStringList{} << "";
        // A repeatable key adds one switch and value pair for each line, in file order. For other
        // keys a second line is an error, as the last row shows.
        QTest::newRow("repeatable twice")
            << "allow-redirect = https://a.example/cb\nallow-redirect = https://b.example/cb\n"
            << QStringList{"--allow-redirect", "https://a.example/cb", "--allow-redirect",
                           "https://b.example/cb"}
            << "";
        QTest::newRow("secret file option")
            << "jwt-secret-file = /run/credentials/x/jwt-secret\n"
            << QStringList{"--jwt-secret-file", "/run/credentials/x/jwt-secret"} << "";
        QTest::newRow("unknown key") << "# one\nlisten = 127.0.0.1:1\nfrobnicate = 1\n"
                                     << QStringList{} << "s.conf:3: unknown setting \"frobnicate\"";
        QTest::newRow("dashes in key") << "--listen = 127.0.0.1:1\n"
                                       << QStringList{} << "s.conf:1: unknown setting";
        // config is a command line switch only, so one settings file cannot pull in another.
        QTest::newRow("config in config") << "config = /etc/other.conf\n"
                                          << QStringList{} << "s.conf:1: unknown setting";
        QTest::newRow("no equals") << "listen 127.0.0.1:1\n"
                                   << QStringList{} << "s.conf:1: expected key = value";
        QTest::newRow("bad number") << "\nlink-interval = soon\n"
                                    << QStringList{} << "s.conf:2: --link-interval wants 0..";
        QTest::newRow("bad address") << "listen = 127.0.0.1\n"
                                     << QStringList{} << "s.conf:1: --listen wants HOST:PORT";
        QTest::newRow("bad flag") << "allow-non-loopback = maybe\n"
                                  << QStringList{} << "s.conf:1: --allow-non-loopback wants true";
        // An empty value in a file is an error, whereas an empty environment variable counts as
        // not set (see "others ignored" below).
        QTest::newRow("empty value") << "smtp-url =\n"
                                     << QStringList{} << "s.conf:1: --smtp-url must not be empty";
        // The message points to both places: the repeated line in its prefix and the first one at
        // its end.
        QTest::newRow("given twice") << "link-interval = 1\nlink-interval = 2\n"
                                     << QStringList{}
                                     << "s.conf:2: link-interval is already set "
                                        "on line 1";
    }
    void settingsFile() {
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        // The text is passed directly and no file is opened; "s.conf" only labels the messages.
        const SettingsArguments parsed = settingsFileArguments(text, "s.conf");
        QVERIFY2(errorMatches(parsed.error, error), qPrintable(parsed.error));
        // Compared for failing rows too, so an error must come with an empty argument list and not
        // with the part read so far.
        QCOMPARE(parsed.args, args);
    }

    // Every option has its variable; unrelated NOOKLING_* variables (the
    // program's own) are no settings, and a secret is never one.
    void environment_data() {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << QStringList{} << QStringList{} << "";
        // The name maps to the option by dropping the prefix, lower-casing and turning underscores
        // into dashes: NOOKLING_LINK_INTERVAL becomes --link-interval.
        QTest::newRow("number and text")
            << QStringList{"NOOKLING_LINK_INTERVAL=7", "NOOKLING_MAIL_SUBJECT=Hi"}
            << QStringList{"--link-interval", "7", "--mail-subject", "Hi"} << "";
        // The lists are compared in order, and --listen comes before --data, so the arguments are
        // not sorted by name. A new row has to follow the order environmentSettings produces.
        QTest::newRow("listen and data")
            << QStringList{"NOOKLING_LISTEN=127.0.0.1:1", "NOOKLING_DATA=/srv/n"}
            << QStringList{"--listen", "127.0.0.1:1", "--data", "/srv/n"} << "";
        QTest::newRow("flag") << QStringList{"NOOKLING_ALLOW_NON_LOOPBACK=true"}
                              << QStringList{"--allow-non-loopback"} << "";
        // A variable can hold only one string, so a repeatable setting is split at blanks. The two
        // spaces here must not produce an empty entry between the addresses.
        QTest::newRow("list") << QStringList{"NOOKLING_ALLOW_REDIRECT=https://a.x/c  https://b.x/c"}
                              << QStringList{"--allow-redirect", "https://a.x/c",
                                             "--allow-redirect", "https://b.x/c"}
                              << "";
        // Names that are no settings are skipped without an error, including secrets and
        // NOOKLING_CONFIG. NOOKLING_SMTP_URL is a setting, but its empty value counts as unset.
        QTest::newRow("others ignored")
            << QStringList{"NOOKLING_DEVSERVER=/bin/x", "NOOKLING_SMTP_PASSWORD=hunter2",
                           "NOOKLING_JWT_SECRET=abc", "NOOKLING_CONFIG=/etc/x",
                           "NOOKLING_SMTP_URL="}
            << QStringList{} << "";
        // Zero is below the minimum of 1. The message starts with the variable's name, in the
        // place where a file error has file and line.
        QTest::newRow("bad value") << QStringList{"NOOKLING_TOKEN_LIFETIME=0"} << QStringList{}
                                   << "NOOKLING_TOKEN_LIFETIME: --token-lifetime wants 1..";
    }
    void environment() {
        QFETCH(QStringList, variables);
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        // The leading :: is required: inside the class, the plain name finds this test slot and
        // hides the helper function.
        const SettingsArguments parsed = environmentSettings(::environment(variables));
        QVERIFY2(errorMatches(parsed.error, error), qPrintable(parsed.error));
        QCOMPARE(parsed.args, args);
    }

    // Command line over environment over file; the file's other settings stay.
    void precedence_data() {
        QTest::addColumn<QStringList>("commandLine");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<int>("linkInterval");
        QTest::addColumn<int>("tokenLifetime");
        // Every source uses its own numbers (11 and 111 in the file, 22 in the environment, 33 and
        // 333 on the command line), so a wrong result shows which source it came from.
        QTest::newRow("file alone") << QStringList{} << QStringList{} << 11 << 111;
        // The token lifetime stays at 111, which proves that a variable replaces one setting and
        // not the whole file.
        QTest::newRow("environment over file")
            << QStringList{} << QStringList{"NOOKLING_LINK_INTERVAL=22"} << 22 << 111;
        QTest::newRow("command line over both")
            << QStringList{"--link-interval", "33"} << QStringList{"NOOKLING_LINK_INTERVAL=22"}
            << 33 << 111;
        QTest::newRow("command line over file")
            << QStringList{"--token-lifetime", "333"} << QStringList{} << 11 << 333;
    }
    void precedence() {
        QFETCH(QStringList, commandLine);
        QFETCH(QStringList, variables);
        QFETCH(int, linkInterval);
        QFETCH(int, tokenLifetime);
        const QString file = writeFile("server.conf", "link-interval = 11\ntoken-lifetime = 111\n");
        // The file is named through --config, as a user would do it, and the row's own switches
        // follow. The last argument is the default data folder, which these rows do not look at.
        const ParsedOptions p = loadSettings(QStringList{"--config", file} + commandLine,
                                             ::environment(variables), "/tmp/x");
        QVERIFY2(p.options, qPrintable(p.error));
        QCOMPARE(p.options->linkIntervalSeconds, linkInterval);
        QCOMPARE(p.options->tokenLifetimeSeconds, tokenLifetime);
        // --check-settings was not given, so reading a file and variables must not turn that mode
        // on.
        QVERIFY(!p.checkSettings);
    }

    // What stops a start before anything is read: the file itself, a mode
    // switch without its value, settings that only go together.
    void loadErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing file") << QStringList{"--config", "/nonexistent/server.conf"}
                                      << "cannot read the settings "
                                         "file /nonexistent/server.conf";
        // --config is the last argument, so there is no value to take; it must be refused and not
        // silently ignored.
        QTest::newRow("config without file") << QStringList{"--config"} << "--config wants";
        // A sender without a mail server is incomplete. Each value is valid by itself, so this is
        // found only when the settings are looked at together.
        QTest::newRow("mail without url")
            << QStringList{"--mail-from", "a@b.example"} << "want --smtp-url";
    }
    void loadErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const ParsedOptions p = loadSettings(args, {}, "/tmp/x");
        QVERIFY(!p.options);
        // Looks for the text anywhere in the message, unlike errorMatches, which ties it to the
        // start.
        QVERIFY2(p.error.contains(error), qPrintable(p.error));
    }

    // A systemd service: its state folder holds the data, its credentials
    // the secrets, unless a setting says otherwise.
    void systemdDefaults_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("jwtFile");
        QTest::addColumn<QString>("passwordFile");
        // Only the path is built here; systemdDefaults() creates the folder and its files. Both
        // use m_dir, so the expected paths agree with the real ones.
        const QString creds = m_dir.filePath("creds");
        // The sender accompanies the server address because the mail settings are accepted only
        // together.
        const QStringList mail{"--smtp-url", "smtps://m.example:465", "--mail-from", "a@m.example"};
        QTest::newRow("credentials")
            << mail + QStringList{"--smtp-user", "u"} << "/var/lib/n"
            << creds + "/nookling-server.jwt-secret" << creds + "/nookling-server.smtp-password";
        // The password credential exists in this row as well, but without --smtp-user there is no
        // login to use it for, so the path stays empty.
        QTest::newRow("password only with a user")
            << mail << "/var/lib/n" << creds + "/nookling-server.jwt-secret"
            << "";
        // Explicit settings win over both the state folder and the credentials, although both are
        // present.
        QTest::newRow("settings win") << mail + QStringList{"--smtp-user",
                                                            "u",
                                                            "--smtp-password-file",
                                                            "/etc/pw",
                                                            "--jwt-secret-file",
                                                            "/etc/jwt",
                                                            "--data",
                                                            "/srv/d"}
                                      << "/srv/d"
                                      << "/etc/jwt"
                                      << "/etc/pw";
    }
    void systemdDefaults() {
        QFETCH(QStringList, args);
        QFETCH(QString, dataDir);
        QFETCH(QString, jwtFile);
        QFETCH(QString, passwordFile);
        // The folder must exist before writeFile is called, which cannot create it.
        QVERIFY(QDir().mkpath(m_dir.filePath("creds")));
        writeFile("creds/nookling-server.jwt-secret", QByteArray(64, 'c'));
        writeFile("creds/nookling-server.smtp-password", "pw");
        // systemd separates several state folders with colons. The first is used, so /var/lib/n is
        // expected and /var/lib/other is not; the default data folder in the last argument gives
        // way to it.
        const ParsedOptions p =
            loadSettings(args,
                         ::environment({"CREDENTIALS_DIRECTORY=" + m_dir.filePath("creds"),
                                        "STATE_DIRECTORY=/var/lib/n:/var/lib/other"}),
                         "/home/u/.local/share/x");
        QVERIFY2(p.options, qPrintable(p.error));
        QCOMPARE(p.options->dataDir, dataDir);
        QCOMPARE(p.options->jwtSecretFile, jwtFile);
        QCOMPARE(p.options->smtpPasswordFile, passwordFile);
        // outside systemd none of it applies
        const ParsedOptions plain = loadSettings({}, {}, "/home/u/.local/share/x");
        QCOMPARE(plain.options->dataDir, QString("/home/u/.local/share/x"));
        QVERIFY(plain.options->jwtSecretFile.isEmpty());
    }

    void checkSettingsSwitch() {
        // The switch does not replace normal loading: the options are still parsed and returned,
        // with checkSettings set beside them.
        const ParsedOptions p =
            loadSettings({"--check-settings", "--data", "/srv/n"}, {}, "/tmp/x");
        QVERIFY2(p.options, qPrintable(p.error));
        QVERIFY(p.checkSettings);
        QCOMPARE(p.options->dataDir, QString("/srv/n"));
        // a value that looks like a switch is still the value
        const CommandLine c = splitCommandLine({"--mail-subject", "--check-settings"});
        QVERIFY(!c.checkSettings);
        QCOMPARE(c.args, QStringList({"--mail-subject", "--check-settings"}));
    }

    // The effective settings as a file would give them; a secret only by the
    // file it comes from.
    void describedSettings() {
        const QStringList args{"--listen",
                               "[::1]:9000",
                               "--link-interval",
                               "9",
                               "--smtp-url",
                               "smtp://m.example:587",
                               "--mail-from",
                               "a@m.example",
                               "--smtp-user",
                               "u",
                               "--smtp-password-file",
                               "/run/pw",
                               "--allow-redirect",
                               "https://a.x/cb"};
        // Parses the arguments alone, without file or environment, so that every described value
        // comes from the list above or from a default.
        const ParsedOptions p = parseOptions(args, "/srv/n");
        QVERIFY2(p.options, qPrintable(p.error));
        const QStringList lines = describeSettings(*p.options, args).split(u'\n');
        // Besides the given values, this expects defaults that were never passed, such as
        // token-lifetime = 3600 and allow-non-loopback = false. With no --jwt-secret-file, the
        // signing secret is shown as coming from jwt-secret inside the data folder /srv/n.
        for (const char *line :
             {"listen = [::1]:9000", "link-interval = 9", "token-lifetime = 3600", "data = /srv/n",
              "smtp-url = smtp://m.example:587", "allow-redirect = https://a.x/cb",
              "smtp-password = (from /run/pw)", "jwt-secret = (from /srv/n/jwt-secret)",
              "allow-non-loopback = false", "mail-subject = Your Nookling sign-in link"})
            QVERIFY2(lines.contains(QString::fromLatin1(line)), line);
        // every line is key = value
        for (const QString &line : lines)
            QVERIFY2(line.isEmpty() || line.contains(" = "), qPrintable(line));
    }

    // A secret file is refused when every user can read or change it, when
    // it is empty or, for the signing secret, too short; never quoting it.
    void secretFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QByteArray>("secret"); // empty: refused
        QTest::addColumn<QString>("error");
        // 64 hex digits decode to 32 bytes, exactly the minimum for a signing secret.
        const QByteArray hex(64, 'a');
        // 43 characters that are not all hex digits, so it is used as it stands and is still long
        // enough.
        const QByteArray text = "correct horse battery staple, stapled twice";
        // The expected secret is the decoded 32 bytes, not the 64 characters in the file, and the
        // line end is no part of it.
        QTest::newRow("hex") << hex + "\n" << 0600 << QByteArray::fromHex(hex) << "";
        QTest::newRow("text") << text + "\r\n" << 0600 << text << "";
        // Access for the group is allowed; only the permissions for all other users lead to
        // refusal.
        QTest::newRow("group may read") << text << 0640 << text << "";
        QTest::newRow("first line only") << text + "\nsecond" << 0400 << text << "";
        QTest::newRow("world readable") << text << 0644 << QByteArray() << "every user";
        // Write permission alone is enough to refuse the file, since any user could then replace
        // the secret.
        QTest::newRow("world writable") << text << 0602 << QByteArray() << "every user";
        QTest::newRow("empty") << QByteArray() << 0600 << QByteArray() << "holds no secret";
        QTest::newRow("short") << QByteArray("tooshort-secret") << 0600 << QByteArray()
                               << "at least 32";
        // As plain text 62 characters would be enough, but they are all hex digits and decode to
        // 31 bytes, one short. The length is therefore measured after decoding.
        QTest::newRow("short hex") << QByteArray(62, 'b') << 0600 << QByteArray() << "at least 32";
    }
    void secretFiles() {
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);
        QFETCH(QByteArray, secret);
        QFETCH(QString, error);
        const QString path = writeFile("secret", content);
        QVERIFY(!path.isEmpty());
        // Sets the row's octal mode exactly, after the content has been written with the default
        // permissions of writeFile.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(permissions)) == 0);
        QString why;
        // A refusal returns an empty array, which is why the refused rows expect an empty secret.
        QCOMPARE(readSigningSecret(path, &why), secret);
        QVERIFY2(error.isEmpty() ? why.isEmpty() : why.contains(error), qPrintable(why));
        // The message must not repeat the beginning of the secret. The empty row is left out
        // because every string contains the empty string, so the check would fail there.
        if (!content.isEmpty())
            QVERIFY(!why.contains(QString::fromLatin1(content.left(10))));
    }

    // The example settings file names every setting, and with each one
    // taken in (its line uncommented) it is a sound set of settings.
    void exampleDocumentsEverySetting() {
        QFile example(QStringLiteral(NOOKLING_SERVER_CONF_EXAMPLE));
        QVERIFY(example.open(QIODevice::ReadOnly));
        // The hash must be directly followed by the key, so "#listen = " counts as a setting
        // switched off, while prose after a hash and a blank is not matched.
        const QRegularExpression setting(QStringLiteral("^#?([a-z0-9-]+) = "));
        QStringList lines, keys;
        for (const QString &line : QString::fromUtf8(example.readAll()).split(u'\n')) {
            const QRegularExpressionMatch m = setting.match(line);
            if (m.hasMatch())
                keys.append(m.captured(1));
            // Removes the hash only from setting lines. All other lines are kept as they are, so
            // line numbers in an error still fit the example file.
            lines.append(m.hasMatch() && line.startsWith(u'#') ? line.mid(1) : line);
        }
        // Reading all settings at once also catches unknown keys, malformed values and a
        // non-repeatable key listed twice, for instance once commented out and once active.
        const SettingsArguments all = settingsFileArguments(lines.join(u'\n'), "example");
        QVERIFY2(all.error.isEmpty(), qPrintable(all.error));
        // The second pass checks the settings against each other, which reading line by line does
        // not cover.
        const ParsedOptions p = parseOptions(all.args, "/tmp/x");
        QVERIFY2(p.options, qPrintable(p.error));
        const QRegularExpression option(QStringLiteral("\\[--([a-z0-9-]+)"));
        // The usage text serves as the list of options: each name after "[--" must have been found
        // in the example, so a new option shown there without an example line fails the test.
        for (auto it = option.globalMatch(usageText()); it.hasNext();) {
            const QString key = it.next().captured(1);
            // These two belong to the command line only, so a settings file has no line for them.
            if (key != u"config" && key != u"check-settings")
                QVERIFY2(keys.contains(key), qPrintable(key + " is not in server.conf.example"));
        }
    }

    // A file that does not exist gives an empty secret with a reason, the same form of result as a
    // refused file, so callers can test for emptiness alone.
    void missingSecretFile() {
        QString why;
        QVERIFY(readSecretFile(m_dir.filePath("none"), &why).isEmpty());
        QVERIFY2(why.contains("cannot read"), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(TestDevserverSettings)
#include "tst_devserver_settings.moc"
