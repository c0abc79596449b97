#pragma once

#include "core/records/serviceresults.h"
#include "core/records/session.h"

#include <QObject>

#include <functional>
#include <optional>

namespace nookling::ui {

// The auth service as the sign-in state sees it, so tests can stand in for
// the network (the real one is services/supabaseauthbackend.h). Every session change is announced
// by sessionChanged().
class AuthBackend : public QObject {
    Q_OBJECT
public:
    using SessionDone =
        std::function<void(const std::optional<Session> &, const std::optional<ServiceError> &)>;
    using Done = std::function<void(const std::optional<ServiceError> &)>;

    using QObject::QObject;

    virtual void getSession(SessionDone done) = 0;
    virtual void signInWithOtp(const QString &email, const QString &redirectTo, Done done) = 0;
    // True while the latest link request's PKCE verifier is held (one of an
    // earlier run is known once getSession() has answered).
    virtual bool hasPendingSignIn() const = 0;
    virtual void exchangeCode(const QString &code, SessionDone done) = 0;
    virtual void signOut(Done done) = 0;

signals:
    void sessionChanged(const std::optional<nookling::Session> &session);
};

} // namespace nookling::ui
