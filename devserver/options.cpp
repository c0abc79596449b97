#include "devserver/options.h"

#include "devserver/cluster/redisurl.h"
#include "devserver/database/databaseurl.h"

#include <functional>

namespace devserver {

namespace {

std::optional<int> parseNumber(const QString &text, int min, int max) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

// "HOST:PORT", with IPv6 hosts in brackets ("[::1]:54330").
bool parseListen(const QString &text, QHostAddress *address, quint16 *port) {
    const int colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host == QLatin1String("localhost"))
        host = QStringLiteral("127.0.0.1");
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

struct Option {
    QString name;
    QString metavar; // empty: a flag without a value
    bool repeatable = false;
    // Takes the value into the options; returns why it is refused, or an
    // empty text.
    std::function<QString(ServerOptions &, const QString &value)> apply;

    QString usage() const {
        return u'[' + name + (metavar.isEmpty() ? QString() : u' ' + metavar) + u']' +
               (repeatable ? QStringLiteral("...") : QString());
    }
};

// A whole number in [min, max] stored in `field`; `unit` ends the error text.
Option numberOption(const char *name, const char *metavar, int ServerOptions::*field, int min,
                    int max, const char *unit = "") {
    const QString option = QString::fromLatin1(name);
    return {option, QString::fromLatin1(metavar), false,
            [=](ServerOptions &o, const QString &value) {
                const auto v = parseNumber(value, min, max);
                if (!v)
                    return QStringLiteral("%1 wants %2..%3%4")
                        .arg(option)
                        .arg(min)
                        .arg(max)
                        .arg(QLatin1String(unit));
                o.*field = *v;
                return QString();
            }};
}

// A text option stored in `field`; refused when empty or, with `oneLine`,
// when it holds a line break or control character (it goes into a header).
Option textOption(const char *name, const char *metavar, QString ServerOptions::*field,
                  bool oneLine = false) {
    const QString option = QString::fromLatin1(name);
    return {option, QString::fromLatin1(metavar), false,
            [=](ServerOptions &o, const QString &value) {
                if (value.trimmed().isEmpty())
                    return QStringLiteral("%1 must not be empty").arg(option);
                if (oneLine)
                    for (const QChar c : value)
                        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                            return QStringLiteral("%1 must be one line").arg(option);
                o.*field = value;
                return QString();
            }};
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
    if (o.smtpUser.isEmpty() != o.smtpPasswordFile.isEmpty())
        return QStringLiteral("--smtp-user and --smtp-password-file go together");
    if (o.mailFrom.isEmpty())
        return QStringLiteral("--smtp-url wants --mail-from");
    return QString();
}

// The PostgreSQL options: a URL libpq can use, without a password in it.
QString checkDatabaseOptions(const ServerOptions &o) {
    if (o.databaseUrl.isEmpty())
        return o.databasePasswordFile.isEmpty()
                   ? QString()
                   : QStringLiteral("--database-password-file wants --database-url");
    QString error;
    if (!parseDatabaseUrl(o.databaseUrl, &error))
        return error;
    return QString();
}

// Every option, in the order the usage text lists them.
const QList<Option> &optionTable() {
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
             if (value.isEmpty() || !value.contains(u':'))
                 return QStringLiteral("--allow-redirect wants an absolute URL");
             o.redirectAllowList.append(value);
             return QString();
         }},
        {QStringLiteral("--allow-non-loopback"), QString(), false,
         [](ServerOptions &o, const QString &) {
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
        textOption("--smtp-password-file", "FILE", &ServerOptions::smtpPasswordFile),
        textOption("--smtp-ca-file", "FILE", &ServerOptions::smtpCaFile),
        textOption("--mail-from", "ADDRESS", &ServerOptions::mailFrom, true),
        textOption("--mail-subject", "TEXT", &ServerOptions::mailSubject, true),
        textOption("--jwt-secret-file", "FILE", &ServerOptions::jwtSecretFile),
        {QStringLiteral("--redis-url"), QStringLiteral("redis://HOST:PORT[/DB]"), false,
         [](ServerOptions &o, const QString &value) {
             QString error;
             if (!parseRedisUrl(value, &error))
                 return error;
             o.redisUrl = value;
             return QString();
         }},
        textOption("--redis-password-file", "FILE", &ServerOptions::redisPasswordFile),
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
        textOption("--database-password-file", "FILE", &ServerOptions::databasePasswordFile),
    };
    return table;
}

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
    qsizetype lineStart = 0;
    bool first = true;
    for (const Option &option : optionTable()) {
        const QString item = option.usage();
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
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.help = true;
            return result;
        }
        const Option *option = findOption(arg);
        if (option && option->metavar.isEmpty()) {
            option->apply(o, QString());
            continue;
        }
        if (i + 1 >= args.size())
            return fail(QStringLiteral("unknown option or missing value: %1").arg(arg));
        const QString value = args.at(++i);
        if (!option)
            return fail(QStringLiteral("unknown option: %1").arg(arg));
        if (const QString error = option->apply(o, value); !error.isEmpty())
            return fail(error);
    }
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

QStringList environmentArguments(const QProcessEnvironment &environment) {
    static const char *const names[][2] = {
        {"NOOKLING_SMTP_URL", "--smtp-url"},
        {"NOOKLING_SMTP_USER", "--smtp-user"},
        {"NOOKLING_SMTP_PASSWORD_FILE", "--smtp-password-file"},
        {"NOOKLING_SMTP_CA_FILE", "--smtp-ca-file"},
        {"NOOKLING_MAIL_FROM", "--mail-from"},
        {"NOOKLING_MAIL_SUBJECT", "--mail-subject"},
        {"NOOKLING_DATABASE_URL", "--database-url"},
        {"NOOKLING_DATABASE_PASSWORD_FILE", "--database-password-file"},
    };
    QStringList args;
    for (const auto &[variable, option] : names) {
        const QString value = environment.value(QString::fromLatin1(variable));
        if (!value.isEmpty())
            args << QString::fromLatin1(option) << value;
    }
    return args;
}

} // namespace devserver
