/*
 * Converts between Session records and JSON, and reads the expiry out of a JWT. A token response
 * is parsed with the local time of receipt, which fixes expiresAt; serializing keeps that absolute
 * time, so reading it back needs no clock. Input that lacks a token or a usable expiry yields
 * nullopt instead of a half-filled session.
 */
#include "net/supabase/session.h"

#include <QJsonDocument>

namespace nookling::net {

namespace {

// Accepts a JSON number or a numeric string, so 3600 and "3600" both give 3600. A missing field,
// another type or unreadable text gives 0, which the callers treat as absent.
qint64 toSecs(const QJsonValue &v) {
    if (v.isDouble())
        return static_cast<qint64>(v.toDouble());
    if (v.isString())
        return v.toString().toLongLong();
    return 0;
}

} // namespace

std::optional<Session> sessionFromTokenResponse(const QJsonObject &json, qint64 nowSecs) {
    Session s;
    s.accessToken = json.value(QLatin1String("access_token")).toString();
    s.refreshToken = json.value(QLatin1String("refresh_token")).toString();
    s.tokenType = json.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    s.expiresIn = toSecs(json.value(QLatin1String("expires_in")));
    const qint64 serverExpiresAt = toSecs(json.value(QLatin1String("expires_at")));
    s.user = json.value(QLatin1String("user")).toObject();
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty())
        return std::nullopt;
    // The relative lifetime wins over the server's absolute time: received at 1000 with expires_in
    // 3600, the session expires at 4600 by the local clock.
    if (s.expiresIn > 0) {
        s.expiresAt = nowSecs + s.expiresIn;
    } else if (serverExpiresAt > 0) {
        s.expiresAt = serverExpiresAt;
        // Clamped because a local clock ahead of the server would give a negative lifetime:
        // expires_at 1500 read at 2000 gives 0, not -500.
        s.expiresIn = qMax<qint64>(0, serverExpiresAt - nowSecs);
    } else {
        return std::nullopt;
    }
    return s;
}

QByteArray serializeSession(const Session &s) {
    QJsonObject o;
    o.insert(QLatin1String("access_token"), s.accessToken);
    o.insert(QLatin1String("refresh_token"), s.refreshToken);
    o.insert(QLatin1String("token_type"), s.tokenType);
    o.insert(QLatin1String("expires_in"), static_cast<double>(s.expiresIn));
    o.insert(QLatin1String("expires_at"), static_cast<double>(s.expiresAt));
    o.insert(QLatin1String("user"), s.user);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Session> deserializeSession(const QByteArray &data) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    Session s;
    s.accessToken = o.value(QLatin1String("access_token")).toString();
    s.refreshToken = o.value(QLatin1String("refresh_token")).toString();
    s.tokenType = o.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    s.expiresIn = toSecs(o.value(QLatin1String("expires_in")));
    s.expiresAt = toSecs(o.value(QLatin1String("expires_at")));
    s.user = o.value(QLatin1String("user")).toObject();
    // expires_in alone is not enough here: without the time of receipt it cannot be turned into a
    // deadline.
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || s.expiresAt <= 0)
        return std::nullopt;
    return s;
}

std::optional<qint64> jwtExpiry(const QString &token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    // A signed JWT is header.payload.signature; the claims are in the middle part.
    if (parts.size() != 3)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    // A payload that is not a JSON object gives an empty object here, so exp is undefined and the
    // type check below rejects it.
    const QJsonValue exp = doc.object().value(QLatin1String("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    return static_cast<qint64>(exp.toDouble());
}

} // namespace nookling::net
