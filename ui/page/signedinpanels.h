#pragma once

#include "ui/page/pageservices.h"
#include "ui/panels/settingspanel.h"

#include <QObject>
#include <QPointer>

namespace nookling {
class AvatarStore;
class SettingsProvider;
} // namespace nookling

namespace nookling::ui {

class AuthProvider;
class OverlayScene;

// The scene's panels that act on the account: shows the settings panel while
// the scene has it open (at the place the scene asked for, or its default
// one) and closes it through the scene.
class SignedInPanels : public QObject {
    Q_OBJECT
public:
    SignedInPanels(OverlayScene &scene, AvatarStore &store, SettingsProvider &settings,
                   AuthProvider &auth, PageServices services, QObject *parent = nullptr);
    ~SignedInPanels() override;

    panels::SettingsPanel *settingsPanel() const { return m_settingsPanel; }

private:
    void setSettingsOpen(bool open);

    OverlayScene &m_scene;
    AvatarStore &m_store;
    SettingsProvider &m_settings;
    AuthProvider &m_auth;
    PageServices m_services;
    QPointer<panels::SettingsPanel> m_settingsPanel;
};

} // namespace nookling::ui
