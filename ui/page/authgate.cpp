#include "ui/page/authgate.h"

#include "core/logcategories.h"
#include "ui/page/avatarsession.h"
#include "ui/page/signedoutview.h"

#include <QVBoxLayout>

namespace nookling::ui {

AuthGate::AuthGate(AuthProvider &auth, PageServices services, QWidget *root, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_services(services), m_root(root) {
    setObjectName(QStringLiteral("auth-gate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&m_auth, &AuthProvider::changed, this, &AuthGate::decide);
    decide();
}

AuthGate::~AuthGate() {
    // The shown page goes while this is still a gate: what it says on its way
    // out reaches listeners of a whole object.
    delete m_child;
}

void AuthGate::decide() {
    const AuthStatus status = m_auth.status();
    // Logged on every notification (a token refresh included), so the log
    // shows each time the gate was drawn, not only when it switched.
    qCInfo(log::lcAuth).noquote()
        << QStringLiteral("[AuthGate] status = %1").arg(authStatusName(status));
    if (m_shown == status)
        return; // a new record under the same status is the session's business
    m_shown = status;

    delete m_child;
    m_child = nullptr;
    m_signedOut = nullptr;
    m_session = nullptr;
    emit drawnRegionChanged(QRegion());

    if (status == AuthStatus::SignedOut) {
        AuthProvider *auth = &m_auth;
        m_signedOut = new SignedOutView(
            m_services.host, m_root,
            [auth](const QString &email, AuthProvider::Done done) {
                auth->signInWithMagicLink(email, std::move(done));
            },
            m_services.scheduler, this);
        connect(m_signedOut, &SignedOutView::drawnRegionChanged, this,
                &AuthGate::drawnRegionChanged);
        m_child = m_signedOut;
    } else if (status == AuthStatus::SignedIn) {
        m_session = new AvatarSession(m_auth, m_services, this);
        connect(m_session, &AvatarSession::drawnRegionChanged, this, &AuthGate::drawnRegionChanged);
        connect(m_session, &AvatarSession::sceneMounted, this, &AuthGate::sceneMounted);
        m_child = m_session;
    }
    if (m_child) {
        layout()->addWidget(m_child);
        m_child->show();
        if (m_signedOut)
            emit drawnRegionChanged(m_signedOut->drawnRegion());
    }
}

AppRoot::AppRoot(PageServices services, QWidget *parent)
    : QWidget(parent), m_auth(services.auth, services.host) {
    setObjectName(QStringLiteral("app-root"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_gate = new AuthGate(m_auth, services, parent ? parent : this, this);
    layout->addWidget(m_gate);
    connect(m_gate, &AuthGate::drawnRegionChanged, this, &AppRoot::drawnRegionChanged);
    connect(m_gate, &AuthGate::sceneMounted, this, &AppRoot::sceneMounted);
}

AppRoot::~AppRoot() {
    // The gate and its pages hold the provider by reference: they go first.
    delete m_gate;
}

} // namespace nookling::ui
