/*
 * Sends an HTTP request with an access token and repeats it at most once with a renewed one.
 * sendAuthorized() fills a shared AuthorizedSend, gets the token and calls send(), which ends in
 * finish() or, on a 401, asks for a fresh token and sends again. The callbacks check alive()
 * before going on, since the call may have ended or been destroyed while they waited.
 */
#include "net/supabase/tokenaccess.h"

#include <QPointer>

#include <memory>

namespace nookling::net {

TokenAccess TokenAccess::fromSource(std::function<QString()> source) {
    TokenAccess access;
    // No renew function is set, so a 401 under a fixed source goes straight to the caller.
    access.current = [source](TokenDone done) { done(source ? source() : QString()); };
    return access;
}

namespace {

// One authenticated call with its single retry; kept alive by its callbacks.
struct AuthorizedSend : std::enable_shared_from_this<AuthorizedSend> {
    QNetworkAccessManager *nam = nullptr;
    QPointer<HttpCall> call;
    TokenAccess tokens;
    bool requireToken = false;
    std::function<QNetworkRequest(const QString &)> build;
    QByteArray verb;
    QByteArray body;
    std::function<void(const std::optional<HttpResult> &)> done;

    bool alive() const { return call && !call->isDone(); }

    // Requires alive(), as call is dereferenced unchecked. The callback is moved out first and
    // runs last, when done is already cleared and the call has been completed.
    void finish(const std::optional<HttpResult> &result) {
        auto callback = std::move(done);
        done = nullptr;
        call->complete();
        if (callback)
            callback(result);
    }

    void send(const QString &token, bool retried) {
        auto self = shared_from_this();
        if (token.isEmpty() && requireToken) {
            call->setStep(HttpCall::deferred(call, [self] {
                if (self->alive())
                    self->finish(std::nullopt);
            }));
            return;
        }
        call->setStep(HttpCall::start(
            nam, build(token), verb, body, call, [self, token, retried](const HttpResult &r) {
                if (!self->alive())
                    return;
                // An expired or revoked token: renew it once and try again.
                if (r.status == 401 && !retried && !token.isEmpty() && self->tokens.renew) {
                    self->tokens.renew(token, [self, token, r](const QString &fresh) {
                        if (!self->alive())
                            return;
                        // The same token would only be refused again, so the first 401 is handed
                        // on. A different one is sent with retried set, which makes a second 401
                        // final.
                        if (fresh.isEmpty() || fresh == token)
                            self->finish(r);
                        else
                            self->send(fresh, true);
                    });
                    return;
                }
                self->finish(r);
            }));
    }
};

} // namespace

CallHandle sendAuthorized(QNetworkAccessManager *nam, QObject *context, const TokenAccess &tokens,
                          bool requireToken, std::function<QNetworkRequest(const QString &)> build,
                          const QByteArray &verb, const QByteArray &body,
                          std::function<void(const std::optional<HttpResult> &)> done) {
    HttpCall *call = HttpCall::steps(context);
    auto send = std::make_shared<AuthorizedSend>();
    send->nam = nam;
    send->call = call;
    send->tokens = tokens;
    send->requireToken = requireToken;
    send->build = std::move(build);
    send->verb = verb;
    send->body = body;
    send->done = std::move(done);
    const CallHandle handle(call);
    if (!tokens.current) {
        send->send(QString(), false);
        return handle;
    }
    // The callback may run before this returns, as it does with fromSource(), so the fields of
    // send are filled beforehand.
    tokens.current([send](const QString &token) {
        if (send->alive())
            send->send(token, false);
    });
    return handle;
}

} // namespace nookling::net
