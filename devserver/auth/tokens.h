#pragma once

#include "devserver/auth/authstore.h"
#include "devserver/database/clock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace devserver {

// Who a valid access token speaks for.
struct Identity {
    QString userId;
    QString sessionId;
    QString email;
    qint64 expiresAt = 0; // unix seconds
};

enum class TokenProblem {
    None,
    Missing,     // no token at all
    Invalid,     // not a JWT of ours (form, algorithm, signature, claims)
    Expired,     // ours, but past its exp
    NoUser,      // the account is gone
    NoSession,   // signed out or revoked
    Unavailable, // the database could not be asked
};

struct TokenCheck {
    std::optional<Identity> identity;
    TokenProblem problem = TokenProblem::Missing;
    qint64 expiredForSeconds = 0;
};

// Issues and verifies the HS256 access tokens. verify() is what every
// endpoint that acts for a user calls (Auth, REST, Realtime, presence HTTP,
// and later the Socket.IO handshake).
class AccessTokens {
public:
    AccessTokens(AuthStore &store, const Clock &clock, QByteArray secret, QString issuer,
                 int lifetimeSeconds);

    struct Issued {
        QByteArray token;
        qint64 expiresAt = 0;
        int expiresIn = 0;
    };
    Issued issue(const UserRecord &user, const QString &sessionId, const QString &amrMethod);

    // Signature, claims and expiry only.
    TokenCheck verifySignature(const QByteArray &token) const;
    // verifySignature() plus: the account and the session still exist.
    TokenCheck verify(const QByteArray &token) const;
    // The same verdict for an identity a verified token gave earlier: not yet
    // expired, account and session still there. No signature work, and no
    // query for a session already found alive. While the database cannot be
    // asked, an identity checked before stays good.
    TokenProblem recheck(const Identity &identity) const;
    qint64 nowSeconds() const { return m_clock.nowSeconds(); }

    // The session JSON of the token endpoints.
    QJsonObject sessionJson(const UserRecord &user, const QString &sessionId,
                            const QString &refreshToken, const QString &amrMethod);

    int lifetimeSeconds() const { return m_lifetime; }

private:
    AuthStore &m_store;
    const Clock &m_clock;
    QByteArray m_secret;
    QString m_issuer;
    int m_lifetime;
};

} // namespace devserver
