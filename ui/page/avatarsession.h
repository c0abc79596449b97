#pragma once

#include "ui/groups/avatarsyncclient.h"
#include "ui/groups/syncrules.h"
#include "ui/page/pageservices.h"
#include "ui/scene/overlayscenehost.h"

#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>

namespace nookling {
class AvatarStore;
class SettingsProvider;
} // namespace nookling

namespace nookling::ui {

class AuthProvider;
class AvatarSyncLayer;
class PresenceSocketLayer;
class SignedInPanels;

// The signed-in page: loads the user's rows, then mounts the avatar store,
// the notification preferences, the sync layer, the presence socket and the
// overlay scene (in that order). A session record for the same user (a token
// refresh) keeps all of it and hands the sync layer and the socket the new
// token; another user starts over with a fresh load.
class AvatarSession : public QWidget {
    Q_OBJECT
public:
    // Makes the scene for a store (tests may use a lighter one).
    using SceneFactory = std::function<OverlaySceneHost *(AvatarStore &, QWidget *parent)>;

    AvatarSession(AuthProvider &auth, PageServices services, QWidget *parent,
                  SceneFactory sceneFactory = {});
    ~AvatarSession() override;

    AvatarStore *store() const { return m_store.get(); }
    AvatarSyncLayer *syncLayer() const { return m_sync; }
    SettingsProvider *settings() const { return m_settings.get(); }
    PresenceSocketLayer *presenceSocket() const { return m_socket; }
    SignedInPanels *panels() const { return m_panels; }
    OverlaySceneHost *sceneHost() const { return m_scene; }
    QRegion drawnRegion() const;

signals:
    void drawnRegionChanged(const QRegion &region);
    void sceneMounted(nookling::ui::OverlaySceneHost *scene);

private:
    void onAuthChanged();
    void load();
    // Ends the scene and says that nothing is drawn any more.
    void unmount();
    // Ends the scene, the socket, the sync layer and the records; true when a
    // scene was shown.
    bool teardown();
    void mount(const InitialAvatarLoad &load);

    AuthProvider &m_auth;
    PageServices m_services;
    SceneFactory m_sceneFactory;
    QString m_userId;
    CancelCall m_loading;
    std::unique_ptr<AvatarStore> m_store;
    std::unique_ptr<SettingsProvider> m_settings;
    AvatarSyncLayer *m_sync = nullptr;
    PresenceSocketLayer *m_socket = nullptr;
    OverlaySceneHost *m_scene = nullptr;
    SignedInPanels *m_panels = nullptr;
};

} // namespace nookling::ui
