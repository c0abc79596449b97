/*
 * Puts the authentication backend interface on top of the Supabase auth client, which holds the
 * session and the pending sign-in. Requests are forwarded with their callbacks, and session
 * changes come back as a signal.
 */
#include "services/supabaseauthbackend.h"

#include "net/supabase/supabaseauth.h"

namespace nookling::services {

SupabaseAuthBackend::SupabaseAuthBackend(net::SupabaseAuth &auth, QObject *parent)
    : AuthBackend(parent), m_auth(auth) {
    // The kind of event is dropped, so listeners see only the resulting session, which may be
    // empty. With `this` as context, the connection ends with this object.
    connect(&m_auth, &net::SupabaseAuth::authStateChanged, this,
            [this](net::AuthEvent, const std::optional<net::Session> &session) {
                emit sessionChanged(session);
            });
}

void SupabaseAuthBackend::getSession(SessionDone done) {
    m_auth.getSession(std::move(done));
}

void SupabaseAuthBackend::signInWithOtp(const QString &email, const QString &redirectTo,
                                        Done done) {
    m_auth.signInWithOtp(email, redirectTo, std::move(done));
}

bool SupabaseAuthBackend::hasPendingSignIn() const {
    return m_auth.hasPendingSignIn();
}

void SupabaseAuthBackend::exchangeCode(const QString &code, SessionDone done) {
    m_auth.exchangeCodeForSession(code, std::move(done));
}

void SupabaseAuthBackend::signOut(Done done) {
    m_auth.signOut(std::move(done));
}

} // namespace nookling::services
