/*
 * Adapts a net::SupabaseAuth to the ui::AuthBackend interface that sign-in code calls. The client
 * is held by reference and not owned, so it must outlive this object; hasPendingSignIn alone
 * answers directly, the rest take a callback.
 */
#pragma once

#include "ui/account/authbackend.h"

namespace nookling::net {
class SupabaseAuth;
}

namespace nookling::services {

// The sign-in state's service through the program's Supabase client.
class SupabaseAuthBackend : public ui::AuthBackend {
    Q_OBJECT
public:
    explicit SupabaseAuthBackend(net::SupabaseAuth &auth, QObject *parent = nullptr);

    void getSession(SessionDone done) override;
    void signInWithOtp(const QString &email, const QString &redirectTo, Done done) override;
    bool hasPendingSignIn() const override;
    void exchangeCode(const QString &code, SessionDone done) override;
    void signOut(Done done) override;

private:
    net::SupabaseAuth &m_auth;
};

} // namespace nookling::services
