/*
 * Holds the signed-in session and keeps its access token fresh against the Supabase auth service.
 * Callers first pass through ensureLoaded, which reads the stored session and pending verifier
 * once; getSession and renewAccessToken then either answer at once or queue on a single shared
 * refresh. Sign-in, refresh and sign-out end in installSession or dropSession, which change the
 * memory first, then the storage, and then announce the new state. Both raise m_generation, so
 * answers belonging to an earlier state can be recognised and ignored. A timer runs the refresh,
 * and a second one watches for jumps of the wall clock.
 */
#include "net/supabase/supabaseauth.h"

#include "core/deployment.h"
#include "core/logcategories.h"
#include "net/http/urlutil.h"
#include "net/supabase/sessionstorage.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>

#include <algorithm>
#include <cstdlib>

namespace nookling::net {

namespace {

QByteArray toJson(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A body that is not a JSON object becomes an empty one, so callers test for the fields they need
// instead of for parse errors.
QJsonObject jsonObject(const QByteArray &body) {
    return QJsonDocument::fromJson(body).object();
}

// The stored form of a pending sign-in: {"code_verifier": "...", "created_at": ms}.
QByteArray serializeVerifier(const QString &verifier, qint64 createdMs) {
    return toJson(QJsonObject{{QStringLiteral("code_verifier"), verifier},
                              {QStringLiteral("created_at"), createdMs}});
}

// Log text for an error. Status 0 marks a failure without an HTTP status; otherwise the status
// comes first, followed by the code if there is one.
QString describe(const ServiceError &e) {
    if (e.status == 0)
        return QStringLiteral("network: %1").arg(e.message);
    if (e.code.isEmpty())
        return QStringLiteral("%1: %2").arg(e.status).arg(e.message);
    return QStringLiteral("%1 %2: %3").arg(e.status).arg(e.code, e.message);
}

} // namespace

// Both timer ids are drawn through m_scheduler, so that member has to be initialised before them.
SupabaseAuth::SupabaseAuth(SupabaseConfig config, QNetworkAccessManager *nam,
                           SessionStorage *storage, Clock clock, Scheduler *scheduler,
                           QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_nam(nam), m_storage(storage),
      m_clock(std::move(clock)), m_scheduler(scheduler), m_refreshTimer(m_scheduler->newTimerId()),
      m_clockCheckTimer(m_scheduler->newTimerId()) {}

// The scheduler is not owned here and may live on, so both timers are stopped by hand.
SupabaseAuth::~SupabaseAuth() {
    m_refreshCall.cancel();
    m_scheduler->stop(m_refreshTimer);
    m_scheduler->stop(m_clockCheckTimer);
}

qint64 SupabaseAuth::nowMs() const {
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QString SupabaseAuth::accessToken() const {
    return m_session ? m_session->accessToken : QString();
}

void SupabaseAuth::accessTokenForRequest(TokenAccess::TokenDone done) {
    QPointer<SupabaseAuth> self(this);
    // A session that could not be refreshed is still handed on: the service
    // answers 401 and the caller hears it, rather than a silent anonymous call.
    getSession([self, done = std::move(done)](const std::optional<Session> &,
                                              const std::optional<ServiceError> &) {
        done(self ? self->accessToken() : QString());
    });
}

// Requests refused with the same old token share one refresh. The first starts it, others join it,
// and one that arrives later finds a different token already in place and gets that without a
// network call.
void SupabaseAuth::renewAccessToken(const QString &rejected, TokenAccess::TokenDone done) {
    QPointer<SupabaseAuth> self(this);
    ensureLoaded([self, rejected, done = std::move(done)] {
        if (!self || !self->m_session) {
            done(QString());
            return;
        }
        if (self->m_session->accessToken != rejected) {
            done(self->m_session->accessToken); // renewed in the meantime
            return;
        }
        qCInfo(log::lcAuth).noquote()
            << QStringLiteral("[SupabaseAuth] access token refused by a service; refreshing");
        // Queued before refreshNow, which returns at once when a refresh is already running; the
        // waiter is then served by that one.
        self->m_refreshWaiters.push_back(
            [self, rejected, done](const std::optional<Session> &,
                                   const std::optional<ServiceError> &) {
                const QString token = self ? self->accessToken() : QString();
                // An unchanged token means the refresh brought nothing new. The answer is then
                // empty, so the refused token is not handed out again.
                done(token == rejected ? QString() : token);
            });
        self->refreshNow();
    });
}

// The two functions may outlive this object. They then answer with an empty token, so the caller
// still gets its callback.
TokenAccess SupabaseAuth::tokenAccess() {
    QPointer<SupabaseAuth> self(this);
    TokenAccess access;
    access.current = [self](TokenAccess::TokenDone done) {
        if (self)
            self->accessTokenForRequest(std::move(done));
        else
            done(QString());
    };
    access.renew = [self](const QString &rejected, TokenAccess::TokenDone done) {
        if (self)
            self->renewAccessToken(rejected, std::move(done));
        else
            done(QString());
    };
    return access;
}

// An expired verifier still sits in m_codeVerifier until clearVerifier runs, so test this rather
// than the string.
bool SupabaseAuth::hasPendingSignIn() const {
    return !m_codeVerifier.isEmpty() && nowMs() - m_verifierCreatedMs < kPendingSignInLifetimeMs;
}

// Changes the memory only; saving is up to the caller. The raised generation makes a storage read
// that is still under way drop its older verifier.
void SupabaseAuth::setVerifier(const QString &verifier, qint64 createdMs) {
    ++m_verifierGeneration;
    m_codeVerifier = verifier;
    m_verifierCreatedMs = createdMs;
}

// The generation rises even when nothing is held, so a read in progress cannot bring a verifier
// back after it was cleared. The stored entry is removed only when one was held in memory.
void SupabaseAuth::clearVerifier() {
    const bool held = !m_codeVerifier.isEmpty();
    ++m_verifierGeneration;
    m_codeVerifier.clear();
    m_verifierCreatedMs = 0;
    if (held)
        m_storage->remove(SessionStorage::Entry::CodeVerifier, [] {});
}

void SupabaseAuth::restoreVerifier(const QByteArray &data) {
    const QJsonObject o = jsonObject(data);
    const QString verifier = o.value(QLatin1String("code_verifier")).toString();
    const qint64 created = static_cast<qint64>(o.value(QLatin1String("created_at")).toDouble());
    // Wall-clock age in milliseconds: created 180,000 ms ago, it is logged as 180 s. If the clock
    // was set back since, the age is negative; the entry is then accepted and logged as 0 s.
    const qint64 age = nowMs() - created;
    if (verifier.isEmpty() || created <= 0 || age >= kPendingSignInLifetimeMs) {
        qCInfo(log::lcAuth).noquote()
            << QStringLiteral("[SupabaseAuth] discarding a stored sign-in request that is "
                              "unreadable or over an hour old");
        m_storage->remove(SessionStorage::Entry::CodeVerifier, [] {});
        return;
    }
    setVerifier(verifier, created);
    qCInfo(log::lcAuth).noquote()
        << QStringLiteral("[SupabaseAuth] a sign-in link requested %1 s ago is pending")
               .arg(std::max<qint64>(age, 0) / 1000);
}

// The apikey header carries the project key, while bearer is that same key or a user's access
// token, depending on the call. The query has to be percent-encoded already, because the URL is
// parsed in strict mode.
QNetworkRequest SupabaseAuth::authRequest(const QString &path, const QString &query,
                                          const QString &bearer) const {
    QString text =
        joinUrl(m_config.url.toString(QUrl::FullyEncoded), QStringLiteral("/auth/v1") + path);
    if (!query.isEmpty())
        text += QLatin1Char('?') + query;
    QNetworkRequest request(QUrl(text, QUrl::StrictMode));
    request.setRawHeader("apikey", m_config.key.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    request.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    request.setRawHeader("X-Client-Info", "nookling/" + appVersion().toUtf8());
    request.setRawHeader("Accept", "application/json");
    return request;
}

CallHandle SupabaseAuth::post(const QString &path, const QString &query, const QString &bearer,
                              const QByteArray &body, HttpCall::Done done) {
    QNetworkRequest request = authRequest(path, query, bearer);
    if (!body.isEmpty())
        request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
    // An empty body is passed as an empty but non-null array.
    return HttpCall::start(m_nam, request, "POST", body.isEmpty() ? QByteArray("") : body, this,
                           std::move(done));
}

CallHandle SupabaseAuth::fetchUser(const QString &accessToken, HttpCall::Done done) {
    return HttpCall::start(m_nam, authRequest(QStringLiteral("/user"), {}, accessToken), "GET", {},
                           this, std::move(done));
}

// Runs then at once when both entries are known. Otherwise it is queued: the first caller starts
// the read, later ones join it, and they run in the order they came.
void SupabaseAuth::ensureLoaded(std::function<void()> then) {
    if (m_loaded && m_verifierLoaded) {
        then();
        return;
    }
    // Queued before the read starts, because a file-backed storage calls back before load returns.
    m_loadWaiters.push_back(std::move(then));
    if (m_loading)
        return;
    m_loading = true;
    const quint64 verifierGeneration = m_verifierGeneration;
    QPointer<SupabaseAuth> self(this);
    // The reads are nested so that the waiters run when both entries have been dealt with, not
    // just the session.
    m_storage->load([self, verifierGeneration](const std::optional<QByteArray> &data) {
        if (!self)
            return;
        self->m_storage->load(
            SessionStorage::Entry::CodeVerifier,
            [self, data, verifierGeneration](const std::optional<QByteArray> &verifier) {
                if (!self)
                    return;
                self->m_loading = false;
                // A link requested or used while the store was read wins over it.
                if (!self->m_verifierLoaded) {
                    self->m_verifierLoaded = true;
                    if (verifier && verifierGeneration == self->m_verifierGeneration)
                        self->restoreVerifier(*verifier);
                }
                // installSession and dropSession set m_loaded themselves. The stored session is
                // then out of date and must not overwrite what they left.
                if (!self->m_loaded) {
                    // A sign-in that finished while the store was read wins over it.
                    self->m_loaded = true;
                    if (data)
                        self->m_session = deserializeSession(*data);
                    if (self->m_session)
                        qCInfo(log::lcAuth).noquote()
                            << QStringLiteral("[SupabaseAuth] session restored for user %1")
                                   .arg(self->m_session->userId());
                    // Arms the timers for a restored session, or stops them when there is none.
                    self->scheduleRefresh();
                }
                // Moved to a local list, so a waiter that calls back into this object cannot
                // change the list during the loop.
                auto waiters = std::move(self->m_loadWaiters);
                self->m_loadWaiters.clear();
                for (auto &w : waiters)
                    w();
            });
    });
}

// Gives the session at once while no refresh is due, and waits for a refresh otherwise. Being
// signed out is not an error: both arguments are then empty.
void SupabaseAuth::getSession(SessionDone done) {
    QPointer<SupabaseAuth> self(this);
    ensureLoaded([self, done = std::move(done)] {
        if (!self)
            return;
        if (!self->m_session) {
            done(std::nullopt, std::nullopt);
            return;
        }
        const Session &s = *self->m_session;
        // A delay of 0 means the refresh is due, which is also how checkClock reads it.
        if (refreshDelayMs(s.expiresAt, s.expiresIn, self->nowMs()) > 0) {
            done(s, std::nullopt);
            return;
        }
        self->m_refreshWaiters.push_back(done);
        self->refreshNow();
    });
}

// Sets the refresh timer anew from the session's expiry. Call it after each change of m_session;
// without a session it stops both timers.
void SupabaseAuth::scheduleRefresh() {
    m_scheduler->stop(m_refreshTimer);
    if (!m_session) {
        m_scheduler->stop(m_clockCheckTimer);
        return;
    }
    // A running check is left alone: restarting it would take new clock readings and hide a jump
    // since the last ones.
    if (!m_scheduler->isActive(m_clockCheckTimer))
        startClockCheck();
    // The result of the running refresh sets the next timer, through installSession or the retry
    // in onRefreshFinished.
    if (m_refreshCall.isActive())
        return;
    const qint64 delay = refreshDelayMs(m_session->expiresAt, m_session->expiresIn, nowMs());
    QPointer<SupabaseAuth> self(this);
    // The expiry is wall-clock time but the timer counts monotonic time. That holds only while
    // both clocks advance together, which checkClock watches.
    m_scheduler->start(m_refreshTimer, delay, [self] {
        if (self)
            self->refreshNow();
    });
}

// Reads both clocks together as the baseline for the next check.
void SupabaseAuth::startClockCheck() {
    m_clockCheckWallMs = nowMs();
    m_clockCheckMonotonicMs = m_scheduler->monotonicMs();
    QPointer<SupabaseAuth> self(this);
    m_scheduler->start(m_clockCheckTimer, kClockCheckIntervalMs, [self] {
        if (self)
            self->checkClock();
    });
}

// Compares how far the two clocks moved since the last check. If the wall clock advanced 660,000
// ms and the monotonic one 60,000 ms, as after ten minutes of suspend, the difference is 600,000
// ms, logged as 600 s.
void SupabaseAuth::checkClock() {
    const qint64 wallAdvance = nowMs() - m_clockCheckWallMs;
    const qint64 monotonicAdvance = m_scheduler->monotonicMs() - m_clockCheckMonotonicMs;
    // Restarted before the early return, so the checks go on whatever the outcome. Both
    // differences have to be computed first, since this overwrites the readings they use.
    startClockCheck();
    // The absolute value catches a clock set back as well as one moved ahead.
    if (!m_session || std::abs(wallAdvance - monotonicAdvance) < kClockJumpMs ||
        m_refreshCall.isActive())
        return;
    // Woken from a suspend (or the clock was set): the refresh timer's
    // deadline no longer matches the token's expiry.
    const qint64 delay = refreshDelayMs(m_session->expiresAt, m_session->expiresIn, nowMs());
    qCInfo(log::lcAuth).noquote()
        << QStringLiteral("[SupabaseAuth] wall clock moved %1 s against the monotonic clock; "
                          "%2")
               .arg((wallAdvance - monotonicAdvance) / 1000)
               .arg(delay == 0 ? QStringLiteral("refreshing the session now")
                               : QStringLiteral("refresh rescheduled"));
    if (delay == 0)
        refreshNow();
    else
        scheduleRefresh();
}

// At most one refresh runs at a time; callers that want its result queue in m_refreshWaiters
// first. This matters because the refresh token is replaced by the one in the answer.
void SupabaseAuth::refreshNow() {
    if (m_refreshCall.isActive())
        return;
    // Whoever asked for the refresh, the pending timer is now pointless and would start another
    // one.
    m_scheduler->stop(m_refreshTimer);
    if (!m_session) {
        finishRefreshWaiters(std::nullopt);
        return;
    }
    QJsonObject body{{QStringLiteral("refresh_token"), m_session->refreshToken}};
    QPointer<SupabaseAuth> self(this);
    // A sign-in or sign-out during the request raises m_generation, and the late answer is then
    // dropped instead of replacing the newer state.
    const quint64 generation = m_generation;
    m_refreshCall = post(QStringLiteral("/token"), QStringLiteral("grant_type=refresh_token"),
                         m_config.key, toJson(body), [self, generation](const HttpResult &r) {
                             if (!self || generation != self->m_generation)
                                 return;
                             // Cleared before the result is handled, so the finished call is not
                             // taken for a running one: installSession could count its waiters as
                             // orphaned, and scheduleRefresh could set no timer.
                             self->m_refreshCall = CallHandle();
                             self->onRefreshFinished(r);
                         });
}

// Ends a refresh in one of three ways: a new session is installed, a passing failure keeps the old
// session and sets a retry, or a refusal drops the session. The waiters are answered in each case.
void SupabaseAuth::onRefreshFinished(const HttpResult &result) {
    std::optional<Session> fresh;
    // The clock gives milliseconds while session times are in seconds.
    if (result.isSuccess())
        fresh = sessionFromTokenResponse(jsonObject(result.body), nowMs() / 1000);
    if (fresh) {
        // The answer may leave out the user; the known one is kept so that userId() stays valid.
        if (fresh->user.isEmpty() && m_session)
            fresh->user = m_session->user;
        m_refreshAttempt = 0;
        QPointer<SupabaseAuth> self(this);
        // The waiters are answered after the session was saved and announced, not as soon as the
        // answer arrives.
        installSession(*fresh, AuthEvent::TokenRefreshed, [self] {
            if (!self)
                return;
            if (self->m_session)
                qCInfo(log::lcAuth).noquote()
                    << QStringLiteral("[SupabaseAuth] token refreshed; next refresh in %1 ms")
                           .arg(refreshDelayMs(self->m_session->expiresAt,
                                               self->m_session->expiresIn, self->nowMs()));
            self->finishRefreshWaiters(std::nullopt);
        });
        return;
    }
    ServiceError error = authErrorFromResult(result);
    if (result.isSuccess()) {
        error.message = QStringLiteral("The refresh answer holds no session");
        error.status = 0; // treated like a transient failure
    }
    if (isRetryableStatus(error.status)) {
        // The first failure uses attempt 0, the next one 1, and so on. A successful refresh or
        // dropSession resets the count.
        const qint64 delay = refreshRetryDelayMs(m_refreshAttempt++);
        qCWarning(log::lcAuth).noquote()
            << QStringLiteral("[SupabaseAuth] token refresh failed (%1); retrying in %2 ms")
                   .arg(describe(error))
                   .arg(delay);
        if (m_session) {
            QPointer<SupabaseAuth> self(this);
            m_scheduler->start(m_refreshTimer, delay, [self] {
                if (self)
                    self->refreshNow();
            });
        }
        // The waiters do not sit through the retries: they get the old session while it lasts, or
        // else this error.
        finishRefreshWaiters(error);
        return;
    }
    qCWarning(log::lcAuth).noquote()
        << QStringLiteral("[SupabaseAuth] refresh token refused (%1); signing out")
               .arg(describe(error));
    QPointer<SupabaseAuth> self(this);
    // The session is gone by the time the waiters are answered, so finishRefreshWaiters passes the
    // error on to them.
    dropSession([self, error] {
        if (self)
            self->finishRefreshWaiters(error);
    });
}

// Answers everyone queued on a refresh with the same session and error. With expiresAt 5000, a
// failure at 4,990,000 ms still yields the old session and no error; from 5,000,000 ms on, the
// waiters get the error and no session.
void SupabaseAuth::finishRefreshWaiters(const std::optional<ServiceError> &error) {
    // A waiter may ask for a token again. Its new entry then goes to the next round instead of
    // into the list being walked.
    auto waiters = std::move(m_refreshWaiters);
    m_refreshWaiters.clear();
    std::optional<Session> session = m_session;
    std::optional<ServiceError> reported;
    // After a failed refresh the old session is still usable until it expires.
    if (error && (!session || session->expiresAt * 1000 <= nowMs())) {
        session.reset();
        reported = error;
    }
    for (auto &w : waiters)
        w(session, reported);
}

// Makes the session current in memory at once, then saves it, and only then emits the event and
// calls done. accessToken() therefore returns the new token before listeners hear of it.
void SupabaseAuth::installSession(const Session &session, AuthEvent event,
                                  std::function<void()> done) {
    const quint64 generation = ++m_generation;
    // Callers waiting on a refresh cut short here hear about this session.
    const bool orphaned = m_refreshCall.isActive();
    // orphaned has to be read before this line, since cancelling ends the call it asks about.
    m_refreshCall.cancel();
    m_scheduler->stop(m_refreshTimer);
    m_session = session;
    m_loaded = true;
    QPointer<SupabaseAuth> self(this);
    m_storage->save(serializeSession(session),
                    [self, generation, session, event, orphaned, done = std::move(done)](bool ok) {
                        if (!self)
                            return;
                        if (!ok)
                            qCWarning(log::lcAuth).noquote()
                                << QStringLiteral("[SupabaseAuth] could not store the "
                                                  "session; it will not survive a restart");
                        // If another session was installed or dropped while this one was being
                        // saved, that later change announces itself and this one stays silent.
                        // done still runs, so its caller is not left waiting.
                        if (generation == self->m_generation) {
                            self->scheduleRefresh();
                            emit self->authStateChanged(event, session);
                            // A slot connected to the signal may have deleted this object.
                            if (!self)
                                return;
                            if (orphaned)
                                self->finishRefreshWaiters(std::nullopt);
                        }
                        if (done)
                            done();
                    });
}

// The counterpart of installSession: forgets the session in memory, then in the storage, then
// emits SignedOut. The pending verifier is left alone; signOut clears it separately.
void SupabaseAuth::dropSession(std::function<void()> done) {
    const quint64 generation = ++m_generation;
    const bool orphaned = m_refreshCall.isActive();
    m_refreshCall.cancel();
    m_scheduler->stop(m_refreshTimer);
    m_scheduler->stop(m_clockCheckTimer);
    m_refreshAttempt = 0;
    m_session.reset();
    // Keeps a storage read that is still under way from bringing the dropped session back.
    m_loaded = true;
    QPointer<SupabaseAuth> self(this);
    m_storage->remove([self, generation, orphaned, done = std::move(done)] {
        if (!self)
            return;
        // A sign-in that came during the removal has its own event; a SignedOut after it would
        // mislead listeners.
        if (generation == self->m_generation) {
            qCInfo(log::lcAuth).noquote() << QStringLiteral("[SupabaseAuth] signed out");
            emit self->authStateChanged(AuthEvent::SignedOut, std::nullopt);
            if (!self)
                return;
            if (orphaned)
                self->finishRefreshWaiters(std::nullopt);
        }
        if (done)
            done();
    });
}

// Signs in with a pair of tokens obtained elsewhere. A token that is still valid is confirmed by
// fetching its user; otherwise a refresh supplies a whole new session. The current session stays
// in place until one of them succeeds.
CallHandle SupabaseAuth::setSession(const QString &accessToken, const QString &refreshToken,
                                    SessionDone done) {
    const qint64 nowSecs = nowMs() / 1000;
    const std::optional<qint64> exp = jwtExpiry(accessToken);
    QPointer<SupabaseAuth> self(this);
    // Shared end of both paths. done receives m_session as it stands after saving, which may be a
    // newer one than s.
    auto finish = [self, done](const Session &s) {
        if (!self)
            return;
        qCInfo(log::lcAuth).noquote()
            << QStringLiteral("[SupabaseAuth] signed in as user %1").arg(s.userId());
        self->installSession(s, AuthEvent::SignedIn, [self, done] {
            if (self)
                done(self->m_session, std::nullopt);
        });
    };
    if (!exp || *exp <= nowSecs) {
        // Expired (or unreadable) access token: the refresh token decides.
        QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
        return post(QStringLiteral("/token"), QStringLiteral("grant_type=refresh_token"),
                    m_config.key, toJson(body), [self, done, finish](const HttpResult &r) {
                        if (!self)
                            return;
                        std::optional<Session> s;
                        if (r.isSuccess())
                            s = sessionFromTokenResponse(jsonObject(r.body), self->nowMs() / 1000);
                        // An answer with a success status but no complete session counts as a
                        // failure too.
                        if (!s) {
                            done(std::nullopt, authErrorFromResult(r));
                            return;
                        }
                        finish(*s);
                    });
    }
    return fetchUser(accessToken, [self, done, finish, accessToken, refreshToken, exp,
                                   nowSecs](const HttpResult &r) {
        if (!self)
            return;
        const QJsonObject user = jsonObject(r.body);
        // jwtExpiry does not check the signature, so the server's answer decides whether the token
        // counts. A success without a user id is refused as well.
        if (!r.isSuccess() || user.value(QLatin1String("id")).toString().isEmpty()) {
            done(std::nullopt, authErrorFromResult(r));
            return;
        }
        Session s;
        s.accessToken = accessToken;
        s.refreshToken = refreshToken;
        s.tokenType = QStringLiteral("bearer");
        // The token's own expiry is kept: with exp 5000 and a start at 1400, expiresIn is 3600. It
        // is above zero, as an expired token took the other path.
        s.expiresIn = *exp - nowSecs;
        s.expiresAt = *exp;
        s.user = user;
        finish(s);
    });
}

// Requests a sign-in link by email using PKCE: the server gets only the challenge derived from the
// verifier. The verifier stays here until exchangeCodeForSession sends it along with the code from
// the link.
CallHandle SupabaseAuth::signInWithOtp(const QString &email, const QString &emailRedirectTo,
                                       Done done) {
    const QString verifier = generatePkceVerifier();
    QJsonObject body{{QStringLiteral("email"), email},
                     {QStringLiteral("data"), QJsonObject()},
                     {QStringLiteral("create_user"), true},
                     {QStringLiteral("gotrue_meta_security"), QJsonObject()},
                     {QStringLiteral("code_challenge"), pkceChallenge(verifier)},
                     {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
    QString query;
    // The redirect address has its own ":", "/" and perhaps "&", which must be encoded to stay
    // inside this one parameter.
    if (!emailRedirectTo.isEmpty())
        query = QStringLiteral("redirect_to=") + encodeComponent(emailRedirectTo);
    QPointer<SupabaseAuth> self(this);
    return post(QStringLiteral("/otp"), query, m_config.key, toJson(body),
                [self, verifier, done = std::move(done)](const HttpResult &r) {
                    if (!self)
                        return;
                    if (!r.isSuccess()) {
                        done(authErrorFromResult(r));
                        return;
                    }
                    // Only a link that was really sent replaces the earlier one.
                    const qint64 created = self->nowMs();
                    // Set in memory before saving, so the link can be used while the write is
                    // still going on.
                    self->setVerifier(verifier, created);
                    qCInfo(log::lcAuth).noquote()
                        << QStringLiteral("[SupabaseAuth] sign-in link requested");
                    self->m_storage->save(
                        SessionStorage::Entry::CodeVerifier, serializeVerifier(verifier, created),
                        [done](bool ok) {
                            if (!ok)
                                qCWarning(log::lcAuth).noquote() << QStringLiteral(
                                    "[SupabaseAuth] could not store the pending sign-in; its "
                                    "link will not sign in after a restart");
                            // Reports success even when saving failed, because the link was sent
                            // and works for as long as the program runs.
                            done(std::nullopt);
                        });
                });
}

// Trades the code from an emailed link for a session. The returned handle covers the wait for the
// storage as well as the request that follows, which is attached to it as a step.
CallHandle SupabaseAuth::exchangeCodeForSession(const QString &authCode, SessionDone done) {
    // A pending request of an earlier run is known once the storage was read.
    HttpCall *call = HttpCall::steps(this);
    QPointer<HttpCall> guard(call);
    QPointer<SupabaseAuth> self(this);
    ensureLoaded([self, guard, authCode, done = std::move(done)] {
        // Tested after each wait: a call that ended in the meantime must neither send the request
        // nor report a result.
        if (!self || !guard || guard->isDone())
            return;
        if (!self->hasPendingSignIn()) {
            qCWarning(log::lcAuth).noquote()
                << QStringLiteral("[SupabaseAuth] sign-in link ignored: no sign-in link was "
                                  "requested from this device within the last hour");
            self->clearVerifier(); // an expired one goes from the storage too
            // Marked complete before done runs, so whatever done does finds this call finished.
            guard->complete();
            done(std::nullopt, ServiceError{0, QStringLiteral("pkce_verifier_missing"),
                                            QStringLiteral("No sign-in link was requested here")});
            return;
        }
        // A copy, because a newer link may be requested during the exchange and replace
        // m_codeVerifier.
        const QString verifier = self->m_codeVerifier;
        QJsonObject body{{QStringLiteral("auth_code"), authCode},
                         {QStringLiteral("code_verifier"), verifier}};
        guard->setStep(self->post(
            QStringLiteral("/token"), QStringLiteral("grant_type=pkce"), self->m_config.key,
            toJson(body), [self, guard, verifier, done](const HttpResult &r) {
                if (!self || !guard || guard->isDone())
                    return;
                guard->complete();
                std::optional<Session> s;
                if (r.isSuccess())
                    s = sessionFromTokenResponse(jsonObject(r.body), self->nowMs() / 1000);
                if (!s) {
                    // The verifier stays: the newest link may still be used.
                    done(std::nullopt, authErrorFromResult(r));
                    return;
                }
                // Clears only the verifier that was just used; one set by a newer link request
                // during the exchange stays usable.
                if (self->m_codeVerifier == verifier)
                    self->clearVerifier();
                qCInfo(log::lcAuth).noquote()
                    << QStringLiteral("[SupabaseAuth] signed in as user %1").arg(s->userId());
                self->installSession(*s, AuthEvent::SignedIn, [self, done] {
                    if (self)
                        done(self->m_session, std::nullopt);
                });
            }));
    });
    return CallHandle(call);
}

// Ends the session on the server first and forgets it locally once the server agrees. The handle
// is empty when no request is sent directly from this call.
CallHandle SupabaseAuth::signOut(Done done) {
    if (!m_loaded) {
        QPointer<SupabaseAuth> self(this);
        // The stored session has to be known first, since its access token authorises the logout.
        // The second call finds m_loaded set and goes on.
        ensureLoaded([self, done] {
            if (self)
                self->signOut(done);
        });
        return {};
    }
    // With nobody signed in there is nothing to tell the server, but the stored entry is still
    // removed and SignedOut is emitted.
    if (!m_session) {
        dropSession([done] { done(std::nullopt); });
        return {};
    }
    QPointer<SupabaseAuth> self(this);
    // Authorised with the user's own token rather than the project key, as it names the user to
    // sign out. The global scope ends that user's sessions on other devices too.
    return post(
        QStringLiteral("/logout"), QStringLiteral("scope=global"), m_session->accessToken, {},
        [self, done](const HttpResult &r) {
            if (!self)
                return;
            // 401/403/404: the session is already gone on the server.
            if (r.isSuccess() || r.status == 401 || r.status == 403 || r.status == 404) {
                // A link requested before the sign-out must not sign the user back in afterwards.
                self->clearVerifier();
                self->dropSession([done] { done(std::nullopt); });
                return;
            }
            const ServiceError error = authErrorFromResult(r);
            qCWarning(log::lcAuth).noquote()
                << QStringLiteral("[SupabaseAuth] sign-out failed (%1)").arg(describe(error));
            // On other failures, such as a lost connection, the session stays installed and keeps
            // being refreshed, so the caller can try again.
            done(error);
        });
}

} // namespace nookling::net
