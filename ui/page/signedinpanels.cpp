#include "ui/page/signedinpanels.h"

#include "ui/account/authprovider.h"
#include "ui/panels/settingspanel.h"
#include "ui/scene/overlayscene.h"

namespace nookling::ui {

SignedInPanels::SignedInPanels(OverlayScene &scene, AvatarStore &store, SettingsProvider &settings,
                               AuthProvider &auth, PageServices services, QObject *parent)
    : QObject(parent), m_scene(scene), m_store(store), m_settings(settings), m_auth(auth),
      m_services(std::move(services)) {
    connect(&m_scene, &OverlayScene::settingsOpenChanged, this, &SignedInPanels::setSettingsOpen);
    setSettingsOpen(m_scene.isSettingsOpen());
}

SignedInPanels::~SignedInPanels() {
    delete m_settingsPanel.data();
}

void SignedInPanels::setSettingsOpen(bool open) {
    if (!open) {
        if (m_settingsPanel) {
            // Closing may come from the panel's own button handler.
            m_settingsPanel->hide();
            m_settingsPanel->deleteLater();
            m_settingsPanel = nullptr;
        }
        return;
    }
    if (m_settingsPanel)
        return;

    panels::SettingsPanel::Account account;
    if (m_auth.session()) {
        account.email = m_auth.session()->email();
        account.userId = m_auth.session()->userId();
    }
    AuthProvider *auth = &m_auth;
    account.hasAccessToken = [auth] { return !auth->accessToken().isEmpty(); };
    account.deleteAccount = m_services.deleteAccount
                                ? m_services.deleteAccount
                                : [](std::function<void(bool)> done) { done(false); };
    // A successful sign-out removes the scene and this object with it: the
    // callback holds nothing of ours.
    account.signOut = [auth](std::function<void(bool)> done) {
        auth->signOut([done](const std::optional<net::ServiceError> &error) { done(!error); });
    };

    m_settingsPanel = new panels::SettingsPanel(m_store, m_settings, std::move(account),
                                                m_scene.settingsPosition(), &m_scene);
    connect(m_settingsPanel, &panels::SettingsPanel::closeRequested, &m_scene,
            &OverlayScene::closeSettings);
    m_scene.addLayer(m_settingsPanel, stacking::kSettingsPanel, paintedByAlpha(m_settingsPanel));
    m_settingsPanel->show();
}

} // namespace nookling::ui
