#pragma once

// The test side of tests/cluster/postgres.sh. A test run under
// `postgres.sh run` finds the instance in NOOKLING_TEST_DATABASE_URL; every
// data folder a test starts a server with gets a database of its own, empty
// the first time, the same one after (as the folder's SQLite file would be).

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>

namespace pgtest {

inline QString baseUrl() {
    return QProcessEnvironment::systemEnvironment().value(
        QStringLiteral("NOOKLING_TEST_DATABASE_URL"));
}

inline bool enabled() {
    return !baseUrl().isEmpty();
}

// `url` with another database name.
inline QString withDatabase(const QString &url, const QString &name) {
    QUrl u(url);
    u.setPath(u'/' + name);
    return u.toString();
}

// Runs `body` on a fresh connection to `url` (no password: the test
// instance trusts loopback); false when it cannot connect.
inline bool withConnection(const QString &url, const std::function<void(QSqlDatabase &)> &body) {
    const QString name = QUuid::createUuid().toString();
    bool opened = false;
    {
        const QUrl u(url);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(u.host());
        db.setPort(u.port(5432));
        db.setUserName(u.userName());
        db.setDatabaseName(u.path().mid(1));
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        opened = db.open();
        if (opened)
            body(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return opened;
}

// The database standing for `dataDir`, made when first asked for.
inline QString urlFor(const QString &dataDir) {
    const QByteArray hash =
        QCryptographicHash::hash(QDir(dataDir).absolutePath().toUtf8(), QCryptographicHash::Sha1);
    const QString name = QStringLiteral("t_") + QString::fromLatin1(hash.toHex().left(24));
    withConnection(baseUrl(), [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"));
        q.addBindValue(name);
        if (q.exec() && !q.next())
            QSqlQuery(db).exec(QStringLiteral("CREATE DATABASE %1").arg(name)); // hex: no quoting
    });
    return withDatabase(baseUrl(), name);
}

// Every row of the tables `listTables` names, as text (both engines).
inline QString dumpTables(QSqlDatabase &db, const QString &listTables) {
    QString out;
    QSqlQuery tables(db);
    tables.exec(listTables);
    QStringList names;
    while (tables.next())
        names.append(tables.value(0).toString());
    for (const QString &t : names) {
        out += QStringLiteral("== %1\n").arg(t);
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1, 2").arg(t));
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells.append(q.value(i).toString());
            out += cells.join(u'|') + u'\n';
        }
    }
    return out;
}

// Every row of every table, as text, for checking that a refused request
// changed nothing.
inline QString dump(const QString &url) {
    QString out;
    withConnection(url, [&](QSqlDatabase &db) {
        out = dumpTables(db, QStringLiteral("SELECT table_name FROM information_schema.tables "
                                            "WHERE table_schema = 'public' ORDER BY table_name"));
    });
    return out;
}

// Stops or starts the instance again (same folder, same port), waiting
// until it is down or accepting connections.
inline bool control(const QString &action) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), {env.value(QStringLiteral("NOOKLING_TEST_PG_SCRIPT")), action,
                                     env.value(QStringLiteral("NOOKLING_TEST_PG_DIR"))});
    return p.waitForFinished(40000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool stop() {
    return control(QStringLiteral("stop"));
}

inline bool start() {
    return control(QStringLiteral("start"));
}

} // namespace pgtest
