#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace devserver {

// Where the PostgreSQL database is: what a `postgres://` URL names. The
// password never comes from the URL (a command line is visible to `ps`); it is
// read from a file, or libpq finds it in its passfile (~/.pgpass, PGPASSFILE).
struct PostgresTarget {
    QString host; // name, address, or a socket folder (starts with '/')
    int port = 5432;
    QString database;
    QString user;     // empty: libpq's default (the system user)
    QString password; // empty: none, or libpq's passfile
    // libpq connection options from the URL's query ("sslmode=verify-full").
    QStringList options;
};

// Pure: parses `postgres://USER@HOST:PORT/DBNAME[?sslmode=...]` (or
// `postgresql://`). The host may be a percent-encoded socket folder
// (`%2Frun%2Fpostgresql`). Refuses a URL that carries a password, names no
// database, or has query options libpq would not take safely.
std::optional<PostgresTarget> parseDatabaseUrl(const QString &url, QString *error);

} // namespace devserver
