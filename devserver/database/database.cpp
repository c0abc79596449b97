#include "devserver/database/database.h"

#include "core/logcategories.h"
#include "core/utf16.h"

#include <QSqlError>
#include <QUuid>

namespace devserver {

namespace {

const char *const kSchema[] = {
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
QVariant bindable(const QVariant &value) {
    if (value.typeId() != QMetaType::QString)
        return value;
    const QString text = nookling::storableText(value.toString());
    if (text.isEmpty() || (text.at(0) != QChar(0xFEFF) && text.at(0) != QChar(0xFFFE)))
        return text;
    return QString(QChar(0xFEFF)) + text;
}

} // namespace

bool Database::open(const QString &filePath, QString *error) {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(filePath);
    if (!m_db.open()) {
        *error = m_db.lastError().text();
        return false;
    }
    for (const char *pragma : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL",
                               "PRAGMA synchronous = FULL", "PRAGMA busy_timeout = 5000"}) {
        QSqlQuery q(m_db);
        if (!q.exec(QString::fromLatin1(pragma))) {
            *error = q.lastError().text();
            return false;
        }
    }
    return migrate(error);
}

void Database::close() {
    if (!m_db.isValid())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

bool Database::migrate(QString *error) {
    const bool ok = write([&] {
        for (const char *sql : kSchema) {
            if (!exec(QString::fromLatin1(sql)))
                return false;
        }
        return true;
    });
    if (!ok)
        *error = QStringLiteral("could not create the schema");
    return ok;
}

bool Database::write(const std::function<bool()> &body) {
    if (m_depth > 0) // nested: part of the outer transaction
        return body() && !m_failed;
    // Immediate: the write lock is taken (or waited for) at the start, so a
    // transaction that reads first never finds, at its first write, that
    // another process sharing the file wrote meanwhile (SQLite would refuse
    // it at once instead of waiting).
    QSqlQuery begin(m_db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        qCCritical(nookling::log::lcDatabase).noquote()
            << QStringLiteral("[Database] begin failed: ") + begin.lastError().text();
        return false;
    }
    m_failed = false;
    ++m_depth;
    const bool ok = body() && !m_failed;
    --m_depth;
    if (ok && m_db.commit())
        return true;
    m_db.rollback();
    return false;
}

QSqlQuery Database::run(const QString &sql, const QVariantList &values, bool *ok) {
    QSqlQuery q(m_db);
    bool good = q.prepare(sql);
    if (good) {
        for (const QVariant &v : values)
            q.addBindValue(bindable(v));
        good = q.exec();
    }
    if (!good) {
        m_failed = true;
        qCCritical(nookling::log::lcDatabase).noquote()
            << QStringLiteral("[Database] statement failed: ") + q.lastError().text();
    }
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
