#pragma once

#include "net/supabase/authrules.h"
#include "net/supabase/httpcall.h"
#include "net/supabase/session.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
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
class SupabaseAuth : public QObject {
    Q_OBJECT
public:
    using SessionDone =
        std::function<void(const std::optional<Session> &, const std::optional<ServiceError> &)>;
    using Done = std::function<void(const std::optional<ServiceError> &)>;

    SupabaseAuth(SupabaseConfig config, QNetworkAccessManager *nam, SessionStorage *storage,
                 Clock clock = {}, QObject *parent = nullptr);
    ~SupabaseAuth() override;

    // The persisted session (restored on first use), refreshed first when it
    // is due; none when signed out. A refresh that fails on the network hands
    // back the old session while its access token is still valid.
    void getSession(SessionDone done);

    // The session in memory right now (no restore, no refresh).
    std::optional<Session> currentSession() const { return m_session; }
    QString accessToken() const;

    // Checks the tokens with the service (refreshing first when the access
    // token has expired), stores the session and announces it.
    CallHandle setSession(const QString &accessToken, const QString &refreshToken,
                          SessionDone done);

    // Asks the service to mail a sign-in link leading to `emailRedirectTo`.
    // Starts a PKCE flow: once the service has accepted the request, its
    // verifier (kept in memory only) replaces any earlier one.
    CallHandle signInWithOtp(const QString &email, const QString &emailRedirectTo, Done done);
    bool hasPendingSignIn() const { return !m_codeVerifier.isEmpty(); }

    // Trades the code of the sign-in callback for a session (stored, announced).
    CallHandle exchangeCodeForSession(const QString &authCode, SessionDone done);

    // The sign-in callback link ("nookling://auth/callback?code=..."): its code
    // is exchanged, or the error it carries is handed back. Returns false, and
    // never calls `done`, for a link that carries neither.
    bool handleCallback(const QUrl &url, SessionDone done);

    // Ends all of the user's sessions. On success the stored session is removed
    // and listeners hear "no session"; on failure the error comes back and the
    // session stays.
    CallHandle signOut(Done done);

    // Automatic refresh ahead of expiry (on by default).
    void setAutoRefresh(bool enabled);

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

    // Stores `session`, then announces it with `event`, then calls `done`.
    void installSession(const Session &session, AuthEvent event, std::function<void()> done);
    // Removes the stored session, then announces "no session".
    void dropSession(std::function<void()> done);

    qint64 nowMs() const;

    SupabaseConfig m_config;
    QNetworkAccessManager *m_nam;
    SessionStorage *m_storage;
    Clock m_clock;

    std::optional<Session> m_session;
    bool m_loaded = false;
    bool m_loading = false;
    std::vector<std::function<void()>> m_loadWaiters;

    QString m_codeVerifier;

    bool m_autoRefresh = true;
    QTimer m_refreshTimer;
    CallHandle m_refreshCall;
    int m_refreshAttempt = 0;
    std::vector<SessionDone> m_refreshWaiters;
    quint64 m_generation = 0; // bumped on every session change
};

} // namespace nookling::net
