#include "devserver/database/database.h"

#include "core/logcategories.h"
#include "core/utf16.h"
#include "devserver/database/statementwatchdog.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlError>
#include <QTimer>
#include <QUuid>

#include <libpq-fe.h>

#include <chrono>
#include <thread>

namespace devserver {

namespace {

// Version 1: the tables as the first releases made them (IF NOT EXISTS, so a
// database from before there were migrations is taken over as it is).
const char *const kSqliteV1[] = {
    R"(CREATE TABLE IF NOT EXISTS users (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        email_confirmed_at TEXT,
        last_sign_in_at TEXT,
        link_sent_at INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS sessions (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        amr_method TEXT NOT NULL,
        created_at INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS refresh_tokens (
        token_hash TEXT PRIMARY KEY,
        session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        created_at INTEGER NOT NULL,
        revoked_at INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS link_tokens (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        link_type TEXT NOT NULL,
        code_challenge TEXT,
        code_challenge_method TEXT,
        expires_at INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS flow_codes (
        code_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        code_challenge TEXT NOT NULL,
        code_challenge_method TEXT NOT NULL,
        amr_method TEXT NOT NULL,
        expires_at INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS status (
        user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
        message TEXT NOT NULL,
        mood TEXT NOT NULL,
        motion TEXT NOT NULL DEFAULT 'idle',
        is_afk INTEGER NOT NULL DEFAULT 0,
        updated_at TEXT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS avatars (
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        slot_index INTEGER NOT NULL,
        body_id TEXT NOT NULL,
        hair_id TEXT NOT NULL,
        shirt_id TEXT NOT NULL,
        pants_id TEXT NOT NULL,
        shoes_id TEXT NOT NULL,
        weapon_id TEXT NOT NULL,
        hat_id TEXT,
        accessory_id TEXT,
        pet_id TEXT,
        expression TEXT NOT NULL,
        layer_visibility TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        PRIMARY KEY (user_id, slot_index)))",
    R"(CREATE TABLE IF NOT EXISTS groups (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        created_at TEXT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS memberships (
        seq INTEGER PRIMARY KEY AUTOINCREMENT,
        group_id TEXT NOT NULL REFERENCES groups(id) ON DELETE CASCADE,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        display_name TEXT NOT NULL,
        role TEXT NOT NULL,
        joined_at TEXT NOT NULL,
        UNIQUE (group_id, user_id)))",
    R"(CREATE INDEX IF NOT EXISTS memberships_user ON memberships(user_id))",
    R"(CREATE TABLE IF NOT EXISTS invites (
        code TEXT PRIMARY KEY,
        group_id TEXT NOT NULL UNIQUE REFERENCES groups(id) ON DELETE CASCADE,
        created_at TEXT NOT NULL))",
};

// Version 1 on PostgreSQL: the same tables. Times in milliseconds or seconds
// need 64 bits; timestamps are fixed-width text compared byte by byte
// (COLLATE "C"), so their text order is time order in every locale.
const char *const kPostgresV1[] = {
    R"(CREATE TABLE users (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE,
        created_at TEXT COLLATE "C" NOT NULL,
        updated_at TEXT COLLATE "C" NOT NULL,
        email_confirmed_at TEXT COLLATE "C",
        last_sign_in_at TEXT COLLATE "C",
        link_sent_at BIGINT))",
    R"(CREATE TABLE sessions (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        amr_method TEXT NOT NULL,
        created_at BIGINT NOT NULL))",
    R"(CREATE INDEX sessions_user ON sessions(user_id))",
    R"(CREATE TABLE refresh_tokens (
        token_hash TEXT PRIMARY KEY,
        session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        created_at BIGINT NOT NULL,
        revoked_at BIGINT))",
    R"(CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id))",
    R"(CREATE TABLE link_tokens (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        link_type TEXT NOT NULL,
        code_challenge TEXT,
        code_challenge_method TEXT,
        expires_at BIGINT NOT NULL))",
    R"(CREATE INDEX link_tokens_user ON link_tokens(user_id))",
    R"(CREATE TABLE flow_codes (
        code_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        code_challenge TEXT NOT NULL,
        code_challenge_method TEXT NOT NULL,
        amr_method TEXT NOT NULL,
        expires_at BIGINT NOT NULL))",
    R"(CREATE INDEX flow_codes_user ON flow_codes(user_id))",
    R"(CREATE TABLE status (
        user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
        message TEXT NOT NULL,
        mood TEXT NOT NULL,
        motion TEXT NOT NULL DEFAULT 'idle',
        is_afk BOOLEAN NOT NULL DEFAULT FALSE,
        updated_at TEXT COLLATE "C" NOT NULL))",
    R"(CREATE TABLE avatars (
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        slot_index INTEGER NOT NULL,
        body_id TEXT NOT NULL,
        hair_id TEXT NOT NULL,
        shirt_id TEXT NOT NULL,
        pants_id TEXT NOT NULL,
        shoes_id TEXT NOT NULL,
        weapon_id TEXT NOT NULL,
        hat_id TEXT,
        accessory_id TEXT,
        pet_id TEXT,
        expression TEXT NOT NULL,
        layer_visibility TEXT NOT NULL,
        updated_at TEXT COLLATE "C" NOT NULL,
        PRIMARY KEY (user_id, slot_index)))",
    R"(CREATE TABLE groups (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        created_at TEXT COLLATE "C" NOT NULL))",
    R"(CREATE TABLE memberships (
        seq BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
        group_id TEXT NOT NULL REFERENCES groups(id) ON DELETE CASCADE,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        display_name TEXT NOT NULL,
        role TEXT NOT NULL,
        joined_at TEXT COLLATE "C" NOT NULL,
        UNIQUE (group_id, user_id)))",
    R"(CREATE INDEX memberships_user ON memberships(user_id))",
    R"(CREATE TABLE invites (
        code TEXT PRIMARY KEY,
        group_id TEXT NOT NULL UNIQUE REFERENCES groups(id) ON DELETE CASCADE,
        created_at TEXT COLLATE "C" NOT NULL))",
};

// One step of the schema, the same version on both engines. A step is never
// changed once released; a change of the schema is a new step at the end.
struct Migration {
    int version;
    QList<const char *> sqlite;
    QList<const char *> postgres;
};

const QList<Migration> &migrations() {
    static const QList<Migration> list{
        {1,
         {std::begin(kSqliteV1), std::end(kSqliteV1)},
         {std::begin(kPostgresV1), std::end(kPostgresV1)}},
    };
    return list;
}

// Every node takes this lock (for its migration transaction) before it looks
// at the schema, so two nodes starting at once do not both migrate.
constexpr qint64 kMigrationLock = 0x6e6f6f6b6c696e67; // "nookling"

} // namespace

Database::Database()
    : m_name(QStringLiteral("devserver-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

Database::~Database() {
    close();
}

namespace {

// Qt hands text to SQLite as UTF-16, and SQLite takes a leading U+FEFF or
// U+FFFE as a byte-order mark: it drops it, and for U+FFFE reads the rest
// byte-swapped; an unpaired surrogate takes the next letter with it. Text is
// made storable (request fields already are), and a mark of our own in front
// of a leading U+FEFF or U+FFFE that is still there is the one SQLite drops.
// PostgreSQL takes UTF-8 as it is, but no U+0000 in text.
QVariant bindable(const QVariant &value, Database::Engine engine) {
    if (value.typeId() != QMetaType::QString)
        return value;
    QString text = nookling::storableText(value.toString());
    if (engine == Database::Engine::Postgres)
        return text.replace(QChar(0), QChar::ReplacementCharacter);
    if (text.isEmpty() || (text.at(0) != QChar(0xFEFF) && text.at(0) != QChar(0xFFFE)))
        return text;
    return QString(QChar(0xFEFF)) + text;
}

// Failures that say the server is gone or refuses work for now (libpq's own
// errors carry no SQLSTATE): the connection is given up and made again.
bool connectionLost(const QString &state) {
    return state.isEmpty() || state.startsWith(QLatin1String("08")) ||
           state.startsWith(QLatin1String("57P"));
}

// The database is there but cannot do the work now: a statement ran out of
// time, or the server is out of connections or resources.
bool busy(const QString &state) {
    return state == QLatin1String("57014") || state.startsWith(QLatin1String("53"));
}

// Lost a race with another connection: the whole transaction is worth another go.
bool retryable(const QString &state) {
    return state == QLatin1String("40001") || state == QLatin1String("40P01") ||
           state == QLatin1String("23505");
}

// A statement run as it is, not prepared (PostgreSQL prepares no DDL or SET).
bool execDirect(QSqlDatabase &db, const QString &sql, QSqlError *error) {
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    *error = q.lastError();
    return false;
}

} // namespace

namespace {

// SQLite's primary result codes (the low byte of an extended one).
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteFull = 13;

int primaryCode(const QSqlError &error) {
    return error.nativeErrorCode().toInt() & 0xff;
}

} // namespace

bool Database::openWith(const QStringList &pragmas, QString *error, int *code) {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(m_path);
    if (!m_db.open()) {
        *error = m_db.lastError().text();
        *code = primaryCode(m_db.lastError());
        return false;
    }
    for (const QString &pragma : pragmas) {
        QSqlError e;
        if (!execDirect(m_db, pragma, &e)) {
            *error = e.text();
            *code = primaryCode(e);
            return false;
        }
    }
    return migrate(error);
}

bool Database::open(const QString &filePath, QString *error) {
    m_engine = Engine::Sqlite;
    m_path = filePath;
    const QStringList pragmas{
        QStringLiteral("PRAGMA foreign_keys = ON"), QStringLiteral("PRAGMA journal_mode = WAL"),
        QStringLiteral("PRAGMA synchronous = FULL"), QStringLiteral("PRAGMA busy_timeout = 5000")};
    int code = 0;
    if (openWith(pragmas, error, &code))
        return true;
    if (code != kSqliteIoErr && code != kSqliteFull)
        return false;
    // On a full disk the WAL's shared index (the -shm file) cannot be made,
    // and without it nothing can be read. Held exclusively the index lives in
    // memory: the server starts, serves reads, and writes once space returns;
    // other processes cannot open the database until it restarts.
    close();
    if (!openWith(QStringList{QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")} + pragmas, error,
                  &code))
        return false;
    qCWarning(nookling::log::lcDatabase).noquote()
        << QStringLiteral("[Database] no space for the shared index of %1: holding the database "
                          "exclusively until the server restarts")
               .arg(filePath);
    return true;
}

bool Database::openPostgres(const PostgresTarget &target, QString *error) {
    m_engine = Engine::Postgres;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed "
                                "(Debian: libqt6sql6-psql)");
        return false;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
    m_db.setHostName(target.host);
    m_db.setPort(target.port);
    m_db.setDatabaseName(target.database);
    m_db.setUserName(target.user);
    m_db.setPassword(target.password);
    // A lost server is noticed within seconds, not at the system's TCP
    // timeouts; the URL's own options come last and win.
    QStringList options{
        QStringLiteral("connect_timeout=3"),     QStringLiteral("application_name=nookling-server"),
        QStringLiteral("keepalives=1"),          QStringLiteral("keepalives_idle=5"),
        QStringLiteral("keepalives_interval=2"), QStringLiteral("keepalives_count=3"),
        QStringLiteral("tcp_user_timeout=10000")};
    options += target.options;
    m_db.setConnectOptions(options.join(u';'));
    m_lastConnectAttempt.start();
    m_watchdog = std::make_unique<StatementWatchdog>(kUnansweredLimitMs);
    if (!m_db.open()) {
        *error = m_db.lastError().text().trimmed();
        return false;
    }
    watchConnection();
    watchUntilIdle();
    return preparePostgresSession(error) && migrate(error);
}

void Database::watchUntilIdle() {
    if (!m_watchdog)
        return;
    m_watchdog->arm();
    // Armed until the event loop is back: statements, and the frees of their
    // plans when the queries holding them go, all wait on the server.
    if (m_disarmPending)
        return;
    m_disarmPending = true;
    QTimer::singleShot(0, &m_loopTurn, [this] {
        m_disarmPending = false;
        if (m_watchdog)
            m_watchdog->disarm();
    });
}

void Database::watchConnection() {
    int fd = -1;
    const QVariant handle = m_db.driver()->handle();
    // Qt 6 names the type after the struct behind libpq's typedef.
    if (handle.isValid() &&
        (qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0))
        if (PGconn *conn = *static_cast<PGconn *const *>(handle.constData()))
            fd = PQsocket(conn);
    m_watchdog->watch(fd);
}

bool Database::preparePostgresSession(QString *error) {
    for (const QString &sql :
         {QStringLiteral("SET client_min_messages = warning"),
          QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs),
          QStringLiteral("SET idle_in_transaction_session_timeout = %1")
              .arg(kStatementTimeoutMs)}) {
        QSqlError e;
        if (!execDirect(m_db, sql, &e)) {
            *error = e.text().trimmed();
            return false;
        }
    }
    return true;
}

void Database::close() {
    m_watchdog.reset();
    if (!m_db.isValid())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QString Database::forUpdate() const {
    return m_engine == Engine::Postgres ? QStringLiteral(" FOR UPDATE") : QString();
}

bool Database::migrate(QString *error) {
    const bool postgres = m_engine == Engine::Postgres;
    int known = 0;
    for (const Migration &m : migrations())
        known = qMax(known, m.version);
    QString problem;
    // Read committed: after the lock, each statement sees what a node that
    // migrated first committed.
    const bool ok = transaction(
        [&] {
            QSqlError e;
            if (postgres &&
                !exec(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kMigrationLock}))
                return false;
            if (!execDirect(m_db,
                            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations ("
                                           "version INTEGER PRIMARY KEY, applied_at TEXT NOT "
                                           "NULL)"),
                            &e)) {
                problem = e.text();
                return false;
            }
            const auto current =
                scalar(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
            if (!current)
                return false;
            m_schemaVersion = current->toInt();
            if (m_schemaVersion > known) {
                problem = QStringLiteral("the database's schema is version %1, newer than this "
                                         "server knows (%2)")
                              .arg(m_schemaVersion)
                              .arg(known);
                return false;
            }
            for (const Migration &m : migrations()) {
                if (m.version <= m_schemaVersion)
                    continue;
                for (const char *sql : postgres ? m.postgres : m.sqlite) {
                    if (!execDirect(m_db, QString::fromLatin1(sql), &e)) {
                        problem = QStringLiteral("migration %1: %2").arg(m.version).arg(e.text());
                        return false;
                    }
                }
                if (!exec(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) "
                                         "VALUES (?, ?)"),
                          {m.version, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}))
                    return false;
                m_schemaVersion = m.version;
            }
            return true;
        },
        false);
    if (!ok)
        *error = problem.isEmpty() ? QStringLiteral("could not create the schema") : problem;
    return ok;
}

bool Database::write(const std::function<bool()> &body) {
    return transaction(body, true);
}

bool Database::transaction(const std::function<bool()> &body, bool serializable) {
    if (m_depth > 0) // nested: part of the outer transaction
        return body() && !m_failed;
    if (m_engine == Engine::Sqlite)
        return attempt(body, false);
    for (int i = 1;; ++i) {
        if (attempt(body, serializable))
            return true;
        if (!retryable(m_failedState))
            return false;
        if (i >= kMaxAttempts) {
            qCWarning(nookling::log::lcDatabase).noquote()
                << QStringLiteral("[Database] gave up after %1 attempts (%2)")
                       .arg(i)
                       .arg(m_failedState);
            return false;
        }
        // Let the other transaction finish; a little randomness keeps two
        // nodes from meeting again on the next attempt.
        std::this_thread::sleep_for(
            std::chrono::microseconds(QRandomGenerator::global()->bounded(500, 2000 << i)));
    }
}

bool Database::attempt(const std::function<bool()> &body, bool serializable) {
    m_failedState.clear();
    reconnectIfDue();
    if (m_down) {
        ++m_unavailableCount;
        return false;
    }
    m_failed = false;
    m_rolledBack = false;
    QSqlError e;
    // SQLite: the write lock is taken (or waited for) at the start, so a
    // transaction that reads first never finds, at its first write, that
    // another node sharing the file wrote meanwhile (it would be refused at
    // once instead of waiting).
    auto begin = [&] {
        watchUntilIdle();
        if (serializable)
            return execDirect(m_db, QStringLiteral("BEGIN ISOLATION LEVEL SERIALIZABLE"), &e);
        if (m_engine == Engine::Sqlite)
            return execDirect(m_db, QStringLiteral("BEGIN IMMEDIATE"), &e);
        if (m_db.transaction())
            return true;
        e = m_db.lastError();
        return false;
    };
    bool begun = begin();
    if (!begun && idleConnectionDied(e))
        begun = begin();
    if (!begun) {
        noteFailure(e, QStringLiteral("begin"));
        return false;
    }
    ++m_depth;
    const bool ok = !m_failed && body() && !m_failed;
    --m_depth;
    if (ok) {
        watchUntilIdle();
        if (m_db.commit()) {
            m_outOfSpace = false;
            return true;
        }
        // PostgreSQL has ended the transaction either way.
        noteFailure(m_db.lastError(), QStringLiteral("commit"));
        return false;
    }
    if (!m_rolledBack && !m_down) {
        watchUntilIdle();
        m_db.rollback();
    }
    return false;
}

void Database::noteFailure(const QSqlError &error, const QString &what) {
    m_failed = true;
    const QString state = error.nativeErrorCode();
    // A failed SQLite commit comes without the engine's code, only with its text.
    m_outOfSpace = m_engine == Engine::Sqlite &&
                   (primaryCode(error) == kSqliteFull ||
                    error.databaseText().contains(QLatin1String("database or disk is full")));
    if (m_engine == Engine::Postgres) {
        if (m_failedState.isEmpty())
            m_failedState = state;
        if (connectionLost(state)) {
            ++m_unavailableCount;
            markDown(error.text().trimmed());
            return;
        }
        if (busy(state))
            ++m_unavailableCount;
        // The transaction is lost: end it now, so that the statements the
        // body still holds can free their server-side plans as they go.
        if (m_depth > 0 && !m_rolledBack) {
            watchUntilIdle();
            m_db.rollback();
            m_rolledBack = true;
        }
        if (busy(state)) {
            qCWarning(nookling::log::lcDatabase).noquote()
                << QStringLiteral("[Database] %1 gave up: %2").arg(what, error.text().trimmed());
            return;
        }
        if (retryable(state)) {
            qCDebug(nookling::log::lcDatabase).noquote()
                << QStringLiteral("[Database] %1 lost a race (%2); trying again").arg(what, state);
            return;
        }
    }
    qCCritical(nookling::log::lcDatabase).noquote()
        << QStringLiteral("[Database] %1 failed: %2").arg(what, error.text());
}

void Database::markDown(const QString &reason) {
    if (m_down)
        return;
    m_down = true;
    // Once per outage, not once per request.
    qCCritical(nookling::log::lcDatabase).noquote()
        << QStringLiteral("[Database] lost the connection to PostgreSQL (%1); requests that need "
                          "the database are answered 503 until it is back")
               .arg(reason);
}

void Database::reconnectIfDue() {
    if (!m_down || m_depth > 0)
        return;
    if (m_lastConnectAttempt.isValid() && m_lastConnectAttempt.elapsed() < kReconnectIntervalMs)
        return;
    if (!connectAgain())
        return;
    m_down = false;
    qCInfo(nookling::log::lcDatabase).noquote()
        << QStringLiteral("[Database] connected to PostgreSQL again");
}

bool Database::connectAgain() {
    m_lastConnectAttempt.start();
    m_watchdog->watch(-1);
    m_db.close();
    QString error;
    if (m_db.open()) {
        watchConnection();
        watchUntilIdle();
        if (preparePostgresSession(&error))
            return true;
    }
    m_watchdog->watch(-1);
    m_db.close();
    return false;
}

bool Database::idleConnectionDied(const QSqlError &error) {
    // Not when the server hung: asking again would wait as long once more.
    if (m_engine != Engine::Postgres || m_depth > 0 || m_down ||
        !connectionLost(error.nativeErrorCode()) || m_watchdog->fired())
        return false;
    // The server ended the connection while we did not use it (it was
    // restarted, or dropped idle sessions): a new one, and nothing is lost.
    if (!connectAgain())
        return false;
    qCWarning(nookling::log::lcDatabase).noquote()
        << QStringLiteral("[Database] PostgreSQL had closed the connection (%1); made a new one")
               .arg(error.text().trimmed());
    return true;
}

QSqlQuery Database::run(const QString &sql, const QVariantList &values, bool *ok) {
    if (ok)
        *ok = false;
    reconnectIfDue();
    if (m_down) {
        m_failed = true;
        ++m_unavailableCount;
        return QSqlQuery();
    }
    // PostgreSQL refuses every statement of a failed transaction (and this
    // one was rolled back already).
    if (m_engine == Engine::Postgres && m_depth > 0 && m_failed)
        return QSqlQuery();
    auto execute = [&](QSqlQuery &q) {
        watchUntilIdle();
        if (!q.prepare(sql))
            return false;
        for (const QVariant &v : values)
            q.addBindValue(bindable(v, m_engine));
        return q.exec();
    };
    QSqlQuery q(m_db);
    bool good = execute(q);
    // A read outside a transaction may run again on a new connection.
    if (!good && idleConnectionDied(q.lastError())) {
        q = QSqlQuery(m_db);
        good = execute(q);
    }
    if (!good)
        noteFailure(q.lastError(), QStringLiteral("statement"));
    if (ok)
        *ok = good;
    return q;
}

std::optional<QVariant> Database::scalar(const QString &sql, const QVariantList &values) {
    QSqlQuery q = run(sql, values);
    if (q.isActive() && q.next())
        return q.value(0);
    return std::nullopt;
}

bool Database::exec(const QString &sql, const QVariantList &values) {
    bool ok = false;
    run(sql, values, &ok);
    return ok;
}

} // namespace devserver
