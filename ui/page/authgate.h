#pragma once

#include "ui/account/authprovider.h"
#include "ui/page/pageservices.h"
#include "ui/scene/overlayscenehost.h"

#include <QRegion>
#include <QWidget>

#include <optional>

namespace nookling::ui {

class AvatarSession;
class SignedOutView;

// Shows nothing while the sign-in state loads, the login page when signed
// out and the avatar session when signed in. What it shows is decided (and
// logged as "[AuthGate] status = <status>") when the status changes.
class AuthGate : public QWidget {
    Q_OBJECT
public:
    AuthGate(AuthProvider &auth, PageServices services, QWidget *root, QWidget *parent);
    ~AuthGate() override;

    SignedOutView *signedOutView() const { return m_signedOut; }
    AvatarSession *avatarSession() const { return m_session; }

signals:
    void drawnRegionChanged(const QRegion &region);
    void sceneMounted(nookling::ui::OverlaySceneHost *scene);

private:
    void decide();

    AuthProvider &m_auth;
    PageServices m_services;
    QWidget *m_root;
    std::optional<AuthStatus> m_shown;
    QWidget *m_child = nullptr;
    SignedOutView *m_signedOut = nullptr;
    AvatarSession *m_session = nullptr;
};

// The top of the user interface: the auth provider with the gate inside,
// filling `parent` (the overlay's root widget).
class AppRoot : public QWidget {
    Q_OBJECT
public:
    AppRoot(PageServices services, QWidget *parent);
    ~AppRoot() override;

    AuthProvider &auth() { return m_auth; }
    AuthGate *gate() const { return m_gate; }

signals:
    // What is drawn, in this widget's coordinates.
    void drawnRegionChanged(const QRegion &region);
    void sceneMounted(nookling::ui::OverlaySceneHost *scene);

private:
    AuthProvider m_auth;
    AuthGate *m_gate = nullptr;
};

} // namespace nookling::ui
