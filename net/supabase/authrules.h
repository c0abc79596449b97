#pragma once

#include "core/records/serviceresults.h"
#include "net/supabase/httpcall.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace nookling::net {

using ::nookling::ServiceError;

// How long before expiry a session is refreshed: 90 s, or half the lifetime
// when that is shorter, so a short-lived token is never refreshed in a loop.
qint64 refreshMarginMs(qint64 lifetimeSecs);

// Milliseconds from `nowMs` until the session should be refreshed (0 = now).
qint64 refreshDelayMs(qint64 expiresAtSecs, qint64 lifetimeSecs, qint64 nowMs);

// Pause before retry number `attempt` (0-based) of a refresh that failed on the
// network: 200 ms doubling up to 30 s.
qint64 refreshRetryDelayMs(int attempt);

// Whether a failed token call is worth retrying (network, server trouble, rate
// limit) rather than a refusal of the token itself.
bool isRetryableStatus(int status);

// PKCE: a fresh verifier (112 lowercase hex characters from the system's
// random source) and its S256 challenge (base64url of SHA-256, no padding).
QString generatePkceVerifier();
QString pkceChallenge(const QString &verifier);

// The error of an auth answer: message from "msg", "message",
// "error_description" or "error" (the first string), code from "code" (when a
// string) or "error_code"; falls back to the HTTP status or the network error.
ServiceError authErrorFromResult(const HttpResult &result);

// Storage key of the persisted session: the service's own form
// ("sb-<first host label>-auth-token") followed by the profile folder, so
// two profiles on one account never overwrite each other.
QString sessionStorageKey(const QUrl &supabaseUrl, const QString &profileDir);

// The sign-in callback ("nookling://auth/callback?code=..."): the
// authorisation code, or the error the service put in the query or fragment.
struct AuthCallback {
    QString code;
    QString error;            // e.g. "access_denied"
    QString errorDescription; // e.g. "Email link is invalid or has expired"
};
std::optional<AuthCallback> parseAuthCallback(const QUrl &url);

} // namespace nookling::net
