#pragma once

#include "net/supabase/realtimeclient.h"
#include "net/supabase/sessionstorage.h"
#include "net/supabase/supabaseauth.h"
#include "net/supabase/supabaserest.h"

#include <QObject>

class QNetworkAccessManager;

namespace nookling::net {

// The program's one client of the auth/database project: Auth, REST reads and
// Realtime, sharing the session. Each new access token (sign-in, refresh) is
// handed to Realtime, which pushes it to the joined channels.
class SupabaseClient : public QObject {
    Q_OBJECT
public:
    SupabaseClient(SupabaseConfig config, QNetworkAccessManager *nam, SessionStorage *storage,
                   RealtimeOptions realtimeOptions = {}, Clock clock = {},
                   QObject *parent = nullptr, Scheduler *scheduler = nullptr);

    SupabaseAuth *auth() { return &m_auth; }
    SupabaseRest *rest() { return &m_rest; }
    RealtimeClient *realtime() { return &m_realtime; }

    // The session storage of a profile: the OS keychain under a key that
    // names the project and the profile, or an owner-only file in the profile.
    static SessionStorage *createSessionStorage(const SupabaseConfig &config,
                                                const QString &profileDir, QObject *parent);

private:
    SupabaseAuth m_auth;
    SupabaseRest m_rest;
    RealtimeClient m_realtime;
};

} // namespace nookling::net
