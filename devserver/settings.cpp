/*
 * Turns the sources of settings into one argument list that is parsed once, and can then try the
 * result against this machine. loadSettings() joins the lists in rising priority, with the
 * credential files in front, and gives up at the first source that reports an error.
 * checkSettings() works the other way: it runs each check whatever the earlier ones found, so one
 * run shows all the problems together. Its helpers add to the same SettingsCheck or return a text
 * that is empty when all is well.
 */
#include "devserver/settings.h"

#include "devserver/auth/secret.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTcpServer>
#include <QUrl>

#include <unistd.h>

namespace devserver {

namespace {

// Under systemd the secrets come as credentials, files readable by this
// service alone in $CREDENTIALS_DIRECTORY, found by name; any setting names
// another file instead. The password is only wanted with an SMTP user. A
// check run by hand looks where the unit's LoadCredential= finds them.
QStringList credentialArguments(const QProcessEnvironment &environment, const QStringList &given,
                                bool checking) {
    // An unset variable gives one empty entry. On a normal start that leaves no folder to search,
    // so no credential arguments are added.
    QStringList dirs{environment.value(QStringLiteral("CREDENTIALS_DIRECTORY"))};
    if (dirs.first().isEmpty())
        dirs = checking
                   ? QStringList{QStringLiteral("/etc/credstore"), QStringLiteral("/run/credstore")}
                   : QStringList{};
    const auto find = [&](const QString &name) {
        // The first folder holding the name wins, so with a check /etc/credstore goes before
        // /run/credstore.
        for (const QString &dir : dirs)
            if (QFileInfo::exists(dir + u'/' + name))
                return dir + u'/' + name;
        return QString();
    };
    QStringList args;
    if (const QString jwt = find(QStringLiteral("nookling-server.jwt-secret")); !jwt.isEmpty())
        args << QStringLiteral("--jwt-secret-file") << jwt;
    // `given` must already hold the settings of all sources, otherwise an SMTP user set in the
    // file or the environment would not bring the password in.
    const QString password = find(QStringLiteral("nookling-server.smtp-password"));
    if (!password.isEmpty() && given.contains(QStringLiteral("--smtp-user")))
        args << QStringLiteral("--smtp-password-file") << password;
    return args;
}

} // namespace

ParsedOptions loadSettings(const QStringList &args, const QProcessEnvironment &environment,
                           const QString &defaultDataDir) {
    // Carries an error alone, so a caller must look at `error` before using any other field.
    ParsedOptions failed;
    const CommandLine commandLine = splitCommandLine(args);
    if (!commandLine.error.isEmpty()) {
        failed.error = commandLine.error;
        return failed;
    }
    QStringList merged;
    if (!commandLine.configFile.isEmpty()) {
        QFile file(commandLine.configFile);
        if (!file.open(QIODevice::ReadOnly)) {
            failed.error = QStringLiteral("cannot read the settings file %1: %2")
                               .arg(commandLine.configFile, file.errorString());
            return failed;
        }
        // At most 1 MiB is read, which bounds the memory a mistaken path can take.
        const SettingsArguments fromFile = settingsFileArguments(
            QString::fromUtf8(file.read(1024 * 1024)), commandLine.configFile);
        if (!fromFile.error.isEmpty()) {
            failed.error = fromFile.error;
            return failed;
        }
        merged = fromFile.args;
    }
    const SettingsArguments fromEnvironment = environmentSettings(environment);
    if (!fromEnvironment.error.isEmpty()) {
        failed.error = fromEnvironment.error;
        return failed;
    }
    // The order is the priority: a port given in the file and again on the command line stands
    // twice in the list, the command line's last.
    merged += fromEnvironment.args + commandLine.args;
    // Credentials go in front so that they act as defaults: a --jwt-secret-file from any other
    // source comes later in the list and wins.
    merged = credentialArguments(environment, merged, commandLine.checkSettings) + merged;
    // A systemd service's StateDirectory= is its data folder.
    const QString state = environment.value(QStringLiteral("STATE_DIRECTORY")).section(u':', 0, 0);
    // STATE_DIRECTORY can list several folders parted by colons and the first is taken:
    // /var/lib/a:/var/lib/b gives /var/lib/a. It only replaces the default handed to the parser.
    ParsedOptions parsed = parseOptions(merged, state.isEmpty() ? defaultDataDir : state);
    parsed.checkSettings = commandLine.checkSettings;
    // Keeps the list as it was parsed, credential paths included; a default data folder is not in
    // it.
    parsed.arguments = merged;
    return parsed;
}

namespace {

// The data folder exists and can be written, or its nearest existing parent
// lets us make it.
QString checkDataDir(const QString &path) {
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isDir())
            return QStringLiteral("data: %1 is not a folder").arg(path);
        // Making files in a folder takes both write and search permission. access() answers for
        // the real user of this process, so a check run as another user can differ from the
        // service.
        if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
            return QStringLiteral("data: %1 cannot be written").arg(path);
        return QString();
    }
    // Climbs to the nearest folder that exists: for /srv/a/b with only /srv there, it tries
    // /srv/a, then stops at /srv. The root test ends the loop in any case.
    QDir parent = info.absoluteDir();
    while (!parent.exists() && !parent.isRoot())
        parent.setPath(QFileInfo(parent.absolutePath()).absolutePath());
    if (::access(QFile::encodeName(parent.absolutePath()).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("data: %1 cannot be made (%2 cannot be written)")
            .arg(path, parent.absolutePath());
    return QString();
}

// Port 0 lets the system choose a free port, so the first attempt tests the address alone and its
// failure is a problem. Failing on the wanted port is only a note, because a server already
// running would hold it.
void checkListen(const ServerOptions &o, SettingsCheck *check) {
    QTcpServer probe;
    if (!probe.listen(o.address, 0)) {
        check->problems.append(QStringLiteral("listen: cannot listen on %1: %2")
                                   .arg(o.address.toString(), probe.errorString()));
        return;
    }
    // A QTcpServer that is still listening refuses a second listen(), so the probe must be closed
    // first.
    probe.close();
    if (o.port != 0 && !probe.listen(o.address, o.port))
        check->notes.append(
            QStringLiteral("listen: port %1 is taken now (by a running server?)").arg(o.port));
}

// Without an SMTP URL no mail is set up, and the other mail settings are not looked at.
void checkMail(const ServerOptions &o, SettingsCheck *check) {
    if (o.smtpUrl.isEmpty())
        return;
    const QUrl url(o.smtpUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        check->problems.append(QStringLiteral("smtp-url: %1 names no mail server").arg(o.smtpUrl));
    if (!o.mailFrom.contains(u'@'))
        check->problems.append(
            QStringLiteral("mail-from: %1 is not a mail address").arg(o.mailFrom));
    if (!o.smtpPasswordFile.isEmpty()) {
        QString why;
        if (readSecretFile(o.smtpPasswordFile, &why).isEmpty())
            check->problems.append(QStringLiteral("smtp-password-file: ") + why);
    }
    // The list is empty both for a file that cannot be read and for one without a certificate, so
    // one test covers both.
    if (!o.smtpCaFile.isEmpty() && QSslCertificate::fromPath(o.smtpCaFile).isEmpty())
        check->problems.append(
            QStringLiteral("smtp-ca-file: %1 holds no readable PEM certificate").arg(o.smtpCaFile));
}

} // namespace

SettingsCheck checkSettings(const ServerOptions &o) {
    SettingsCheck check;
    checkListen(o, &check);
    if (const QString problem = checkDataDir(o.dataDir); !problem.isEmpty())
        check.problems.append(problem);
    QString why;
    // The secret is looked for in order: the file named in the settings, then the one kept in the
    // data folder. Having neither is a note, not a problem.
    if (!o.jwtSecretFile.isEmpty()) {
        if (readSigningSecret(o.jwtSecretFile, &why).isEmpty())
            check.problems.append(QStringLiteral("jwt-secret-file: ") + why);
    } else if (const QString kept = QDir(o.dataDir).filePath(QStringLiteral("jwt-secret"));
               QFileInfo::exists(kept)) {
        if (readSigningSecret(kept, &why).isEmpty())
            check.problems.append(QStringLiteral("data: ") + why);
    } else {
        check.notes.append(
            QStringLiteral("jwt-secret: made in %1 at the first start").arg(o.dataDir));
    }
    for (const QString &target : o.redirectAllowList) {
        const QUrl url(target, QUrl::StrictMode);
        // Text without a scheme can still be a valid relative URL: example.com/back parses, but
        // its scheme is empty, so it is reported.
        if (!url.isValid() || url.scheme().isEmpty())
            check.problems.append(QStringLiteral("allow-redirect: %1 is not a URL").arg(target));
    }
    checkMail(o, &check);
    return check;
}

} // namespace devserver
