#pragma once

#include "core/scheduler.h"
#include "net/supabase/authrules.h"
#include "net/supabase/httpcall.h"
#include "net/supabase/session.h"
#include "net/supabase/tokenaccess.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace nookling::net {

class SessionStorage;

// The two deployment settings of the auth/database project.
struct SupabaseConfig {
    QUrl url;    // project base URL, e.g. https://<ref>.supabase.co
    QString key; // publishable API key
};

// Milliseconds since the epoch; injected so tests can move time.
using Clock = std::function<qint64()>;

enum class AuthEvent { SignedIn, TokenRefreshed, SignedOut };

// Supabase Auth (GoTrue) client: email-link sign-in with PKCE, the persisted
// session, automatic refresh ahead of expiry and sign-out. Every change of the
// session is announced through authStateChanged() after it has been stored.
//
// Expiry is a wall-clock matter, while timers run on the monotonic clock,
// which stands still while the machine sleeps. So besides the refresh timer,
// every token handed out for a request is checked against the wall clock
// (tokenAccess()), and a coarse timer notices when the wall clock has moved
// away from the monotonic one (a suspend, a clock change) and checks then.
class SupabaseAuth : public QObject {
    Q_OBJECT
public:
    using SessionDone =
        std::function<void(const std::optional<Session> &, const std::optional<ServiceError> &)>;
    using Done = std::function<void(const std::optional<ServiceError> &)>;

    // How long a requested sign-in link can be used from this device.
    static constexpr qint64 kPendingSignInLifetimeMs = 3600LL * 1000;
    // Period of the check of the wall clock against the monotonic one, and
    // the difference between their advances that counts as a jump.
    static constexpr qint64 kClockCheckIntervalMs = 30'000;
    static constexpr qint64 kClockJumpMs = 10'000;

    // `clock` is the wall clock; `scheduler` (timers and the monotonic
    // clock) defaults to Qt's timers.
    SupabaseAuth(SupabaseConfig config, QNetworkAccessManager *nam, SessionStorage *storage,
                 Clock clock = {}, Scheduler *scheduler = nullptr, QObject *parent = nullptr);
    ~SupabaseAuth() override;

    // The persisted session (restored on first use), refreshed first when it
    // is due; none when signed out. A refresh that fails on the network hands
    // back the old session while its access token is still valid.
    void getSession(SessionDone done);

    // The session in memory right now (no restore, no refresh).
    std::optional<Session> currentSession() const { return m_session; }
    QString accessToken() const;

    // The access token for a request about to go out: the session is refreshed
    // first when the wall clock says it is due. Empty when signed out.
    void accessTokenForRequest(TokenAccess::TokenDone done);
    // After a service refused `rejected` (401): refreshes once, unless a newer
    // token is already held, and hands out the token; empty when the refresh
    // brought none.
    void renewAccessToken(const QString &rejected, TokenAccess::TokenDone done);
    // Both of the above for the REST, presence and Realtime clients.
    TokenAccess tokenAccess();

    // Checks the tokens with the service (refreshing first when the access
    // token has expired), stores the session and announces it.
    CallHandle setSession(const QString &accessToken, const QString &refreshToken,
                          SessionDone done);

    // Asks the service to mail a sign-in link leading to `emailRedirectTo`.
    // Starts a PKCE flow: once the service has accepted the request, its
    // verifier replaces any earlier one and is kept in the session storage
    // (so a restart does not lose it) until it is used, replaced, or
    // kPendingSignInLifetimeMs old. `done` runs after it was stored.
    CallHandle signInWithOtp(const QString &email, const QString &emailRedirectTo, Done done);
    // A verifier younger than kPendingSignInLifetimeMs is held. One kept from
    // an earlier run is known once the storage was read (getSession()).
    bool hasPendingSignIn() const;

    // Trades the code of the sign-in callback for a session (stored,
    // announced). Without a pending request the error code is
    // "pkce_verifier_missing" and a warning is logged.
    CallHandle exchangeCodeForSession(const QString &authCode, SessionDone done);

    // Ends all of the user's sessions. On success the stored session is removed
    // and listeners hear "no session"; on failure the error comes back and the
    // session stays.
    CallHandle signOut(Done done);

signals:
    void authStateChanged(nookling::net::AuthEvent event,
                          const std::optional<nookling::net::Session> &session);

private:
    void ensureLoaded(std::function<void()> then);
    QNetworkRequest authRequest(const QString &path, const QString &query,
                                const QString &bearer) const;
    CallHandle post(const QString &path, const QString &query, const QString &bearer,
                    const QByteArray &body, HttpCall::Done done);
    CallHandle fetchUser(const QString &accessToken, HttpCall::Done done);

    void refreshNow();
    void onRefreshFinished(const HttpResult &result);
    void scheduleRefresh();
    void finishRefreshWaiters(const std::optional<ServiceError> &error);
    void startClockCheck();
    void checkClock();

    void restoreVerifier(const QByteArray &data);
    void setVerifier(const QString &verifier, qint64 createdMs);
    void clearVerifier();

    // Stores `session`, then announces it with `event`, then calls `done`.
    void installSession(const Session &session, AuthEvent event, std::function<void()> done);
    // Removes the stored session, then announces "no session".
    void dropSession(std::function<void()> done);

    qint64 nowMs() const;

    SupabaseConfig m_config;
    QNetworkAccessManager *m_nam;
    SessionStorage *m_storage;
    Clock m_clock;
    SchedulerRef m_scheduler;
    const int m_refreshTimer;
    const int m_clockCheckTimer;

    std::optional<Session> m_session;
    bool m_loaded = false;         // the session was read (or set since)
    bool m_verifierLoaded = false; // the pending verifier was read
    bool m_loading = false;
    std::vector<std::function<void()>> m_loadWaiters;

    QString m_codeVerifier;
    qint64 m_verifierCreatedMs = 0;   // wall clock
    quint64 m_verifierGeneration = 0; // bumped on every change of the verifier

    qint64 m_clockCheckWallMs = 0;
    qint64 m_clockCheckMonotonicMs = 0;
    CallHandle m_refreshCall;
    int m_refreshAttempt = 0;
    std::vector<SessionDone> m_refreshWaiters;
    quint64 m_generation = 0; // bumped on every session change
};

} // namespace nookling::net
