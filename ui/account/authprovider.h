#pragma once

#include "core/records/serviceresults.h"
#include "core/records/session.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace nookling {
class HostBridge;
}

namespace nookling::ui {

class AuthBackend;

enum class AuthStatus { Loading, SignedIn, SignedOut };
// "loading", "signed_in", "signed_out"
QString authStatusName(AuthStatus status);

// The sign-in state every signed-in layer reads: status, session and the two
// operations. Starts in "loading", asks for the persisted session and follows
// every session change after that; whichever of the two arrives last stands.
// Sign-in callbacks come from the host's "deep-link://new-url" event and are
// handled one after another.
class AuthProvider : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const std::optional<ServiceError> &)>;

    AuthProvider(AuthBackend &backend, HostBridge &host, QObject *parent = nullptr);
    ~AuthProvider() override;

    AuthStatus status() const { return m_status; }
    const std::optional<Session> &session() const { return m_session; }
    QString userId() const { return m_session ? m_session->userId() : QString(); }
    QString accessToken() const { return m_session ? m_session->accessToken : QString(); }

    // Mails a sign-in link to `email` leading back to "nookling://auth/callback".
    void signInWithMagicLink(const QString &email, Done done);
    // Ends the session; on success the status becomes "signed_out".
    void signOut(Done done);

signals:
    // After every applied change of status or session (a refresh included).
    void changed();

private:
    void apply(const std::optional<Session> &session);
    void onHostEvent(const QString &name, const QJsonValue &payload);
    void handleNextLink();

    AuthBackend &m_backend;
    AuthStatus m_status = AuthStatus::Loading;
    std::optional<Session> m_session;
    QStringList m_links; // waiting their turn
    bool m_handlingLink = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace nookling::ui
