#pragma once

#include "devserver/database/databaseurl.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace devserver {

class StatementWatchdog;

// The one database connection of the server thread: SQLite in the data
// folder, or PostgreSQL when the server is given a database URL. Every
// statement is prepared with bound values; every write runs inside write().
// The schema is brought up to date by versioned migrations when it opens.
class Database {
public:
    enum class Engine { Sqlite, Postgres };

    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool open(const QString &filePath, QString *error);
    bool openPostgres(const PostgresTarget &target, QString *error);
    void close();

    Engine engine() const { return m_engine; }

    // Whether the last failure was a write refused for want of disk space
    // (false again once a write commits): a failed answer can say why.
    bool outOfSpace() const { return m_outOfSpace; }

    // Runs `body` in one transaction: committed when it returns true, rolled
    // back when it returns false or a statement failed. On PostgreSQL the
    // transaction is serializable, and one that lost a race with another
    // node (serialization failure, deadlock, a unique key taken meanwhile) is
    // rolled back and `body` run again, so it must not keep effects of an
    // earlier attempt.
    bool write(const std::function<bool()> &body);

    // Runs one prepared statement with positional ('?') values. On failure the
    // error is logged, `ok` is false and the current transaction will roll back.
    QSqlQuery run(const QString &sql, const QVariantList &values = {}, bool *ok = nullptr);
    // The first column of the first row, or nullopt.
    std::optional<QVariant> scalar(const QString &sql, const QVariantList &values = {});
    bool exec(const QString &sql, const QVariantList &values = {});

    // " FOR UPDATE" on PostgreSQL, to end a SELECT whose row the transaction
    // goes on to change; nothing on SQLite, where one connection writes.
    QString forUpdate() const;

    // False while the PostgreSQL connection is lost. Statements then fail at
    // once; a new connection is tried at most every kReconnectIntervalMs.
    bool available() const { return !m_down; }
    // Grows by one for every statement that failed because the database was
    // unavailable: a request handler that saw it grow answers 503.
    quint64 unavailableCount() const { return m_unavailableCount; }

    // The schema version the migrations reached.
    int schemaVersion() const { return m_schemaVersion; }

    QSqlDatabase &handle() { return m_db; }

    static constexpr int kReconnectIntervalMs = 500;
    // What any one statement may take on PostgreSQL, lock waits included.
    static constexpr int kStatementTimeoutMs = 5000;
    static constexpr int kMaxAttempts = 8;
    // A server that has not answered by then (a hung process: one that is
    // gone is noticed sooner) loses the connection; past the statement
    // timeout, which a working server applies itself.
    static constexpr int kUnansweredLimitMs = kStatementTimeoutMs + 2000;

private:
    bool openWith(const QStringList &pragmas, QString *error, int *code);
    bool migrate(QString *error);
    bool transaction(const std::function<bool()> &body, bool serializable);
    bool attempt(const std::function<bool()> &body, bool serializable);
    bool preparePostgresSession(QString *error);
    void noteFailure(const QSqlError &error, const QString &what);
    void markDown(const QString &reason);
    void reconnectIfDue();
    bool connectAgain();
    // Hands the new connection's socket to the watchdog.
    void watchConnection();
    // Before anything that talks to PostgreSQL.
    void watchUntilIdle();
    // True when `error` (outside a transaction) was a connection the server
    // had closed and a new one is up: the statement may simply run again.
    bool idleConnectionDied(const QSqlError &error);

    QString m_name;
    QString m_path; // SQLite's file
    bool m_outOfSpace = false;
    QSqlDatabase m_db;
    Engine m_engine = Engine::Sqlite;
    bool m_failed = false;
    bool m_rolledBack = false; // the failed transaction is over already
    // The SQLSTATE of the statement that failed the current attempt.
    QString m_failedState;
    int m_depth = 0;
    int m_schemaVersion = 0;
    bool m_down = false;
    quint64 m_unavailableCount = 0;
    QElapsedTimer m_lastConnectAttempt;
    std::unique_ptr<StatementWatchdog> m_watchdog; // PostgreSQL only
    QObject m_loopTurn;                            // context of the timer that disarms it
    bool m_disarmPending = false;
};

} // namespace devserver
