#include "devserver/database/databaseurl.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace devserver {

namespace {

// The libpq options a URL may set. Each value goes into libpq's
// "key=value key=value" text, so it is held to characters that need no quoting.
const QStringList kAllowedOptions{
    QStringLiteral("sslmode"),
    QStringLiteral("sslrootcert"),
    QStringLiteral("sslcert"),
    QStringLiteral("sslkey"),
    QStringLiteral("sslcrl"),
    QStringLiteral("connect_timeout"),
    QStringLiteral("passfile"),
    QStringLiteral("application_name"),
    QStringLiteral("target_session_attrs"),
};

bool plainValue(const QString &value) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_./:@+-]{1,512}$"));
    return re.match(value).hasMatch();
}

} // namespace

std::optional<PostgresTarget> parseDatabaseUrl(const QString &text, QString *error) {
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("--database-url: %1").arg(why);
        return std::nullopt;
    };
    if (!text.startsWith(QLatin1String("postgres://")) &&
        !text.startsWith(QLatin1String("postgresql://")))
        return fail(QStringLiteral("wants postgres://USER@HOST:PORT/DBNAME"));
    // "USER@HOST:PORT" between "//" and the path, read by hand too: QUrl would
    // take "user:@host" (an empty password) for no password at all.
    const QString authority = text.section(u'/', 2, 2);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0 && authority.left(at).contains(u':'))
        return fail(QStringLiteral("must not carry a password (anyone can read a command line "
                                   "with ps); put it in a file named by --database-password-file "
                                   "or in libpq's ~/.pgpass"));
    // A socket folder arrives percent-encoded ("%2Frun%2Fpostgresql"), which
    // QUrl does not take for a host: it reads the rest with a stand-in.
    const QString rawHost = authority.mid(at + 1).section(u':', 0, 0);
    const bool socketFolder = rawHost.startsWith(QLatin1String("%2F"), Qt::CaseInsensitive);
    QString parsable = text;
    if (socketFolder)
        parsable.replace(text.indexOf(QLatin1String("://")) + 3 + at + 1, rawHost.size(),
                         QStringLiteral("localhost"));
    const QUrl url(parsable, QUrl::StrictMode);
    if (!url.isValid())
        return fail(QStringLiteral("not a valid URL: %1").arg(url.errorString()));
    PostgresTarget t;
    t.user = url.userName(QUrl::FullyDecoded);
    t.host =
        socketFolder ? QUrl::fromPercentEncoding(rawHost.toUtf8()) : url.host(QUrl::FullyDecoded);
    if (t.host.isEmpty())
        return fail(QStringLiteral("names no host"));
    t.port = url.port(5432);
    if (t.port <= 0 || t.port > 65535)
        return fail(QStringLiteral("the port must be 1..65535"));
    t.database = url.path(QUrl::FullyDecoded).mid(1);
    if (t.database.isEmpty() || t.database.contains(u'/'))
        return fail(QStringLiteral("names no database (…/DBNAME)"));
    if (url.hasFragment())
        return fail(QStringLiteral("must not have a fragment"));
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("password"))
            return fail(QStringLiteral("must not carry a password; use --database-password-file"));
        if (!kAllowedOptions.contains(key))
            return fail(QStringLiteral("unknown option \"%1\" (allowed: %2)")
                            .arg(key, kAllowedOptions.join(QStringLiteral(", "))));
        if (!plainValue(value))
            return fail(QStringLiteral("the value of %1 holds characters it may not").arg(key));
        t.options.append(key + u'=' + value);
    }
    return t;
}

} // namespace devserver
