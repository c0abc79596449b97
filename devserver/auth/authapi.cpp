/*
 * Serves the sign-in endpoints of the development server: a link is requested by email, opened in
 * a browser, and turned into a session whose tokens the other endpoints accept. otp() issues the
 * link, and verify() redeems it, either redirecting with the tokens in the fragment or, for PKCE,
 * with a short-lived code that token() exchanges against the verifier. Links, codes, sessions and
 * users live in the AuthStore, while access tokens are issued and checked by AccessTokens; the
 * only table used here directly is the one of recent link requests. The endpoints called by the
 * app check the API key first, verify() relies on the link's own token, and the mailbox is guarded
 * by loopback checks instead.
 */
#include "devserver/auth/authapi.h"

#include "devserver/auth/jwt.h"
#include "devserver/http/jsonbody.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <limits>

namespace devserver {

namespace {

// Counted from the moment verify() redirects with the code; the app has to call token() within
// these five minutes.
constexpr int kCodeLifetimeSeconds = 300;

// Escapes &, = and # as well, so a redirect address with its own query stays a single parameter
// inside the link. The result is pure ASCII, which makes the Latin-1 conversion lossless.
QString enc(const QString &s) {
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

bool validEmail(const QString &email) {
    static const QRegularExpression re(QStringLiteral("^[^\\s@\"<>(),;:\\\\]+@[A-Za-z0-9]"
                                                      "([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]"
                                                      "([A-Za-z0-9-]*[A-Za-z0-9])?)+$"));
    return email.size() <= 254 && re.match(email).hasMatch();
}

// An S256 challenge is a 32-byte hash in unpadded base64url, which is exactly 43 characters; a
// plain one is the verifier itself and may run to 128.
bool validChallenge(const QString &s) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return re.match(s).hasMatch();
}

// redirect target with the given parameters appended to its query or fragment
QString withParams(const QString &target, const QString &params, bool inFragment) {
    if (inFragment)
        return target + u'#' + params;
    const int hash = target.indexOf(u'#');
    QString base = hash >= 0 ? target.left(hash) : target;
    const QString frag = hash >= 0 ? target.mid(hash) : QString();
    base += base.contains(u'?') ? u'&' : u'?';
    return base + params + frag;
}

} // namespace

// Returns nothing when the key matches, otherwise the 401 to send back. The query parameter is
// looked at only when the header is absent or empty, so a wrong header is not rescued by a right
// parameter.
std::optional<HttpReply> checkApiKey(const HttpRequest &request, const QString &publishableKey) {
    QByteArray key = request.header("apikey");
    if (key.isEmpty())
        key = request.queryValue(QStringLiteral("apikey")).value_or(QString()).toUtf8();
    if (key.isEmpty())
        return HttpReply::json(401, QJsonObject{{"message", "No API key found in request"},
                                                {"hint", "No `apikey` request header or url "
                                                         "param was found."}});
    if (!sameBytes(key, publishableKey.toUtf8()))
        return HttpReply::json(401, QJsonObject{{"message", "Invalid API key"},
                                                {"hint", "Double check your Supabase `anon` or "
                                                         "`service_role` API key."}});
    return std::nullopt;
}

// Errors come in two shapes, chosen by the API version the client names. The newer one has the
// text code under "code"; the older one has the numeric status there and the text under
// "error_code". The x-sb-error-code header carries the text code in both.
HttpReply authError(const HttpRequest &request, int status, const QString &code,
                    const QString &message) {
    HttpReply r;
    const QByteArray version = request.header("x-supabase-api-version");
    // Dates written year first sort as text in calendar order, so 2024-06-01 takes the new shape
    // and 2023-12-31 the old one.
    if (!version.isEmpty() && version >= "2024-01-01") {
        r = HttpReply::json(status, QJsonObject{{"code", code}, {"message", message}});
        r.setHeader("X-Supabase-Api-Version", "2024-01-01");
    } else {
        r = HttpReply::json(status,
                            QJsonObject{{"code", status}, {"error_code", code}, {"msg", message}});
    }
    r.setHeader("x-sb-error-code", code.toUtf8());
    return r;
}

// Decides where a browser may be sent with tokens or a code in the address, so anything not
// positively matched is refused and the callers fall back to the first allowed entry.
bool redirectAllowed(const QString &url, const QStringList &allowList) {
    if (url.isEmpty() || url.size() > 2048)
        return false;
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.scheme().isEmpty())
        return false;
    const QString bare = u.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    for (const QString &allowed : allowList) {
        if (bare == QUrl(allowed).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString())
            return true;
    }
    if (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")) {
        const QString host = u.host();
        return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
               host == QLatin1String("localhost");
    }
    return false;
}

AuthApi::AuthApi(const ServerOptions &options, AuthStore &store, AccessTokens &tokens,
                 Mailbox &mailbox, const Clock &clock, Printer print)
    : m_options(options), m_store(store), m_tokens(tokens), m_mailbox(mailbox), m_clock(clock),
      m_print(std::move(print)) {}

// Seconds until another link may be mailed to this address; zero or less means now. The later of
// the store's time and the one in m_linkRequests counts. With an interval of 60, a last request at
// 1000 and now at 1010, the answer is 50.
qint64 AuthApi::linkWaitSeconds(const QString &email, std::optional<qint64> storedSentAt,
                                qint64 now) const {
    if (m_options.linkIntervalSeconds <= 0)
        return 0;
    qint64 last = storedSentAt.value_or(std::numeric_limits<qint64>::min());
    if (const auto it = m_linkRequests.constFind(email); it != m_linkRequests.constEnd())
        last = std::max(last, *it);
    // The smallest value stands for "never asked". It has to be caught here, because the
    // subtraction below would overflow with it.
    if (last == std::numeric_limits<qint64>::min())
        return 0;
    return last + m_options.linkIntervalSeconds - now;
}

void AuthApi::noteLinkRequest(const QString &email, qint64 now) {
    if (m_options.linkIntervalSeconds <= 0)
        return;
    // Only entries still inside the interval matter; past a bound the stale
    // ones go, so a stream of made-up addresses cannot grow the table.
    if (m_linkRequests.size() >= kMaxTrackedLinkRequests) {
        for (auto it = m_linkRequests.begin(); it != m_linkRequests.end();) {
            // The same boundary as in linkWaitSeconds(): an entry is dropped once its remaining
            // wait is zero, so pruning never shortens a wait still running.
            if (*it + m_options.linkIntervalSeconds <= now)
                it = m_linkRequests.erase(it);
            else
                ++it;
        }
    }
    // When the table is still full after pruning, an address already in it gets its new time,
    // since that adds no entry; a new address is not added.
    if (m_linkRequests.size() < kMaxTrackedLinkRequests || m_linkRequests.contains(email))
        m_linkRequests.insert(email, now);
}

// The handlers capture this, so the object must stay alive and in place for as long as the server
// can call them.
void AuthApi::registerRoutes(HttpServer &server) {
    server.route("POST", QStringLiteral("/auth/v1/otp"), [this](auto &r) { return otp(r); });
    server.route("GET", QStringLiteral("/auth/v1/verify"), [this](auto &r) { return verify(r); });
    server.route("POST", QStringLiteral("/auth/v1/token"), [this](auto &r) { return token(r); });
    server.route("GET", QStringLiteral("/auth/v1/user"), [this](auto &r) { return user(r); });
    server.route("POST", QStringLiteral("/auth/v1/logout"), [this](auto &r) { return logout(r); });
    server.route("GET", QStringLiteral("/dev/mailbox"), [this](auto &r) { return mailbox(r); });
}

// Checks the whole request before touching the store, then applies the resend limit, and only
// after that lets the account's existence matter. Moving the account check earlier would let the
// answers tell registered addresses from unknown ones.
HttpReply AuthApi::otp(const HttpRequest &request) {
    if (auto refused = checkApiKey(request, m_options.publishableKey))
        return *refused;
    HttpReply bad;
    const auto body = readJsonObject(request, &bad);
    if (!body)
        return authError(request, 400, QStringLiteral("bad_json"),
                         QStringLiteral("Could not parse request body as JSON"));
    const auto emailField = stringField(*body, QStringLiteral("email"));
    // Lower case and trimmed from here on: the store lookup, the resend table and the mailbox all
    // use this form, and mailbox() normalizes its query in the same way.
    const QString email = emailField.value_or(QString()).trimmed().toLower();
    if (!validEmail(email))
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unable to validate email address: invalid format"));
    const QJsonValue create = body->value(QStringLiteral("create_user"));
    if (!create.isUndefined() && !create.isNull() && !create.isBool())
        return authError(request, 400, QStringLiteral("bad_json"),
                         QStringLiteral("create_user must be a boolean"));
    // Absent and null both mean that a new account may be created; only an explicit false prevents
    // it.
    const bool createUser = create.isBool() ? create.toBool() : true;

    const QJsonValue ch = body->value(QStringLiteral("code_challenge"));
    const QJsonValue cm = body->value(QStringLiteral("code_challenge_method"));
    if ((!ch.isNull() && !ch.isUndefined() && !ch.isString()) ||
        (!cm.isNull() && !cm.isUndefined() && !cm.isString()))
        return authError(request, 400, QStringLiteral("bad_json"),
                         QStringLiteral("code_challenge must be a string"));
    const QString challenge = ch.toString();
    const QString method = cm.toString().toLower();
    // Both or neither. Null, absent and empty strings have all become empty by now, so a challenge
    // without a method, or a method without a challenge, is caught by this one comparison.
    if (challenge.isEmpty() != method.isEmpty())
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("PKCE flow requires code_challenge_method and "
                                        "code_challenge"));
    if (!challenge.isEmpty()) {
        if (!validChallenge(challenge))
            return authError(request, 400, QStringLiteral("validation_failed"),
                             QStringLiteral("code challenge has to be between 43 and 128 "
                                            "characters of [A-Za-z0-9._~-]"));
        if (method != QLatin1String("s256") && method != QLatin1String("plain"))
            return authError(request, 400, QStringLiteral("validation_failed"),
                             QStringLiteral("code challenge method not supported"));
    }

    QString redirect = request.queryValue(QStringLiteral("redirect_to")).value_or(QString());
    // A refused address is replaced, not reported, so the link still leads to the app. first()
    // needs at least one entry in redirectAllowList.
    if (!redirectAllowed(redirect, m_options.redirectAllowList))
        redirect = m_options.redirectAllowList.first();

    // Whether an address has an account must not show in the answer: a
    // request that may not sign up is answered like one that mailed a link,
    // and the resend limit holds for every address alike.
    const auto existing = m_store.userByEmail(email);
    const qint64 now = m_clock.nowSeconds();
    if (const qint64 wait =
            linkWaitSeconds(email, existing ? existing->linkSentAt : std::nullopt, now);
        wait > 0)
        return authError(request, 429, QStringLiteral("over_email_send_rate_limit"),
                         QStringLiteral("For security purposes, you can only request this "
                                        "after %1 seconds.")
                             .arg(wait));
    // Noted before the link is issued and before the no-signup answer below, so unknown addresses
    // run into the same wait on their second request. A request whose link then fails to be issued
    // counts too.
    noteLinkRequest(email, now);
    if (!existing && !createUser)
        return HttpReply::json(200, QJsonObject{});

    QString linkType;
    // The challenge and its method are stored with the link, because the browser that opens it
    // knows neither; an empty challenge marks the link as non-PKCE. An empty token returned means
    // failure.
    const QString token = m_store.issueLink(email, createUser, challenge, method,
                                            now + m_options.linkLifetimeSeconds, &linkType);
    if (token.isEmpty())
        return authError(request, 500, QStringLiteral("unexpected_failure"),
                         QStringLiteral("Could not send the sign-in link"));
    // The prefix only tells verify() which flow to answer with. It is not part of the stored token
    // and is cut off again before the lookup.
    const QString prefix = challenge.isEmpty() ? QString() : QStringLiteral("pkce_");
    const QString link = m_baseUrl + QStringLiteral("/auth/v1/verify?token=") + prefix + token +
                         QStringLiteral("&type=") + linkType + QStringLiteral("&redirect_to=") +
                         enc(redirect);
    if (m_sendLink) {
        m_sendLink(email, link);
    } else {
        m_mailbox.deliver({email, link, formatTimestamp(m_clock.nowMicros())});
        // The two-argument arg() fills both places in one pass. Chained calls would scan the
        // address again after inserting it, and a %2 in its local part would be taken for the
        // second placeholder.
        m_print(QStringLiteral("sign-in link for %1: %2").arg(email, link));
    }
    return HttpReply::json(200, QJsonObject{});
}

// Opened by a browser from the mail, so there is no API key to check, and results and errors alike
// are delivered as redirects for the app to read from the address.
HttpReply AuthApi::verify(const HttpRequest &request) {
    QString redirect = request.queryValue(QStringLiteral("redirect_to")).value_or(QString());
    if (!redirectAllowed(redirect, m_options.redirectAllowList))
        redirect = m_options.redirectAllowList.first();
    QString token = request.queryValue(QStringLiteral("token")).value_or(QString());
    const QString type = request.queryValue(QStringLiteral("type")).value_or(QString());
    const bool pkce = token.startsWith(QLatin1String("pkce_"));
    if (pkce)
        token = token.mid(5);

    // Errors take the fragment in the plain flow. In the PKCE flow they are put in the query and
    // repeated in the fragment, because such an app reads its code from the query and would look
    // for an error there.
    auto fail = [&](const QString &error, const QString &code, const QString &description) {
        const QString params = QStringLiteral("error=%1&error_code=%2&error_description=%3")
                                   .arg(error, code, enc(description).replace("%20", "+"));
        QString target = withParams(redirect, params + QStringLiteral("&sb="), true);
        if (pkce)
            target = withParams(redirect, params, false) + u'#' + params + QStringLiteral("&sb=");
        return HttpReply::redirect(target);
    };
    // Tested before the store is asked, so a link opened with a damaged type is not used up by the
    // attempt.
    if (type != QLatin1String("magiclink") && type != QLatin1String("signup"))
        return fail(QStringLiteral("invalid_request"), QStringLiteral("validation_failed"),
                    QStringLiteral("Verify requires a verification type"));
    // Empty and over-long tokens are turned away without a lookup and end in the same answer as an
    // unknown one.
    const auto grant =
        token.isEmpty() || token.size() > 200 ? std::nullopt : m_store.consumeLink(token);
    // The prefix must agree with how the link was issued: pkce with an empty challenge fails, and
    // so does no prefix with a challenge present. Without this, cutting pkce_ off a link would
    // yield tokens directly, with no verifier asked for.
    if (!grant || grant->codeChallenge.isEmpty() == pkce)
        return fail(QStringLiteral("access_denied"), QStringLiteral("otp_expired"),
                    QStringLiteral("Email link is invalid or has expired"));
    const QString amr = QStringLiteral("otp");
    if (pkce) {
        const QString code =
            m_store.issueCode(*grant, amr, m_clock.nowSeconds() + kCodeLifetimeSeconds);
        if (code.isEmpty())
            return fail(QStringLiteral("server_error"), QStringLiteral("unexpected_failure"),
                        QStringLiteral("Could not complete sign-in"));
        // The code goes in the query, which also reaches a server behind the redirect address. It
        // is of no use without the verifier, unlike the tokens below, which go in the fragment
        // that browsers do not send.
        return HttpReply::redirect(withParams(redirect, QStringLiteral("code=") + code, false));
    }
    // The session has to exist before the token is issued, since the token is issued for its id.
    const auto session = m_store.createSession(grant->userId, amr);
    const auto user = m_store.userById(grant->userId);
    if (!session || !user)
        return fail(QStringLiteral("server_error"), QStringLiteral("unexpected_failure"),
                    QStringLiteral("Could not complete sign-in"));
    const AccessTokens::Issued issued = m_tokens.issue(*user, session->sessionId, amr);
    // Keys in sorted order, as the reference writes them.
    const QString params =
        QStringLiteral("access_token=%1&expires_at=%2&expires_in=%3&refresh_token=%4&sb="
                       "&token_type=bearer&type=%5")
            .arg(QString::fromLatin1(issued.token), QString::number(issued.expiresAt),
                 QString::number(issued.expiresIn), enc(session->refreshToken), grant->linkType);
    return HttpReply::redirect(withParams(redirect, params, true));
}

// Two grants share this endpoint, told apart by grant_type in the query while their values come in
// the JSON body. The body is parsed first, so a malformed one is reported as bad_json even when
// the grant is unknown.
HttpReply AuthApi::token(const HttpRequest &request) {
    if (auto refused = checkApiKey(request, m_options.publishableKey))
        return *refused;
    const QString grant = request.queryValue(QStringLiteral("grant_type")).value_or(QString());
    HttpReply bad;
    const auto body = readJsonObject(request, &bad);
    if (!body)
        return authError(request, 400, QStringLiteral("bad_json"),
                         QStringLiteral("Could not parse request body as JSON"));
    if (grant == QLatin1String("pkce")) {
        const auto code = stringField(*body, QStringLiteral("auth_code"));
        const auto verifier = stringField(*body, QStringLiteral("code_verifier"));
        if (!code || !verifier || code->isEmpty() || verifier->isEmpty())
            return authError(request, 400, QStringLiteral("validation_failed"),
                             QStringLiteral("invalid request: both auth code and code verifier "
                                            "should be non-empty"));
        // Values of more than 200 characters are not passed to the store and are answered exactly
        // like a code it does not know.
        if (code->size() > 200 || verifier->size() > 200)
            return authError(request, 404, QStringLiteral("flow_state_not_found"),
                             QStringLiteral("invalid flow state, no valid flow state found"));
        const CodeResult result = m_store.consumeCode(*code, *verifier);
        // Each error returns from inside the switch, so the lines after it run only for
        // CodeError::None. There is no default, which lets the compiler warn when a new error is
        // added without a case.
        switch (result.error) {
        case CodeError::NotFound:
            return authError(request, 404, QStringLiteral("flow_state_not_found"),
                             QStringLiteral("invalid flow state, no valid flow state found"));
        case CodeError::Expired:
            return authError(request, 422, QStringLiteral("flow_state_expired"),
                             QStringLiteral("invalid flow state, flow state has expired"));
        case CodeError::BadVerifier:
            return authError(request, 400, QStringLiteral("bad_code_verifier"),
                             QStringLiteral("code challenge does not match previously saved "
                                            "code verifier"));
        case CodeError::None:
            break;
        }
        // The sign-in method comes from the redeemed code, so the session and its token record how
        // the link was opened, not that a code was exchanged.
        const auto session = m_store.createSession(result.userId, result.amrMethod);
        const auto user = m_store.userById(result.userId);
        if (!session || !user)
            return authError(request, 500, QStringLiteral("unexpected_failure"),
                             QStringLiteral("Could not create a session"));
        return HttpReply::json(200, m_tokens.sessionJson(*user, session->sessionId,
                                                         session->refreshToken, result.amrMethod));
    }
    if (grant == QLatin1String("refresh_token")) {
        const auto token = stringField(*body, QStringLiteral("refresh_token"));
        if (!token || token->isEmpty())
            return authError(request, 400, QStringLiteral("validation_failed"),
                             QStringLiteral("refresh_token required"));
        // An over-long token is not looked up; the default result goes through the same checks as
        // one from the store.
        const RefreshResult result =
            token->size() > 200 ? RefreshResult{} : m_store.refresh(*token);
        if (result.error == RefreshError::NotFound)
            return authError(request, 400, QStringLiteral("refresh_token_not_found"),
                             QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
        if (result.error == RefreshError::AlreadyUsed)
            return authError(request, 400, QStringLiteral("refresh_token_already_used"),
                             QStringLiteral("Invalid Refresh Token: Already Used"));
        // A user who cannot be found is reported like an unknown token, so the client has one case
        // to handle: sign in again.
        const auto user = m_store.userById(result.userId);
        if (!user)
            return authError(request, 400, QStringLiteral("refresh_token_not_found"),
                             QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
        // The reply carries the refresh token from the result, and the client has to keep that one
        // for its next refresh. The method is given as otp, the same value verify() uses for its
        // sessions and codes.
        return HttpReply::json(200,
                               m_tokens.sessionJson(*user, result.sessionId, result.refreshToken,
                                                    QStringLiteral("otp")));
    }
    return authError(request, 400, QStringLiteral("invalid_credentials"),
                     QStringLiteral("unsupported_grant_type"));
}

// Returns the caller's identity, or nothing with *error filled in; on success *error is left
// alone. Callers send *error as it stands, so a new TokenProblem needs a case that sets it, or an
// empty reply would go out. The pointer must not be null.
std::optional<Identity> AuthApi::bearerIdentity(const HttpRequest &request, HttpReply *error) {
    const QByteArray bearer = request.bearer();
    if (bearer.isEmpty()) {
        *error = authError(request, 401, QStringLiteral("no_authorization"),
                           QStringLiteral("This endpoint requires a valid Bearer token"));
        return std::nullopt;
    }
    const TokenCheck check = m_tokens.verify(bearer);
    switch (check.problem) {
    case TokenProblem::None:
        return check.identity;
    case TokenProblem::Missing:
    case TokenProblem::Invalid:
        *error = authError(request, 403, QStringLiteral("bad_jwt"),
                           QStringLiteral("invalid JWT: unable to parse or verify signature, "
                                          "token is malformed"));
        break;
    case TokenProblem::Expired:
        *error = authError(request, 403, QStringLiteral("bad_jwt"),
                           QStringLiteral("invalid JWT: unable to parse or verify signature, "
                                          "token has invalid claims: token is expired"));
        break;
    case TokenProblem::NoUser:
        *error = authError(request, 403, QStringLiteral("user_not_found"),
                           QStringLiteral("User from sub claim in JWT does not exist"));
        break;
    case TokenProblem::NoSession:
        *error = authError(request, 403, QStringLiteral("session_not_found"),
                           QStringLiteral("Session from session_id claim in JWT does not exist"));
        break;
    // Kept apart from the 403 answers because the token itself may be fine: the client should try
    // again, not throw its session away.
    case TokenProblem::Unavailable:
        *error = authError(request, 503, QStringLiteral("database_unavailable"),
                           QStringLiteral("The database is unavailable. Try again in a moment."));
        break;
    }
    return std::nullopt;
}

HttpReply AuthApi::user(const HttpRequest &request) {
    if (auto refused = checkApiKey(request, m_options.publishableKey))
        return *refused;
    HttpReply error;
    const auto identity = bearerIdentity(request, &error);
    if (!identity)
        return error;
    // The token check yields only ids, so the record is fetched separately, and a user gone by
    // then gets the same answer as TokenProblem::NoUser.
    const auto user = m_store.userById(identity->userId);
    if (!user)
        return authError(request, 403, QStringLiteral("user_not_found"),
                         QStringLiteral("User from sub claim in JWT does not exist"));
    return HttpReply::json(200, user->toJson());
}

HttpReply AuthApi::logout(const HttpRequest &request) {
    if (auto refused = checkApiKey(request, m_options.publishableKey))
        return *refused;
    const QString scope =
        request.queryValue(QStringLiteral("scope")).value_or(QStringLiteral("global"));
    // An unknown scope is refused before anything is deleted, since the last branch below would
    // otherwise treat every misspelling as others. At most 40 characters of it are repeated in the
    // message.
    if (scope != QLatin1String("global") && scope != QLatin1String("local") &&
        scope != QLatin1String("others"))
        return authError(request, 400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unsupported logout scope \"%1\"").arg(scope.left(40)));
    HttpReply error;
    const auto identity = bearerIdentity(request, &error);
    if (!identity)
        return error;
    bool ok = true;
    // A request without a scope ends up here as well, because global is the default. The others
    // branch makes the same store call but adds the caller's own session id.
    if (scope == QLatin1String("global"))
        ok = m_store.deleteUserSessions(identity->userId);
    else if (scope == QLatin1String("local"))
        ok = m_store.deleteSession(identity->sessionId);
    else
        ok = m_store.deleteUserSessions(identity->userId, identity->sessionId);
    if (!ok)
        return authError(request, 500, QStringLiteral("unexpected_failure"),
                         QStringLiteral("Could not sign out"));
    return HttpReply::noContent();
}

namespace {

// "" or ":1".."65535": anything else after the host ("@evil", ".example")
// would make the field name another host.
bool portSuffixOk(const QByteArray &rest) {
    if (rest.isEmpty())
        return true;
    if (!rest.startsWith(':') || rest.size() < 2 || rest.size() > 6)
        return false;
    // Digits are checked by hand because toInt() also takes a sign, so :+80 would pass. With at
    // most five digits the number cannot overflow; :0 and :65536 are left to the range check.
    for (qsizetype i = 1; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            return false;
    }
    const int port = rest.mid(1).toInt();
    return port >= 1 && port <= 65535;
}

} // namespace

// A name matches only when nothing but a port follows it: localhost:8080 leaves :8080 and passes,
// localhost.example leaves .example and fails. IPv6 is listed in brackets, as a Host header writes
// it.
bool loopbackHost(const QByteArray &host) {
    const QByteArray value = host.trimmed().toLower();
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (value.startsWith(name) && portSuffixOk(value.mid(qstrlen(name))))
            return true;
    }
    return false;
}

// Returns nothing for a request that may go on, otherwise the refusal. Both the peer's address and
// the name it asked for must be loopback; neither is enough alone. Other machines get a plain 404,
// which does not reveal the helper.
std::optional<HttpReply> refuseUnlessLocal(const HttpRequest &request) {
    if (!request.remote.isLoopback())
        return errorReply(404, QStringLiteral("Not found."));
    // A web page can point a name of its own at 127.0.0.1 (DNS rebinding) and
    // read our answers: only a request addressed to a loopback name is ours.
    qsizetype hostFields = 0;
    for (const auto &header : request.headers)
        hostFields += header.first == "host";
    // Exactly one Host field is required: with two, the one judged here need not be the one
    // another reader of the request goes by. The count compares names exactly, so it relies on
    // them being held in lower case.
    if (hostFields != 1 || !loopbackHost(request.header("host")))
        return errorReply(403, QStringLiteral("Use a loopback address (127.0.0.1, localhost or "
                                              "[::1]) to reach the development helpers."));
    return std::nullopt;
}

HttpReply AuthApi::mailbox(const HttpRequest &request) const {
    // Mail is for the person at this machine only.
    if (auto refused = refuseUnlessLocal(request))
        return *refused;
    const QString email =
        request.queryValue(QStringLiteral("email")).value_or(QString()).trimmed().toLower();
    if (email.isEmpty())
        return errorReply(400, QStringLiteral("Give the address as ?email=ADDRESS."));
    return HttpReply::json(200, m_mailbox.messagesFor(email));
}

} // namespace devserver
