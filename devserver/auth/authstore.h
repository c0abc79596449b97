#pragma once

#include "devserver/database/clock.h"
#include "devserver/database/database.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace devserver {

struct UserRecord {
    QString id;
    QString email;
    QString createdAt;
    QString updatedAt;
    QString emailConfirmedAt; // empty when not confirmed
    QString lastSignInAt;     // empty when never signed in
    std::optional<qint64> linkSentAt;

    QJsonObject toJson() const; // the Auth user object
};

struct LinkGrant {
    QString userId;
    QString linkType;      // "magiclink" or "signup"
    QString codeChallenge; // empty for the implicit flow
    QString codeChallengeMethod;
};

struct NewSession {
    QString sessionId;
    QString refreshToken;
};

enum class RefreshError { None, NotFound, AlreadyUsed };
struct RefreshResult {
    RefreshError error = RefreshError::None;
    QString sessionId;
    QString userId;
    QString refreshToken; // the successor to hand out
};

enum class CodeError { None, NotFound, Expired, BadVerifier };
struct CodeResult {
    CodeError error = CodeError::None;
    QString userId;
    QString amrMethod;
};

// Accounts, sessions, refresh tokens, sign-in links and PKCE codes. Secrets
// (links, codes, refresh tokens) are stored only as SHA-256 hashes.
class AuthStore {
public:
    AuthStore(Database &db, const Clock &clock, QByteArray secret, int refreshReuseSeconds);

    std::optional<UserRecord> userById(const QString &id);
    std::optional<UserRecord> userByEmail(const QString &email);
    bool sessionExists(const QString &sessionId);

    enum class Liveness { Live, NoUser, NoSession, Unavailable };
    // Whether the account and its session both still exist. A pair found
    // alive once is answered from memory afterwards (every heartbeat of every
    // socket asks); whatever removes a session or an account forgets it first.
    Liveness liveness(const QString &userId, const QString &sessionId);

    // Creates the account when needed, stamps the link time and stores a fresh
    // single-use link token (older unused links of the account stop working).
    // Returns the plain token, or empty on a database failure.
    QString issueLink(const QString &email, bool createUser, const QString &codeChallenge,
                      const QString &method, qint64 expiresAt, QString *linkType);
    std::optional<LinkGrant> consumeLink(const QString &token);

    QString issueCode(const LinkGrant &grant, const QString &amrMethod, qint64 expiresAt);
    CodeResult consumeCode(const QString &code, const QString &verifier);

    std::optional<NewSession> createSession(const QString &userId, const QString &amrMethod);
    RefreshResult refresh(const QString &token);

    // Called after sessions were removed (sign-out, account deletion), so
    // what they opened can be ended.
    void setSessionsEnded(std::function<void()> handler) { m_sessionsEnded = std::move(handler); }

    bool deleteSession(const QString &sessionId);
    bool deleteUserSessions(const QString &userId, const QString &exceptSessionId = {});

    // Removes the account's auth records (the caller removes the rest).
    bool deleteUserAuth(const QString &userId);
    // Another node ended sessions: nothing found alive before is trusted
    // until the database says so again.
    void forgetAllLive() { m_liveSessions.clear(); }

private:
    QString randomToken(int bytes) const;
    bool announceEnded(bool removed);
    void forgetLive(const QString &userId, const QString &sessionId = {},
                    const QString &exceptSessionId = {});
    QString successorOf(const QString &token) const;

    Database &m_db;
    const Clock &m_clock;
    QByteArray m_secret;
    int m_refreshReuseSeconds;
    std::function<void()> m_sessionsEnded;
    QHash<QString, QString> m_liveSessions; // session id -> user id, both known to exist
};

} // namespace devserver
