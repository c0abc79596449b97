/*
 * Wires one auth object to the REST and Realtime clients, which both take their tokens from it;
 * Realtime is also handed the current token whenever authStateChanged fires.
 */
#include "net/supabase/supabaseclient.h"

namespace nookling::net {

// The auth member is declared first and so is built before the REST member, whose initializer
// already calls tokenAccess() on it.
SupabaseClient::SupabaseClient(SupabaseConfig config, QNetworkAccessManager *nam,
                               SessionStorage *storage, RealtimeOptions realtimeOptions,
                               Clock clock, QObject *parent, Scheduler *scheduler)
    : QObject(parent), m_auth(config, nam, storage, std::move(clock), scheduler),
      m_rest(config, nam, m_auth.tokenAccess()),
      m_realtime(config, realtimeOptions, nullptr, scheduler) {
    m_realtime.setTokenAccess(m_auth.tokenAccess());
    connect(&m_auth, &SupabaseAuth::authStateChanged, this,
            [this](AuthEvent, const std::optional<Session> &session) {
                // Without a session, as after a sign-out, Realtime is given an empty token.
                m_realtime.setAuth(session ? session->accessToken : QString());
            });
}

SessionStorage *SupabaseClient::createSessionStorage(const SupabaseConfig &config,
                                                     const QString &profileDir, QObject *parent) {
    auto *secrets = createSystemSecretStore(parent);
    return new SessionStorage(secrets, sessionStorageKey(config.url, profileDir),
                              SessionStorage::defaultFallbackPath(profileDir), parent);
}

} // namespace nookling::net
