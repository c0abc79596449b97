/*
 * Turns the command line, a settings file and the environment into one ServerOptions, and prints
 * the result back as settings. All of them work from one table, where each option has a name and a
 * function that checks and stores its value. File and environment settings are not stored
 * directly: they become command-line arguments, tried one by one on a scratch object, and
 * parseOptions() applies arguments for real. splitCommandLine() first takes out the switches the
 * table does not know. Rules that span several options are checked at the end of parseOptions(),
 * once every argument is in.
 */
#include "devserver/options.h"

#include "devserver/cluster/redisurl.h"
#include "devserver/database/databaseurl.h"
#include <QHash>
#include <QUrl>

#include <functional>

namespace devserver {

namespace {

// Both ends of the range are allowed. Text that is no whole number, or one too large for an int,
// gives nothing, just like a number out of range.
std::optional<int> parseNumber(const QString &text, int min, int max) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

// "HOST:PORT", with IPv6 hosts in brackets ("[::1]:54330").
bool parseListen(const QString &text, QHostAddress *address, quint16 *port) {
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[::1]:54330" splits at index 5 into "[::1]" and "54330". A colon at index 0 would leave no
    // host.
    const int colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    // QHostAddress reads literal addresses and looks up no names, so localhost is the one name
    // that works here.
    if (host == QLatin1String("localhost"))
        host = QStringLiteral("127.0.0.1");
    // Parsed into a local first: the caller's address and port stay untouched unless both parts
    // are good.
    QHostAddress a;
    if (!a.setAddress(host))
        return false;
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535)
        return false;
    *address = a;
    *port = static_cast<quint16>(p);
    return true;
}

// One row of the option table. Parsing, usage text, settings file, environment and description all
// read it, so a change to a row shows in each of them.
struct Option {
    QString name;
    QString metavar; // empty: a flag without a value
    // May be given several times in a settings file, and is a space-separated list in the
    // environment. The command line does not check this: there a later value of a plain option
    // overwrites the earlier one.
    bool repeatable = false;
    // Takes the value into the options; returns why it is refused, or an
    // empty text.
    std::function<QString(ServerOptions &, const QString &value)> apply;
    // The effective value as a settings file would give it; empty function:
    // describeSettings() takes the last value given.
    std::function<QString(const ServerOptions &)> show = {};
    // A file holding a secret: described as "(from FILE)", never read here.
    bool secretFile = false;

    QString usage() const {
        return u'[' + name + (metavar.isEmpty() ? QString() : u' ' + metavar) + u']' +
               (repeatable ? QStringLiteral("...") : QString());
    }
};

// A whole number in [min, max] stored in `field`; `unit` ends the error text.
Option numberOption(const char *name, const char *metavar, int ServerOptions::*field, int min,
                    int max, const char *unit = "") {
    // The functions below capture by value, because they live on in the static table after this
    // call has returned. The member pointer is what ties them to one field of whichever
    // ServerOptions they are given.
    const QString option = QString::fromLatin1(name);
    return {option, QString::fromLatin1(metavar), false,
            [=](ServerOptions &o, const QString &value) {
                const auto v = parseNumber(value, min, max);
                // The unit brings its own leading space, so a refused token lifetime reads
                // "--token-lifetime wants 1..604800 seconds".
                if (!v)
                    return QStringLiteral("%1 wants %2..%3%4")
                        .arg(option)
                        .arg(min)
                        .arg(max)
                        .arg(QLatin1String(unit));
                o.*field = *v;
                return QString();
            },
            [=](const ServerOptions &o) { return QString::number(o.*field); }};
}

// A text option stored in `field`; refused when empty or, with `oneLine`,
// when it holds a line break or control character (it goes into a header).
Option textOption(const char *name, const char *metavar, QString ServerOptions::*field,
                  bool oneLine = false) {
    const QString option = QString::fromLatin1(name);
    return {option, QString::fromLatin1(metavar), false,
            [=](ServerOptions &o, const QString &value) {
                // Trimming serves the test alone; the value is stored with the spaces it came
                // with.
                if (value.trimmed().isEmpty())
                    return QStringLiteral("%1 must not be empty").arg(option);
                if (oneLine)
                    for (const QChar c : value)
                        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                            return QStringLiteral("%1 must be one line").arg(option);
                o.*field = value;
                return QString();
            },
            [=](const ServerOptions &o) { return o.*field; }};
}

// A file that holds a secret; only its name is an option.
Option secretFileOption(const char *name, QString ServerOptions::*field) {
    // Keeps the checks of textOption(); the mark only changes how describeSettings() prints the
    // option.
    Option option = textOption(name, "FILE", field);
    option.secretFile = true;
    return option;
}

// The SMTP options make sense only together.
QString checkMailOptions(const ServerOptions &o) {
    if (o.smtpUrl.isEmpty()) {
        if (!o.smtpUser.isEmpty() || !o.smtpPasswordFile.isEmpty() || !o.smtpCaFile.isEmpty() ||
            !o.mailFrom.isEmpty())
            return QStringLiteral("the SMTP and mail options want --smtp-url");
        return QString();
    }
    if (!o.smtpUrl.startsWith(QLatin1String("smtp://")) &&
        !o.smtpUrl.startsWith(QLatin1String("smtps://")))
        return QStringLiteral("--smtp-url wants smtp://HOST:PORT (STARTTLS) or smtps://HOST:PORT");
    // True when exactly one of the two is missing; both set or both empty passes.
    if (o.smtpUser.isEmpty() != o.smtpPasswordFile.isEmpty())
        return QStringLiteral("--smtp-user and --smtp-password-file go together");
    if (o.mailFrom.isEmpty())
        return QStringLiteral("--smtp-url wants --mail-from");
    return QString();
}

// --trusted-proxy ADDR[/PREFIX][,...]: added to the trusted networks.
QString addTrustedProxies(ServerOptions &o, const QString &value) {
    // Items before a bad one are already appended when the error is returned. That does no harm,
    // as both callers of an apply function give up the options object after an error.
    const QStringList items = value.split(u',');
    for (const QString &item : items) {
        const auto network = parseTrustedNetwork(item);
        if (!network)
            return QStringLiteral("--trusted-proxy wants ADDRESS or ADDRESS/PREFIX, got \"%1\"")
                .arg(item.trimmed().left(60));
        o.trustedProxies.append(*network);
    }
    return QString();
}

// --public-url: an http(s) URL with a host and at most a path, which the
// server's own paths are put after (a final slash is dropped).
QString setPublicUrl(ServerOptions &o, const QString &value) {
    // Strict parsing refuses text that QUrl would otherwise repair. The scheme comes back in lower
    // case, so the comparisons below also match one typed in capitals.
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // A query or fragment would swallow the paths that are put after this URL, so neither may be
    // there.
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QStringLiteral("--public-url wants https://HOST[:PORT][/PATH], got \"%1\"")
            .arg(value.left(80));
    QString text = url.toString(QUrl::FullyEncoded);
    // A path of /app// becomes /app and a lone / disappears, so a path starting with a slash can
    // be appended without doubling it.
    while (text.endsWith(u'/'))
        text.chop(1);
    o.publicUrl = text;
    return QString();
}

// The PostgreSQL options: a URL libpq can use, without a password in it.
QString checkDatabaseOptions(const ServerOptions &o) {
    if (o.databaseUrl.isEmpty())
        return o.databasePasswordFile.isEmpty()
                   ? QString()
                   : QStringLiteral("--database-password-file wants --database-url");
    QString error;
    // Parsed only to find out whether it can be; the options keep the text.
    if (!parseDatabaseUrl(o.databaseUrl, &error))
        return error;
    return QString();
}

// Every option, in the order the usage text lists them.
const QList<Option> &optionTable() {
    // Built at the first call and kept, so pointers to its rows stay valid. Its order also decides
    // the order of the arguments made from the environment and of the lines in describeSettings().
    static const QList<Option> table{
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:PORT"), false,
         [](ServerOptions &o, const QString &value) {
             return parseListen(value, &o.address, &o.port)
                        ? QString()
                        : QStringLiteral("--listen wants HOST:PORT, got \"%1\"").arg(value);
         }},
        {QStringLiteral("--data"), QStringLiteral("DIR"), false,
         [](ServerOptions &o, const QString &value) {
             if (value.isEmpty())
                 return QStringLiteral("--data wants a folder");
             o.dataDir = value;
             return QString();
         }},
        {QStringLiteral("--publishable-key"), QStringLiteral("KEY"), false,
         [](ServerOptions &o, const QString &value) {
             if (value.trimmed().isEmpty())
                 return QStringLiteral("--publishable-key must not be empty");
             o.publishableKey = value;
             return QString();
         }},
        numberOption("--token-lifetime", "SECONDS", &ServerOptions::tokenLifetimeSeconds, 1,
                     7 * 24 * 3600, " seconds"),
        numberOption("--link-interval", "SECONDS", &ServerOptions::linkIntervalSeconds, 0,
                     24 * 3600, " seconds"),
        numberOption("--link-lifetime", "SECONDS", &ServerOptions::linkLifetimeSeconds, 1,
                     7 * 24 * 3600, " seconds"),
        numberOption("--invite-lifetime", "SECONDS", &ServerOptions::inviteLifetimeSeconds, 60,
                     365 * 24 * 3600, " seconds"),
        numberOption("--refresh-reuse-interval", "SECONDS", &ServerOptions::refreshReuseSeconds, 0,
                     3600, " seconds"),
        {QStringLiteral("--allow-redirect"), QStringLiteral("URL"), true,
         [](ServerOptions &o, const QString &value) {
             // A colon is all that is asked for, so custom schemes pass as well as web addresses.
             if (value.isEmpty() || !value.contains(u':'))
                 return QStringLiteral("--allow-redirect wants an absolute URL");
             o.redirectAllowList.append(value);
             return QString();
         }},
        {QStringLiteral("--allow-non-loopback"), QString(), false,
         [](ServerOptions &o, const QString &) {
             // The value is ignored: being called at all means the flag is on, since takeSetting()
             // adds no argument for a flag set to false.
             o.allowNonLoopback = true;
             return QString();
         }},
        numberOption("--ping-interval-ms", "MS", &ServerOptions::pingIntervalMs, 50, 600000),
        numberOption("--ping-timeout-ms", "MS", &ServerOptions::pingTimeoutMs, 50, 600000),
        numberOption("--chat-request-expiry-ms", "MS", &ServerOptions::chatRequestExpiryMs, 100,
                     3600000),
        numberOption("--nudge-cooldown-ms", "MS", &ServerOptions::nudgeCooldownMs, 0, 3600000),
        numberOption("--request-timeout-ms", "MS", &ServerOptions::requestTimeoutMs, 50, 600000),
        numberOption("--idle-timeout-ms", "MS", &ServerOptions::idleTimeoutMs, 50, 3600000),
        numberOption("--max-connections", "N", &ServerOptions::maxConnections, 0, 1000000),
        textOption("--smtp-url", "URL", &ServerOptions::smtpUrl, true),
        textOption("--smtp-user", "USER", &ServerOptions::smtpUser, true),
        secretFileOption("--smtp-password-file", &ServerOptions::smtpPasswordFile),
        textOption("--smtp-ca-file", "FILE", &ServerOptions::smtpCaFile),
        textOption("--mail-from", "ADDRESS", &ServerOptions::mailFrom, true),
        textOption("--mail-subject", "TEXT", &ServerOptions::mailSubject, true),
        {QStringLiteral("--trusted-proxy"), QStringLiteral("ADDR[/PREFIX]"), true,
         addTrustedProxies},
        {QStringLiteral("--public-url"), QStringLiteral("URL"), false, setPublicUrl},
        // Running as a service.
        secretFileOption("--jwt-secret-file", &ServerOptions::jwtSecretFile),
        {QStringLiteral("--redis-url"), QStringLiteral("redis://HOST:PORT[/DB]"), false,
         [](ServerOptions &o, const QString &value) {
             // As with the database URL, parsing is the check, its error text is passed on, and
             // the URL is stored as given.
             QString error;
             if (!parseRedisUrl(value, &error))
                 return error;
             o.redisUrl = value;
             return QString();
         }},
        secretFileOption("--redis-password-file", &ServerOptions::redisPasswordFile),
        {QStringLiteral("--node-id"), QStringLiteral("ID"), false,
         [](ServerOptions &o, const QString &value) {
             if (!isValidNodeId(value))
                 return QStringLiteral("--node-id wants 1 to 64 of A-Z a-z 0-9 . _ -");
             o.nodeId = value;
             return QString();
         }},
        numberOption("--node-ttl-ms", "MS", &ServerOptions::nodeTtlMs, 300, 600000),
        textOption("--database-url", "postgres://USER@HOST:PORT/DB", &ServerOptions::databaseUrl,
                   true),
        secretFileOption("--database-password-file", &ServerOptions::databasePasswordFile),
    };
    return table;
}

// The name has to match in full, dashes included. The result points into the static table, or is
// null for an unknown name, which callers must test.
const Option *findOption(const QString &name) {
    for (const Option &option : optionTable())
        if (option.name == name)
            return &option;
    return nullptr;
}

} // namespace

QString usageText() {
    // The options' usage, wrapped at 80 columns under the first one.
    const QString lead = QStringLiteral("usage: nookling-server ");
    const QString indent(lead.size(), u' ');
    QString text = lead;
    // Where the current line starts in text, so that text.size() - lineStart is the length of that
    // line so far.
    qsizetype lineStart = 0;
    bool first = true;
    // These two are handled outside the table and have to be listed by hand.
    QStringList items{QStringLiteral("[--config FILE]"), QStringLiteral("[--check-settings]")};
    for (const Option &option : optionTable())
        items.append(option.usage());
    for (const QString &item : items) {
        // The 1 stands for the space before the item. With 70 columns used, an item of 9 still
        // fits (70 + 1 + 9 = 80), while one of 10 moves to the next line.
        if (!first && text.size() - lineStart + 1 + item.size() > 80) {
            text += u'\n';
            lineStart = text.size();
            text += indent + item;
        } else {
            text += (first ? QString() : QStringLiteral(" ")) + item;
        }
        first = false;
    }
    return text + u'\n';
}

// Applies the arguments from left to right to a fresh set of defaults. The options are put into
// the result only at the very end, so their absence tells the caller that it holds help or an
// error instead.
ParsedOptions parseOptions(const QStringList &args, const QString &defaultDataDir) {
    ParsedOptions result;
    ServerOptions o;
    o.dataDir = defaultDataDir;
    auto fail = [&](const QString &message) {
        result.error = message;
        return result;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Ends parsing at once: mistakes after it go unreported, while one before it has already
        // failed.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.help = true;
            return result;
        }
        const Option *option = findOption(arg);
        if (option && option->metavar.isEmpty()) {
            option->apply(o, QString());
            continue;
        }
        // An option lacking its value and an unknown name in last place both get here, so the
        // message names both.
        if (i + 1 >= args.size())
            return fail(QStringLiteral("unknown option or missing value: %1").arg(arg));
        // The next argument is the value even if it starts with dashes. splitCommandLine() pairs
        // names and values in the same way, and the two must keep in step, or a value would be
        // taken for a switch.
        const QString value = args.at(++i);
        if (!option)
            return fail(QStringLiteral("unknown option: %1").arg(arg));
        if (const QString error = option->apply(o, value); !error.isEmpty())
            return fail(error);
    }
    // Waiting until the loop is over makes the order of the arguments irrelevant:
    // --allow-non-loopback may come after the --listen it permits.
    if (!o.address.isLoopback() && !o.allowNonLoopback)
        return fail(QStringLiteral("refusing to listen on %1: not a loopback address "
                                   "(pass --allow-non-loopback to do it anyway)")
                        .arg(o.address.toString()));
    if (const QString error = checkMailOptions(o); !error.isEmpty())
        return fail(error);
    if (o.redisUrl.isEmpty() && (!o.redisPasswordFile.isEmpty() || !o.nodeId.isEmpty()))
        return fail(QStringLiteral("--redis-password-file and --node-id want --redis-url"));
    if (const QString error = checkDatabaseOptions(o); !error.isEmpty())
        return fail(error);
    result.options = o;
    return result;
}

// Hands on the arguments alone; a caller that wants the error text has to use
// environmentSettings().
QStringList environmentArguments(const QProcessEnvironment &environment) {
    return environmentSettings(environment).args;
}

// Settings from a file and the environment: every option of the table by its
// long name, so an option added to the table is a setting with no more code.
namespace {

// A flag's value in a file or the environment.
std::optional<bool> parseFlag(const QString &value) {
    // Letter case does not matter. An empty text is neither true nor false, so "allow-non-loopback
    // =" in a settings file is refused.
    const QString v = value.toLower();
    if (v == u"true" || v == u"yes" || v == u"on" || v == u"1")
        return true;
    if (v == u"false" || v == u"no" || v == u"off" || v == u"0")
        return false;
    return std::nullopt;
}

// Checks one value as its option would and appends it to `args`; returns
// why it is refused.
QString takeSetting(const Option &option, const QString &value, QStringList *args) {
    if (option.metavar.isEmpty()) {
        const auto on = parseFlag(value);
        if (!on)
            return QStringLiteral("%1 wants true or false, got \"%2\"").arg(option.name, value);
        // False adds nothing, as arguments have no form that turns a flag off. It therefore cannot
        // undo the same flag given elsewhere in the list.
        if (*on)
            args->append(option.name);
        return QString();
    }
    // Trying the value on a throwaway object brings the error out while the caller still knows
    // which line or variable it came from. Rules between options are not checked here.
    ServerOptions scratch;
    if (const QString error = option.apply(scratch, value); !error.isEmpty())
        return error;
    *args << option.name << value;
    return QString();
}

// Options that are not settings: they choose what the process does.
bool isModeSwitch(const QString &name) {
    return name == u"--config" || name == u"--check-settings" || name == u"--help";
}

QString environmentName(const QString &option) {
    // Dropping the two dashes first keeps them from turning into underscores: --ping-interval-ms
    // becomes NOOKLING_PING_INTERVAL_MS.
    return QStringLiteral("NOOKLING_") + option.mid(2).toUpper().replace(u'-', u'_');
}

} // namespace

// Stops at the first bad line. The arguments gathered so far are then cleared, so the caller gets
// either the whole file or just an error that starts with the file name and line number.
SettingsArguments settingsFileArguments(const QString &text, const QString &fileName) {
    SettingsArguments result;
    QHash<QString, int> seenOn; // option → line, for one given twice
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return of files with CRLF line ends. A # starts a
        // comment only at the beginning of a line; further on it belongs to the value.
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto fail = [&](const QString &why) {
            result.args.clear();
            result.error = QStringLiteral("%1:%2: %3").arg(fileName).arg(i + 1).arg(why);
            return result;
        };
        // The first = splits the line, so a value may hold more of them, as in a URL with a query.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            return fail(QStringLiteral("expected key = value"));
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // Quotes keep spaces at either end.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        // Keys are the long names without dashes, so listen stands for --listen. A key that brings
        // its own dashes, or names a mode switch, is treated as unknown.
        const QString name = QStringLiteral("--") + key;
        const Option *option =
            key.startsWith(u'-') || isModeSwitch(name) ? nullptr : findOption(name);
        if (!option)
            return fail(QStringLiteral("unknown setting \"%1\"").arg(key));
        // A second value would silently replace the first one when the arguments are applied, so
        // it is refused, with the line of the first.
        if (!option->repeatable && seenOn.contains(key))
            return fail(QStringLiteral("%1 is already set on line %2").arg(key).arg(seenOn[key]));
        seenOn.insert(key, int(i + 1));
        if (const QString error = takeSetting(*option, value, &result.args); !error.isEmpty())
            return fail(error);
    }
    return result;
}

// Goes through the table rather than the variables, so a misspelt NOOKLING_ name goes unnoticed.
// Unlike the file reader it carries on after a refused value: the good ones are kept along with
// the first error.
SettingsArguments environmentSettings(const QProcessEnvironment &environment) {
    SettingsArguments result;
    for (const Option &option : optionTable()) {
        // An empty variable is an unset one, as shells and units write them.
        const QString variable = environmentName(option.name);
        const QString value = environment.value(variable);
        if (value.isEmpty())
            continue;
        // Repeatable options take a list separated by spaces.
        const QStringList values =
            option.repeatable ? value.split(u' ', Qt::SkipEmptyParts) : QStringList{value};
        // Each item of a list gets an argument pair of its own: two URLs in
        // NOOKLING_ALLOW_REDIRECT give --allow-redirect twice.
        for (const QString &v : values) {
            if (const QString error = takeSetting(option, v, &result.args); !error.isEmpty()) {
                if (result.error.isEmpty())
                    result.error = variable + QStringLiteral(": ") + error;
            }
        }
    }
    return result;
}

// Leaves all other arguments in their order and does not judge them; unknown names are reported
// later by parseOptions().
CommandLine splitCommandLine(const QStringList &args) {
    CommandLine result;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == u"--check-settings") {
            result.checkSettings = true;
        } else if (arg == u"--config") {
            // An empty file name counts as a missing one.
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty()) {
                result.error = QStringLiteral("--config wants a settings file");
                return result;
            }
            // A later --config replaces an earlier one.
            result.configFile = args.at(++i);
        } else {
            result.args.append(arg);
            // A value that looks like a switch is still a value.
            const Option *option = findOption(arg);
            // In "--mail-subject --config", the second word is the subject and must not be read as
            // a switch on the next round. An option in last place goes through without a value,
            // and parseOptions() reports it.
            if (option && !option->metavar.isEmpty() && i + 1 < args.size())
                result.args.append(args.at(++i));
        }
    }
    return result;
}

namespace {

// The options whose table entries cannot show their own value.
QString builtInValue(const QString &name, const ServerOptions &o) {
    // An empty answer means that the option is not one of these, or has no text, and sends
    // describeSettings() on to its other sources.
    if (name == u"--listen") {
        // IPv6 hosts get their brackets back, so that parseListen() can read the printed value:
        // ::1 with port 54330 gives [::1]:54330.
        const QString host = o.address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? u'[' + o.address.toString() + u']'
                                 : o.address.toString();
        return host + u':' + QString::number(o.port);
    }
    if (name == u"--data")
        return o.dataDir;
    if (name == u"--publishable-key")
        return o.publishableKey;
    if (name == u"--allow-non-loopback")
        return o.allowNonLoopback ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

// The values `arguments` give `option`, in order.
QStringList givenValues(const Option &option, const QStringList &arguments) {
    QStringList values;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) != option.name)
            continue;
        // A flag has no value to collect, so each mention counts as "true".
        if (option.metavar.isEmpty())
            values.append(QStringLiteral("true"));
        else if (i + 1 < arguments.size())
            values.append(arguments.at(++i));
    }
    return values;
}

// The last one counts, because parseOptions() lets a later value overwrite an earlier one.
QString lastValue(const Option &option, const QStringList &arguments) {
    const QStringList values = givenValues(option, arguments);
    return values.isEmpty() ? QString() : values.last();
}

} // namespace

// Writes "key = value" lines under the names a settings file uses. The options supply effective
// values, defaults included; the arguments fill in for rows without a show function, such as
// --redis-url and --node-id.
QString describeSettings(const ServerOptions &o, const QStringList &arguments) {
    QString text;
    for (const Option &option : optionTable()) {
        const QString key = option.name.mid(2);
        if (option.secretFile) {
            QString file = option.show ? option.show(o) : lastValue(option, arguments);
            // With no file given, this line names jwt-secret in the data folder. The other secrets
            // get no line when they are unset.
            if (file.isEmpty() && option.name == u"--jwt-secret-file")
                file = o.dataDir + QStringLiteral("/jwt-secret");
            // Chopping 5 characters removes "-file", so smtp-password-file is listed as
            // smtp-password.
            if (!file.isEmpty())
                text += QStringLiteral("%1 = (from %2)\n").arg(key.chopped(5), file);
            continue;
        }
        if (option.repeatable) {
            // The first entry of the redirect list is left out: of three entries, the last two are
            // shown. Trusted proxies are stored in parsed form, so their text is taken from the
            // arguments.
            const QStringList values = option.name == u"--allow-redirect"
                                           ? o.redirectAllowList.mid(1)
                                           : givenValues(option, arguments);
            for (const QString &value : values)
                text += QStringLiteral("%1 = %2\n").arg(key, value);
            continue;
        }
        QString value = builtInValue(option.name, o);
        if (value.isEmpty())
            value = option.show ? option.show(o) : lastValue(option, arguments);
        // Still empty after every source, as an unset --redis-url is: it prints "redis-url = (not
        // set)".
        if (value.isEmpty())
            value =
                option.metavar.isEmpty() ? QStringLiteral("false") : QStringLiteral("(not set)");
        text += QStringLiteral("%1 = %2\n").arg(key, value);
    }
    return text;
}

} // namespace devserver
