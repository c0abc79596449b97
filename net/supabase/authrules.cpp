/*
 * Works out when a session token is refreshed and retried, builds the PKCE pair and the storage
 * key, and turns auth answers and callback URLs into plain values. The functions keep no state
 * between calls and take the current time as an argument; only the verifier draws on an outside
 * source, the system's random generator. Missing or malformed input ends in a fallback value or an
 * empty optional.
 */
#include "net/supabase/authrules.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>

namespace nookling::net {

qint64 refreshMarginMs(qint64 lifetimeSecs) {
    // Half the lifetime wins below 180 s: 60 s gives 30,000 ms, 3600 s gives 90,000. A negative
    // lifetime counts as 0.
    return std::min<qint64>(90'000, std::max<qint64>(0, lifetimeSecs) * 1000 / 2);
}

qint64 refreshDelayMs(qint64 expiresAtSecs, qint64 lifetimeSecs, qint64 nowMs) {
    const qint64 due = expiresAtSecs * 1000 - refreshMarginMs(lifetimeSecs);
    return std::max<qint64>(0, due - nowMs);
}

qint64 refreshRetryDelayMs(int attempt) {
    // The clamp keeps the shift valid for any attempt number; the 30 s cap already applies from
    // attempt 8 (200 << 8 = 51,200).
    const int shift = std::clamp(attempt, 0, 20);
    return std::min<qint64>(30'000, qint64(200) << shift);
}

bool isRetryableStatus(int status) {
    return status == 0 || status == 408 || status == 429 || status >= 500;
}

QString generatePkceVerifier() {
    // 56 bytes become 112 hex characters, within the 43 to 128 PKCE allows. The loop overwrites
    // every uninitialised byte.
    QByteArray bytes(56, Qt::Uninitialized);
    QRandomGenerator *rng = QRandomGenerator::system();
    for (char &b : bytes)
        b = static_cast<char>(rng->generate() & 0xff);
    return QString::fromLatin1(bytes.toHex());
}

QString pkceChallenge(const QString &verifier) {
    // The hash covers the verifier's text, not the bytes behind the hex.
    const QByteArray digest =
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

ServiceError authErrorFromResult(const HttpResult &result) {
    ServiceError e;
    e.status = result.status;
    if (result.isNetworkFailure()) {
        e.message =
            result.errorString.isEmpty() ? QStringLiteral("Network error") : result.errorString;
        return e;
    }
    // A body that isn't a JSON object yields an empty object here, so the message falls back to
    // the status.
    const QJsonObject o = QJsonDocument::fromJson(result.body).object();
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty()) {
            e.message = v.toString();
            break;
        }
    }
    // A numeric "code" is passed over in favour of "error_code".
    const QJsonValue code = o.value(QLatin1String("code"));
    if (code.isString())
        e.code = code.toString();
    else
        e.code = o.value(QLatin1String("error_code")).toString();
    if (e.message.isEmpty())
        e.message = QStringLiteral("Request failed: %1").arg(result.status);
    return e;
}

QString sessionStorageKey(const QUrl &supabaseUrl, const QString &profileDir) {
    const QString label = supabaseUrl.host().section(QLatin1Char('.'), 0, 0);
    return QStringLiteral("sb-%1-auth-token:%2").arg(label, profileDir);
}

std::optional<AuthCallback> parseAuthCallback(const QUrl &url) {
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
    auto value = [&](const QString &name) {
        // The query wins over the fragment, as the service may put both.
        for (const QUrlQuery *q : {&query, &fragment}) {
            // Presence decides, so an empty query item still hides the fragment's.
            if (q->hasQueryItem(name)) {
                QString v = q->queryItemValue(name, QUrl::FullyEncoded);
                // Plus signs must be replaced before percent-decoding: "a+b%2Bc" becomes "a b+c",
                // keeping the escaped plus.
                v.replace(QLatin1Char('+'), QLatin1Char(' '));
                return QUrl::fromPercentEncoding(v.toUtf8());
            }
        }
        return QString();
    };
    AuthCallback cb;
    cb.code = value(QStringLiteral("code"));
    cb.error = value(QStringLiteral("error"));
    cb.errorDescription = value(QStringLiteral("error_description"));
    if (cb.code.isEmpty() && cb.error.isEmpty() && cb.errorDescription.isEmpty())
        return std::nullopt;
    return cb;
}

} // namespace nookling::net
