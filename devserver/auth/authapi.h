#pragma once

#include "devserver/auth/authstore.h"
#include "devserver/auth/mailbox.h"
#include "devserver/auth/tokens.h"
#include "devserver/http/httpserver.h"
#include "devserver/options.h"

#include <QHash>

#include <functional>

namespace devserver {

// The publishable-key check in front of Auth, REST and Realtime: nullopt
// when the request carries the right key (header "apikey" or query "apikey").
std::optional<HttpReply> checkApiKey(const HttpRequest &request, const QString &publishableKey);

// An Auth error in the shape the request asked for (see X-Supabase-Api-Version).
HttpReply authError(const HttpRequest &request, int status, const QString &code,
                    const QString &message);

// Whether `url` may be a sign-in redirect target: on the allow list (query and
// fragment ignored) or an http(s) URL on a loopback address.
bool redirectAllowed(const QString &url, const QStringList &allowList);

// The guard of the /dev/* helpers: they answer only a caller on this machine,
// even when the server listens elsewhere (anyone else gets a plain 404), and
// only requests with exactly one Host field naming a loopback host, with at
// most a numeric port (else 403).
bool loopbackHost(const QByteArray &host);
std::optional<HttpReply> refuseUnlessLocal(const HttpRequest &request);

// /auth/v1/* and /dev/mailbox.
class AuthApi {
public:
    using Printer = std::function<void(const QString &line)>;
    AuthApi(const ServerOptions &options, AuthStore &store, AccessTokens &tokens, Mailbox &mailbox,
            const Clock &clock, Printer print);

    void setBaseUrl(const QString &baseUrl) { m_baseUrl = baseUrl; }
    // Sends sign-in links elsewhere (by mail) instead of the dev mailbox and
    // standard output. It must not block: the request is answered after it.
    using LinkSender = std::function<void(const QString &email, const QString &link)>;
    void setLinkSender(LinkSender send) { m_sendLink = std::move(send); }
    void registerRoutes(HttpServer &server);

private:
    qint64 linkWaitSeconds(const QString &email, std::optional<qint64> storedSentAt,
                           qint64 now) const;
    void noteLinkRequest(const QString &email, qint64 now);
    HttpReply otp(const HttpRequest &request);
    HttpReply verify(const HttpRequest &request);
    HttpReply token(const HttpRequest &request);
    HttpReply user(const HttpRequest &request);
    HttpReply logout(const HttpRequest &request);
    HttpReply mailbox(const HttpRequest &request) const;
    // Verifies the bearer for /user and /logout; on failure `error` is the answer.
    std::optional<Identity> bearerIdentity(const HttpRequest &request, HttpReply *error);

    const ServerOptions &m_options;
    AuthStore &m_store;
    AccessTokens &m_tokens;
    Mailbox &m_mailbox;
    const Clock &m_clock;
    Printer m_print;
    LinkSender m_sendLink;
    QString m_baseUrl;
    // When each address last asked for a link (the resend limit for
    // addresses without an account, which keep no record of their own).
    static constexpr qsizetype kMaxTrackedLinkRequests = 100000;
    QHash<QString, qint64> m_linkRequests;
};

} // namespace devserver
