#pragma once

#include "core/records/session.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace nookling::net {

using ::nookling::Session;

// Reads a session from a token response. `nowSecs` is the local time of
// receipt: the expiry is counted from it with `expires_in`, so a client clock
// that differs from the server's cannot make a fresh token look expired.
// Needs access_token, refresh_token and a positive expires_in (or expires_at).
std::optional<Session> sessionFromTokenResponse(const QJsonObject &json, qint64 nowSecs);

// The persisted form and back (expires_at as stored, no re-basing).
QByteArray serializeSession(const Session &session);
std::optional<Session> deserializeSession(const QByteArray &data);

// The `exp` claim of a JWT (unix seconds), without checking the signature;
// nullopt when the token is not a readable JWT.
std::optional<qint64> jwtExpiry(const QString &token);

} // namespace nookling::net
