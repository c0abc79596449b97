/*
 * Signs and checks HS256 tokens and supplies the encoding, hashing and comparison helpers they
 * share with the store. signJwt joins header, payload and MAC with dots; verifyJwt undoes this and
 * returns the claims only if the MAC matches.
 */
#include "devserver/auth/jwt.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>
#include <QMessageAuthenticationCode>

namespace devserver {

namespace {

QByteArray hmac(const QByteArray &data, const QByteArray &secret) {
    return QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256);
}

// Strict decoding matters: without the abort flag Qt skips invalid characters, and malformed text
// could still decode.
std::optional<QJsonObject> decodePart(const QByteArray &part) {
    const auto decoded = QByteArray::fromBase64Encoding(
        part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

QByteArray base64Url(const QByteArray &data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray hexSha256(const QByteArray &data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Looks at every byte instead of stopping at the first difference, so the time taken does not
// reveal where equal-length inputs differ.
bool sameBytes(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

QByteArray signJwt(const QJsonObject &claims, const QByteArray &secret) {
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray input = header + '.' + payload;
    return input + '.' + base64Url(hmac(input, secret));
}

// Checks form and signature only; expiry and other claims are left to the caller.
std::optional<QJsonObject> verifyJwt(const QByteArray &token, const QByteArray &secret) {
    if (token.size() > 8192)
        return std::nullopt;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const auto header = decodePart(parts.at(0));
    // The algorithm is fixed here, so a token cannot choose another one, such as "none".
    if (!header || header->value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return std::nullopt;
    // The MAC covers the parts exactly as received, since re-encoding the JSON could change its
    // bytes.
    const QByteArray expected = base64Url(hmac(parts.at(0) + '.' + parts.at(1), secret));
    if (!sameBytes(expected, parts.at(2)))
        return std::nullopt;
    return decodePart(parts.at(1));
}

} // namespace devserver
