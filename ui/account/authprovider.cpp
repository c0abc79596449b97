/*
 * Keeps the session and status in step with the auth backend and turns sign-in links from the host
 * into code exchanges. The answer to the initial session request and later session signals both go
 * through apply(), which stores the state, announces it and then looks at the waiting links. Links
 * are queued first and taken one at a time, so one exchange finishes before the next link is
 * considered.
 */
#include "ui/account/authprovider.h"

#include "core/hostbridge.h"
#include "core/logcategories.h"
#include "ui/account/authbackend.h"
#include "ui/account/authrouting.h"

namespace nookling::ui {

QString authStatusName(AuthStatus status) {
    switch (status) {
    case AuthStatus::Loading:
        return QStringLiteral("loading");
    case AuthStatus::SignedIn:
        return QStringLiteral("signed_in");
    case AuthStatus::SignedOut:
        return QStringLiteral("signed_out");
    }
    return {};
}

AuthProvider::AuthProvider(AuthBackend &backend, HostBridge &host, QObject *parent)
    : QObject(parent), m_backend(backend) {
    // The weak copy expires when this object and its m_alive are destroyed; lock() then fails, and
    // a late answer leaves `this` alone. The other backend calls use the same guard.
    std::weak_ptr<bool> alive = m_alive;
    m_backend.getSession(
        [this, alive](const std::optional<Session> &session, const std::optional<ServiceError> &) {
            if (alive.lock())
                apply(session);
        });
    connect(&m_backend, &AuthBackend::sessionChanged, this, &AuthProvider::apply);
    connect(&host, &HostBridge::hostEvent, this, &AuthProvider::onHostEvent);
}

AuthProvider::~AuthProvider() {
    *m_alive = false;
}

void AuthProvider::apply(const std::optional<Session> &session) {
    m_session = session;
    m_status = session ? AuthStatus::SignedIn : AuthStatus::SignedOut;
    // A slot connected to changed() may delete this object, so the weak pointer is taken before
    // the signal and checked before any member is used again.
    std::weak_ptr<bool> alive = m_alive;
    emit changed();
    if (alive.lock())
        handleNextLink(); // links that came in while loading
}

void AuthProvider::signInWithMagicLink(const QString &email, Done done) {
    std::weak_ptr<bool> alive = m_alive;
    m_backend.signInWithOtp(email, kAuthCallbackUrl,
                            [alive, done](const std::optional<ServiceError> &error) {
                                if (alive.lock())
                                    done(error);
                            });
}

void AuthProvider::signOut(Done done) {
    std::weak_ptr<bool> alive = m_alive;
    m_backend.signOut([alive, done](const std::optional<ServiceError> &error) {
        if (alive.lock())
            done(error);
    });
}

void AuthProvider::onHostEvent(const QString &name, const QJsonValue &payload) {
    if (name != hostevents::kDeepLinkNewUrl)
        return;
    m_links << deepLinkUrls(payload);
    handleNextLink();
}

void AuthProvider::handleNextLink() {
    // Until the stored session (and a pending sign-in of an earlier run) has
    // been read, it is not known whether a link may be used.
    while (!m_handlingLink && m_status != AuthStatus::Loading && !m_links.isEmpty()) {
        const QString url = m_links.takeFirst();
        // Only the callback of a link this program asked for, while signed
        // out: a link from anywhere else must never choose the account.
        const std::optional<QString> code = callbackCode(url);
        if (!code || m_status == AuthStatus::SignedIn)
            continue;
        if (!m_backend.hasPendingSignIn()) {
            qCWarning(log::lcAuth).noquote()
                << QStringLiteral("[AuthContext] sign-in link ignored: no sign-in link was "
                                  "requested from this device within the last hour");
            continue;
        }
        // Set before the call, because a backend may answer at once: setting it afterwards would
        // undo the callback's reset and block the queue.
        m_handlingLink = true;
        std::weak_ptr<bool> alive = m_alive;
        // The session of a successful exchange is not taken from this answer; it reaches the state
        // through sessionChanged() and apply().
        m_backend.exchangeCode(*code, [this, alive](const std::optional<Session> &,
                                                    const std::optional<ServiceError> &error) {
            if (!alive.lock())
                return;
            if (error)
                qCCritical(log::lcAuth).noquote()
                    << QStringLiteral("[AuthContext] setSession error: %1")
                           .arg(error->message.isEmpty() ? error->code : error->message);
            // Cleared after a failure too, so a rejected code does not hold up the links behind
            // it.
            m_handlingLink = false;
            handleNextLink();
        });
    }
}

} // namespace nookling::ui
