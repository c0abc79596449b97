#pragma once

#include "devserver/http/forwarded.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace devserver {

inline constexpr const char *kDefaultPublishableKey = "nookling-dev-publishable-key";
inline constexpr const char *kDefaultRedirect = "nookling://auth/callback";

struct ServerOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 54330;
    bool allowNonLoopback = false;
    QString dataDir;
    QString publishableKey = QString::fromLatin1(kDefaultPublishableKey);
    int tokenLifetimeSeconds = 3600;
    int linkIntervalSeconds = 60;
    int linkLifetimeSeconds = 3600;
    // How long a rotated refresh token may still be presented and answered
    // with its successor (a lost answer must not sign the user out).
    int refreshReuseSeconds = 10;
    QStringList redirectAllowList = {QString::fromLatin1(kDefaultRedirect)};
    // Socket.IO: heartbeat, chat request lifetime, nudge cooldown (ms).
    int pingIntervalMs = 25000;
    int pingTimeoutMs = 20000;
    int chatRequestExpiryMs = 30000;
    int nudgeCooldownMs = 5000;
    // How long an invite code lets people join (s); the owner makes a new one.
    int inviteLifetimeSeconds = 7 * 24 * 3600;
    // HTTP: how long a request may take to arrive whole, and how long a
    // keep-alive connection may sit idle (ms).
    int requestTimeoutMs = 20000;
    int idleTimeoutMs = 60000;
    // Open HTTP connections at most; 0: half the descriptor limit.
    int maxConnections = 0;
    // Sign-in mail by SMTP; without a URL links go to the dev mailbox. The
    // password is read from a file at start, never given on the command line.
    QString smtpUrl;
    QString smtpUser;
    QString smtpPasswordFile;
    QString smtpCaFile;
    QString mailFrom;
    QString mailSubject = QStringLiteral("Your Nookling sign-in link");
    // Behind a reverse proxy: the proxies whose X-Forwarded-For is believed,
    // and the address clients reach the server at (the base of the links it
    // mails; empty: the address it listens on).
    TrustedProxies trustedProxies;
    QString publicUrl;
    // Running as a service: the token signing secret from a file (one file
    // shared by every node of a cluster); empty: `<dataDir>/jwt-secret`.
    QString jwtSecretFile;
    // Several nodes sharing live state through Redis: its URL (no password
    // in it; that comes from the file) and this node's name among them.
    QString redisUrl;
    QString redisPasswordFile;
    QString nodeId;
    // How long a node's heartbeat key lives; it is renewed every third of it.
    int nodeTtlMs = 6000;
    // Durable state in PostgreSQL instead of the data folder's SQLite file:
    // postgres://USER@HOST:PORT/DBNAME, never with a password in it; that is
    // read from the file at start (or libpq finds it in its passfile).
    QString databaseUrl;
    QString databasePasswordFile;
};

struct ParsedOptions {
    std::optional<ServerOptions> options;
    QString error; // set when options is empty and the command line was wrong
    bool help = false;
    // --check-settings: validate and print the settings instead of serving.
    bool checkSettings = false;
    // Every setting as arguments, file first, then environment, then command
    // line (the last one given wins), for describeSettings().
    QStringList arguments;
};

// One source of settings turned into arguments, or why it is refused.
struct SettingsArguments {
    QStringList args;
    QString error; // "FILE:LINE: why" or "NOOKLING_X: why"
};

// Pure: the lines of a settings file (`key = value`, keys are the long option
// names without "--", `#` starts a comment line, flags take true/false) as
// arguments; every value is checked as its option would check it.
SettingsArguments settingsFileArguments(const QString &text, const QString &fileName);

// Pure: NOOKLING_<OPTION> variables (NOOKLING_SMTP_URL for --smtp-url, flags
// true/false, repeatable options separated by spaces) as arguments.
SettingsArguments environmentSettings(const QProcessEnvironment &environment);

// The switches of the command line that are not settings.
struct CommandLine {
    QStringList args; // the rest, settings only
    QString configFile;
    bool checkSettings = false;
    QString error;
};
CommandLine splitCommandLine(const QStringList &args);

// Pure: one `key = value` line per setting with its effective value; secrets
// appear only as "(from FILE)". `arguments` gives the values of options that
// cannot show their own.
QString describeSettings(const ServerOptions &options, const QStringList &arguments);

// Pure: turns the argument list (without the program name) into options.
// `defaultDataDir` is used when --data is not given.
ParsedOptions parseOptions(const QStringList &args, const QString &defaultDataDir);

QString usageText();

// environmentSettings()' arguments, to put before the command line's, which
// wins.
QStringList environmentArguments(const QProcessEnvironment &environment);

} // namespace devserver
