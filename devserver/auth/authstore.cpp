/*
 * Keeps accounts, sign-in links, flow codes, sessions and refresh tokens in the database. The
 * grant from consumeLink can feed issueCode, whose code consumeCode trades for the user id that
 * createSession takes; refresh then rotates that session's token. Changes run in a callback passed
 * to m_db.write, which returns false to report that a step failed. The m_liveSessions cache lets
 * liveness and sessionExists skip the database, so code that removes a session must also drop its
 * entry through forgetLive, or liveness would go on answering Live from memory.
 */
#include "devserver/auth/authstore.h"

#include "devserver/auth/jwt.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QUuid>

namespace devserver {

namespace {

// Serves for user and session ids and also as the plain text of a flow code, so it has to stay
// unguessable, not merely unique.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Unsalted on purpose of lookup: the same token must give the same hash each time, because rows
// are found with token_hash = ?.
QString hashOf(const QString &token) {
    return QString::fromLatin1(hexSha256(token.toUtf8()));
}

// UserRecord holds an unset time as an empty string, while the JSON reply shows it as null.
QJsonValue textOrNull(const QString &s) {
    return s.isEmpty() ? QJsonValue() : QJsonValue(s);
}

// Reads by position, so the indexes must follow the column order in kUserColumns. A NULL text
// column becomes an empty string, which is how an unconfirmed address shows up in
// emailConfirmedAt.
UserRecord userFromQuery(const QSqlQuery &q) {
    UserRecord u;
    u.id = q.value(0).toString();
    u.email = q.value(1).toString();
    u.createdAt = q.value(2).toString();
    u.updatedAt = q.value(3).toString();
    u.emailConfirmedAt = q.value(4).toString();
    u.lastSignInAt = q.value(5).toString();
    // Keeps "no link sent yet" apart from a stored 0, which toLongLong would also return for NULL.
    if (!q.value(6).isNull())
        u.linkSentAt = q.value(6).toLongLong();
    return u;
}

// The trailing space matters: callers append their WHERE clause directly. A new column belongs at
// the end, with a matching index in userFromQuery.
const char *const kUserColumns =
    "SELECT id, email, created_at, updated_at, email_confirmed_at, last_sign_in_at, "
    "link_sent_at FROM users ";

} // namespace

QJsonObject UserRecord::toJson() const {
    return QJsonObject{
        {"id", id},
        {"aud", "authenticated"},
        {"role", "authenticated"},
        {"email", email},
        {"phone", ""},
        {"email_confirmed_at", textOrNull(emailConfirmedAt)},
        {"confirmed_at", textOrNull(emailConfirmedAt)},
        {"last_sign_in_at", textOrNull(lastSignInAt)},
        {"app_metadata", QJsonObject{{"provider", "email"}, {"providers", QJsonArray{"email"}}}},
        {"user_metadata", QJsonObject{}},
        {"identities", QJsonArray{}},
        {"created_at", createdAt},
        {"updated_at", updatedAt},
        {"is_anonymous", false},
    };
}

AuthStore::AuthStore(Database &db, const Clock &clock, QByteArray secret, int refreshReuseSeconds)
    : m_db(db), m_clock(clock), m_secret(std::move(secret)),
      m_refreshReuseSeconds(refreshReuseSeconds) {}

// Draws each byte from the system generator and encodes without padding, so 32 bytes give 43
// characters and 24 bytes give 32.
QString AuthStore::randomToken(int bytes) const {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(base64Url(raw));
}

// A rotated refresh token's successor is derived from it with the server
// secret, so presenting the old token again within the reuse window can be
// answered with the same successor although only hashes are stored.
QString AuthStore::successorOf(const QString &token) const {
    // The prefix separates this MAC from other uses of the same secret. Cutting it to 24 bytes
    // gives 32 characters, the same length as the first token from createSession. If the secret
    // changes, successors of tokens rotated earlier can no longer be derived, and presenting such
    // a token again ends its session.
    const QByteArray mac = QMessageAuthenticationCode::hash("refresh-successor:" + token.toUtf8(),
                                                            m_secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(base64Url(mac.left(24)));
}

std::optional<UserRecord> AuthStore::userById(const QString &id) {
    QSqlQuery q = m_db.run(QLatin1String(kUserColumns) + QLatin1String("WHERE id = ?"), {id});
    if (q.isActive() && q.next())
        return userFromQuery(q);
    return std::nullopt;
}

std::optional<UserRecord> AuthStore::userByEmail(const QString &email) {
    QSqlQuery q = m_db.run(QLatin1String(kUserColumns) + QLatin1String("WHERE email = ?"), {email});
    if (q.isActive() && q.next())
        return userFromQuery(q);
    return std::nullopt;
}

// Answers yes or no for the session id alone. A row found here is not added to m_liveSessions,
// because the query does not read the owner that the cache needs.
bool AuthStore::sessionExists(const QString &sessionId) {
    if (m_liveSessions.contains(sessionId))
        return true;
    return m_db.scalar(QStringLiteral("SELECT 1 FROM sessions WHERE id = ?"), {sessionId})
        .has_value();
}

AuthStore::Liveness AuthStore::liveness(const QString &userId, const QString &sessionId) {
    const auto known = m_liveSessions.constFind(sessionId);
    // The cached owner must match too; a session id paired with another user falls through to the
    // database checks.
    if (known != m_liveSessions.constEnd() && *known == userId)
        return Liveness::Live;
    // A database that cannot answer says nothing about the session.
    const quint64 unavailable = m_db.unavailableCount();
    // The counter is compared with the value taken before the first query. If it moved, the empty
    // result may only mean that the database could not answer, so the caller gets Unavailable
    // instead of a false NoUser.
    if (!userById(userId))
        return m_db.unavailableCount() == unavailable ? Liveness::NoUser : Liveness::Unavailable;
    const auto owner =
        m_db.scalar(QStringLiteral("SELECT user_id FROM sessions WHERE id = ?"), {sessionId});
    if (m_db.unavailableCount() != unavailable)
        return Liveness::Unavailable;
    // A session that belongs to a different user counts as no session for this one.
    if (!owner || owner->toString() != userId)
        return Liveness::NoSession;
    // Bounded by the sessions that exist; the cap only guards against a
    // store that somehow never forgets.
    if (m_liveSessions.size() >= 200000)
        m_liveSessions.clear();
    // Only a pair confirmed by both queries gets here, so negative answers are not cached and are
    // looked up again next time.
    m_liveSessions.insert(sessionId, userId);
    return Liveness::Live;
}

// Works in two modes. With a session id it drops that one entry and ignores the user, which is why
// deleteSession can pass an empty user id. Without one it drops the user's entries except
// exceptSessionId; when that is empty, all of them go.
void AuthStore::forgetLive(const QString &userId, const QString &sessionId,
                           const QString &exceptSessionId) {
    if (!sessionId.isEmpty()) {
        m_liveSessions.remove(sessionId);
        return;
    }
    m_liveSessions.removeIf([&](const QHash<QString, QString>::iterator &it) {
        return it.value() == userId && it.key() != exceptSessionId;
    });
}

// Returns an empty token also when the address has no account and createUser is false. In that
// case linkType is left untouched, so check the token before reading it.
QString AuthStore::issueLink(const QString &email, bool createUser, const QString &codeChallenge,
                             const QString &method, qint64 expiresAt, QString *linkType) {
    QString token;
    const bool ok = m_db.write([&] {
        auto user = userByEmail(email);
        const qint64 now = m_clock.nowMicros();
        if (!user) {
            if (!createUser)
                return false;
            const QString stamp = formatTimestamp(now);
            const QString id = newId();
            if (!m_db.exec(QStringLiteral("INSERT INTO users (id, email, created_at, updated_at) "
                                          "VALUES (?, ?, ?, ?)"),
                           {id, email, stamp, stamp}))
                return false;
            // Reads the new row back so the steps below work on a full record for old and new
            // accounts alike. The insert sets no confirmation time, which is what selects "signup"
            // below.
            user = userById(id);
            if (!user)
                return false;
        }
        *linkType = user->emailConfirmedAt.isEmpty() ? QStringLiteral("signup")
                                                     : QStringLiteral("magiclink");
        token = randomToken(32);
        // The old tokens must be deleted before the new one is inserted, since the delete matches
        // the user and would remove the new one as well. Microseconds become whole seconds for
        // link_sent_at. An empty challenge or method is stored as NULL and reads back as an empty
        // string in consumeLink.
        return m_db.exec(QStringLiteral("UPDATE users SET link_sent_at = ? WHERE id = ?"),
                         {now / 1000000, user->id}) &&
               m_db.exec(QStringLiteral("DELETE FROM link_tokens WHERE user_id = ?"), {user->id}) &&
               m_db.exec(QStringLiteral("INSERT INTO link_tokens (token_hash, user_id, link_type, "
                                        "code_challenge, code_challenge_method, expires_at) "
                                        "VALUES (?, ?, ?, ?, ?, ?)"),
                         {hashOf(token), user->id, *linkType,
                          codeChallenge.isEmpty() ? QVariant() : QVariant(codeChallenge),
                          method.isEmpty() ? QVariant() : QVariant(method), expiresAt});
    });
    return ok ? token : QString();
}

std::optional<LinkGrant> AuthStore::consumeLink(const QString &token) {
    std::optional<LinkGrant> grant;
    m_db.write([&] {
        const QString hash = hashOf(token);
        QSqlQuery q = m_db.run(QStringLiteral("SELECT user_id, link_type, code_challenge, "
                                              "code_challenge_method, expires_at FROM link_tokens "
                                              "WHERE token_hash = ?"),
                               {hash});
        if (!q.isActive() || !q.next())
            return false;
        LinkGrant g{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                    q.value(3).toString()};
        // The last second still counts: with expires_at 1000 the link works at 1000 and is expired
        // at 1001.
        const bool expired = q.value(4).toLongLong() < m_clock.nowSeconds();
        // Single use: the token is gone whether it was still good or not.
        if (!m_db.exec(QStringLiteral("DELETE FROM link_tokens WHERE token_hash = ?"), {hash}))
            return false;
        // The grant is filled only after the delete succeeded, so a token that could not be
        // removed grants nothing. An expired one still returns true, because its removal is a
        // valid change.
        if (!expired)
            grant = g;
        return true;
    });
    return grant;
}

// Copies the challenge from the link into the code row, so the verifier given to consumeCode is
// tested against what was sent when the link was requested.
QString AuthStore::issueCode(const LinkGrant &grant, const QString &amrMethod, qint64 expiresAt) {
    const QString code = newId();
    const bool ok = m_db.write([&] {
        return m_db.exec(QStringLiteral("INSERT INTO flow_codes (code_hash, user_id, "
                                        "code_challenge, code_challenge_method, amr_method, "
                                        "expires_at) VALUES (?, ?, ?, ?, ?, ?)"),
                         {hashOf(code), grant.userId, grant.codeChallenge,
                          grant.codeChallengeMethod, amrMethod, expiresAt});
    });
    return ok ? code : QString();
}

CodeResult AuthStore::consumeCode(const QString &code, const QString &verifier) {
    CodeResult result;
    result.error = CodeError::NotFound;
    m_db.write([&] {
        const QString hash = hashOf(code);
        QSqlQuery q = m_db.run(QStringLiteral("SELECT user_id, code_challenge, "
                                              "code_challenge_method, amr_method, expires_at "
                                              "FROM flow_codes WHERE code_hash = ?"),
                               {hash});
        if (!q.isActive() || !q.next())
            return false;
        const QString challenge = q.value(1).toString();
        const QString method = q.value(2).toString().toLower();
        // Any method other than "plain", in either letter case, is treated as SHA-256, including
        // an empty one.
        const QString computed = method == QLatin1String("plain")
                                     ? verifier
                                     : QString::fromLatin1(base64Url(QCryptographicHash::hash(
                                           verifier.toUtf8(), QCryptographicHash::Sha256)));
        // Expiry is tested first, so a late code with a wrong verifier reports Expired, not
        // BadVerifier.
        if (q.value(4).toLongLong() < m_clock.nowSeconds())
            result.error = CodeError::Expired;
        else if (!sameBytes(computed.toUtf8(), challenge.toUtf8()))
            result.error = CodeError::BadVerifier;
        else
            result = CodeResult{CodeError::None, q.value(0).toString(), q.value(3).toString()};
        // One attempt per code: a wrong verifier burns it too.
        return m_db.exec(QStringLiteral("DELETE FROM flow_codes WHERE code_hash = ?"), {hash});
    });
    return result;
}

std::optional<NewSession> AuthStore::createSession(const QString &userId,
                                                   const QString &amrMethod) {
    NewSession s{newId(), randomToken(24)};
    const bool ok = m_db.write([&] {
        const qint64 now = m_clock.nowMicros();
        const QString stamp = formatTimestamp(now);
        // COALESCE keeps the first confirmation time: the first sign-in confirms the address and
        // later ones leave it alone. Mind the units: sessions.created_at is in seconds,
        // refresh_tokens.created_at in milliseconds, so 1700000000123456 microseconds are stored
        // as 1700000000 and 1700000000123.
        return m_db.exec(QStringLiteral("UPDATE users SET last_sign_in_at = ?, updated_at = ?, "
                                        "email_confirmed_at = COALESCE(email_confirmed_at, ?) "
                                        "WHERE id = ?"),
                         {stamp, stamp, stamp, userId}) &&
               m_db.exec(QStringLiteral("INSERT INTO sessions (id, user_id, amr_method, "
                                        "created_at) VALUES (?, ?, ?, ?)"),
                         {s.sessionId, userId, amrMethod, now / 1000000}) &&
               m_db.exec(QStringLiteral("INSERT INTO refresh_tokens (token_hash, session_id, "
                                        "created_at) VALUES (?, ?, ?)"),
                         {hashOf(s.refreshToken), s.sessionId, now / 1000});
    });
    if (!ok)
        return std::nullopt;
    return s;
}

RefreshResult AuthStore::refresh(const QString &token) {
    RefreshResult result;
    result.error = RefreshError::NotFound;
    m_db.write([&] {
        const qint64 nowMs = m_clock.nowMicros() / 1000;
        // Finds a token together with its session; the join makes a token whose session is gone
        // count as unknown. It also fills result.userId, which forgetLive needs further down.
        auto lookup = [&](const QString &t, QString *session, std::optional<qint64> *revokedAt) {
            QSqlQuery q = m_db.run(QStringLiteral("SELECT r.session_id, r.revoked_at, s.user_id "
                                                  "FROM refresh_tokens r JOIN sessions s ON "
                                                  "s.id = r.session_id WHERE r.token_hash = ?"),
                                   {hashOf(t)});
            if (!q.isActive() || !q.next())
                return false;
            *session = q.value(0).toString();
            *revokedAt =
                q.value(1).isNull() ? std::nullopt : std::optional<qint64>(q.value(1).toLongLong());
            result.userId = q.value(2).toString();
            return true;
        };
        QString session;
        std::optional<qint64> revokedAt;
        if (!lookup(token, &session, &revokedAt))
            return false;
        result.sessionId = session;
        // First use: revoke this token and store its successor. The error stays NotFound until
        // both statements succeed, so a failed write hands out no token.
        if (!revokedAt) {
            const QString next = successorOf(token);
            if (!m_db.exec(QStringLiteral("UPDATE refresh_tokens SET revoked_at = ? "
                                          "WHERE token_hash = ?"),
                           {nowMs, hashOf(token)}) ||
                !m_db.exec(QStringLiteral("INSERT INTO refresh_tokens (token_hash, session_id, "
                                          "created_at) VALUES (?, ?, ?)"),
                           {hashOf(next), session, nowMs}))
                return false;
            result.error = RefreshError::None;
            result.refreshToken = next;
            return true;
        }
        // Both sides are in milliseconds and the limit is inclusive: with 10 seconds, a token
        // revoked at 5000 is accepted up to 15000.
        if (nowMs - *revokedAt <= qint64(m_refreshReuseSeconds) * 1000) {
            // Within the reuse window: answer with the live descendant.
            QString t = token;
            // Follows the chain until a token that is not revoked. If A was rotated to B and B to
            // C, presenting A passes B and returns C. Only the window of the presented token is
            // tested, and the walk stops after 32 steps or at a successor that is not stored.
            for (int i = 0; i < 32; ++i) {
                t = successorOf(t);
                QString s;
                std::optional<qint64> r;
                if (!lookup(t, &s, &r))
                    break;
                if (!r) {
                    result.error = RefreshError::None;
                    result.refreshToken = t;
                    return true;
                }
            }
        }
        // A used token after its window: treat it as stolen and end the session.
        result.error = RefreshError::AlreadyUsed;
        forgetLive(result.userId, session);
        return m_db.exec(QStringLiteral("DELETE FROM sessions WHERE id = ?"), {session});
    });
    return result;
}

bool AuthStore::deleteSession(const QString &sessionId) {
    // The cache entry goes first, whatever the delete returns; if the row survives, the cost is
    // one more lookup in liveness.
    forgetLive({}, sessionId);
    return announceEnded(m_db.write([&] {
        return m_db.exec(QStringLiteral("DELETE FROM sessions WHERE id = ?"), {sessionId});
    }));
}

bool AuthStore::deleteUserSessions(const QString &userId, const QString &exceptSessionId) {
    forgetLive(userId, {}, exceptSessionId);
    return announceEnded(m_db.write([&] {
        // The exception lets one session stay signed in while the user's others end; forgetLive
        // above spares the same id.
        if (exceptSessionId.isEmpty())
            return m_db.exec(QStringLiteral("DELETE FROM sessions WHERE user_id = ?"), {userId});
        return m_db.exec(QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND id <> ?"),
                         {userId, exceptSessionId});
    }));
}

bool AuthStore::deleteUserAuth(const QString &userId) {
    forgetLive(userId);
    return announceEnded(m_db.write([&] {
        // The && chain stops at the first failure, and the users row comes last, so the account is
        // not deleted when clearing its records failed.
        return m_db.exec(QStringLiteral("DELETE FROM sessions WHERE user_id = ?"), {userId}) &&
               m_db.exec(QStringLiteral("DELETE FROM link_tokens WHERE user_id = ?"), {userId}) &&
               m_db.exec(QStringLiteral("DELETE FROM flow_codes WHERE user_id = ?"), {userId}) &&
               m_db.exec(QStringLiteral("DELETE FROM users WHERE id = ?"), {userId});
    }));
}

// Runs the handler after the write has returned and only if it succeeded, then passes the result
// through so callers can return it directly.
bool AuthStore::announceEnded(bool removed) {
    if (removed && m_sessionsEnded)
        m_sessionsEnded();
    return removed;
}

} // namespace devserver
