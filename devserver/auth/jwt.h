#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace devserver {

QByteArray base64Url(const QByteArray &data);
QByteArray hexSha256(const QByteArray &data);
// Constant-time comparison of two byte strings.
bool sameBytes(const QByteArray &a, const QByteArray &b);

// HS256 JSON Web Tokens. signJwt always writes {"alg":"HS256","typ":"JWT"}.
QByteArray signJwt(const QJsonObject &claims, const QByteArray &secret);

// Checks the form, the algorithm (HS256 only) and the signature; returns the
// claims or nullopt. Time claims are the caller's business.
std::optional<QJsonObject> verifyJwt(const QByteArray &token, const QByteArray &secret);

} // namespace devserver
