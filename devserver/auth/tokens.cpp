/*
 * Signs access tokens for users and judges the ones that come back. issue() and verifySignature()
 * are two ends of one claim set and share the secret and the clock. verify() adds a question to
 * the store about account and session, and recheck() repeats the time and store checks on an
 * identity kept from earlier. The store and the clock are held by reference and must outlive the
 * object.
 */
#include "devserver/auth/tokens.h"

#include "devserver/auth/jwt.h"

#include <QJsonArray>

namespace devserver {

AccessTokens::AccessTokens(AuthStore &store, const Clock &clock, QByteArray secret, QString issuer,
                           int lifetimeSeconds)
    : m_store(store), m_clock(clock), m_secret(std::move(secret)), m_issuer(std::move(issuer)),
      m_lifetime(lifetimeSeconds) {}

AccessTokens::Issued AccessTokens::issue(const UserRecord &user, const QString &sessionId,
                                         const QString &amrMethod) {
    // Read once, so that iat, exp and the amr timestamp agree: at 1000 with a lifetime of 3600,
    // exp is 4600.
    const qint64 now = m_clock.nowSeconds();
    const qint64 exp = now + m_lifetime;
    // verifySignature() insists on sub, session_id, exp and role. A change to these must be made
    // there too, or fresh tokens come back as Invalid.
    const QJsonObject claims{
        {"iss", m_issuer},
        {"sub", user.id},
        {"aud", "authenticated"},
        {"exp", exp},
        {"iat", now},
        {"email", user.email},
        {"phone", ""},
        {"app_metadata", QJsonObject{{"provider", "email"}, {"providers", QJsonArray{"email"}}}},
        {"user_metadata", QJsonObject{}},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"amr", QJsonArray{QJsonObject{{"method", amrMethod}, {"timestamp", now}}}},
        {"session_id", sessionId},
        {"is_anonymous", false},
    };
    return Issued{signJwt(claims, m_secret), exp, m_lifetime};
}

TokenCheck AccessTokens::verifySignature(const QByteArray &token) const {
    TokenCheck check;
    if (token.isEmpty())
        return check;
    // Set ahead of the checks, so each early return below reports Invalid; an empty token has
    // already left with the default, Missing.
    check.problem = TokenProblem::Invalid;
    const auto claims = verifyJwt(token, m_secret);
    if (!claims)
        return check;
    const QJsonValue sub = claims->value(QStringLiteral("sub"));
    const QJsonValue sid = claims->value(QStringLiteral("session_id"));
    const QJsonValue exp = claims->value(QStringLiteral("exp"));
    if (!sub.isString() || !sid.isString() || !exp.isDouble() ||
        claims->value(QStringLiteral("role")).toString() != QLatin1String("authenticated"))
        return check;
    const qint64 expiresAt = static_cast<qint64>(exp.toDouble());
    const qint64 now = m_clock.nowSeconds();
    // A token is dead in the very second of its exp: with exp 1000 at time 1000 it is Expired, for
    // 0 seconds.
    if (expiresAt <= now) {
        check.problem = TokenProblem::Expired;
        check.expiredForSeconds = now - expiresAt;
        return check;
    }
    check.problem = TokenProblem::None;
    check.identity = Identity{sub.toString(), sid.toString(),
                              claims->value(QStringLiteral("email")).toString(), expiresAt};
    return check;
}

TokenCheck AccessTokens::verify(const QByteArray &token) const {
    TokenCheck check = verifySignature(token);
    // No identity means the problem is already set, and the store is not asked.
    if (!check.identity)
        return check;
    switch (m_store.liveness(check.identity->userId, check.identity->sessionId)) {
    case AuthStore::Liveness::Live:
        break;
    case AuthStore::Liveness::NoUser:
        // A caller may look at the identity alone, so it is cleared whenever a problem is set.
        check.identity.reset();
        check.problem = TokenProblem::NoUser;
        break;
    case AuthStore::Liveness::NoSession:
        check.identity.reset();
        check.problem = TokenProblem::NoSession;
        break;
    case AuthStore::Liveness::Unavailable:
        check.identity.reset();
        check.problem = TokenProblem::Unavailable;
        break;
    }
    return check;
}

TokenProblem AccessTokens::recheck(const Identity &identity) const {
    // Needs no store, so an expired identity ends even during a database outage.
    if (identity.expiresAt <= m_clock.nowSeconds())
        return TokenProblem::Expired;
    switch (m_store.liveness(identity.userId, identity.sessionId)) {
    case AuthStore::Liveness::Live:
    // Checked when it connected; an outage of the database does not end it.
    case AuthStore::Liveness::Unavailable:
        return TokenProblem::None;
    case AuthStore::Liveness::NoUser:
        return TokenProblem::NoUser;
    case AuthStore::Liveness::NoSession:
        break;
    }
    return TokenProblem::NoSession;
}

QJsonObject AccessTokens::sessionJson(const UserRecord &user, const QString &sessionId,
                                      const QString &refreshToken, const QString &amrMethod) {
    const Issued issued = issue(user, sessionId, amrMethod);
    return QJsonObject{
        {"access_token", QString::fromLatin1(issued.token)},
        {"token_type", "bearer"},
        {"expires_in", issued.expiresIn},
        {"expires_at", issued.expiresAt},
        {"refresh_token", refreshToken},
        {"user", user.toJson()},
    };
}

} // namespace devserver
